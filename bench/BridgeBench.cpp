// The bridge plug-in: a sample_load frame to the first audible block, the
// playhead reports' rate, inter-arrival jitter and start delay, processBlock
// cost linked and unlinked, and the beat error of a 120-bpm click loop in a
// 90-bpm host.

#include "support/AudioFixtures.h"
#include "support/FakePlayHead.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"

#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"
#include "ipc/PlomIPCServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
using plom::bridge::BrellixAudioProcessor;
using plom::ipc::IPCMessage;
using plom::ipc::MessageType;

// At 48 kHz a 512-sample block lasts about 10.67 ms, which is the real-time budget that
// processBlockCost measures against.
constexpr double deviceRate = 48000.0;
constexpr int blockSize = 512;
// The desktop server and the bridge's client are given this same range, so they can only find each
// other within it.
constexpr int firstPort = 23400, lastPort = 23499; // away from the product's ports

/** The served loops. One per run, gone before the run ends: JUCE is up for
    the whole run (BenchMain), and nothing of it may outlive main. */
struct BridgeRig
{
    // Writes two stereo WAV files at the device rate into the served folder: a 4-second 220 Hz
    // sine, and a 4-second click track at 120 bpm.
    BridgeRig()
    {
        using plom::test::audio::FileKind;
        const auto loop = plom::test::audio::encode (FileKind::wav, plom::test::makeSine (220.0, 4.0, deviceRate, 2), deviceRate);
        folder.getChildFile ("loop.wav").replaceWithData (loop.getData(), loop.getSize());
        const auto clicks = plom::test::audio::encode (FileKind::wav, plom::test::makeClickTrack (120.0, 4.0, deviceRate, 2), deviceRate);
        folder.getChildFile ("clicks.wav").replaceWithData (clicks.getData(), clicks.getSize());
    }

    // Members are built in declaration order, so the folder is named and created before the HTTP
    // server starts serving it. Its parent is the home directory, which BenchMain points at a
    // scratch folder.
    juce::File folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bridge-served");
    bool made = folder.createDirectory().wasOk();
    plom::test::LoopbackHttpServer http { folder };
};

/** A desktop-side server and a bridge linked to it, driven by a fake host. */
struct LinkedBridge
{
    // Starts the server, then a bridge with timestretch on whose client looks in the same port
    // range. A fake host plays at hostBpm. The constructor then waits up to 400 × 5 ms = 2 s until
    // both sides report the link; linked() tells whether that happened.
    explicit LinkedBridge (double hostBpm = 120.0)
    {
        plom::ipc::PlomIPCServer::Options serverOptions;
        serverOptions.firstPort = firstPort;
        serverOptions.lastPort = lastPort;
        // The callback runs on the server's side and stamps the arrival of each playheadSync. The
        // first report with playing set is also stored as the start report.
        server = std::make_unique<plom::ipc::PlomIPCServer> ([] {}, [] {}, [this] (const IPCMessage& m) {
            if (m.type == MessageType::playheadSync)
            {
                reportTimesMs.push_back (juce::Time::getMillisecondCounterHiRes());
                // Zero means no playing report has been seen yet. Later playing reports leave the
                // first stamp in place.
                if (firstPlayingReportMs == 0.0 && plom::ipc::PlayheadSyncMessage::fromJSON (m.data).playing)
                    firstPlayingReportMs = reportTimesMs.back();
            }
        },
                                                             serverOptions);
        server->start();

        BrellixAudioProcessor::Options options;
        options.clientPolicy.firstPort = firstPort;
        options.clientPolicy.lastPort = lastPort;
        processor = std::make_unique<BrellixAudioProcessor> (options);
        processor->getParameterManager().setValue (plom::bridge::paramid::shouldTimestretch, 1.0f);
        driver = std::make_unique<plom::test::ProcessorDriver> (*processor, deviceRate, blockSize, 2);
        driver->playHead().bpm = hostBpm;
        driver->playHead().playing = true;

        for (int i = 0; i < 400 && ! (processor->isConnected() && server->isClientConnected()); ++i)
            plom::test::dispatchMessagesFor (5);
    }

    bool linked() const { return processor->isConnected() && server->isClientConnected(); }

    void load (const juce::String& url, const juce::String& id)
    {
        plom::ipc::SampleLoadMessage m { url, id, 120.0, "C", std::nullopt, 0.0 };
        server->sendMessage ({ MessageType::sampleLoad, m.toJSON() });
    }

