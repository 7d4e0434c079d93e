// The page host with a real web view: a local test page under a virtual X
// display, the start-up script, the binding, events, recovery after the
// view's process dies, and the page script's overlay and resize zone.

#include "PageTestSupport.h"
#include "ScreenControl.h"
#include "VirtualDisplay.h"
#include "sampler/BrellixAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"
#include "webui/webview/WebView.h"

#include "framework/SharedConstants.h"

#include <csignal>
#include <mutex>
#include <string>
#include <thread>

using namespace plom::sampler;
using namespace plom::webui;

using namespace plom::test;

namespace
{
// Runs during static initialization, so the virtual display is required before any test in this
// file starts.
const bool displayRegistered = (plom::test::requireVirtualDisplay(), true);

/** Records what its first script saw and every event the host sends. */
const char* const testPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<script>
  window.__firstScript = {
    global: typeof window.PLOMGLOBALPLUGIN,
    zoom: window.PLOMGLOBALPLUGIN ? window.PLOMGLOBALPLUGIN.zoomFactor : null,
    agent: window.plomUserAgent, type: window.plomAppType, setZoom: typeof window.setZoomFactor };
  window.__events = [];
  window.receiveMessageFromPlugin = function (m) { window.__events.push (m); };
  document.addEventListener ('DOMContentLoaded', function () {
    window.sendMessageToPlugin ({ eventType: 'Plugin::init', data: {} });
  });
</script></head>
<body style="background:#203040;color:white">PLOM test page</body></html>)";

/** The output of a child process, read as it comes. */
class ProcessOutput
{
public:
    // The reader thread starts in the initializer list and reads until the child's output ends;
    // process, lock, bytes and ended are declared before reader, so they are built before the
    // thread first uses them.
    explicit ProcessOutput (juce::ChildProcess& processToRead)
        : process (processToRead),
          reader ([this] {
              // A byte at a time: JUCE's read fills the whole buffer before it returns.
              char c;
              for (;;)
              {
                  // At most one byte comes back; zero or less means the stream is finished or has
                  // failed, and the thread ends.
                  const auto n = process.readProcessOutput (&c, 1);
                  // The lock guards bytes and ended against lines and hasEnded, which are called
                  // on the test thread.
                  std::lock_guard<std::mutex> guard (lock);
                  if (n <= 0)
                  {
                      ended = true;
                      return;
                  }
                  bytes.push_back (c);
              }
          })
    {}

    ~ProcessOutput()
    {
        // Killing a child that is still running makes the blocked read return, so join can finish;
        // a reader that has already ended is simply joined.
        if (! hasEnded())
            process.kill();
        reader.join();
    }

    juce::StringArray lines() const
    {
        std::lock_guard<std::mutex> guard (lock);
        // Decodes whatever has arrived so far; trim removes the trailing newline so no empty last
        // line appears, and a line still arriving shows only its first part.
        return juce::StringArray::fromLines (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()).trim());
    }

    bool hasEnded() const
    {
        std::lock_guard<std::mutex> guard (lock);
        return ended;
    }

private:
    juce::ChildProcess& process;
    mutable std::mutex lock;
    std::string bytes;
    bool ended = false;
    std::thread reader;
};

class PageHostViewTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        // Each test writes its own page file, and the static start URL points new hosts at it
        // until TearDown resets it.
        pageFile = makeTempFolder ("pages").getChildFile ("page.html");
        ASSERT_TRUE (pageFile.replaceWithText (juce::String::fromUTF8 (testPage)));
        WebGUIComponent::setStartURLForTesting (juce::URL (pageFile).toString (false));
        processor = std::make_unique<BrellixAudioProcessor>();
    }

    void TearDown() override
    {
        // The host may have been put on the desktop by showOnScreen, so it is taken off before it
        // is released.
        if (host != nullptr)
            host->removeFromDesktop();
        host.reset();
        processor.reset();
        WebGUIComponent::setStartURLForTesting ({});
        WebGUIComponent::setCheckPeriodTicksForTesting (1000);
    }

    void makeHost()
    {
        host = std::make_shared<WebGUIComponent> (*processor);
        processor->setWebGUIComponent (host);
        // loadedOK is asserted here because the helpers below call getWebView and use the view
        // without checking it.
        ASSERT_TRUE (host->getWebView()->loadedOK());
    }

    /** The events the page has received so far, read back from the page. */
    juce::var pageEvents()
    {
        // The page keeps every event it receives in window.__events; fetching them as JSON text
        // and parsing it here gives a var array.
        return juce::JSON::parse (evaluate ("JSON.stringify (window.__events || [])").toString());
    }

    int countOf (const juce::String& eventType)
    {
        int n = 0;
        const auto events = pageEvents();
        // Counts every event of this type, so repeated init round trips add up.
        for (int i = 0; i < events.size(); ++i)
            n += events[i]["eventType"].toString() == eventType ? 1 : 0;
        return n;
    }

    juce::var evaluate (const juce::String& script)
    {
        auto done = std::make_shared<bool> (false);
        auto value = std::make_shared<juce::var>();
        auto view = host->getWebView();
        // A false return means the script was never started, and an empty var comes back without
        // waiting.
        if (! view->evaluateJavascript (script, [done, value] (const juce::String&, const juce::var& result) {
                *value = result;
                *done = true;
            }))
            return {};
        // The result of runUntil is not checked, so an evaluation that times out returns the empty
        // var.
        runUntil ([done] {
            return *done;
        });
        return *value;
    }

    bool waitForPage (int initCount = 1)
    {
        return runUntil ([&] {
            // The page's init message makes the host send Web::init and then Web::setScale, so
            // counting setScale counts finished round trips; a larger initCount waits for later
            // page loads.
            return countOf ("Web::setScale") >= initCount;
        });
    }

    /** Shows the page host on the screen and waits until its page shows there. */
    void showOnScreen (juce::Rectangle<int> bounds = { 0, 0, 800, 600 })
    {
        host->setBounds (bounds);
        host->addToDesktop (0);
        host->setVisible (true);
        ASSERT_TRUE (runUntil ([&] {
            // 0x203040 is the test page's body background, so the centre pixel taking that colour
            // means the page is drawn there.
            return screenPixel (bounds.getCentre()) == 0x203040;
        })) << "the page is not on the screen";
    }

    juce::File pageFile;
    std::unique_ptr<BrellixAudioProcessor> processor;
    std::shared_ptr<WebGUIComponent> host;
};
} // namespace

TEST_F (PageHostViewTest, StartupScriptRunsBeforeThePagesFirstScriptAndTheInitRoundTripWorks)
{
    makeHost();
    ASSERT_TRUE (waitForPage());

    // __firstScript was filled by the page's first script, so these values show what the start-up
    // script had already defined before it ran.
    const auto seen = evaluate ("JSON.stringify (window.__firstScript)").toString();
    EXPECT_EQ (seen, "{\"global\":\"object\",\"zoom\":1,\"agent\":\"Plom/Plugin\",\"type\":\"plugin\",\"setZoom\":\"function\"}");
    EXPECT_EQ (evaluate ("navigator.userAgent").toString(), "Plom/Plugin");

    const auto events = pageEvents();
    // Exactly two events: the init reply and the scale that follows it.
    ASSERT_EQ (events.size(), 2);
    EXPECT_EQ (events[0]["eventType"].toString(), "Web::init");
    EXPECT_EQ (events[0]["data"].toString(), WebMessageHandler::greeting);
    EXPECT_EQ (events[1]["eventType"].toString(), "Web::setScale");
    EXPECT_EQ (events[1]["data"].toString(), "0.5");
}

