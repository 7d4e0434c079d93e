// The web view for real: a WebKitGTK helper process under a virtual X
// display, loading local test pages.

#include "webui/webview/WebView.h"
#include "ScreenControl.h"
#include "VirtualDisplay.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"
#include "support/TestEnvironment.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>
#include <iostream>
#include <memory>

using plom::test::pointerIsGrabbed;
using plom::test::screenPixel;
using plom::test::xdotool;
using plom::webview::WebView;

namespace
{
// Registering during static initialisation puts the private Xvfb in place before RUN_ALL_TESTS, so
// every test in this program draws on a display no other test program shares. The boolean itself
// is never read.
const bool displayRegistered = (plom::test::requireVirtualDisplay(), true);

/** The page records what its first script saw of the start-up script, and
    everything the host sends it. */
const char* const testPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<script>
  window.firstScriptSaw = (typeof window.startupGlobal === 'undefined') ? 'missing' : JSON.stringify (window.startupGlobal);
  window.bindingAtFirstScript = typeof window.sendMessageToPlugin;
  window.received = [];
  window.receiveMessageFromPlugin = function (m) { window.received.push (m); };
  window.echo = function (text) { window.lastText = text; window.sendMessageToPlugin ({ text: text }); };
</script></head>
<body>test page</body></html>)";

// Shared by evaluate() and the completion callback. started records whether the view accepted the
// script, done becomes true only when the callback runs, and error and result hold what the
// callback was given.
struct Evaluation
{
    bool started = false;
    bool done = false;
    juce::String error;
    juce::var result;
};

/** A JavaScript string literal of the text, leaving non-ASCII characters as
    they are, so the text crosses the wire as raw UTF-8. */
juce::String jsLiteral (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n").replace ("\r", "\\r") + "\"";
}

// Each test gets a fresh page file. loadedUrls and calls gather entries from every view a test
// makes; load() waits on loadedUrls, and the binding checks read calls.
class WebViewTest : public plom::test::MessageLoopTest
{
protected:
    void SetUp() override
    {
        // SetUp writes the shared test page into a temporary folder. Tests that need other content
        // overwrite pageFile before makeLoadedView, which navigates to it.
        pageFile = plom::test::makeTempFolder ("pages").getChildFile ("page.html");
        ASSERT_TRUE (pageFile.replaceWithText (juce::String::fromUTF8 (testPage)));
    }

    // Later tests compare this file URL with the URLs of finished loads and with
    // window.location.href, so it must be the same text the view reports.
    juce::String pageUrl() const { return juce::URL (pageFile).toString (false); }

    /** A view with the binding and start-up script the product uses, showing the test page. */
    std::unique_ptr<WebView> makeLoadedView (WebView::Options options = {}, juce::String startUrl = {})
    {
        // An empty agent becomes the standalone one. Agents that tests pass in themselves are
        // kept.
        if (options.customUserAgent.isEmpty())
            options.customUserAgent = "Plom/Standalone";

        // Every finished load of this view is appended, so load() can wait for the count to grow
        // past its size before navigating.
        options.onLoadFinished = [this] (const juce::String& url) {
            loadedUrls.add (url);
        };

        auto view = std::make_unique<WebView> (options);
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value. A view that failed to start is still returned, and the test's own
        // checks then fail.
        EXPECT_TRUE (view->loadedOK());
        EXPECT_NE (view->getViewHandle(), 0ul);

        // The binding records each argument list and replies with the running count. The first
        // call gets "reply 1", the second "reply 2", and the page's promise receives that text.
        view->bind ("sendMessageToPlugin", [this] (const juce::var& args) {
            calls.add (args);
            return juce::var ("reply " + juce::String (calls.size()));
        });
        // The binding and this script are both added before the first navigate, which is what the
        // start-up test checks. The agent field is fixed text and does not follow
        // options.customUserAgent.
        view->addInitScript ("window.startupGlobal = { zoomFactor: 1.000000, agent: 'Plom/Standalone' };");
        // A failed assertion inside load() returns only from load(), so the view is still handed
        // back and the test goes on with it.
        load (*view, startUrl.isNotEmpty() ? startUrl : pageUrl());
        return view;
    }

    void load (WebView& view, const juce::String& url)
    {
        // Counting from the size before navigating lets the same URL load twice: any new entry
        // ends the wait, whichever URL it names.
        const auto before = loadedUrls.size();
        ASSERT_TRUE (view.navigate (url));
        ASSERT_TRUE (runUntil ([&] {
            return loadedUrls.size() > before;
        }))
            << "page did not load";
    }

    Evaluation evaluate (WebView& view, const juce::String& script)
    {
        // Held by a shared_ptr so the callback can still arrive after runUntil times out; it then
        // writes into this shared object, not into a finished stack frame.
        auto state = std::make_shared<Evaluation>();
        state->started = view.evaluateJavascript (script, [state] (const juce::String& error, const juce::var& result) {
            state->done = true;
            state->error = error;
            state->result = result;
        });

        // When the view refuses the script, nothing is awaited, and the copy returned has started
        // and done both false.
        if (state->started)
        {
            EXPECT_TRUE (runUntil ([&] {
                return state->done;
            }))
                << script;
        }

        // A copy is returned, so a late callback cannot change what the caller has already
        // checked.
        return *state;
    }