    // These vectors are declared before the server, so they are destroyed after it; the server's
    // callback, which writes into them, cannot outlive them.
    std::vector<double> reportTimesMs;
    double firstPlayingReportMs = 0.0;
    std::unique_ptr<plom::ipc::PlomIPCServer> server;
    std::unique_ptr<BrellixAudioProcessor> processor;
    std::unique_ptr<plom::test::ProcessorDriver> driver;
};

// Takes the values by copy, so sorting leaves the caller's vector as it was. An empty input gives
// 0. The index is p·(n−1)+0.5, truncated and capped at n−1. For n=5, p=0.5 gives 2.5, so index 2;
// p=0.99 gives 4.46, so index 4.
double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[(size_t) std::min ((double) values.size() - 1, p * (double) (values.size() - 1) + 0.5)];
}

void sampleLoadToSound (benchmark::State& state)
{
    BridgeRig rig;
    if (! rig.http.isRunning())
    {
        state.SkipWithError ("no loopback server");
        return;
    }

    for (auto _ : state)
    {
        // Creating and linking a fresh bridge is left out of the timing. Only the time from the
        // load to the first audible block is counted.
        state.PauseTiming();
        LinkedBridge bridge;
        if (! bridge.linked())
        {
            state.SkipWithError ("no link");
            return;
        }
        state.ResumeTiming();

        bridge.load (rig.http.url ("/f/loop.wav"), "loop_1");
        // Each block is followed by 1 ms of message pumping. The iteration ends at the first block
        // whose channel-0 magnitude exceeds 1e-3, or after 100000 blocks.
        for (int n = 0; n < 100000; ++n)
        {
            if (bridge.driver->processOneBlock().getMagnitude (0, blockSize) > 1.0e-3f)
                break;
            plom::test::dispatchMessagesFor (1);
        }
    }
}

void reportJitter (benchmark::State& state)
{
    BridgeRig rig;
    std::vector<double> gaps;

    for (auto _ : state)
    {
        LinkedBridge bridge;
        bridge.load (rig.http.url ("/f/loop.wav"), "loop_1");
        while (! bridge.processor->isPreviewPlaying())
        {
            bridge.driver->processOneBlock();
            plom::test::dispatchMessagesFor (1);
        }
        const auto startedMs = juce::Time::getMillisecondCounterHiRes();
        // Waits at most 2 s for the start's playing report. If none comes, the stamp stays 0, and
        // the jmax below clamps the negative difference to 0.
        while (bridge.firstPlayingReportMs == 0.0 && juce::Time::getMillisecondCounterHiRes() < startedMs + 2000.0)
        {
            bridge.driver->processOneBlock();
            plom::test::dispatchMessagesFor (1);
        }
        // The start's report: the wake, the send and the delivery on the pumped loop.
        state.counters["start_report_ms"] = juce::jmax (0.0, bridge.firstPlayingReportMs - startedMs);

        // Only reports from the 3-second window that follows are kept. That window length is why
        // reports_per_s divides by 3.0.
        bridge.reportTimesMs.clear();
        const auto end = juce::Time::getMillisecondCounter() + 3000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            bridge.driver->processOneBlock();
            plom::test::dispatchMessagesFor (1);
        }

        // n arrivals give n−1 gaps. Gaps accumulate across iterations, while the per-iteration
        // counters keep only the last run's values.
        for (size_t i = 1; i < bridge.reportTimesMs.size(); ++i)
            gaps.push_back (bridge.reportTimesMs[i] - bridge.reportTimesMs[i - 1]);
        state.counters["reports_per_s"] = (double) bridge.reportTimesMs.size() / 3.0;
    }

    // Arrival times on the message loop, which is pumped in 1 ms slices between blocks.
    state.counters["gap_p50_ms"] = percentile (gaps, 0.5);
    state.counters["gap_p99_ms"] = percentile (gaps, 0.99);
    // The p99 gap minus 50 ms. For example, a p99 gap of 53 ms reads as 3 ms, and the value goes
    // negative when reports come faster than every 50 ms.
    state.counters["jitter_p99_ms"] = percentile (gaps, 0.99) - 50.0;
}

