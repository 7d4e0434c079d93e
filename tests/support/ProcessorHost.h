#pragma once

#include "sampler/BrellixAudioProcessor.h"
#include "support/FakePlayHead.h"

#include <functional>
#include <memory>
#include <optional>

namespace plom::test
{
using engine::SamplePlayer;
using sampler::BrellixAudioProcessor;

/** The desktop program's processor options with its server on exactly this
    port, away from the products' own: no bridge but the caller's reaches it. */
BrellixAudioProcessor::Options listeningOn (int port);

/** Drives a BrellixAudioProcessor exactly as a host does: prepareToPlay, a
    play head, processBlock with blocks of any size, the transport advancing
    after each block while it plays. A preview is loaded from a generated
    buffer through the processor's own player swap.

    Threads: everything on the calling (test) thread, which plays both the
    message thread and the audio thread. Make it inside a MessageLoopTest. */
class ProcessorHost
{
public:
    ProcessorHost (double sampleRate = 48000.0, int blockSize = 512, int outputChannels = 2,
                   BrellixAudioProcessor::Options options = {});
    ~ProcessorHost();

    BrellixAudioProcessor& processor() { return *proc; }
    FakePlayHead& playHead() { return head; }
    double sampleRate() const { return rate; }
    int blockSize() const { return block; }

    /** Removes the play head (as the standalone shell can) or puts it back. */
    void setPlayHeadInstalled (bool installed);

    /** Swaps a player for the sound in, with the sound's tempo and key. The
        player loops when loop is set; setup runs under the player lock. */
    void loadPreview (const juce::AudioBuffer<float>& sound, float bpm = -1.0f, int key = -1, bool loop = true,
                      std::function<void (SamplePlayer&)> setup = {});

    /** Plain-value parameter write, as the page handlers do. */
    void setParameter (const juce::String& id, float plainValue);

    /** Calls processBlock over numSamples in blocks of blockSize (0: the
        prepared size), advancing the transport while it plays; returns the
        output (one channel per output channel). */
    juce::AudioBuffer<float> render (int numSamples, int blockSizeToUse = 0);
    juce::AudioBuffer<float> renderSeconds (double seconds, int blockSizeToUse = 0);

    /** One host block in place. */
    void processBlock (juce::AudioBuffer<float>& buffer);

private:
    double rate;
    int block;
    int channels;
    FakePlayHead head;
    std::unique_ptr<BrellixAudioProcessor> proc;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> scratch;
};
} // namespace plom::test
