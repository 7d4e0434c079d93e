/*
 * Builds and drives a BrellixAudioProcessor the way a host does. The constructor sets the bus
 * layout, play config and play head before prepareToPlay. render splits a span into host-sized
 * blocks and runs each through processBlock, which advances the fake play head afterwards.
 */
#include "support/ProcessorHost.h"

using namespace plom::sampler;

namespace plom::test
{
BrellixAudioProcessor::Options listeningOn (int port)
{
    BrellixAudioProcessor::Options options;
    // Both ends of the port range are set to the same value, so the range is exactly one port.
    options.serverOptions.firstPort = options.serverOptions.lastPort = port;
    return options;
}

ProcessorHost::ProcessorHost (double sampleRate, int blockSize, int outputChannels, BrellixAudioProcessor::Options options)
    : rate (sampleRate),
      block (blockSize),
      channels (outputChannels),
      head (sampleRate),
      proc (std::make_unique<BrellixAudioProcessor> (options))
{
    // Only a single channel switches the output bus to mono; any other count keeps the processor's
    // default layout.
    if (channels == 1)
    {
        auto layout = proc->getBusesLayout();
        layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
        proc->setBusesLayout (layout);
    }

    proc->setPlayConfigDetails (0, channels, rate, block);
    proc->setPlayHead (&head);
    proc->prepareToPlay (rate, block);
}

ProcessorHost::~ProcessorHost()
{
    // The play head is detached before resources are released, so the processor holds no pointer
    // to it during teardown.
    proc->setPlayHead (nullptr);
    proc->releaseResources();
}

void ProcessorHost::setPlayHeadInstalled (bool installed)
{
    proc->setPlayHead (installed ? &head : nullptr);
}

void ProcessorHost::loadPreview (const juce::AudioBuffer<float>& sound, float bpm, int key, bool loop,
                                 std::function<void (SamplePlayer&)> setup)
{
    auto player = std::make_unique<SamplePlayer> (sound, rate);
    player->setLooping (loop);
    proc->setLooping (loop); // the parameter too, or its callback undoes the flag

    proc->replacePreviewPlayer (std::move (player), [&] (SamplePlayer& p) {
        proc->currentSampleBpm = bpm;
        proc->currentSampleKey = key;

        if (setup)
            setup (p);
    });
}

void ProcessorHost::setParameter (const juce::String& id, float plainValue)
{
    proc->getParameterManager().setValue (id, plainValue);
}

void ProcessorHost::processBlock (juce::AudioBuffer<float>& buffer)
{
    // The MIDI buffer is emptied every block, so the processor never sees events; the play head
    // moves by the block's length only after processing.
    midi.clear();
    proc->processBlock (buffer, midi);
    head.advance (buffer.getNumSamples());
}

juce::AudioBuffer<float> ProcessorHost::render (int numSamples, int blockSizeToUse)
{
    const auto size = blockSizeToUse > 0 ? blockSizeToUse : block;
    juce::AudioBuffer<float> out (channels, numSamples);
    // Scratch is sized to one block without giving up a larger allocation, and each view below
    // covers only its first n frames.
    scratch.setSize (channels, size, false, false, true);

    for (int start = 0; start < numSamples; start += size)
    {
        // The last block is shorter when numSamples is not a multiple of size: 1000 samples at 512
        // run as 512 then 488.
        const auto n = juce::jmin (size, numSamples - start);
        juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), channels, 0, n);
        processBlock (view);

        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, start, view, ch, 0, n);
    }

    return out;
}

juce::AudioBuffer<float> ProcessorHost::renderSeconds (double seconds, int blockSizeToUse)
{
    // Rounded to the nearest frame: 0.5 s at 44100 Hz renders 22050 frames.
    return render ((int) std::lround (seconds * rate), blockSizeToUse);
}
} // namespace plom::test