    // For scripts expected to succeed. An error is recorded as a test failure, but the result,
    // void in that case, is still returned.
    juce::var valueOf (WebView& view, const juce::String& script)
    {
        const auto e = evaluate (view, script);
        EXPECT_TRUE (e.error.isEmpty()) << script << ": " << e.error;
        return e.result;
    }

    juce::File pageFile;
    juce::StringArray loadedUrls;
    juce::Array<juce::var> calls;
};
} // namespace

TEST_F (WebViewTest, StartupScriptAndBindingsExistBeforeThePagesFirstScriptInEveryDocument)
{
    auto view = makeLoadedView();

    // Two documents: the page as first loaded, then a reload with a query string. The init script
    // and the binding must be present in each new document, not only the first. The expected JSON
    // also shows zoomFactor 1.000000 coming back as 1.
    for (int document = 0; document < 2; ++document)
    {
        EXPECT_EQ (valueOf (*view, "window.firstScriptSaw").toString(), "{\"zoomFactor\":1,\"agent\":\"Plom/Standalone\"}");
        EXPECT_EQ (valueOf (*view, "window.bindingAtFirstScript").toString(), "function");
        load (*view, pageUrl() + "?again");
    }
}

TEST_F (WebViewTest, PageSeesTheCustomUserAgent)
{
    // Each agent needs its own view, since the user agent is given to the constructor through
    // Options.
    for (auto agent : { "Plom/Standalone", "Plom/Plugin" })
    {
        WebView::Options options;
        options.customUserAgent = agent;
        auto view = makeLoadedView (options);
        EXPECT_EQ (valueOf (*view, "navigator.userAgent").toString(), agent);
    }
}

TEST_F (WebViewTest, PageCallReachesTheBindingAsAnArgumentListAndGetsItsReply)
{
    auto view = makeLoadedView();

    // The trailing 0 makes the evaluation's value a plain number rather than the promise the
    // binding call returns. The reply is caught in window.reply instead.
    valueOf (*view, "window.sendMessageToPlugin ({ eventType: 'Plugin::init', data: { n: 1.5, list: [1, 'two'] } })"
                    "  .then (function (r) { window.reply = r; }); 0");
    ASSERT_TRUE (runUntil ([&] {
        return calls.size() == 1;
    }));

    // The binding receives an array of the JavaScript arguments, here one object, with the
    // fraction 1.5 and the mixed list kept as they were.
    const auto args = calls[0];
    ASSERT_TRUE (args.isArray());
    ASSERT_EQ (args.size(), 1);
    EXPECT_EQ (args[0]["eventType"].toString(), "Plugin::init");
    EXPECT_EQ ((double) args[0]["data"]["n"], 1.5);
    EXPECT_EQ (args[0]["data"]["list"][1].toString(), "two");

    // The reply reaches the page asynchronously, so the test evaluates window.reply repeatedly
    // until it reads "reply 1".
    ASSERT_TRUE (runUntil ([&] {
        return valueOf (*view, "window.reply").toString() == "reply 1";
    }));

    // Any argument list arrives as it was: none, several, primitives.
    valueOf (*view, "window.sendMessageToPlugin(); window.sendMessageToPlugin ('text', 5, null); 0");
    ASSERT_TRUE (runUntil ([&] {
        return calls.size() == 3;
    }));
    // A call with no arguments arrives as an empty array. ('text', 5, null) keeps each type, with
    // null written as JSON null.
    EXPECT_EQ (calls[1].size(), 0);
    EXPECT_EQ (juce::JSON::toString (calls[2], true), "[\"text\", 5, null]");
}

