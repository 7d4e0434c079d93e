// The page link on a real web view: round trips, event throughput, start-up
// and the helper's memory. Needs an X display (run under xvfb-run) and the
// web-view helper beside this program.

#include "ProcessMemory.h"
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

/** Handles messages until predicate() holds; each reply is handled as it
    arrives, so the page's round trips include no sleep of the native loop. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    return plom::test::dispatchUntil (predicate, timeoutMs);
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
    memory (RSS and PSS, MiB) of the helper with WebKit's processes and of this
    process once the page is up. */
void BM_PageHostStartup (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    BenchPage page;
    plom::bench::ProcessMemory helper, ours;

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
        helper = plom::bench::memoryWithChildren (host->getWebView()->getHelperProcessId());
        ours = plom::bench::memoryOfThisProcess();
        processor.setWebView ({});
    }

    state.counters["helper_rss_MB"] = helper.rssMiB;
    state.counters["helper_pss_MB"] = helper.pssMiB;
    state.counters["ours_rss_MB"] = ours.rssMiB;
    state.counters["ours_pss_MB"] = ours.pssMiB;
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
