#include "engine/BrellixAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrellixAudioProcessor();
}