TEST_F (PageHostViewTest, EventsArriveIntactAndTheBindingIgnoresNonObjects)
{
    makeHost();
    ASSERT_TRUE (waitForPage());

    // The text mixes quotes, a backslash, a newline and multi-byte UTF-8 characters, all of which
    // must reach the page unchanged.
    const auto text = juce::String::fromUTF8 ("quote \" back \\ new\nline \xe2\x80\xa8 sep gr\xc3\xbc\xc3\x9f"
                                              "e \xe2\x9c\x93 \xf0\x9f\x8e\xb5");
    auto* object = new juce::DynamicObject();
    object->setProperty ("text", text);
    // 0.1 + 0.2 is not exactly 0.3 as a double, yet the check below expects exactly 0.3 back from
    // the page.
    object->setProperty ("n", 0.1 + 0.2);
    host->sendMessageToWeb ("Web::test", juce::var (object));
    ASSERT_TRUE (runUntil ([&] {
        return countOf ("Web::test") == 1;
    }));

    // Index 2 is the first event after the init reply and the scale.
    EXPECT_EQ (evaluate ("window.__events[2].data.text").toString(), text);
    EXPECT_EQ (static_cast<double> (evaluate ("window.__events[2].data.n")), 0.3);

    int calls = 0;
    host->getMessageHandler().addHandler ("Plugin::count", [&] (const juce::var&) {
        ++calls;
    });
    // Of the five calls, only the last passes an object as its first argument; an array that wraps
    // an object is ignored too, so exactly one call is expected. The trailing 0 gives the script a
    // plain result.
    evaluate ("window.sendMessageToPlugin ('Plugin::count'); window.sendMessageToPlugin (5);"
              "window.sendMessageToPlugin (); window.sendMessageToPlugin ([{ eventType: 'Plugin::count' }]);"
              "window.sendMessageToPlugin ({ eventType: 'Plugin::count' }); 0");
    ASSERT_TRUE (runUntil ([&] {
        return calls == 1;
    }));
    // Keeps waiting after the first call, so a late extra call would still be counted.
    runFor (200);
    EXPECT_EQ (calls, 1);
}

TEST_F (PageHostViewTest, ADeadViewIsRebuiltWithScriptBindingAndPageHost)
{
    WebGUIComponent::setCheckPeriodTicksForTesting (20); // a check every 200 ms
    makeHost();
    ASSERT_TRUE (waitForPage());

    const auto oldView = host->getWebView();
    // Killing the view's helper process makes the next periodic check fail, and that starts the
    // rebuild.
    ASSERT_EQ (::kill (oldView->getHelperProcessId(), SIGKILL), 0);

    ASSERT_TRUE (runUntil ([&] {
        // A different view object that has a native handle shows that the replacement view exists.
        return host->getWebView() != oldView && host->getWebView()->getViewHandle() != 0;
    }));
    // The new view loads the start page again, and the new page's __events starts empty, so the
    // default count waits for its own init round trip.
    ASSERT_TRUE (waitForPage());

    // The start-up script ran again in the new view.
    EXPECT_EQ (evaluate ("window.__firstScript.global").toString(), "object");
    EXPECT_EQ (processor->getWebGUIComponent(), host);
    // The processor hands out the host's current view, not the dead one.
    EXPECT_EQ (processor->getOrCreateWebView(), host->getWebView());

    // The processor's own events reach the new page.
    processor->getWebGUIComponent()->sendMessageToWeb ("Web::onBridgeStatus", juce::var (true));
    EXPECT_TRUE (runUntil ([&] {
        return countOf ("Web::onBridgeStatus") == 1;
    }));
}

