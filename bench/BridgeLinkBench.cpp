// The desktop side of the bridge link on a real standalone processor, with a
// bridge on a loopback socket (frames written and read by hand):
//   - a page request to its sample_load frame at the bridge;
//   - a playhead_sync frame at the socket to "Web::onSeekChanged" evaluated by
//     a real page in the real web view (needs an X display and the helper).
//   - the longest turn of the message loop while a bridge floods it with
//     playhead reports.
// Percentiles are reported as counters p50_us / p99_us.

#include "HostAudioThread.h"
#include "LoopTurns.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/PageRequestTables.h"
#include "support/BridgeWirePeer.h"
#include "support/HostilePeers.h"
#include "support/MessagePump.h"
#include "support/ProcessorHost.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using namespace plom::sampler;
using namespace plom::webui;

namespace
{
using Clock = std::chrono::steady_clock;

juce::JUCEApplicationBase* noApplication() { return nullptr; }

/** The processor asks for a registered application to learn that it is the desktop program. */
struct StandaloneProgram
{
    StandaloneProgram() { juce::JUCEApplicationBase::createInstance = &noApplication; }
    ~StandaloneProgram() { juce::JUCEApplicationBase::createInstance = nullptr; }
};

constexpr int desktopPort = 23700; // away from the product's ports and the other benchmarks'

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

/** Links a bridge to the processor: hello, then the state push read off. */
bool linkBridge (BrellixAudioProcessor& processor, plom::test::BridgeWirePeer& bridge)
{
    if (! bridge.connect (desktopPort) || ! bridge.sayHello())
        return false;

    const bool linked = pumpUntil ([&] {
        bridge.poll();
        return processor.isBridgeLinkUp() && bridge.frames().size() >= 3;
    },
                                   5000);
    pumpUntil ([] {
        return false;
    },
               50); // the rest of the state push
    bridge.poll();
    bridge.clearFrames();
    return linked;
}

void reportPercentiles (benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;

    std::sort (micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min (micros.size() - 1, micros.size() * 99 / 100)];
}

double microsSince (Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - t0).count();
}
} // namespace

/** "Plugin::playMP3" into the page-message dispatch (the local handler runs
    first, as in the product) until the bridge holds the sample_load frame. */
void BM_PageRequestToSampleLoadFrame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    StandaloneProgram standalone;
    BrellixAudioProcessor processor (plom::test::listeningOn (desktopPort));
    auto handler = makeMessageHandler (processor, nullptr);
    plom::test::BridgeWirePeer bridge;

    if (! linkBridge (processor, bridge))
    {
        state.SkipWithError ("the bridge could not link");
        return;
    }

    const auto request = juce::JSON::parse (
        R"({"eventType":"Plugin::playMP3","data":{"url":"http://127.0.0.1:1/a.mp3","ID":"s-1","bpm":"128","key":"Am","loopStart":"0:01.5","loopEnd":"0:03"}})");
    std::vector<double> micros;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        handler->handleMessage (request);

        pollfd readable { bridge.socketFd(), POLLIN, 0 };
        while (bridge.frames().empty())
        {
            ::poll (&readable, 1, 1000);
            if (! bridge.poll())
                break;
        }

        const auto us = microsSince (t0);
        state.SetIterationTime (us / 1.0e6);
        micros.push_back (us);

        if (bridge.types() != std::vector<juce::String> { "sample_load" })
        {
            state.SkipWithError ("no sample_load frame");
            break;
        }

        bridge.clearFrames();
        plom::test::dispatchMessagesFor (0); // the local request's own posted work
    }

    reportPercentiles (state, micros);
    handler.reset();
}
BENCHMARK (BM_PageRequestToSampleLoadFrame)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);

namespace
{
const char* const seekPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
  window.receiveMessageFromPlugin = function (m) {
    if (m.eventType === 'Web::onSeekChanged')
      window.sendMessageToPlugin ({ eventType: 'Plugin::benchSeekSeen', data: m.data });
  };
  window.sendMessageToPlugin ({ eventType: 'Plugin::benchStarted', data: {} });
</script></head><body>bench</body></html>)";

/** Takes every event and answers none, as a page that only shows them. */
const char* const quietPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
  window.receiveMessageFromPlugin = function (m) {};
  window.sendMessageToPlugin ({ eventType: 'Plugin::benchStarted', data: {} });
