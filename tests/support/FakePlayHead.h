#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace plom::test
{
/** A host transport for tests: tempo, time in samples and seconds, beat
    position and the playing flag, each of which can be left out. The beat
    position follows the tempo as the host advances, so a tempo ramp moves it
    the way a real host does. Works for any juce::AudioProcessor. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    explicit FakePlayHead (double sampleRate)
        : rate (sampleRate)
    {}

    juce::Optional<PositionInfo> getPosition() const override;

    /** Moves the transport on by one block, as a host does after processBlock. */
    void advance (int numSamples);
    /** Puts the transport at a new place (a jump), the beat position following. */
    void jumpTo (juce::int64 sample);

    double rate;
    std::optional<double> bpm = 120.0;
    bool playing = false;
    bool reportsPosition = true;
    bool reportsTime = true;
    bool reportsBeats = true;
    juce::int64 timeInSamples = 0;
    double ppq = 0.0;
};

/** Drives any juce::AudioProcessor as a host does: bus layout, play head,
    prepareToPlay, processBlock in blocks, the transport advancing after each
    block while it plays. Call from the thread that plays the audio thread. */
class ProcessorDriver
{
public:
    ProcessorDriver (juce::AudioProcessor& processor, double sampleRate = 48000.0, int blockSize = 512, int outputChannels = 2);
    ~ProcessorDriver();

    FakePlayHead& playHead() { return head; }
    /** One host block; returns it (one channel per output channel). */
    const juce::AudioBuffer<float>& processOneBlock();
    /** Blocks over numSamples; returns the whole output. */
    juce::AudioBuffer<float> render (int numSamples);

private:
    juce::AudioProcessor& proc;
    double rate;
    int block;
    int channels;
    FakePlayHead head;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> scratch;
};
} // namespace plom::test
