/*
 * Plugin entry for the bridge target: returns a new bridge BrellixAudioProcessor to the host.
 */
#include "bridge/BrellixAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new plom::bridge::BrellixAudioProcessor();
}