TEST_F (WebViewTest, EvaluationReportsResultsAndErrors)
{
    auto view = makeLoadedView();

    const struct
    {
        const char* script;
        // Compared with JUCE's one-line JSON of the result, which puts a space after each colon
        // and comma, as the object case shows. undefined must read as JSON null.
        const char* expectedJson; // nullptr: an error is expected
    } cases[] = {
        { "6 * 7", "42" },
        { "0.25 + 0.5", "0.75" },
        { "'some text'", "\"some text\"" },
        { "1 < 2", "true" },
        { "({ list: [true, 'x', { d: null }] })", "{\"list\": [true, \"x\", {\"d\": null}]}" },
        { "undefined", "null" },
        { "throw new Error ('boom')", nullptr },
        { "this is not javascript", nullptr },
        { "missingFunction()", nullptr },
    };

    for (auto& c : cases)
    {
        const auto e = evaluate (*view, c.script);
        // Every case must both be accepted and complete; ASSERT stops the loop at the first case
        // that does not.
        ASSERT_TRUE (e.started && e.done) << c.script;

        if (c.expectedJson == nullptr)
        {
            EXPECT_TRUE (e.error.isNotEmpty()) << c.script;
            EXPECT_TRUE (e.result.isVoid()) << c.script;
        }
        else
        {
            EXPECT_TRUE (e.error.isEmpty()) << c.script << ": " << e.error;
            EXPECT_EQ (juce::JSON::toString (e.result, true), c.expectedJson) << c.script;
        }
    }

    // Beyond being non-empty, the error carries the thrown message text.
    EXPECT_TRUE (evaluate (*view, "throw new Error ('boom')").error.contains ("boom"));

    // Numbers keep their kind and full precision.
    const auto sum = valueOf (*view, "0.1 + 0.2");
    // The sum must equal the C++ double 0.1 + 0.2 exactly, so no digits are lost on the way.
    EXPECT_TRUE (sum.isDouble());
    EXPECT_EQ ((double) sum, 0.1 + 0.2);
    // 2 ** 40 is 1099511627776, beyond 32 bits, and it must arrive as an integer of 64 bits rather
    // than a double.
    EXPECT_TRUE (valueOf (*view, "2 ** 40").isInt64());

    // The boolean check the page host's liveness test relies on.
    const auto check = evaluate (*view, "true");
    // The result must be a real boolean true, not merely something truthy such as 1 or "true".
    EXPECT_TRUE (check.result.isBool() && (bool) check.result);
}

TEST_F (WebViewTest, TextArrivesExactlyInBothDirections)
{
    auto view = makeLoadedView();

    // The cases cover quotes of every kind, a backslash, a closing script tag, line breaks and
    // tabs, non-ASCII UTF-8, and the empty string. Each must come back byte for byte.
    const juce::String texts[] = {
        "plain",
        "quotes \" ' ` and a backslash \\ and </script>",
        "line one\nline two\r\n\ttabbed",
        juce::String::fromUTF8 ("separators \xe2\x80\xa8 and \xe2\x80\xa9 inside"),
        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                "e \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9"),
        "",
    };

    for (auto& text : texts)
    {
        // Cleared for each text, so calls[0] is this text's call. echo both stores the text in the
        // page and sends it through the binding.
        calls.clear();
        valueOf (*view, "window.echo (" + jsLiteral (text) + "); 0");
        ASSERT_TRUE (runUntil ([&] {
            return calls.size() == 1;
        })) << text;

        // Page to native checks the binding's argument; native to page checks that the literal
        // built by jsLiteral reached the page unchanged.
        EXPECT_EQ (calls[0][0]["text"].toString(), text) << "page to native";
        EXPECT_EQ (valueOf (*view, "window.lastText").toString(), text) << "native to page";

        // The way the page host sends events: JUCE's JSON on one line.
        auto message = std::make_unique<juce::DynamicObject>();
        // release() hands the object to the var, which keeps it alive by reference count.
        message->setProperty ("eventType", "Web::onError");
        message->setProperty ("data", text);
        // JUCE's JSON is used directly as a JavaScript object literal in the call to the page's
        // receiver.
        valueOf (*view, "window.receiveMessageFromPlugin (" + juce::JSON::toString (juce::var (message.release()), true) + ")");
        // The page must read the same text that JUCE wrote, taken from the last message it
        // received.
        EXPECT_EQ (valueOf (*view, "window.received[window.received.length - 1].data").toString(), text);
    }
}

TEST_F (WebViewTest, UnbindStopsDelivery)
{
    auto view = makeLoadedView();

    // unbind reports true only for a name that is currently bound, so the second call finds
    // nothing. The global is also removed from the document already loaded.
    EXPECT_TRUE (view->unbind ("sendMessageToPlugin"));
    EXPECT_FALSE (view->unbind ("sendMessageToPlugin"));
    EXPECT_EQ (valueOf (*view, "typeof window.sendMessageToPlugin").toString(), "undefined");

    // Even a call forged past the removed function reaches nothing.
    valueOf (*view, "document.dispatchEvent (new CustomEvent ('plom-native-call', { detail: JSON.stringify ({ id: 1, name: 'sendMessageToPlugin', args: [1] }) })); 0");

    // After the reload, the page's first script sees no function, so unbind also holds for
    // documents that start later.
    load (*view, pageUrl() + "?after-unbind");
    EXPECT_EQ (valueOf (*view, "window.bindingAtFirstScript").toString(), "undefined");
    // The forged event and any late call get 200 ms to arrive; none may reach the binding.
    runFor (200);
    EXPECT_EQ (calls.size(), 0);
}

TEST_F (WebViewTest, BindRejectsNamesThatAreNotIdentifiers)
{
    auto view = makeLoadedView();

    // The names are empty, start with a digit, hold a hyphen, hold a quote and code, or hold a
    // space. bind must refuse each one.
    for (auto name : { "", "1abc", "a-b", "x'); alert(1); ('", "a b" })
        EXPECT_FALSE (view->bind (name, [] (const juce::var&) {
            return juce::var();
        })) << name;
}

