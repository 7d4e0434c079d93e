/*
 * FakePlayHead reports only the transport fields its flags allow and moves its sample time and
 * beat position by hand. ProcessorDriver owns one, attaches it to the processor at construction,
 * detaches it on destruction, and advances it after each processed block. The driver prepares the
 * processor in its constructor, so blocks can be processed as soon as it exists.
 */
#include "support/FakePlayHead.h"

#include <cmath>

namespace plom::test
{
juce::Optional<juce::AudioPlayHead::PositionInfo> FakePlayHead::getPosition() const
{
    // With reportsPosition off the host gives no position at all, not an empty one.
    if (! reportsPosition)
        return {};

    PositionInfo info;
    info.setIsPlaying (playing);

    if (bpm.has_value())
        info.setBpm (*bpm);

    if (reportsTime)
    {
        info.setTimeInSamples (timeInSamples);
        // Seconds are derived from samples, so the two always agree.
        info.setTimeInSeconds ((double) timeInSamples / rate);
    }

    if (reportsBeats)
        info.setPpqPosition (ppq);

    return info;
}

void FakePlayHead::advance (int numSamples)
{
    if (! playing)
        return;

    timeInSamples += numSamples;

    // At 48 kHz and 120 bpm a 512-sample block moves ppq by 512 / 48000 × 2 = 0.0213 beats;
    // without a finite tempo the time still moves but the beat position stays put.
    if (bpm.has_value() && std::isfinite (*bpm))
        ppq += numSamples / rate * *bpm / 60.0;
}

void FakePlayHead::jumpTo (juce::int64 sample)
{
    timeInSamples = sample;
    // The beat is recomputed as if the current tempo had held since sample 0: sample 96000 at 48
    // kHz and 120 bpm gives ppq 4.0; with no tempo it is 0.
    ppq = bpm.has_value() ? (double) sample / rate * *bpm / 60.0 : 0.0;
}
} // namespace plom::test

namespace plom::test
{
ProcessorDriver::ProcessorDriver (juce::AudioProcessor& processor, double sampleRate, int blockSize, int outputChannels)
    : proc (processor),
      rate (sampleRate),
      block (blockSize),
      channels (outputChannels),
      head (sampleRate),
      scratch (outputChannels, blockSize)
{
    // A mono driver switches the main output bus to mono before setPlayConfigDetails, so the
    // processor is prepared with the layout it will run with.
    if (channels == 1)
    {
        auto layout = proc.getBusesLayout();
        layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
        proc.setBusesLayout (layout);
    }

    proc.setPlayConfigDetails (0, channels, rate, block);
    proc.setPlayHead (&head);
    proc.prepareToPlay (rate, block);
}

ProcessorDriver::~ProcessorDriver()
{
    proc.setPlayHead (nullptr);
    proc.releaseResources();
}

const juce::AudioBuffer<float>& ProcessorDriver::processOneBlock()
{
    scratch.setSize (channels, block, false, false, true);
    proc.processBlock (scratch, midi);
    head.advance (block);
    return scratch;
}

juce::AudioBuffer<float> ProcessorDriver::render (int numSamples)
{
    juce::AudioBuffer<float> out (channels, numSamples);
    out.clear();

    // Only whole blocks are processed and the rest stays silent: 1000 samples at block 512 render
    // one block and leave samples 512 to 999 at zero.
    for (int start = 0; start + block <= numSamples; start += block)
    {
        const auto& b = processOneBlock();
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, start, b, ch, 0, block);
    }

    return out;
}
} // namespace plom::test
