#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace plom::webview
{
/** An embedded web view.

    WebKitGTK runs in a helper process of ours (one per view), never inside the
    program or the plug-in's host: an in-process GTK clashes with hosts built
    on other toolkits and needs the host's main loop. The helper's view is a
    GtkPlug that a juce::XEmbedComponent shows (see getViewHandle).

    Message thread only: every operation, and every callback it makes. When the
    helper process dies the view is lost: getViewHandle() returns 0 and
    evaluations report an error.
*/
class WebView
{
public:
    struct Options
    {
        /** The user agent of every request the view makes; empty = WebKit's own. */
        juce::String customUserAgent {};

        /** When set (an address or its origin), the top frame keeps to
            documents of this origin: a link the user follows elsewhere is not
            loaded, any other way out (script, redirect) is stopped and the
            last document of the origin comes back; both are reported through
            onNavigationBlocked. Calls to bound functions from a document of
            another origin are ignored. Frames inside the page may show any
            origin. Empty = no policy. */
        juce::String allowedOrigin {};

        /** A navigation the policy stopped, or a new window the user asked for
            (new windows are never opened). Gets the address; the page chose
            it, so treat it as untrusted input. */
        std::function<void (const juce::String& url)> onNavigationBlocked {};

        /** The top frame finished loading a document (of the allowed origin). */
        std::function<void (const juce::String& url)> onLoadFinished {};
    };

    explicit WebView (const Options& options);
    ~WebView();

    /** True when the helper started and its view exists. */
    bool loadedOK() const;

    /** The X11 window id of the view (a GtkPlug) for juce::XEmbedComponent, or 0. */
    unsigned long getViewHandle() const;

    /** A native function the page calls as window.<name>(...args). It gets the
        argument list as an array; what it returns goes back to the page as the
        resolved value of the call's promise. The name must be a plain
        JavaScript identifier. After unbind the page's calls reach nothing.
        A call whose text cannot be read safely (too long, too deep, a number
        JUCE would misread) is dropped and its promise never settles. */
    using CallbackFn = std::function<juce::var (const juce::var& args)>;
    bool bind (const juce::String& functionName, CallbackFn&& callback);
    bool unbind (const juce::String& functionName);

    /** Runs the script at the start of every document, before the page's own scripts. */
    bool addInitScript (const juce::String& script);

    bool navigate (const juce::String& url);

    /** Called with an empty error and the script's result (void for
        undefined, and for a result too long or too deep to read safely), or
        with an error text: the script threw, or the view was lost before it
        answered. Returns false, without calling the completion, when the
        script cannot be started because the view is lost. */
    using CompletionHandler = std::function<void (const juce::String& error, const juce::var& result)>;
    bool evaluateJavascript (const juce::String& script, CompletionHandler completion = {});

    /** Starts a drag of one file out of the view (copy only), from the mouse
        press the view received last: call it while the page handles that press.
        Once that button has been released no drag starts. */
    bool beginFileDrag (const juce::File& file);

    /** The helper process's id, or 0 when there is none (for diagnostics and tests). */
    int getHelperProcessId() const;

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
} // namespace plom::webview