TEST_F (WebViewTest, CallTextThePageForgesIsDroppedAndTheViewGoesOn)
{
    auto view = makeLoadedView();

    // The page replaces JSON.stringify for one call, so the call's text is
    // whatever it likes; JUCE's parser must never see what it cannot take.
    const juce::String call = "'{\"id\":1,\"name\":\"sendMessageToPlugin\",\"args\":";
    const struct
    {
        const char* what;
        // Each text is evaluated as the return value of the replaced JSON.stringify. call is an
        // unclosed JavaScript string that opens the JSON, and the rest of the expression finishes
        // it. For "not JSON", call + "'" ends the text straight after "args":.
        juce::String text; // a JavaScript expression
    } forged[] = {
        { "a million open arrays", "'['.repeat (1000000)" },
        { "arguments nested 100000 deep", call + "' + '['.repeat (100000) + ']'.repeat (100000) + '}'" },
        { "objects nested 100000 deep", call + "[' + '{\"a\":'.repeat (100000) + '1' + '}'.repeat (100000) + ']}'" },
        { "one level too deep", call + "' + '['.repeat (64) + ']'.repeat (64) + '}'" },
        { "a 20-digit id", "'{\"id\":99999999999999999999,\"name\":\"sendMessageToPlugin\",\"args\":[]}'" },
        { "an exponent of 10 digits", call + "[1e1777777777]}'" },
        { "a minus at the very end", call + "[-'" },
        { "a minus before a quote", call + "[-\"1\"]}'" },
        { "a well-formed call of 2 MiB", call + "[\"' + 'x'.repeat (2 * 1024 * 1024) + '\"]}'" },
        { "50000 distinct keys in one object", call + "[{' + Array.from ({ length: 50000 }, (v, i) => '\"k' + i + '\":' + i).join (',') + '}]}'" },
        { "not JSON", call + "'" },
    };

    for (const auto& f : forged)
    {
        calls.clear();
        // The replacement puts back the real JSON.stringify on its first use, so only the
        // binding's serialisation of 'forged' gets the forged text. The check that follows
        // confirms the real one is back before the next case.
        valueOf (*view, "(function () { var real = JSON.stringify;"
                        "  JSON.stringify = function () { JSON.stringify = real; return " +
                            f.text + "; };"
                                     "  window.sendMessageToPlugin ('forged'); }) (); 0");
        EXPECT_EQ (valueOf (*view, "JSON.stringify ([1])").toString(), "[1]") << f.what;

        // Calls arrive in order: once an honest call is heard, the forged one was dropped.
        valueOf (*view, "window.sendMessageToPlugin ('honest'); 0");
        ASSERT_TRUE (runUntil ([&] {
            return calls.size() > 0;
        })) << f.what;
        // Calls arrive in order, so seeing exactly one call, "honest", once any call is heard
        // shows the forged one was dropped and is not still on its way.
        ASSERT_EQ (calls.size(), 1) << f.what;
        EXPECT_EQ (calls[0][0].toString(), "honest") << f.what;
    }

    // A call near the limit that is all lone surrogates is read at once, each as U+FFFD.
    calls.clear();
    valueOf (*view, "window.sendMessageToPlugin ('\\ud800'.repeat (150000)); 0");
    ASSERT_TRUE (runUntil ([&] {
        return calls.size() > 0;
    }));
    EXPECT_TRUE (calls[0][0].toString() == juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0xfffd), 150000));
}

TEST_F (WebViewTest, ScriptResultsThatCannotBeReadSafelyReadAsUndefined)
{
    auto view = makeLoadedView();

    const struct
    {
        const char* what;
        const char* script;
    } unreadable[] = {
        { "arrays nested 5000 deep", "(function () { var a = 1; for (var i = 0; i < 5000; ++i) a = [a]; return a; }) ()" },
        { "objects nested 100 deep", "(function () { var o = 1; for (var i = 0; i < 100; ++i) o = { a: o }; return o; }) ()" },
        { "a text of 2 MiB", "'x'.repeat (2 * 1024 * 1024)" },
        { "an integer of 20 digits", "2 ** 66" },
        { "50000 distinct keys in one object", "Object.fromEntries (Array.from ({ length: 50000 }, (v, i) => ['k' + i, i]))" },
    };

    for (const auto& u : unreadable)
    {
        const auto e = evaluate (*view, u.script);
        ASSERT_TRUE (e.started && e.done) << u.what;
        EXPECT_TRUE (e.error.isEmpty()) << u.what << ": " << e.error;
        EXPECT_TRUE (e.result.isVoid()) << u.what;
    }

    // The view itself could write these results: the guard, not the view, dropped them.
    EXPECT_EQ ((int) valueOf (*view, "JSON.stringify ((function () { var a = 1; for (var i = 0; i < 5000; ++i) a = [a]; return a; }) ()).length"), 10001);
    // Sixty levels of objects come through, unlike the hundred above, and the third level down
    // still holds its one property.
    EXPECT_EQ (valueOf (*view, "(function () { var o = 1; for (var i = 0; i < 60; ++i) o = { a: o }; return o; }) ()")["a"]["a"]["a"].getDynamicObject()->getProperties().size(), 1);

    // Readable results still come through, lone surrogates as U+FFFD.
    EXPECT_EQ (juce::JSON::toString (valueOf (*view, "[1, 'two', { three: 3 }]"), true), "[1, \"two\", {\"three\": 3}]");
    EXPECT_TRUE (valueOf (*view, "'\\ud800'.repeat (150000)").toString() == juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0xfffd), 150000));
}

