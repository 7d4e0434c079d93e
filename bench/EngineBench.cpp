#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <numeric>
#include <vector>

using namespace plom::sampler;

// The preview engine's real-time cost, each side by side with the bare
// Rubber Band library fed the same audio in the same binary, so ratios hold
// on a noisy machine. Counters: rt_share = mean block time / block duration;
// worst_share = the slowest block (the one after a reset included) / block
// duration.

namespace
{
using RB = RubberBand::RubberBandStretcher;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float stretch = 1.333f;
const float pitch = std::pow (2.0f, 7.0f / 12.0f);
// Blocks between resets (resyncs): arg "reset" 0 = every 200th block, 1 = every block.
int resetEvery (const benchmark::State& state) { return state.range (1) != 0 ? 1 : 200; }

juce::AudioBuffer<float> testSound (double seconds)
{
    const auto n = (int) (seconds * rate);
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (1);

    // A chord with some noise: enough content that the engine does real work.
    for (int i = 0; i < n; ++i)
    {
        const auto t = i / rate;
        const auto v = 0.2f * (float) (std::sin (juce::MathConstants<double>::twoPi * 220.0 * t) + std::sin (juce::MathConstants<double>::twoPi * 277.2 * t) + std::sin (juce::MathConstants<double>::twoPi * 329.6 * t)) + 0.02f * (random.nextFloat() - 0.5f);
        b.setSample (0, i, v);
        b.setSample (1, i, v * 0.9f);
    }

    return b;
}

const juce::AudioBuffer<float>& sound()
{
    static const auto s = testSound (4.0);
    return s;
}

/** Times one block into the running totals. */
template <typename Fn>
void timeBlock (double& total, double& worst, Fn&& fn)
{
    const auto start = Clock::now();
    fn();
    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    total += seconds;
    worst = std::max (worst, seconds);
}

void reportShares (benchmark::State& state, double totalSeconds, double worstSeconds)
{
    const auto blockSeconds = blockSize / rate;
    state.counters["rt_share"] = totalSeconds / ((double) state.iterations() * blockSeconds);
    state.counters["worst_share"] = worstSeconds / blockSeconds;
}

/** Loops the test sound at a stretch factor and lets the engine settle. */
void startSettledPreview (BrellixAudioProcessor& processor, float factor, juce::AudioBuffer<float>& buffer,
                          juce::MidiBuffer& midi)
{
    processor.getParameterManager().setValue (paramid::timestretchFactor, factor);
    processor.setLooping (true);
    processor.replacePreviewPlayer (std::make_unique<SamplePlayer> (sound(), rate));
    processor.startPlayback (true);

    for (int i = 0; i < 100; ++i)
        processor.processBlock (buffer, midi);
}

/** The processor at the benchmarks' rate and block, with the engine of arg R
    (3 or 2), transposed +7 semitones. */
void preparePitched (BrellixAudioProcessor& processor, const benchmark::State& state)
{
    const auto engine = state.range (0) == 3 ? TimeStretcher::RealtimeEngine::finer : TimeStretcher::RealtimeEngine::faster;
    processor.getTimeStretcher().setRealtimeEngine (engine);
    processor.setPlayConfigDetails (0, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    processor.getParameterManager().setValue (paramid::shift, 7.0f);
}

/** The processor's processBlock, no host transport, stretch 1.333, +7 semitones.
    Args: R (3 or 2: Rubber Band engine), reset (1: every block follows a reset,
    which pushes the engine's start pad before the first frames come out). */
void BM_ProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    preparePitched (processor, state);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    startSettledPreview (processor, stretch, buffer, midi);

    double total = 0.0, worst = 0.0;
    int block = 0;

    for (auto _ : state)
    {
        timeBlock (total, worst, [&] {
            if (++block % resetEvery (state) == 0)
                processor.getTimeStretcher().reset();

            processor.processBlock (buffer, midi);
        });
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportShares (state, total, worst);
    state.counters["start_delay_ms"] = processor.getTimeStretcher().getStartDelayFrames() * 1000.0 / rate;
}
BENCHMARK (BM_ProcessBlock)->ArgsProduct ({ { 3, 2 }, { 0, 1 } })->ArgNames ({ "R", "reset" })->Unit (benchmark::kMicrosecond);

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/** The p-th quantile (0..1) of the values, which it reorders. */
double quantile (std::vector<double>& values, double p)
{
    if (values.empty())
        return 0.0;

    const auto k = (size_t) std::ceil (p * (double) values.size()) - (p > 0.0 ? 1 : 0);
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) k, values.end());
    return values[k];
}

/** The blocks right after a stretcher reset (a seek, a new sound, a resync),
    48 kHz / 512, stretch 1.333, +7 semitones. Each iteration resets and
    renders the two blocks that follow, then five more unmeasured. Counters,
    as shares of the block duration: p99_after_reset_cpu and
    worst_after_reset_cpu in the audio thread's own CPU time, which a loaded
    machine's scheduler does not inflate, beside p99_after_reset and
    worst_after_reset in wall-clock time; mean_after_reset (wall clock); and
    allocs_per_block_after_reset (operator new and posix_memalign on the
    audio thread). Arg: R (3 or 2). */
