#include "library/LibraryRequests.h"

#include "webui/WebMessageHandler.h"

namespace plom::library
{
void registerLibraryRequests (WebMessageHandler& handler)
{
    // The table owns the requests, so the handler outlives every use of it
    // here; posted work holds only a weak reference to the requests.
    LibraryRequests::Page page;
    page.reportError = [&handler] (const std::string& message) { handler.reportError (message); };
    page.sendEvent = [&handler] (const juce::String& eventType, const juce::var& data)
    {
        if (! handler.isShuttingDown())
            handler.sendEvent (eventType, data);
    };

    auto requests = std::make_shared<LibraryRequests> (LibraryRequests::makeProcessorServices (handler.getProcessor()),
                                                       std::move (page));
    requests->registerWith ([&handler] (const std::string& name, LibraryRequests::Handler h)
    {
        handler.addHandler (name, std::move (h));
    });
}
} // namespace plom::library
