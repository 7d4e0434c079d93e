/*
 * Manages the processor's web view and page host on the message thread. It stores and hands them
 * out, builds a fresh view with the page options and agent script, checks that a view is live,
 * applies editor zoom and makes the page's message handler.
 */
#include "sampler/BrellixAudioProcessor.h"

#include "sampler/BrellixAudioProcessorEditor.h"
#include "sampler/PageRequestTables.h"
#include "webui/PageStartupScript.h"
#include "webui/PageViewOptions.h"
#include "webui/WebGUIComponent.h"
#include "webui/webview/WebView.h"

namespace plom::sampler
{

// Web-view ownership. Message thread only.

void BrellixAudioProcessor::setWebView (std::shared_ptr<plom::webview::WebView> view)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    webView = std::move (view);
}

void BrellixAudioProcessor::setWebGUIComponent (std::shared_ptr<WebGUIComponent> component)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    webGUIComponent = std::move (component);
}

std::shared_ptr<WebGUIComponent> BrellixAudioProcessor::getWebGUIComponent() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return webGUIComponent;
}

std::shared_ptr<plom::webview::WebView> BrellixAudioProcessor::createWebView()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    webView.reset();
    webGUIComponent.reset();

    auto view = std::make_shared<plom::webview::WebView> (webui::makePageViewOptions());

    // On failure this returns an empty pointer, and webView stays empty.
    if (! view->loadedOK())
        return {};

    view->addInitScript (webui::createAgentScript (isStandalone()));
    webView = view;
    return view;
}

std::shared_ptr<plom::webview::WebView> BrellixAudioProcessor::getOrCreateWebView()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isWebViewValid())
        return webView;

    return createWebView();
}

bool BrellixAudioProcessor::isWebViewValid() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return webView != nullptr && webView->getViewHandle() != 0;
}

void BrellixAudioProcessor::validateWebViewAsync (std::function<void (bool)> callback)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! isWebViewValid())
    {
        callback (false);
        return;
    }

    // The callback moves into shared storage so the result lambda can hold a copy. If evaluation
    // never starts, it is called here with false instead.
    auto shared = std::make_shared<std::function<void (bool)>> (std::move (callback));

    // Evaluating the literal true must return the bool true with no error; an error or any other
    // result reports false.
    const bool started = webView->evaluateJavascript ("true", [shared] (const juce::String& error, const juce::var& result) {
        (*shared) (error.isEmpty() && result.isBool() && static_cast<bool> (result));
    });

    if (! started)
        (*shared) (false);
}

void BrellixAudioProcessor::applyEditorZoom (float zoom)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (auto* editor = dynamic_cast<BrellixAudioProcessorEditor*> (getActiveEditor()))
        editor->applyZoomOnceShown (zoom);
}

std::unique_ptr<webui::WebMessageHandler> BrellixAudioProcessor::createMessageHandler (WebGUIComponent& pageHost)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return makeMessageHandler (*this, &pageHost);
}
} // namespace plom::sampler
