#pragma once

#include "webui/webview/WebView.h"

namespace plom::webui
{
/** The options of every view that shows the page: the program's user agent,
    top-level navigation kept to the start address's origin (the page binding
    answers that origin only), and web links the page tries to open elsewhere
    handed to the browser. Used by the page host and by the processor when it
    makes a view. Message thread. */
plom::webview::WebView::Options makePageViewOptions();

/** A web address the page tried to leave for: opened in the user's browser
    when it is a plain http(s) link. */
void openBlockedNavigation (const juce::String& url);
} // namespace plom::webui