void BM_ProcessBlockAfterReset (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    preparePitched (processor, state);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    startSettledPreview (processor, stretch, buffer, midi);

    const auto blockSeconds = blockSize / rate;
    std::vector<double> wall, cpu;
    wall.reserve ((size_t) state.max_iterations * 2);
    cpu.reserve ((size_t) state.max_iterations * 2);
    long allocations = 0;

    for (auto _ : state)
    {
        processor.getTimeStretcher().reset();

        for (int b = 0; b < 2; ++b)
        {
            const auto cpuStart = threadCpuSeconds();
            const auto start = Clock::now();
            {
                plom::test::ScopedAllocationCounter counter;
                processor.processBlock (buffer, midi);
                allocations += counter.getCount();
            }
            wall.push_back (std::chrono::duration<double> (Clock::now() - start).count());
            cpu.push_back (threadCpuSeconds() - cpuStart);
        }

        for (int b = 0; b < 5; ++b)
            processor.processBlock (buffer, midi);

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto measuredBlocks = (double) juce::jmax<size_t> (1, wall.size());
    state.counters["mean_after_reset"] = std::accumulate (wall.begin(), wall.end(), 0.0) / (measuredBlocks * blockSeconds);
    state.counters["p99_after_reset"] = quantile (wall, 0.99) / blockSeconds;
    state.counters["worst_after_reset"] = quantile (wall, 1.0) / blockSeconds;
    state.counters["p99_after_reset_cpu"] = quantile (cpu, 0.99) / blockSeconds;
    state.counters["worst_after_reset_cpu"] = quantile (cpu, 1.0) / blockSeconds;
    state.counters["allocs_per_block_after_reset"] = (double) allocations / measuredBlocks;
}
BENCHMARK (BM_ProcessBlockAfterReset)->Arg (3)->Arg (2)->ArgName ("R")->Unit (benchmark::kMicrosecond)->Iterations (300);

/** The processor's processBlock at stretch factors far outside the musical
    range, as a sound tempo of 1e20 or 1e-6 bpm in a 120 bpm host once made
    them: the stretcher holds them at the edges of its range, so one second
    of audio takes about as long as at those edges (rt_share well below 1).
    Arg: the factor handed to the processor. */
void BM_ProcessBlockAtExtremeStretch (benchmark::State& state)
{
    static const float factors[] = { 1e20f / 120.0f, (float) TimeStretcher::highestFactor, 1e-6f / 120.0f, (float) TimeStretcher::lowestFactor };

    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    startSettledPreview (processor, factors[state.range (0)], buffer, midi);

    double total = 0.0, worst = 0.0;

    for (auto _ : state)
    {
        timeBlock (total, worst, [&] {
            processor.processBlock (buffer, midi);
        });
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportShares (state, total, worst);
    state.counters["engine_stretch"] = processor.getTimeStretcher().getEngineStretch();
}
BENCHMARK (BM_ProcessBlockAtExtremeStretch)->DenseRange (0, 3)->ArgName ("factor")->Unit (benchmark::kMicrosecond);

/** The bare library with the options of the real-time engine, fed the same
    audio the same way (start pad, delay dropped, 512-frame blocks). */
void BM_BareRubberBand (benchmark::State& state)
{
    const bool finer = state.range (0) == 3;
    const RB::Options options = RB::OptionProcessRealTime | RB::OptionPitchHighConsistency | RB::OptionThreadingNever | (finer ? (RB::OptionEngineFiner | RB::OptionWindowShort) : RB::OptionEngineFaster);
    // Made at unity and then given the factors, as a real-time engine must be
    // (the factors are only known once audio runs).
    RB rb ((size_t) rate, 2, options, 1.0, 1.0);
    rb.setMaxProcessSize (blockSize);
    rb.setTimeRatio (stretch);
    rb.setPitchScale (pitch);

    const auto& src = sound();
    juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
    in.clear();
    int readPos = 0;
    int toDrop = 0;

    auto restart = [&] {
        rb.reset();
        in.clear();
        for (auto pad = (int) rb.getPreferredStartPad(); pad > 0; pad -= blockSize)
            rb.process (in.getArrayOfReadPointers(), (size_t) std::min (pad, blockSize), false);
        toDrop = (int) rb.getStartDelay();
    };

    int shortBlocks = 0;

    auto renderBlock = [&] {
        for (int guard = 0; guard < 64; ++guard)
        {
            while (toDrop > 0 && rb.available() > 0)
                toDrop -= (int) rb.retrieve (out.getArrayOfWritePointers(), (size_t) std::min ({ toDrop, rb.available(), blockSize }));

            if (toDrop == 0 && rb.available() >= blockSize)
                break;

            // What the engine asks for; when it asks for nothing yet has too
            // little output, a block's worth moves it on.
            const auto required = (int) rb.getSamplesRequired();
            const auto n = std::min (required > 0 ? required : blockSize, blockSize);

            for (int ch = 0; ch < 2; ++ch)
                in.copyFrom (ch, 0, src, ch, readPos, n);
            readPos = (readPos + n) % (src.getNumSamples() - blockSize);
            rb.process (in.getArrayOfReadPointers(), (size_t) n, false);
        }

        if (rb.available() < blockSize)
            ++shortBlocks;

        rb.retrieve (out.getArrayOfWritePointers(), (size_t) std::min (rb.available(), blockSize));
    };

    restart();
    for (int i = 0; i < 100; ++i)
        renderBlock();

    double total = 0.0, worst = 0.0;
    int block = 0;

    for (auto _ : state)
    {
        timeBlock (total, worst, [&] {
            if (++block % resetEvery (state) == 0)
                restart();

            renderBlock();
        });
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    reportShares (state, total, worst);
    state.counters["short_blocks"] = shortBlocks; // must stay 0: every block a full 512 frames
}
BENCHMARK (BM_BareRubberBand)->ArgsProduct ({ { 3, 2 }, { 0, 1 } })->ArgNames ({ "R", "reset" })->Unit (benchmark::kMicrosecond);

/** Player render per 512-frame stereo block: 0 forward, 1 looping, 2 reverse. */
void BM_PlayerRender (benchmark::State& state)
{
    SamplePlayer player (sound(), rate);
    player.setLoopRange (0.5, 1.5);
    player.setLooping (state.range (0) == 1);
    player.setReverse (state.range (0) == 2);
    player.start();
    juce::AudioBuffer<float> block (2, blockSize);

    for (auto _ : state)
    {
        player.renderNextBlock (block);
        if (player.getPositionSeconds() > 3.5)
            player.setPositionSeconds (0.0);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}
BENCHMARK (BM_PlayerRender)->Arg (0)->Arg (1)->Arg (2)->ArgName ("mode");

/** Effect chain per 512-frame stereo block: 0 full-wet shortcut, 1 ramping, 2 inactive. */
void BM_EffectChain (benchmark::State& state)
{
    brellix::Effect effect;
    effect.prepare ({ rate, (juce::uint32) blockSize, 2 });
    effect.setInputGainDb (-3.0f);
    effect.setOutputGainDb (3.0f);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::AudioBuffer<float> source (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::copy (source.getWritePointer (ch), sound().getReadPointer (ch), blockSize);

    const auto mode = state.range (0);
    if (mode == 2)
        effect.prepare ({ 0.0, (juce::uint32) blockSize, 2 }), effect.setEnabled (false); // off, at the floor at once

    bool on = true;

    for (auto _ : state)
    {
        if (mode == 1)
            effect.setEnabled (on = ! on); // a new ramp every block

        block.makeCopyOf (source, true);
        effect.process (block.getArrayOfWritePointers(), 2, blockSize);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}
BENCHMARK (BM_EffectChain)->Arg (0)->Arg (1)->Arg (2)->ArgName ("mode");

/** processOffline of a 30 s stereo sound; x_realtime = audio seconds per second. */
void BM_ProcessOffline (benchmark::State& state)
{
    static const auto long30 = testSound (30.0);
    TimeStretcher ts;
    ts.prepare (rate, 2, blockSize);
    ts.setStretchFactor (stretch);
    ts.setPitchFactor (pitch);
    juce::AudioBuffer<float> out;

    for (auto _ : state)
        ts.processOffline (long30, out);

    state.counters["x_realtime"] = benchmark::Counter (30.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_ProcessOffline)->Unit (benchmark::kMillisecond)->Iterations (3);

/** The bare library offline (R3, standard window) on the same sound. */
void BM_BareRubberBandOffline (benchmark::State& state)
{
    static const auto long30 = testSound (30.0);
    juce::AudioBuffer<float> out (2, (int) std::ceil (long30.getNumSamples() * stretch) + 8192);

    for (auto _ : state)
    {
        RB rb ((size_t) rate, 2, RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionThreadingNever, stretch, pitch);
        rb.setExpectedInputDuration ((size_t) long30.getNumSamples());
        rb.setMaxProcessSize (8192);
        const float* in[2];
        float* o[2];
        int written = 0;

        for (int pass = 0; pass < 2; ++pass)
        {
            for (int pos = 0; pos < long30.getNumSamples(); pos += 8192)
            {
                const auto n = std::min (8192, long30.getNumSamples() - pos);
                in[0] = long30.getReadPointer (0, pos);
                in[1] = long30.getReadPointer (1, pos);
                const bool final = pos + n >= long30.getNumSamples();

                if (pass == 0)
                {
                    rb.study (in, (size_t) n, final);
                    continue;
                }

                rb.process (in, (size_t) n, final);

                while (rb.available() > 0)
                {
                    const auto m = std::min (rb.available(), out.getNumSamples() - written);
                    o[0] = out.getWritePointer (0, written);
                    o[1] = out.getWritePointer (1, written);
                    written += (int) rb.retrieve (o, (size_t) m);
                    if (m == 0)
                        break;
                }
            }
        }

        benchmark::DoNotOptimize (written);
    }

    state.counters["x_realtime"] = benchmark::Counter (30.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_BareRubberBandOffline)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
