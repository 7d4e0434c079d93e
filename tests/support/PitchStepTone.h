#pragma once

#include "engine/PitchResampler.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace plom::test
{
/** A sine of the given frequency and amplitude through a fresh one-channel
    pitch step at ratio (input frames per output frame): the input is written
    writeChunk frames at a time, the output rendered in 512-frame blocks.
    Returns the output, cut to the frames the step made (outputFrames unless
    it stalled). Allocates; for tests and benchmarks. */
inline std::vector<float> sineThroughPitchStep (double inputFrequency, double rate, double ratio,
                                                int outputFrames, float amplitude, int writeChunk)
{
    constexpr int renderBlock = 512;
    const auto inputFrames = (int) (outputFrames * ratio) + 8192;
    std::vector<float> in ((size_t) inputFrames), out ((size_t) outputFrames, 0.0f);

    for (int i = 0; i < inputFrames; ++i)
        in[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * inputFrequency * i / rate);

    engine::PitchResampler step;
    step.prepare (1, 8192);
    int written = 0, made = 0;

    for (int guard = 0; guard < 10000 && made < outputFrames; ++guard)
    {
        const float* source[] = { in.data() + written };
        written += step.write (source, juce::jmin (writeChunk, inputFrames - written));
        float* dest[] = { out.data() + made };
        made += step.render (dest, juce::jmin (renderBlock, outputFrames - made), ratio);
    }

    out.resize ((size_t) made);
    return out;
}
} // namespace plom::test
