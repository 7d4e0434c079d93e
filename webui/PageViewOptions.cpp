#include "webui/PageViewOptions.h"

#include "framework/ProgramKind.h"
#include "webui/PageStartupScript.h"
#include "webui/WebGUIComponent.h"

namespace plom::webui
{
plom::webview::WebView::Options makePageViewOptions()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    plom::webview::WebView::Options options;
    options.customUserAgent = userAgentFor (brellix::isStandaloneProgram());
    options.allowedOrigin = WebGUIComponent::getStartURL();
    options.onNavigationBlocked = [] (const juce::String& url) {
        openBlockedNavigation (url);
    };
    return options;
}

void openBlockedNavigation (const juce::String& url)
{
    // Seam: the library's vetted link opener (http(s) only, xdg-open with an
    // argument list, never a shell) takes the address here. Until then the
    // page simply stays where it is.
    DBG ("Navigation kept on the page; not opened: " << url);
    juce::ignoreUnused (url);
}
} // namespace plom::webui
