#pragma once

#include "webui/EditorSizing.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <functional>
#include <memory>

namespace plom::webview
{
class WebView;
}

namespace plom::webui
{
class PageHostOwner;
class WebMessageHandler;

/** The page host: shows the service's web page in an embedded web view,
    injects the start-up script, binds window.sendMessageToPlugin to the
    message handler and sends "Web::" events back. Checks every ten seconds
    that the view is alive and builds a new one when it is not.

    Always made with std::make_shared: the processor shares it (and the view).
    Message thread only.
*/
class WebGUIComponent : public juce::Component,
                        public juce::DragAndDropContainer,
                        public std::enable_shared_from_this<WebGUIComponent>,
                        private juce::Timer
{
public:
    explicit WebGUIComponent (PageHostOwner& owner);
    ~WebGUIComponent() override;

    /** One "Web::" event, as one-line JSON, through the current view; dropped without one. */
    void sendMessageToWeb (const juce::String& eventType, const juce::var& data);
    /** The same with the data sent as a JSON string. */
    void sendRawMessageToWeb (const std::string& eventType, const std::string& data);
    /** A plain "Web::onError" text, without code or alert. */
    void sendError (const std::string& message);

    /** Evaluates a script in the current view without waiting; dropped without a view. */
    void evaluateScript (const juce::String& script);

    /** The page has loaded its scripts (it sent "Plugin::init"): sends "Web::setScale". */
    void pageIsReady();

    void setZoom (double newZoom);
    double getZoom() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return zoom;
    }

    void setScaleRange (float current, float minimum, float maximum);
    float getMaximumScale() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return maximumScale;
    }

    /** Loads the start address again. */
    void reloadWebView();

    /** Starts an operating-system drag of one file (copy only) from the page's current press. */
    bool simulateDragAndDrop (const juce::String& path, const juce::Image& image);

    /** The page binding's body: the first argument, when it is an object, is one page message. */
    void onSendMessageToPlugin (const juce::var& args);

    WebMessageHandler& getMessageHandler() noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return *messageHandler;
    }

    std::shared_ptr<plom::webview::WebView> getWebView() const
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return webView;
    }

    /** The page's address: the service's own, or a checked PLOM_PAGE_URL. */
    static juce::String getStartURL();

    //============================================================================== test hooks
    /** Loads this address instead of the service's (a local test page). */
    static void setStartURLForTesting (const juce::String& url);
    /** Timer ticks (10 ms each) between two checks of the view; 1000 by default. */
    static void setCheckPeriodTicksForTesting (int ticks);
    /** Every script that a page host would evaluate goes here instead (empty = the view). */
    static void setScriptSinkForTesting (std::function<void (const juce::String&)> sink);

    void resized() override;

private:
    void setupBindings();
    void embedView();
    void addStartupScriptAndNavigate();
    void postApplyZoom();
    void timerCallback() override;
    void validateAndRecoverWebView();
    void recoverWebView();

    float currentScale = 1.0f, minimumScale = 0.5f, maximumScale = sizing::defaultPageMaximumScale;
    PageHostOwner& owner;
    std::shared_ptr<plom::webview::WebView> webView;
    std::unique_ptr<juce::XEmbedComponent> viewEmbed; // the view's window, replaced with the view
    double zoom = 1.0;
    std::unique_ptr<WebMessageHandler> messageHandler;
    std::atomic<int> tickCounter { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebGUIComponent)
};
} // namespace plom::webui
