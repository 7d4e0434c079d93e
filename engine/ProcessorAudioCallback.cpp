#include "engine/BrellixAudioProcessor.h"

// Audio thread entry points.

void BrellixAudioProcessor::prepareToPlay (double sampleRate, int)
{
    deviceSampleRate = sampleRate;
    // Seam: the effect chain and the time stretcher are prepared here.
}

void BrellixAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    // Changes made on other threads are replayed every block, sound or not, so
    // none of them waits and the audio thread is known from the first block.
    parameterManager.processPendingChanges();

    // Seam: the preview player, time stretcher and effect chain render here.
}
