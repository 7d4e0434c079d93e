#include "engine/PitchResampler.h"
#include "support/PitchStepTone.h"
#include "support/TestSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using plom::engine::PitchResampler;

// The pitch step alone (the resampler after the time stretcher): its cost
// per 512-frame stereo block and the level of a tone through it at the top
// of the band.

namespace
{
constexpr int blockSize = 512;

double ratioOf (int semitones)
{
    return std::pow (2.0, semitones / 12.0);
}

/** A sine of the given output frequency through the step; its output level
    in dB against the input's (amplitude 1).
    Beyond the output's or the input's Nyquist frequency there is no tone to
    measure: reported as -200. A far pitch-down's band ends short of the
    input's Nyquist frequency, so a tone from just below it is cut. */
double responseDecibels (double outputFrequency, double rate, double ratio)
{
    const auto inputFrequency = outputFrequency / ratio;

    if (outputFrequency >= rate / 2 || inputFrequency >= rate / 2)
        return -200.0;

    constexpr int frames = 32768, skip = 4096;
    auto out = plom::test::sineThroughPitchStep (inputFrequency, rate, ratio, frames, 1.0f, 1024);
    out.resize ((size_t) frames, 0.0f); // frames the step did not make count as silence

    return plom::test::toneLevelDecibels (out.data() + skip, frames - skip, outputFrequency, rate);
}

/** Renders 512-frame stereo blocks at a pitch step; args: semitones, rate.
    Counters: db_16k, db_20k, db_22k, the level of a tone that comes out at
    that frequency (its input at frequency / pitch) against the input's. */
void BM_PitchStep (benchmark::State& state)
{
    const auto ratio = ratioOf ((int) state.range (0));
    const auto rate = (double) state.range (1);

    PitchResampler step;
    step.prepare (2, 8192);
    std::vector<float> left (4096, 0.25f), right (4096, -0.25f), outLeft (blockSize), outRight (blockSize);
    const float* source[] = { left.data(), right.data() };
    float* dest[] = { outLeft.data(), outRight.data() };

    for (auto _ : state)
    {
        step.write (source, (int) std::ceil (blockSize * ratio));
        benchmark::DoNotOptimize (step.render (dest, blockSize, ratio));
    }

    state.counters["db_16k"] = responseDecibels (16000.0, rate, ratio);
    state.counters["db_20k"] = responseDecibels (20000.0, rate, ratio);
    state.counters["db_22k"] = responseDecibels (22000.0, rate, ratio);
}
BENCHMARK (BM_PitchStep)->ArgsProduct ({ { -12, -7, -1, 1, 7, 12 }, { 44100, 48000 } })->ArgNames ({ "semitones", "rate" })->Unit (benchmark::kMicrosecond);
} // namespace
