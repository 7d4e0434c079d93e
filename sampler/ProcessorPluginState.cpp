/*
 * Answers the page's state and bridge queries from the processor. Bridge and server status are
 * plain forwards, the current sample's key and mode are atomic loads, and preferences, URL and
 * sample id may be read only while the message manager is locked.
 */
#include "sampler/ProcessorPluginState.h"

#include "sampler/BrellixAudioProcessor.h"

// Each call goes to the processor's operation or value of the same name.

namespace plom::sampler
{
bool ProcessorPluginState::isStandalone()
{
    return BrellixAudioProcessor::isStandalone();
}

brellix::Preferences& ProcessorPluginState::getPreferences()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.getPreferences();
}

int ProcessorPluginState::getCurrentSampleKey()
{
    // An atomic load, so this read and the major-mode read need no lock and no message-thread
    // check, unlike the preference, URL and id reads.
    return processor.currentSampleKey.load();
}

bool ProcessorPluginState::isCurrentSampleMajor()
{
    return processor.currentSampleIsMajor.load();
}

juce::String ProcessorPluginState::getCurrentUrlText()
{
    // Passing true keeps the URL's GET parameters in the returned text.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.getCurrentUrl().toString (true);
}

juce::String ProcessorPluginState::getCurrentSampleId()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.getCurrentSampleId();
}

bool ProcessorPluginState::isBridgeLinkUp()
{
    return processor.isBridgeLinkUp();
}

bool ProcessorPluginState::isServerRunning()
{
    return processor.isServerRunning();
}

bool ProcessorPluginState::isConnectedToBridge()
{
    return processor.isConnectedToBridge();
}

void ProcessorPluginState::connectToBridge()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    processor.connectToBridge();
}

void ProcessorPluginState::disconnectFromBridge()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    processor.disconnectFromBridge();
}
} // namespace plom::sampler
