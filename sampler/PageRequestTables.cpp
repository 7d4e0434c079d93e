/*
 * Assembles one page-message handler for a page host. It fills in any missing hooks with a
 * processor-backed preview engine and render cache, builds the handler on the processor's
 * parameters, and then registers the library, state, render and window request tables on it. Each
 * table is a shared object whose handlers are handed to the message handler through registerWith,
 * and each table's page callbacks capture that handler by reference. The render table also adds a
 * shutdown step, so the handler ends a running render itself.
 */
#include "sampler/PageRequestTables.h"

#include "sampler/BrellixAudioProcessor.h"
#include "sampler/LibraryServices.h"
#include "sampler/ProcessorPluginState.h"
#include "sampler/ProcessorPreviewEngine.h"
#include "sampler/ProcessorRenderCache.h"
#include "sampler/WindowServices.h"
#include "webui/LibraryRequests.h"
#include "webui/StateRequests.h"
#include "webui/RenderRequests.h"
#include "webui/WebGUIComponent.h"

namespace plom::sampler
{
std::unique_ptr<webui::WebMessageHandler> makeMessageHandler (BrellixAudioProcessor& processor,
                                                              webui::WebGUIComponent* pageHost,
                                                              webui::WebMessageHandler::Hooks hooks)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (hooks.engine == nullptr)
        hooks.engine = std::make_unique<ProcessorPreviewEngine> (processor);

    // Only absent hooks are filled, so a caller can supply its own engine or cache and the
    // processor-backed ones are then never made.
    if (hooks.renderCache == nullptr)
        hooks.renderCache = std::make_unique<ProcessorRenderCache> (processor);

    // The hooks are moved in only after the defaults are set, so getRenderCache, which
    // registerRenderRequests later reads, already returns a cache.
    auto handler = std::make_unique<webui::WebMessageHandler> (processor.getParameterManager(), pageHost,
                                                               std::move (hooks));
    registerLibraryRequests (*handler, processor);
    webui::registerStateRequests (*handler, std::make_shared<ProcessorPluginState> (processor));
    registerRenderRequests (*handler, processor);
    registerWindowRequests (*handler, processor, pageHost);
    return handler;
}

void registerLibraryRequests (webui::WebMessageHandler& handler, BrellixAudioProcessor& processor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The table owns the requests, so the handler outlives every use of it
    // here; posted work holds only a weak reference to the requests.
    webui::LibraryRequests::Page page;
    page.reportError = [&handler] (const std::string& message) {
        handler.reportError (message);
    };
    // Events are dropped once the handler is shutting down; errors are still passed on.
    page.sendEvent = [&handler] (const juce::String& eventType, const juce::var& data) {
        if (! handler.isShuttingDown())
            handler.sendEvent (eventType, data);
    };

    // The local pointer ends with this function, so after this point the requests live on only
    // through what registerWith hands the table.
    auto requests = std::make_shared<webui::LibraryRequests> (makeLibraryServices (processor), std::move (page));
    requests->registerWith ([&handler] (const std::string& name, webui::LibraryRequests::Handler h) {
        handler.addHandler (name, std::move (h));
    });
}

void registerRenderRequests (webui::WebMessageHandler& handler, BrellixAudioProcessor& processor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    webui::RenderRequests::Page page;
    page.reportError = [&handler] (const std::string& message) {
        handler.reportError (message);
    };
    page.sendProgressMessage = [&handler] (const juce::String& id, float progress) {
        handler.sendProgressMessage (id, progress);
    };
    page.sendRenderMessage = [&handler] (const juce::String& id, float progress) {
        handler.sendRenderMessage (id, progress);
    };
    page.startDrag = [&handler] (const juce::File& file) {
        // With no page host the drag is silently dropped.
        if (auto* host = handler.getPageHost())
            host->simulateDragAndDrop (file.getFullPathName(), {});
    };

    // This shares the cache the handler was built with, so it must run after construction.
    auto requests = std::make_shared<webui::RenderRequests> (makeRenderServices (processor), std::move (page),
                                                             handler.getRenderCache());
    requests->registerWith ([&handler] (const std::string& name, webui::RenderRequests::Handler h) {
        handler.addHandler (name, std::move (h));
    });

    // The render task calls the cache: it ends before the cache goes.
    handler.addShutdownStep ([requests] {
        // The step holds its own strong reference, so the requests outlive the table entries until
        // this runs.
        requests->shutDown();
    });
}
} // namespace plom::sampler