TEST_F (WebViewTest, TopFrameStaysOnTheAllowedOrigin)
{
    juce::StringArray blocked;
    WebView::Options options;
    // The allowed origin is taken from the page's own file URL.
    options.allowedOrigin = pageUrl();
    options.onNavigationBlocked = [&] (const juce::String& url) {
        blocked.add (url);
    };
    auto view = makeLoadedView (options);
    // Only the first load has been recorded so far.
    ASSERT_EQ (loadedUrls.size(), 1);

    // A script takes the top frame elsewhere: stopped, reported, and the
    // last page of the allowed origin comes back.
    valueOf (*view, "window.location.href = 'about:blank#elsewhere'; 0");
    // The blocked navigation is reported once, and the view then loads the allowed page again,
    // giving a second finished load.
    ASSERT_TRUE (runUntil ([&] {
        return blocked.size() == 1 && loadedUrls.size() == 2;
    }));
    EXPECT_EQ (blocked[0], "about:blank#elsewhere");
    EXPECT_EQ (loadedUrls[1], pageUrl());
    EXPECT_EQ (valueOf (*view, "window.location.href").toString(), pageUrl());
    // echo being defined shows the page's script ran again in the restored document.
    EXPECT_EQ (valueOf (*view, "typeof window.echo").toString(), "function");

    // Scripted windows are neither opened nor reported.
    valueOf (*view, "window.open ('about:blank#popup'); 0");
    // window.open is ignored without a report: after 200 ms there is still only the one blocked
    // URL.
    runFor (200);
    EXPECT_EQ (blocked.size(), 1);
}

TEST_F (WebViewTest, HelperDeathIsNoticedAndANewViewWorks)
{
    auto view = makeLoadedView();
    const auto pid = view->getHelperProcessId();
    ASSERT_GT (pid, 0);

    // An evaluation still running when the helper dies gets an error.
    auto slow = std::make_shared<Evaluation>();
    // The script busy-waits for 3 s in the page, so the helper is killed while the evaluation is
    // still pending.
    ASSERT_TRUE (view->evaluateJavascript ("var t = Date.now(); while (Date.now() - t < 3000) {} 1",
                                           [slow] (const juce::String& error, const juce::var&) {
        slow->done = true;
        slow->error = error;
    }));
    runFor (100);
    // SIGKILL gives the helper no chance to end cleanly, so the view must find out on its own.
    ASSERT_EQ (kill (pid, SIGKILL), 0);

    // The view notices the death without being asked: its handle drops to 0, and the pending
    // callback completes with an error.
    ASSERT_TRUE (runUntil ([&] {
        return view->getViewHandle() == 0 && slow->done;
    }));
    EXPECT_FALSE (view->loadedOK());
    EXPECT_EQ (view->getHelperProcessId(), 0);
    ASSERT_TRUE (slow->done);
    EXPECT_TRUE (slow->error.contains ("lost"));

    bool called = false;
    // Once the helper is gone, the view refuses new work, and the refused callback never runs,
    // even while messages are dispatched for 50 ms.
    EXPECT_FALSE (view->evaluateJavascript ("true", [&] (const juce::String&, const juce::var&) {
        called = true;
    }));
    EXPECT_FALSE (view->navigate (pageUrl()));
    runFor (50);
    EXPECT_FALSE (called);

    // A new view starts its own helper. calls is still empty because the killed view's binding was
    // never called, so one call means the replacement's binding works.
    auto replacement = makeLoadedView();
    EXPECT_EQ (valueOf (*replacement, "6 * 7").toString(), "42");
    valueOf (*replacement, "window.echo ('still here'); 0");
    ASSERT_TRUE (runUntil ([&] {
        return calls.size() == 1;
    }));
}

TEST_F (WebViewTest, ViewThatCannotStartReportsItAndRefusesWork)
{
    // The helper cannot open this display: the view never comes to exist.
    const juce::String display (std::getenv ("DISPLAY"));
    // DISPLAY is changed only around the constructor and restored right after, so nothing else in
    // the test program sees the unusable value.
    setenv ("DISPLAY", ":65000", 1);
    WebView view ({});
    setenv ("DISPLAY", display.toRawUTF8(), 1);

    EXPECT_FALSE (view.loadedOK());
    EXPECT_EQ (view.getViewHandle(), 0ul);
    EXPECT_EQ (view.getHelperProcessId(), 0);
    EXPECT_FALSE (view.navigate (pageUrl()));
    EXPECT_FALSE (view.addInitScript ("1"));
    // FAIL() inside the callback turns any call into a failure. runFor(50) gives a wrongly queued
    // callback the chance to show itself.
    EXPECT_FALSE (view.evaluateJavascript ("true", [] (const juce::String&, const juce::var&) {
        FAIL();
    }));
    // A drag is refused as well, like every other request to a view that never started.
    EXPECT_FALSE (view.beginFileDrag (pageFile));
    runFor (50);
}