TEST_F (PageHostViewTest, OfflineOverlayAndRetryReloadThePage)
{
    makeHost();
    showOnScreen();
    ASSERT_TRUE (waitForPage());
    // Registered here so that a reload request from the page reloads the view.
    host->getMessageHandler().addHandler ("Plugin::reloadWebView", [this] (const juce::var&) {
        host->reloadWebView();
    });

    // navigator.onLine is made to read false before the offline event is sent, so the page script
    // sees a consistent offline state.
    evaluate ("Object.defineProperty (navigator, 'onLine', { get: function () { return false; }, configurable: true });"
              "window.dispatchEvent (new Event ('offline')); 0");
    EXPECT_EQ (evaluate ("document.getElementById ('offlineTitle').textContent").toString(),
               juce::String::fromUTF8 ("\xe2\x9a\xa0\xef\xb8\x8f You're Offline"));
    // While offline, the retry button stays hidden.
    EXPECT_EQ (evaluate ("document.getElementById ('retryButton').style.display").toString(), "none");

    // A screenshot beside the test program, for a look at the overlay.
    const auto shot = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("offline-overlay.png");
    juce::ChildProcess screenshot;
    // Captures the whole root window with an outside command, which must finish within eventWaitMs
    // and leave a non-empty file.
    ASSERT_TRUE (screenshot.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }));
    ASSERT_TRUE (screenshot.waitForProcessToFinish (eventWaitMs));
    EXPECT_GT (shot.getSize(), 0);

    // Coming back online changes the message and shows the retry button.
    evaluate ("Object.defineProperty (navigator, 'onLine', { get: function () { return true; }, configurable: true });"
              "window.dispatchEvent (new Event ('online')); 0");
    EXPECT_EQ (evaluate ("document.getElementById ('offlineMessage').textContent").toString(), "Click the button below to reload");
    EXPECT_EQ (evaluate ("document.getElementById ('retryButton').style.display").toString(), "inline-block");

    // The marker on window disappears only when a new document loads, and the new page must then
    // have at least its init reply and scale.
    evaluate ("window.__oldDocument = true; document.getElementById ('retryButton').click(); 0");
    EXPECT_TRUE (runUntil ([&] {
        return evaluate ("window.__oldDocument === undefined && window.__events.length >= 2");
    }))
        << "the start page loads again";
    // The reloaded page is the plain test page, which has no overlay elements.
    EXPECT_FALSE (static_cast<bool> (evaluate ("document.getElementById ('offlineTitle') !== null")));
}

TEST_F (PageHostViewTest, APressInTheCornerResizesAndElsewhereDoesNot)
{
    makeHost();
    showOnScreen();
    ASSERT_TRUE (waitForPage());

    juce::StringArray log;
    // Each handler logs its own name, followed by dx,dy when the data has a dx member.
    for (auto name : { "Plugin::resizeStart", "Plugin::resizeDelta", "Plugin::resizeEnd" })
        host->getMessageHandler().addHandler (name, [&log, name] (const juce::var& data) {
            log.add (juce::String (name) + (data.hasProperty ("dx") ? " " + data["dx"].toString() + "," + data["dy"].toString() : ""));
        });

    // The press elsewhere reaches the page before the one in the corner:
    // had it started a resize, its start would come first in the log.
    xdotool ({ "mousemove", "400", "300", "mousedown", "1" });
    xdotool ({ "mouseup", "1" });

    // Pressed just inside the bottom-right corner of the 800x600 host, then moved by (-20, -10).
    xdotool ({ "mousemove", "790", "590", "mousedown", "1" });
    xdotool ({ "mousemove", "770", "580" });
    xdotool ({ "mouseup", "1" });
    ASSERT_TRUE (runUntil ([&] {
        return log.contains ("Plugin::resizeEnd");
    })) << log.joinIntoString ("|");

    ASSERT_GE (log.size(), 3) << log.joinIntoString ("|");
    EXPECT_EQ (log[0], "Plugin::resizeStart");
    // A search from index 1 finds no second start, so the press elsewhere started no resize.
    EXPECT_EQ (log.indexOf ("Plugin::resizeStart", false, 1), -1) << log.joinIntoString ("|");
    // The drag's offset arrives as a delta of -20,-10.
    EXPECT_TRUE (log.contains ("Plugin::resizeDelta -20,-10")) << log.joinIntoString ("|");
    EXPECT_EQ (log[log.size() - 1], "Plugin::resizeEnd");
}

