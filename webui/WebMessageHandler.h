#pragma once

#include "framework/ParameterManager.h"
#include "webui/PreviewEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace plom::webui
{
class WebGUIComponent;

/** Serves the page's "Plugin::" requests and sends "Web::" events back.

    One page message is a JSON object {"eventType", "data"}. handleMessage
    looks the name up in the handler table, runs the handler, reports any
    failure through reportError (which codes the text, tells the page and
    raises a warning box) and, in the standalone program with a bridge on the
    link, hands the playback and sound-setting requests to the bridge too.

    Other files add their requests with addHandler (from registerHandlers).
    Everything runs on the message thread except reportError and the progress
    senders, which any thread may call: their work is posted and does nothing
    once this handler is gone.
*/
class WebMessageHandler
{
public:
    using Handler = std::function<void (const juce::var& data)>;
    using ScriptSink = std::function<void (const juce::String& script)>;
    using AlertFunction = std::function<void (const juce::String& title, const juce::String& text)>;

    /** What the handler talks to. The preview engine is required; other
        empty members get the real ones: the page host's current view, the
        native warning box and the framework's standalone test. */
    struct Hooks
    {
        ScriptSink scriptSink;
        AlertFunction alert;
        std::unique_ptr<PreviewEngine> engine;
        std::unique_ptr<RenderCacheInterface> renderCache;
        std::function<bool()> isStandalone;
    };

    /** Registers "Plugin::init" and the playback and sound-setting requests;
        the product adds the rest with addHandler. */
    WebMessageHandler (brellix::ParameterManager& parameters, WebGUIComponent* pageHost, Hooks hooks);
    ~WebMessageHandler();

    /** Message thread. `message` is the object the page passed to sendMessageToPlugin. */
    void handleMessage (const juce::var& message);

    /** Message thread. Adds or replaces the handler of one request name. */
    void addHandler (const std::string& name, Handler handler);
    bool hasHandler (const std::string& name) const;

    /** Message thread. Runs first in the destructor, before the render cache
        goes: requests whose tasks use the cache end them here. */
    void addShutdownStep (std::function<void()> step);

    bool shouldForwardToBridge (const std::string& name);
    void forwardMessageToBridge (const std::string& name, const juce::var& data);

    /** Any thread. "Web::onError" with "[CODE] message" and, except for
        renders already in progress, a warning box titled "PLOM Sync Error". */
    void reportError (std::string message);

    /** Message thread. The page receives `data` as a JSON string. */
    void sendEvent (const std::string& eventType, const std::string& data);
    /** Message thread. */
    void sendEvent (const juce::String& eventType, const juce::var& data);

    /** Any thread: "Web::onRenderProgress" / "Web::onModifiedWAVProgress" {"id", "progress"}. */
    void sendRenderMessage (const juce::String& id, float progress);
    void sendProgressMessage (const juce::String& id, float progress);

    brellix::ParameterManager& getParameters() noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return parameters;
    }

    WebGUIComponent* getPageHost() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return pageHost;
    }

    PreviewEngine& getEngine() noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return *engine;
    }

    RenderCacheInterface* getRenderCache() noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return renderCache.get();
    }

    void setRenderCache (std::unique_ptr<RenderCacheInterface> cache)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        renderCache = std::move (cache);
    }

    const std::string& getCurrentKeyText() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return currentKeyText;
    }

    bool isShuttingDown() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return shuttingDown;
    }

    static const char* const greeting;

private:
    void registerHandlers();
    void registerPlaybackHandlers();
    void runOnMessageThread (std::function<void()> work);
    void sendProgress (const char* eventType, const juce::String& id, float progress);
    void requestRender();
    void setPlain (const juce::String& parameterId, float value);
    void setNormalised (const juce::String& parameterId, float value);

    void handleInit();
    void handlePlayMP3 (const juce::var& data);
    void handlePauseMP3();
    void handleSeek (const juce::var& data);
    void handleSetLoop (const juce::var& data);
    void handleSetKey (const juce::var& data);
    void handleSetBPM (const juce::var& data);
    void handleSetTimestretch (const juce::var& data);
    void handleSetPitch (const juce::var& data);
    void handleSetTranspose (const juce::var& data);
    void handleSetVol (const juce::var& data);
    void handleSetReverse (const juce::var& data);
    void handleSetTonality (const juce::var& data);
    void handleFetchMP3s (const juce::var& data);

    std::unordered_map<std::string, Handler> handlers;
    brellix::ParameterManager& parameters;
    WebGUIComponent* pageHost;
    ScriptSink scriptSink;
    AlertFunction alert;
    std::function<bool()> isStandalone;
    std::unique_ptr<PreviewEngine> engine;
    std::unique_ptr<RenderCacheInterface> renderCache;
    std::vector<std::function<void()>> shutdownSteps;
    std::atomic<bool> shuttingDown { false };
    std::string currentKeyText { "A" };

    // Posted work holds a weak copy and does nothing once this has gone.
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebMessageHandler)
};

/** Shows the "PLOM Sync Error" warning box (one OK button, no owner). Any
    thread: posted to the message thread when called elsewhere. */
void showNativeErrorAlert (const juce::String& code, const juce::String& message);

/** A library path from the page as a legal relative path: one leading "/"
    dropped, white space trimmed. */
juce::String fileFromPagePath (const juce::String& pagePath);
} // namespace plom::webui