TEST_F (WebViewTest, HelperEndsWhenTheViewIsDestroyed)
{
    auto view = makeLoadedView();
    const auto pid = view->getHelperProcessId();
    view.reset();

    // Reaped by the view: the id no longer names a process of ours.
    EXPECT_EQ (kill (pid, 0), -1);
}

namespace
{
/** JUCE 7.0.5's XEmbedComponent posts work holding a raw pointer to itself
    when its client window changes: let that run before it is destroyed. */
void releaseEmbedding (juce::Component& window, juce::XEmbedComponent& embedded)
{
    // Removing the child before the window goes, then dispatching messages for 100 ms, lets the
    // posted work run while the component still exists.
    window.removeChildComponent (&embedded);
    plom::test::dispatchMessagesFor (100);
}
} // namespace

TEST_F (WebViewTest, ViewShowsInsideAJuceWindowThroughXEmbedAndSurvivesItsWindow)
{
    // A plain red page, so the screen pixel at the window's centre can show that the page is
    // visible.
    ASSERT_TRUE (pageFile.replaceWithText ("<!DOCTYPE html><html><body style='margin:0;background:#ff0000'></body></html>"));
    auto view = makeLoadedView();

    // Twice: the view outlives the window that showed it (the standalone
    // program keeps its page when the editor closes and opens again).
    for (auto bounds : { juce::Rectangle<int> (100, 100, 400, 300), juce::Rectangle<int> (600, 300, 300, 200) })
    {
        juce::Component window;
        juce::XEmbedComponent embedded (view->getViewHandle(), true, false);
        window.addAndMakeVisible (embedded);
        window.setBounds (bounds);
        embedded.setBounds (window.getLocalBounds());
        // With no style flags the window has no title bar, so the page begins exactly at bounds on
        // the screen.
        window.addToDesktop (0);
        window.setVisible (true);

        // For the first bounds the centre is (300, 250). screenPixel gives the colour as 0xRRGGBB.
        const auto centre = bounds.getCentre();
        EXPECT_TRUE (runUntil ([&] {
            return screenPixel (centre) == 0xff0000;
        }))
            << "pixel is " << juce::String::toHexString ((int) screenPixel (centre));

        // Outside the window the screen stays as it was.
        EXPECT_NE (screenPixel (bounds.getTopLeft() - juce::Point<int> (20, 20)), 0xff0000u);

        // Each pass releases its embedding before the local window and XEmbedComponent are
        // destroyed at the end of the loop body.
        releaseEmbedding (window, embedded);
    }

    // The same document survived both windows: its background still reads as red.
    EXPECT_TRUE (view->loadedOK());
    EXPECT_EQ (valueOf (*view, "document.body.style.background").toString(), "rgb(255, 0, 0)");
}

namespace
{
/** Records files dropped on it from outside the program. */
struct DropTarget : juce::Component, juce::FileDragAndDropTarget
{
    // Accepts any files. Entering and moving both mark the drag as seen, whichever event comes
    // first.
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override { draggedOver = true; }
    void fileDragMove (const juce::StringArray&, int, int) override { draggedOver = true; }
    void filesDropped (const juce::StringArray& files, int, int) override { dropped.addArray (files); }
    bool draggedOver = false;
    juce::StringArray dropped;
};
} // namespace

TEST_F (WebViewTest, FileDragStartsFromThePressInsideTheView)
{
    // The page calls the binding on mousedown, so the drag is asked for while the button is still
    // held.
    ASSERT_TRUE (pageFile.replaceWithText ("<!DOCTYPE html><html><body style='margin:0;height:100vh;background:#00ff00'><script>"
                                           "document.addEventListener ('mousedown', function () { window.sendMessageToPlugin ('drag'); });"
                                           "</script></body></html>"));
    auto sample = plom::test::makeTempFolder ("library").getChildFile ("kick 01.wav");
    ASSERT_TRUE (sample.replaceWithText ("not really audio"));

    auto view = makeLoadedView();
    // The default binding is replaced by one that starts the drag, and the page is loaded again
    // afterwards.
    view->unbind ("sendMessageToPlugin");
    bool started = false;
    view->bind ("sendMessageToPlugin", [&] (const juce::var&) {
        // Called from inside the binding, that is while the press is being handled.
        started = view->beginFileDrag (sample);
        return juce::var();
    });
    load (*view, pageUrl());

    juce::Component window;
    juce::XEmbedComponent embedded (view->getViewHandle(), true, false);
    DropTarget target;
    window.addAndMakeVisible (embedded);
    window.addAndMakeVisible (target);
    // The window starts at (100, 100). The view covers screen x 100 to 400 and the target 400 to
    // 700, so (250, 250) lies on the page.
    window.setBounds (100, 100, 600, 300);
    embedded.setBounds (0, 0, 300, 300);
    target.setBounds (300, 0, 300, 300);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (runUntil ([&] {
        return screenPixel ({ 250, 250 }) == 0x00ff00;
    })) << "the page is not on the screen";

    // A press inside the view, held down, triggers the page's mousedown handler.
    xdotool ({ "mousemove", "250", "250", "mousedown", "1" });
    ASSERT_TRUE (runUntil ([&] {
        return started;
    }));
    valueOf (*view, "0"); // the helper has begun the drag: it handles its commands in order
    EXPECT_TRUE (pointerIsGrabbed()) << "the check of the other test sees no grab";

    for (int x = 260; x <= 550; x += 30)
        xdotool ({ "mousemove", juce::String (x), "250" });

    // The drop target has seen the drag come over it (moving on until it has).
    int wiggle = 0;
    // The pointer alternates between x 540 and 550, both over the target, until the target reports
    // the drag.
    ASSERT_TRUE (runUntil ([&] {
        if (! target.draggedOver)
            xdotool ({ "mousemove", juce::String (540 + 10 * (++wiggle % 2)), "250" });
        return target.draggedOver;
    }));

    // Releasing over the target drops the file. Exactly the sample's full path must arrive.
    xdotool ({ "mouseup", "1" });
    EXPECT_TRUE (runUntil ([&] {
        return target.dropped.size() == 1;
    }));
    EXPECT_EQ (target.dropped, juce::StringArray (sample.getFullPathName()));

    releaseEmbedding (window, embedded);
}

