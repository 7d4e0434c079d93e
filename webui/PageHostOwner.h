#pragma once

#include "framework/ParameterManager.h"
#include "framework/Preferences.h"

#include <functional>
#include <memory>

namespace plom::webview
{
class WebView;
}

namespace plom::webui
{
class WebGUIComponent;
class WebMessageHandler;

/** What a page host needs of the processor it shows the page for: its
    parameters and preferences, the web view and page host it shares, its
    editor's zoom, and the product's own table of page requests.

    Message thread only.
*/
class PageHostOwner
{
public:
    virtual ~PageHostOwner() = default;

    virtual brellix::ParameterManager& getParameterManager() noexcept = 0;
    virtual brellix::Preferences& getPreferences() noexcept = 0;

    virtual void setWebView (std::shared_ptr<plom::webview::WebView> view) = 0;
    virtual void setWebGUIComponent (std::shared_ptr<WebGUIComponent> component) = 0;
    /** Drops the held view and page host, then makes a new view; empty when
        it could not be made. */
    virtual std::shared_ptr<plom::webview::WebView> createWebView() = 0;
    /** Calls back with true when the held view answers a script. The
        callback may come on any thread. */
    virtual void validateWebViewAsync (std::function<void (bool)> callback) = 0;

    /** Resizes the active editor, if any, for a page zoom (once the editor is in a window). */
    virtual void applyEditorZoom (float zoom) = 0;

    /** The handler of the page's messages for one page host, with every
        request of the product registered. */
    virtual std::unique_ptr<WebMessageHandler> createMessageHandler (WebGUIComponent& pageHost) = 0;
};
} // namespace plom::webui
