// The page link on a real web view: round trips, event throughput, start-up
// and the helper's memory. Needs an X display (run under xvfb-run) and the
// web-view helper beside this program.

#include "sampler/BrellixAudioProcessor.h"
#include "support/MessagePump.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"
#include "webui/webview/WebView.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <vector>

using namespace plom::sampler;
using namespace plom::webui;

namespace
{
const char* const benchPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
  window.sendMessageToPlugin ({ eventType: 'Plugin::benchStarted', data: {} });
  window.__count = 0;
  window.__times = [];
  window.receiveMessageFromPlugin = function (m) {
    window.__count++;
    if (m.eventType === 'Web::init' && window.__t0 !== undefined) {
      window.__times.push (performance.now() - window.__t0);
      window.__t0 = undefined;
      window.__next();
    }
  };
  window.__run = function (n) {
    var i = 0, start = performance.now();
    window.__next = function () {
      if (i++ < n) { window.__t0 = performance.now(); window.sendMessageToPlugin ({ eventType: 'Plugin::init', data: {} }); }
      else { window.__mean = (performance.now() - start) / n; window.__done = true; }
    };
    window.__next();
  };
</script></head><body>bench</body></html>)";

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        plom::test::dispatchMessagesFor (1);
    }
    return true;
}

juce::var evaluate (WebGUIComponent& host, const juce::String& script)
{
    auto done = std::make_shared<bool> (false);
    auto value = std::make_shared<juce::var>();
    if (host.getWebView()->evaluateJavascript (script, [done, value] (const juce::String&, const juce::var& r) {
            *value = r;
            *done = true;
        }))
        pumpUntil ([done] {
            return *done;
        },
                   10000);
    return *value;
}

/** Resident memory (kB) of a process and its direct children (WebKit's own processes). */
juce::int64 residentKbWithChildren (int pid)
{
    auto rssOf = [] (const juce::String& statusPath) {
        const auto lines = juce::StringArray::fromLines (juce::File (statusPath).loadFileAsString());
        for (auto& line : lines)
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return (juce::int64) 0;
    };

    juce::int64 total = rssOf ("/proc/" + juce::String (pid) + "/status");

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        if (afterName.upToFirstOccurrenceOf (" ", false, false).isNotEmpty() && afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue() == pid)
            total += rssOf (entry.getFile().getChildFile ("status").getFullPathName());
    }

    return total;
}

struct BenchPage
{
    BenchPage()
    {
        pageFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plom-bench-page.html");
        pageFile.replaceWithText (juce::String::fromUTF8 (benchPage));
        WebGUIComponent::setStartURLForTesting (juce::URL (pageFile).toString (false));
    }

    ~BenchPage()
    {
        WebGUIComponent::setStartURLForTesting ({});
        pageFile.deleteFile();
    }

    juce::File pageFile;
};

/** From creating the page host to the page's first script running, and the
    memory of the helper with WebKit's processes once the page is up. */
void BM_PageHostStartup (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    BenchPage page;
    juce::int64 rssKb = 0;

    for (auto _ : state)
    {
        bool started = false;
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        auto host = std::make_shared<WebGUIComponent> (processor);
        host->getMessageHandler().addHandler ("Plugin::benchStarted", [&started] (const juce::var&) {
            started = true;
        });

        if (! pumpUntil ([&] {
                return started;
            },
                         20000))
        {
            state.SkipWithError ("the page did not start (no display or no helper)");
            break;
        }

        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0);
        pumpUntil ([] {
            return false;
        },
                   300); // let WebKit's processes settle
        rssKb = residentKbWithChildren (host->getWebView()->getHelperProcessId());
        processor.setWebView ({});
    }

    state.counters["helper_rss_MB"] = static_cast<double> (rssKb) / 1024.0;
}
BENCHMARK (BM_PageHostStartup)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

/** "Plugin::init" from the page's sendMessageToPlugin to its receiveMessageFromPlugin,
    and how many events a second the page takes in. The page's clock has a
    resolution of 1 ms, so the percentiles are whole milliseconds; the mean
    over the run is exact. */
void BM_PageRoundTripAndEventRate (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    BenchPage page;
    auto host = std::make_shared<WebGUIComponent> (processor);
    bool started = false;
    host->getMessageHandler().addHandler ("Plugin::benchStarted", [&started] (const juce::var&) {
        started = true;
    });

    if (! pumpUntil ([&] {
            return started;
        },
                     20000))
    {
        state.SkipWithError ("the page did not start (no display or no helper)");
        return;
    }

    constexpr int roundTrips = 300;
    constexpr int burst = 2000;
    std::vector<double> times;
    double eventsPerSecond = 0.0;

    for (auto _ : state)
    {
        evaluate (*host, "window.__done = false; window.__times = []; window.__run (" + juce::String (roundTrips) + "); 0");
        pumpUntil ([&] {
            return static_cast<bool> (evaluate (*host, "window.__done === true"));
        },
                   60000);

        state.counters["roundtrip_mean_ms"] = static_cast<double> (evaluate (*host, "window.__mean"));
        const auto list = juce::JSON::parse (evaluate (*host, "JSON.stringify (window.__times)").toString());
        for (int i = 0; i < list.size(); ++i)
            times.push_back (static_cast<double> (list[i]));

        const int before = static_cast<int> (evaluate (*host, "window.__count"));
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < burst; ++i)
            host->sendMessageToWeb ("Web::onSeekChanged", i * 0.04);
        pumpUntil ([&] {
            return static_cast<int> (evaluate (*host, "window.__count")) >= before + burst;
        },
                   60000);
        eventsPerSecond = burst / ((juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0);
    }

    std::sort (times.begin(), times.end());
    if (! times.empty())
    {
        state.counters["roundtrip_p50_ms"] = times[times.size() / 2];
        state.counters["roundtrip_p99_ms"] = times[std::min (times.size() - 1, times.size() * 99 / 100)];
    }
    state.counters["events_per_s"] = eventsPerSecond;
}
BENCHMARK (BM_PageRoundTripAndEventRate)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
