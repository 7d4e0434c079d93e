// The web view with its real helper process: page round trips, event rate,
// start-up time and the memory of the helper with its WebKit processes.
// Needs an X display (run under xvfb-run); skipped without one.

#include "ProcessMemory.h"
#include "support/MessageLoopStep.h"
#include "webui/webview/WebView.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using plom::webview::WebView;

const char* const benchPage = R"(<!DOCTYPE html><html><head><script>
  window.count = 0;
  window.sendMessageToPlugin ('first script');
  window.receiveMessageFromPlugin = function (m) { window.count++; if (m.echo) window.sendMessageToPlugin (m); };
</script></head><body></body></html>)";

bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 15000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (Clock::now() > deadline)
            return false;

        juce::dispatchNextMessageOnSystemQueue (false);
    }

    return true;
}

juce::String pageUrl()
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plom-webview-bench.html");
    file.replaceWithText (benchPage);
    return juce::URL (file).toString (false);
}

/** A view showing the bench page, counting the page's calls. */
struct LoadedView
{
    LoadedView()
    {
        WebView::Options options;
        options.customUserAgent = "Plom/Standalone";
        options.onLoadFinished = [this] (const juce::String&) {
            loaded = true;
        };
        view = std::make_unique<WebView> (options);
        view->bind ("sendMessageToPlugin", [this] (const juce::var&) {
            ++calls;
            return juce::var();
        });
        view->addInitScript ("window.PLOMGLOBALPLUGIN = { zoomFactor: 1.000000 };");
        view->navigate (pageUrl());
        ok = view->loadedOK() && pumpUntil ([this] {
                 return loaded && calls > 0;
             });
    }

    std::unique_ptr<WebView> view;
    int calls = 0;
    bool loaded = false;
    bool ok = false;
};

bool haveDisplay (benchmark::State& state)
{
    if (const char* d = std::getenv ("DISPLAY"); d != nullptr && *d != '\0')
        return true;

    state.SkipWithError ("needs an X display: run under xvfb-run");
    return false;
}

/** JUCE plus a loaded bench page, or an error reported to the benchmark. */
struct PageSession
{
    explicit PageSession (benchmark::State& state)
    {
        if (! haveDisplay (state))
            return;

        page = std::make_unique<LoadedView>();
        ready = page->ok;
        if (! ready)
            state.SkipWithError ("the page did not load");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<LoadedView> page;
    bool ready = false;
};

double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[(std::size_t) (p * (double) (values.size() - 1))];
}

} // namespace

/** Native -> page -> native: an event evaluated into the page, which answers
    through the binding at once. */
static void BM_WebViewPageRoundTrip (benchmark::State& state)
{
    PageSession session (state);
    if (! session.ready)
        return;
    auto& page = *session.page;

    std::vector<double> micros;

    for (auto _ : state)
    {
        const auto before = page.calls;
        const auto start = Clock::now();
        page.view->evaluateJavascript ("window.receiveMessageFromPlugin ({\"eventType\":\"Web::init\",\"data\":\"hello\",\"echo\":true})");

        if (! pumpUntil ([&] {
                return page.calls > before;
            }))
        {
            state.SkipWithError ("no answer from the page");
            break;
        }

        micros.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
    }

    state.counters["p50_us"] = percentile (micros, 0.5);
    state.counters["p99_us"] = percentile (micros, 0.99);
}
BENCHMARK (BM_WebViewPageRoundTrip)->Unit (benchmark::kMicrosecond)->Iterations (2000)->UseRealTime();

/** Events the page can receive per second: a burst of events without
    completions, then one evaluation that waits for all of them. */
static void BM_WebViewEventsToPage (benchmark::State& state)
{
    PageSession session (state);
    if (! session.ready)
        return;
    auto& page = *session.page;

    constexpr int burst = 1000;
    const auto event = juce::String ("window.receiveMessageFromPlugin ({\"eventType\":\"Web::onSeekChanged\",\"data\":12.345678901234})");

    for (auto _ : state)
    {
        for (int i = 0; i < burst; ++i)
            page.view->evaluateJavascript (event);

        bool done = false;
        page.view->evaluateJavascript ("window.count", [&] (const juce::String&, const juce::var&) {
            done = true;
        });
        pumpUntil ([&] {
            return done;
        });
    }

    state.counters["events_per_s"] = benchmark::Counter ((double) burst * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_WebViewEventsToPage)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

/** From creating a view to the page's first script calling the binding, and
    the memory (RSS and PSS) of the helper (own, and with its WebKit
    processes) and of this process. */
static void BM_WebViewStartupToFirstScript (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;

    juce::ScopedJuceInitialiser_GUI juce;
    plom::bench::ProcessMemory helper, withWebKit, ours;

    for (auto _ : state)
    {
        LoadedView page;
        if (! page.ok)
        {
            state.SkipWithError ("the page did not load");
            break;
        }

        state.PauseTiming();
        const auto pid = page.view->getHelperProcessId();
        helper = plom::bench::memoryOf (pid);
        withWebKit = plom::bench::memoryWithChildren (pid);
        ours = plom::bench::memoryOfThisProcess();
        page.view.reset();
        state.ResumeTiming();
    }

    state.counters["helper_rss_MiB"] = helper.rssMiB;
    state.counters["helper_pss_MiB"] = helper.pssMiB;
    state.counters["helper_and_webkit_rss_MiB"] = withWebKit.rssMiB;
    state.counters["helper_and_webkit_pss_MiB"] = withWebKit.pssMiB;
    state.counters["ours_rss_MiB"] = ours.rssMiB;
    state.counters["ours_pss_MiB"] = ours.pssMiB;
}
BENCHMARK (BM_WebViewStartupToFirstScript)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();
