/*
 * Adapts the processor to webui::PreviewEngine so the page's preview handlers can play, prefetch,
 * pause, stop and reverse samples, read the player and use the bridge link. Each method asserts
 * the message-manager lock and forwards with small translations: URL strings become juce::URL, the
 * player reading is copied field by field, and two interface queries map onto differently named
 * processor queries. Reversing is refused when no sound of positive length is loaded.
 */
#include "sampler/ProcessorPreviewEngine.h"

#include "sampler/BrellixAudioProcessor.h"

// Each call goes to the processor's operation of the same name.

namespace plom::sampler
{
void ProcessorPreviewEngine::playSample (const juce::URL& url, const juce::String& sampleId, double tempo,
                                         LoopRange loop, int keyIndex, double seekSeconds)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    processor.playSample (url, sampleId, tempo, loop, keyIndex, seekSeconds);
}

void ProcessorPreviewEngine::queueDownload (const juce::URL&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Nothing more to do: playSample has already queued a sound it does not
    // hold, ahead of every prefetch.
}

void ProcessorPreviewEngine::prefetchSamples (const std::vector<std::string>& urls)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::vector<juce::URL> addresses;
    addresses.reserve (urls.size());

    // Each std::string is read as UTF-8 and becomes one juce::URL in the same order, and an empty
    // list forwards an empty vector.
    for (const auto& url : urls)
        addresses.emplace_back (juce::String::fromUTF8 (url.c_str()));

    processor.prefetchSamples (addresses);
}

void ProcessorPreviewEngine::pausePlayback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    processor.pausePlayback();
}

void ProcessorPreviewEngine::stopPlayback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    processor.stopPlayback();
}

// Returns false only when the sample length is zero or less. Otherwise it returns true once the
// request is passed on, and processor.setReverse writes the reverse parameter only if the preview
// service accepts the change.
bool ProcessorPreviewEngine::setPlayerReverse (bool shouldReverse)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (processor.getSampleLengthSeconds() <= 0.0f)
        return false; // no sound loaded: nothing to reverse

    processor.setReverse (shouldReverse); // under the player lock
    return true;
}

webui::PreviewEngine::PlayerReading ProcessorPreviewEngine::readPlayer()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto r = processor.readPlayer();
    // Copies the processor's reading into the interface's PlayerReading in the same field order.
    return { r.hasPlayer, r.isPlaying, r.isLooping, r.positionSeconds, r.positionNormalised };
}

double ProcessorPreviewEngine::getSampleLengthSeconds()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.getSampleLengthSeconds();
}

juce::String ProcessorPreviewEngine::getCurrentSampleId()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.getCurrentSampleId();
}

void ProcessorPreviewEngine::setCurrentSampleIsMajor (bool isMajor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    processor.currentSampleIsMajor.store (isMajor);
}

bool ProcessorPreviewEngine::isBridgeLinkUp()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.isBridgeLinkUp();
}

// Bridge mode is the connected-to-bridge setting, a separate question from whether the link is up.
bool ProcessorPreviewEngine::isBridgeMode()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.isConnectedToBridge();
}

// Answered by the same link check as isBridgeLinkUp.
bool ProcessorPreviewEngine::isBridgePluginRunning()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return processor.isBridgeLinkUp();
}

void ProcessorPreviewEngine::forwardToBridge (const std::string& name, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    processor.forwardToBridge (name, data);
}
} // namespace plom::sampler
