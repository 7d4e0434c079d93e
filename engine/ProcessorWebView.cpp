/*
 * Keeps the processor's shared references to the web view and its GUI component; each setter
 * replaces the old reference and the getter returns another shared owner.
 */
#include "engine/BrellixAudioProcessor.h"

// Web-view ownership. Message thread only.

void BrellixAudioProcessor::setWebView (std::shared_ptr<plom::webview::WebView> view)
{
    webView = std::move (view);
}

void BrellixAudioProcessor::setWebGUIComponent (std::shared_ptr<WebGUIComponent> component)
{
    webGUIComponent = std::move (component);
}

std::shared_ptr<WebGUIComponent> BrellixAudioProcessor::getWebGUIComponent() const
{
    return webGUIComponent;
}
