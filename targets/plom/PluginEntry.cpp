/*
 * Plugin entry for the sample-loader target: returns a new sampler BrellixAudioProcessor to the
 * host.
 */
#include "sampler/BrellixAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new plom::sampler::BrellixAudioProcessor();
}