TEST_F (PageHostViewTest, DragSampleDropsACopyOfTheLibraryFileOnAnotherApplication)
{
    const auto library = makeTempFolder ("Documents").getChildFile ("PLOM");
    const auto sample = library.getChildFile ("Samples").getChildFile ("kick 01.wav");
    ASSERT_TRUE (sample.getParentDirectory().createDirectory());
    ASSERT_TRUE (sample.replaceWithText ("not really audio"));
    // The download location points at this library, so the sample the page asks for is looked up
    // under it.
    processor->getPreferences().setValue (brellix::SettingsKeys::downloadLocation, library.getFullPathName());

    // Overwrites the file that SetUp wrote before any host exists, so makeHost loads this page; a
    // press anywhere in it asks for a drag of the sample.
    ASSERT_TRUE (pageFile.replaceWithText (R"(<!DOCTYPE html><html><head><script>
  window.__events = [];
  window.receiveMessageFromPlugin = function (m) { window.__events.push (m); };
  document.addEventListener ('DOMContentLoaded', function () { window.sendMessageToPlugin ({ eventType: 'Plugin::init', data: {} }); });
  document.addEventListener ('mousedown', function () {
    window.sendMessageToPlugin ({ eventType: 'Plugin::dragSample',
                                  data: { isRowSample: true, useOriginal: true, image: '', id: '{}',
                                          folder: '/PLOM/Samples', filename: 'kick 01.wav' } });
  });
</script></head><body style="margin:0;height:100vh;background:#203040"></body></html>)"));

    makeHost();
    // A 400x300 host leaves room on its right for the drop target's window.
    showOnScreen ({ 0, 0, 400, 300 });
    ASSERT_TRUE (waitForPage());

    // The other application: a GTK window to the right of the page.
    juce::ChildProcess target;
    // The target is given a position and size; it prints ready once it is up and over when a drag
    // enters it, and it exits after a drop.
    ASSERT_TRUE (target.start (juce::StringArray ({ PLOM_DROP_TARGET, "500", "0", "300", "300" })));
    // Built after start, so its reader has a running process to read from.
    ProcessOutput output (target);
    ASSERT_TRUE (runUntil ([&] {
        return output.lines().contains ("ready") || output.hasEnded();
    }));
    ASSERT_TRUE (output.lines().contains ("ready")) << output.lines().joinIntoString ("\n");

    xdotool ({ "mousemove", "200", "150", "mousedown", "1" });
    // Moves in 30-pixel steps from inside the page to over the target.
    for (int x = 230; x <= 650; x += 30)
        xdotool ({ "mousemove", juce::String (x), "150" });

    // The drag starts when the page's press has made its way to the view:
    // move on over the target until it has seen the drag.
    int wiggle = 0;
    // The drag may start late, so the pointer keeps moving between x 650 and 640 until the target
    // reports over or exits.
    ASSERT_TRUE (runUntil ([&] {
        const auto over = output.lines().contains ("over") || output.hasEnded();
        if (! over)
            xdotool ({ "mousemove", juce::String (640 + 10 * (++wiggle % 2)), "150" });
        return over;
    })) << output.lines().joinIntoString ("\n");
    xdotool ({ "mouseup", "1" });

    // The target exits after the drop, so its exit marks the drop as finished.
    const auto dropped = runUntil ([&] {
        return output.hasEnded();
    });

    const auto lines = output.lines();
    EXPECT_TRUE (dropped) << lines.joinIntoString ("\n");
    // The URI has its spaces written as %20, and the target prints the line ending as the literal
    // text \r\n.
    EXPECT_TRUE (lines.contains ("uri file://" + sample.getFullPathName().replace (" ", "%20") + "\\r\\n")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("offered copy")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("chosen copy")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (sample.existsAsFile()) << "a copy drag leaves the library file in place";
}