TEST_F (WebViewTest, NoFileDragStartsOnceTheButtonIsUp)
{
    ASSERT_TRUE (pageFile.replaceWithText ("<!DOCTYPE html><html><body style='margin:0;height:100vh;background:#00ff00'><script>"
                                           "document.addEventListener ('mousedown', function () { window.sendMessageToPlugin ('down'); });"
                                           "document.addEventListener ('mouseup', function () { window.sendMessageToPlugin ('up'); });"
                                           "</script></body></html>"));
    auto sample = plom::test::makeTempFolder ("library").getChildFile ("kick.wav");
    ASSERT_TRUE (sample.replaceWithText ("not really audio"));

    auto view = makeLoadedView();
    view->unbind ("sendMessageToPlugin");
    bool pressed = false, released = false;
    view->bind ("sendMessageToPlugin", [&] (const juce::var& args) {
        (args[0].toString() == "down" ? pressed : released) = true;
        return juce::var();
    });
    load (*view, pageUrl());

    juce::Component window;
    juce::XEmbedComponent embedded (view->getViewHandle(), true, false);
    DropTarget target;
    window.addAndMakeVisible (embedded);
    window.addAndMakeVisible (target);
    window.setBounds (100, 100, 600, 300);
    embedded.setBounds (0, 0, 300, 300);
    target.setBounds (300, 0, 300, 300);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (runUntil ([&] {
        return screenPixel ({ 250, 250 }) == 0x00ff00;
    })) << "the page is not on the screen";

    // A press and release in the view, then a drag asked for afterwards (as
    // after a render that ended late): it must not start, and no pointer grab
    // may be left behind.
    xdotool ({ "mousemove", "250", "250", "mousedown", "1" });
    ASSERT_TRUE (runUntil ([&] {
        return pressed;
    }));
    xdotool ({ "mouseup", "1" });
    ASSERT_TRUE (runUntil ([&] {
        return released;
    }));
    // The drag is asked for after the release. Its return value is not checked; only the effects
    // below count.
    view->beginFileDrag (sample);
    valueOf (*view, "0"); // the helper has handled the drag request: it handles its commands in order
    // No grab may remain, or later pointer input would go to the helper.
    EXPECT_FALSE (pointerIsGrabbed());

    for (int x = 260; x <= 550; x += 30)
        xdotool ({ "mousemove", juce::String (x), "250" });
    // A full click over the target, plus 500 ms, gives any drag that started wrongly time to drop.
    xdotool ({ "click", "1" });
    runFor (500);

    EXPECT_TRUE (target.dropped.isEmpty()) << target.dropped.joinIntoString (", ");
    releaseEmbedding (window, embedded);
}

