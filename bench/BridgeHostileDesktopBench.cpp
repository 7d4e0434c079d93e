// The bridge under a process posing as the desktop program: loading and Open
// App while its port answers nothing, destruction while six preview downloads
// run, memory while it names endless addresses (prefetch and sample loads),
// and the longest turn of the message loop (one step of the host's loop,
// which its window, meters and other plug-ins wait for) while the host plays
// and it floods sample loads (a burst, or without pause), or floods the bare
// link with frames that each cost their handler a while.

#include "support/HostilePeers.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"

#include "HostAudioThread.h"
#include "LoopTurns.h"
#include "ProcessMemory.h"
#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeEditor.h"
#include "ipc/EnvelopeFrames.h"
#include "ipc/PlomIPCClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <string>

namespace
{
using plom::bridge::BrellixAudioProcessor;
using plom::ipc::IPCMessage;
using plom::ipc::MessageType;

constexpr int desktopPort = 23650; // away from the product's ports and the other benchmarks'

/** JUCE itself is up for the whole run (BenchMain). */
struct HostileRig
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plom-hostile-served");
    bool made = folder.createDirectory().wasOk();
    plom::test::LoopbackHttpServer http { folder };
};

HostileRig& rig()
{
    static HostileRig instance;
    return instance;
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

std::unique_ptr<BrellixAudioProcessor> makeBridge (bool connectOnStart = true)
{
    BrellixAudioProcessor::Options options; // the product's dial time-outs
    options.clientPolicy.firstPort = desktopPort;
    options.clientPolicy.lastPort = desktopPort;
    options.connectOnStart = connectOnStart;
    return std::make_unique<BrellixAudioProcessor> (options);
}

juce::String endlessAddress (int i)
{
    return rig().http.url ("/endless/0/" + juce::String (i));
}

juce::MemoryBlock frameOf (const IPCMessage& message)
{
    const auto payload = plom::ipc::encodeEnvelope (message);
    return plom::test::handFrame (payload.getData(), payload.getSize());
}

/** Sample loads of endless addresses, each a new one, written by hand as
    another program would write them: the fake desktop runs in this process,
    but must share no lock with the bridge (JUCE's identifiers all take one
    process-wide lock). Made on the calling thread, used on the desktop's. */
std::function<juce::MemoryBlock (int)> sampleLoadFrames()
{
    const auto base = endlessAddress (0).dropLastCharacters (1).toStdString();

    return [base] (int i) {
        const auto n = std::to_string (i);
        const auto payload = R"({"type":"sample_load","data":{"url":")" + base + n + R"(","id":"sound-)" + n + R"(","bpm":120.0,"key":"C","seekSeconds":0.0},"timestamp":1})";
        return plom::test::handFrame (payload.data(), payload.size());
    };
}

juce::MemoryBlock prefetchFrame (int addresses)
{
    plom::ipc::FetchMP3sMessage fetch;
    for (int i = 0; i < addresses; ++i)
        fetch.files.add (endlessAddress (1'000'000 + i));
    return frameOf ({ MessageType::fetchMP3s, fetch.toJSON() });
}

void loadingAndOpenAppWithTheDesktopsPortSilent (benchmark::State& state)
{
    rig();
    double constructMs = 0.0, openAppMs = 0.0, destroyMs = 0.0;

    for (auto _ : state)
    {
        plom::test::FullAcceptQueue queue (desktopPort);
        if (! queue.isFull())
        {
            state.SkipWithError ("the accept queue did not fill");
            return;
        }

        auto start = nowMs();
        auto bridge = makeBridge();
        constructMs = nowMs() - start;

        plom::bridge::BridgeEditorComponent::LauncherHooks hooks;
        hooks.findApp = [] {
            return juce::File ("/nonexistent/PLOM");
        };
        hooks.notify = [] (bool, const juce::String&, const juce::String&) {};
        auto content = std::make_unique<plom::bridge::BridgeEditorComponent> (*bridge, hooks);
        start = nowMs();
        content->openDesktopApp();
        openAppMs = nowMs() - start;

        plom::test::dispatchMessagesFor (200); // the dial waits in the background meanwhile
        content.reset();
        start = nowMs();
        bridge.reset();
        destroyMs = nowMs() - start;
    }

    state.counters["construct_ms"] = constructMs;
    state.counters["open_app_ms"] = openAppMs;
    state.counters["destroy_ms"] = destroyMs;
}

void destructionWhileSixDownloadsRun (benchmark::State& state)
{
    rig();
    double destroyMs = 0.0;

    for (auto _ : state)
    {
        auto bridge = makeBridge (false);
        std::vector<juce::URL> six;
        for (int i = 0; i < 6; ++i)
            six.emplace_back (endlessAddress (2'000'000 + i));
        bridge->prefetchSamples (six);

        plom::test::dispatchUntil ([&] {
            return std::all_of (six.begin(), six.end(), [&] (const juce::URL& u) {
                return bridge->isDownloadInFlight (u);
            });
        },
                                   5000);
        plom::test::dispatchMessagesFor (500); // the bodies grow meanwhile

        const auto start = nowMs();
        bridge.reset();
        destroyMs = nowMs() - start;
    }

    state.counters["destroy_ms"] = destroyMs;
}

/** Runs the message loop for the given time while the host plays and a
    fake desktop sends the frames; reports resident memory growth over it and
    its turns. */
void underAFakeDesktop (benchmark::State& state, int frames, std::function<juce::MemoryBlock (int)> frameAt, int forMs)
{
    rig();
    double peakGrowthMiB = 0.0;
    std::vector<double> turnsMs;
    int sent = 0;

    for (auto _ : state)
    {
        turnsMs.clear();
        plom::test::FloodingDesktop desktop (desktopPort, frames, frameAt);
        auto bridge = makeBridge();
        const plom::bench::HostAudioThread audio (*bridge);
        plom::test::dispatchUntil ([&] {
            return bridge->isConnected();
        },
                                   5000);

        const auto baseline = plom::bench::memoryOfThisProcess().rssMiB;
        const auto end = nowMs() + forMs;
        auto nextSample = 0.0;
        plom::test::dispatchTimingTurnsUntil ([&] {
            const auto now = nowMs();
            if (now >= nextSample)
            {
                peakGrowthMiB = juce::jmax (peakGrowthMiB, plom::bench::memoryOfThisProcess().rssMiB - baseline);
                nextSample = now + 100.0;
            }
            return now >= end;
        },
                                              forMs + 5000, turnsMs);
        sent = desktop.framesSent;
    }

    state.counters["rss_growth_MiB"] = peakGrowthMiB;
    state.counters["frames_sent"] = sent;
    plom::bench::reportLoopTurns (state, turnsMs);
}

void prefetchOfTwentyThousandEndlessAddresses (benchmark::State& state)
{
    underAFakeDesktop (
        state, 1, [] (int) {
            return prefetchFrame (20'000);
        },
        30'000);
}

void sampleLoadBurstOfEndlessAddresses (benchmark::State& state)
{
    underAFakeDesktop (state, 20'000, sampleLoadFrames(), 8'000);
}

/** Sample loads without pause for four seconds, each a new address. */
void sampleLoadFloodWithoutPause (benchmark::State& state)
{
    underAFakeDesktop (state, std::numeric_limits<int>::max(), sampleLoadFrames(), 4'000);
}
/** The bare link's client under 6000 playhead frames, each held by its
    handler for 0.25 ms as a sample load would be: the longest turn of the
    loop while the backlog is worked off. */
void slowlyHandledFlood (benchmark::State& state)
{
    constexpr int frames = 6000;
    constexpr double handlingMs = 0.25;
    std::vector<double> turnsMs;
    double tookMs = 0.0;

    for (auto _ : state)
    {
        turnsMs.clear();
        plom::test::FloodingDesktop desktop (desktopPort, frames, [] (int i) {
            return plom::test::handFrame (plom::test::playheadEnvelope ((double) i));
        });

        int handled = 0;
        plom::ipc::PlomIPCClient::Policy policy;
        policy.firstPort = policy.lastPort = desktopPort;
        plom::ipc::PlomIPCClient client (
            {}, {}, [&] (const IPCMessage& m) {
                if (m.type != MessageType::playheadSync)
                    return;
                ++handled;
                const auto until = nowMs() + handlingMs;
                while (nowMs() < until)
                {
                }
            },
            policy);

        if (! client.connectToServer ("127.0.0.1"))
        {
            state.SkipWithError ("no link");
            break;
        }

        const auto start = nowMs();
        if (! plom::test::dispatchTimingTurnsUntil ([&] {
                return handled == frames;
            },
                                                    60'000, turnsMs))
        {
            state.SkipWithError ("frames lost");
            break;
        }
        tookMs = nowMs() - start;
    }

    state.counters["all_handled_ms"] = tookMs;
    plom::bench::reportLoopTurns (state, turnsMs);
}
} // namespace

BENCHMARK (loadingAndOpenAppWithTheDesktopsPortSilent)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (destructionWhileSixDownloadsRun)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (prefetchOfTwentyThousandEndlessAddresses)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (sampleLoadBurstOfEndlessAddresses)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (sampleLoadFloodWithoutPause)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (slowlyHandledFlood)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