void processBlockCost (benchmark::State& state, bool linkedAndPlaying)
{
    std::unique_ptr<BridgeRig> rig; // outlives the bridge that loads from it
    std::unique_ptr<LinkedBridge> linked;
    std::unique_ptr<BrellixAudioProcessor> alone;
    std::unique_ptr<plom::test::ProcessorDriver> driver;

    if (linkedAndPlaying)
    {
        rig = std::make_unique<BridgeRig>();
        linked = std::make_unique<LinkedBridge> (90.0);
        linked->load (rig->http.url ("/f/loop.wav"), "loop_1");
        // Waits at most 5000 blocks for the preview to start, so timing begins during playback if
        // it started in time.
        for (int i = 0; i < 5000 && ! linked->processor->isPreviewPlaying(); ++i)
        {
            linked->driver->processOneBlock();
            plom::test::dispatchMessagesFor (1);
        }
    }
    else
    {
        BrellixAudioProcessor::Options options;
        options.connectOnStart = false;
        // The unlinked bridge does not dial at start. Its only port lies just outside the
        // benchmark range.
        options.clientPolicy.firstPort = lastPort + 1;
        options.clientPolicy.lastPort = lastPort + 1;
        alone = std::make_unique<BrellixAudioProcessor> (options);
        driver = std::make_unique<plom::test::ProcessorDriver> (*alone, deviceRate, blockSize, 2);
    }

    auto& d = linkedAndPlaying ? *linked->driver : *driver;
    for (auto _ : state)
        benchmark::DoNotOptimize (d.processOneBlock().getSample (0, 0));

    // The library multiplies this value by the iteration count and divides by the measured time;
    // kInvert then flips the result. That yields time per block ÷ 10.67 ms, so 100 µs per block
    // reads as about 0.0094 of the budget.
    state.counters["block_budget_share"] = benchmark::Counter (blockSize / deviceRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** A 120-bpm click loop in a 90-bpm host: each click's onset against the
    host's nearest beat, in ms (p50 and worst), after the stretcher's latency
    is taken out as the median offset. */
void beatError (benchmark::State& state)
{
    BridgeRig rig;
    std::vector<double> errors;

    for (auto _ : state)
    {
        LinkedBridge bridge (90.0);
        bridge.load (rig.http.url ("/f/clicks.wav"), "loop_clicks");
        while (! bridge.processor->isPreviewPlaying())
        {
            bridge.driver->processOneBlock();
            plom::test::dispatchMessagesFor (1);
        }

        // The host position at the start of rendering, so that each onset index maps onto the
        // host's timeline.
        const auto startSample = bridge.driver->playHead().timeInSamples;
        const auto out = bridge.driver->render ((int) (deviceRate * 8.0));
        const auto onsets = plom::test::findOnsets (out.getReadPointer (0), out.getNumSamples(), 0.2f, (int) (deviceRate * 0.3));

        // One 90-bpm beat is 48000 × 60 / 90 = 32000 samples.
        const double beatSamples = deviceRate * 60.0 / 90.0;
        std::vector<double> offsets;
        for (auto onset : onsets)
        {
            const auto hostSample = (double) (startSample + onset);
            // Each onset is measured against its nearest host beat. For example, sample 64100
            // gives 64100/32000 ≈ 2.003, which rounds to beat 2 at 64000, so the offset is 100
            // samples ≈ 2.08 ms.
            const auto nearest = std::round (hostSample / beatSamples) * beatSamples;
            offsets.push_back ((hostSample - nearest) / deviceRate * 1000.0);
        }

        // The stretcher's fixed latency shifts every onset alike; the beat
        // error is the spread around it.
        const auto latency = percentile (offsets, 0.5);
        // Offsets of 40.1, 40.0 and 39.8 ms have a median of 40.0, which gives errors of 0.1, 0
        // and 0.2 ms.
        for (auto o : offsets)
            errors.push_back (std::abs (o - latency));
        state.counters["latency_ms"] = latency;
        state.counters["onsets"] = (double) onsets.size();
    }

    state.counters["beat_error_p50_ms"] = percentile (errors, 0.5);
    // An empty error list reports 0 here instead of dereferencing an empty range.
    state.counters["beat_error_worst_ms"] = errors.empty() ? 0.0 : *std::max_element (errors.begin(), errors.end());
}
} // namespace

// These benchmarks report wall-clock time, since what they measure includes waits on the loopback
// link and on the pumped message loop.
BENCHMARK (sampleLoadToSound)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (10);
BENCHMARK (reportJitter)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
// Without a fixed iteration count, the library may call the function more than once, setup
// included, while it settles on a count; only the loop body is timed.
BENCHMARK_CAPTURE (processBlockCost, linked_playing, true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processBlockCost, unlinked, false)->Unit (benchmark::kMicrosecond);
BENCHMARK (beatError)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