</script></head><body>bench</body></html>)";
} // namespace

/** The desktop program's processor, its server on the benchmark's port and
    its page host showing one of the benchmark's pages in the real web view
    (needs an X display and the helper); started once the page said so. */
struct DesktopWithPage
{
    explicit DesktopWithPage (const char* page)
    {
        pageFile.replaceWithText (juce::String::fromUTF8 (page));
        WebGUIComponent::setStartURLForTesting (juce::URL (pageFile).toString (false));
        host = std::make_shared<WebGUIComponent> (processor);
        processor.setWebGUIComponent (host);
        host->getMessageHandler().addHandler ("Plugin::benchStarted", [this] (const juce::var&) {
            started = true;
        });
        pumpUntil ([this] {
            return started;
        },
                   20000);
    }

    ~DesktopWithPage()
    {
        processor.setWebGUIComponent (nullptr);
        host.reset();
        processor.setWebView ({});
        WebGUIComponent::setStartURLForTesting ({});
        pageFile.deleteFile();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    StandaloneProgram standalone;
    BrellixAudioProcessor processor { plom::test::listeningOn (desktopPort) };
    juce::File pageFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plom-bench-desktop-page.html");
    std::shared_ptr<WebGUIComponent> host;
    bool started = false;
};

/** A playhead_sync frame written to the socket until the page has evaluated
    its "Web::onSeekChanged" and called back (the figure includes the page's
    call back to the native side). */
void BM_PlayheadSyncToPageSeekEvent (benchmark::State& state)
{
    DesktopWithPage desktop (seekPage);
    double lastSeen = -1.0;
    desktop.host->getMessageHandler().addHandler ("Plugin::benchSeekSeen", [&lastSeen] (const juce::var& data) {
        lastSeen = static_cast<double> (data);
    });

    plom::test::BridgeWirePeer bridge;

    if (! desktop.started)
        state.SkipWithError ("the page did not start (no display or no helper)");
    else if (! linkBridge (desktop.processor, bridge))
        state.SkipWithError ("the bridge could not link");
    else
    {
        std::vector<double> micros;
        int n = 0;

        for (auto _ : state)
        {
            const double position = 1.0 + (++n) * 0.001;
            const auto t0 = Clock::now();
            bridge.sendPlayhead (position, 120.0, true);

            if (! pumpUntil ([&] {
                    return std::abs (lastSeen - position) < 1.0e-9; // through the page's JSON and back
                },
                             5000))
            {
                state.SkipWithError ("the page never saw the position");
                break;
            }

            const auto us = microsSince (t0);
            state.SetIterationTime (us / 1.0e6);
            micros.push_back (us);
        }

        reportPercentiles (state, micros);
    }

    bridge.close();
}
BENCHMARK (BM_PlayheadSyncToPageSeekEvent)->UseManualTime()->Iterations (500)->Unit (benchmark::kMicrosecond);

/** A bridge that floods the desktop program with playhead reports without
    pause for four seconds, while the program plays and its page (a real one,
    in the real web view) takes every event: the longest turn of the message
    loop, which the program's window waits for. */
void BM_BridgeFloodLongestLoopTurn (benchmark::State& state)
{
    DesktopWithPage desktop (quietPage);

    if (! desktop.started)
    {
        state.SkipWithError ("the page did not start (no display or no helper)");
        return;
    }

    const plom::bench::HostAudioThread audio (desktop.processor);
    std::vector<double> turnsMs;
    juce::int64 framesSent = 0;

    for (auto _ : state)
    {
        turnsMs.clear();
        const auto report = plom::test::handFrame (plom::test::playheadEnvelope (5.0));
        plom::test::Flooder flood (desktopPort, plom::test::repeatedFrames (report), 4000);
        plom::test::dispatchTimingTurnsUntil ([&] {
            return flood.finished.load();
        },
                                              10000, turnsMs);
        framesSent = flood.bytesSent / (juce::int64) report.getSize();
    }

    state.counters["frames_sent"] = (double) framesSent;
    plom::bench::reportLoopTurns (state, turnsMs);
}
BENCHMARK (BM_BridgeFloodLongestLoopTurn)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