TEST_F (WebViewTest, LinksTheUserFollowsOutOfTheAllowedOriginAreHandedOverNotLoaded)
{
    // The app's origin is 127.0.0.1; "localhost" on the same server is another origin.
    plom::test::LoopbackHttpServer server (plom::test::makeTempFolder ("site"));
    ASSERT_TRUE (server.isRunning()) << server.startError();
    // The same server under the name localhost, which is a different origin from the allowed one.
    const auto elsewhere = "http://localhost:" + juce::String (server.getPort()) + "/f/other.html";
    ASSERT_TRUE (server.folder().getChildFile ("other.html").replaceWithText ("<html><body>other</body></html>"));
    ASSERT_TRUE (server.folder().getChildFile ("app.html").replaceWithText ("<!DOCTYPE html><html><body style='margin:0'>"
                                                                            "<a id='same' href='" +
                                                                            elsewhere + "' style='display:block;height:150px;background:#00f'>same window</a>"
                                                                                        "<a id='blank' href='" +
                                                                            elsewhere + "?new' target='_blank' style='display:block;height:150px;background:#0f0'>new window</a>"
                                                                                        "</body></html>"));

    juce::StringArray blocked;
    WebView::Options options;
    options.customUserAgent = "Plom/Standalone";
    options.allowedOrigin = server.url ("/");
    options.onNavigationBlocked = [&] (const juce::String& url) {
        blocked.add (url);
    };
    // This view is built without makeLoadedView, so it records loads for load() itself and has
    // neither the binding nor the start-up script.
    options.onLoadFinished = [this] (const juce::String& url) {
        loadedUrls.add (url);
    };
    WebView view (options);
    load (view, server.url ("/f/app.html"));

    juce::Component window;
    juce::XEmbedComponent embedded (view.getViewHandle(), true, false);
    window.addAndMakeVisible (embedded);
    // The first link covers page y 0 to 150, screen 100 to 250, and the second covers screen 250
    // to 400. (200, 150) falls on the blue link and (200, 300) on the green one.
    window.setBounds (100, 100, 300, 300);
    embedded.setBounds (window.getLocalBounds());
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (runUntil ([&] {
        return screenPixel ({ 200, 150 }) == 0x0000ff && screenPixel ({ 200, 300 }) == 0x00ff00;
    })) << "the page is not on the screen";

    // A click on the same-window link must be reported as blocked.
    xdotool ({ "mousemove", "200", "150", "click", "1" });
    ASSERT_TRUE (runUntil ([&] {
        return blocked.size() == 1;
    }));
    // The link with target _blank must be reported as well, rather than opening a window.
    xdotool ({ "mousemove", "200", "300", "click", "1" });
    ASSERT_TRUE (runUntil ([&] {
        return blocked.size() == 2;
    }));

    EXPECT_EQ (blocked, juce::StringArray (elsewhere, elsewhere + "?new"));
    runFor (200);
    // The server never saw a request for the other page, and loadedUrls shows no load beyond the
    // first, so the app page stayed.
    EXPECT_EQ (server.countRequests ("/f/other.html"), 0);
    EXPECT_EQ (loadedUrls.size(), 1);
    EXPECT_EQ (valueOf (view, "window.location.href").toString(), server.url ("/f/app.html"));

    releaseEmbedding (window, embedded);
}

TEST_F (WebViewTest, DocumentsOfAnotherOriginCannotReachTheBindings)
{
    plom::test::LoopbackHttpServer server (plom::test::makeTempFolder ("site"));
    ASSERT_TRUE (server.isRunning()) << server.startError();
    ASSERT_TRUE (server.folder().getChildFile ("app.html").replaceWithText ("<!DOCTYPE html><html><body>app</body></html>"));
    ASSERT_TRUE (server.folder().getChildFile ("ran.txt").replaceWithText ("x"));

    // The foreign page calls the binding as the first thing it does, and
    // proves that it ran by fetching a file.
    ASSERT_TRUE (server.folder().getChildFile ("foreign.html").replaceWithText ("<!DOCTYPE html><html><head><script>"
                                                                                "window.sendMessageToPlugin ({ eventType: 'Plugin::openFolder' });"
                                                                                "fetch ('/f/ran.txt');"
                                                                                "</script></head><body>foreign</body></html>"));

    juce::StringArray blocked;
    WebView::Options options;
    options.allowedOrigin = server.url ("/");
    options.onNavigationBlocked = [&] (const juce::String& url) {
        blocked.add (url);
    };
    // Starts on the server's app page, with the default binding that records into calls.
    auto view = makeLoadedView (options, server.url ("/f/app.html"));

    const auto foreign = "http://localhost:" + juce::String (server.getPort()) + "/f/foreign.html";
    // The move to the localhost page is blocked and the app page is loaded again, as in the
    // top-frame test.
    valueOf (*view, "window.location.href = '" + foreign + "'; 0");
    ASSERT_TRUE (runUntil ([&] {
        return blocked.size() == 1 && loadedUrls.size() == 2;
    }));
    EXPECT_EQ (blocked[0], foreign);
    EXPECT_EQ (valueOf (*view, "window.location.href").toString(), server.url ("/f/app.html"));

    // The app's document is back: a fetch from it, once the server has it,
    // comes after anything the foreign document sent; a round trip to the
    // view then brings in any call still on its way.
    valueOf (*view, "fetch ('/f/app.html?probe'); 0");
    ASSERT_TRUE (runUntil ([&] {
        return server.countRequests ("/f/app.html?probe") > 0;
    }));
    valueOf (*view, "0");
    // No call reached the binding from the foreign document.
    EXPECT_EQ (calls.size(), 0);
    // Without the fetch, the foreign script may never have run, so this only prints a note and
    // does not fail.
    if (server.countRequests ("/f/ran.txt") == 0)
        std::cerr << "note: the foreign page was stopped before its fetch; its call may not have been made" << std::endl;
}
