/*
 * Adapts the bridge processor to the page handlers' preview interface. Most calls pass straight
 * through to the processor. playSample first sets the hidden override switch from the sample id,
 * and prefetchSamples turns the handler's UTF-8 strings into URLs before passing them on.
 */
#include "bridge/BridgePreviewEngine.h"

#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"

namespace plom::bridge
{
void BridgePreviewEngine::playSample (const juce::URL& url, const juce::String& sampleId, double tempo,
                                      LoopRange loop, int keyIndex, double seekSeconds)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // A one-shot plays without tempo sync and unlooped (exact, case-sensitive match).
    const bool oneShot = sampleId.contains (identity::oneShotMarker);
    // The switch is written on every play and before the play call, so a sample without the marker
    // clears a 1 left by an earlier one-shot.
    processor.getParameterManager().setValue (paramid::overrideBypassTimestretch, oneShot ? 1.0f : 0.0f);

    processor.playSample (url, sampleId, tempo, loop, keyIndex, seekSeconds);
}

void BridgePreviewEngine::prefetchSamples (const std::vector<std::string>& urls)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::vector<juce::URL> addresses;
    addresses.reserve (urls.size());

    for (const auto& url : urls)
        addresses.emplace_back (juce::String::fromUTF8 (url.c_str()));

    processor.prefetchSamples (addresses);
}

void BridgePreviewEngine::pausePlayback()
{
    processor.pausePlayback();
}

void BridgePreviewEngine::stopPlayback()
{
    processor.stopPlayback();
}

bool BridgePreviewEngine::setPlayerReverse (bool shouldReverse)
{
    return processor.setPlayerReverse (shouldReverse);
}

webui::PreviewEngine::PlayerReading BridgePreviewEngine::readPlayer()
{
    const auto r = processor.readPlayer();
    // Copies the processor's reading into the interface's own type, field by field in the same
    // order.
    return { r.hasPlayer, r.isPlaying, r.isLooping, r.positionSeconds, r.positionNormalised };
}

double BridgePreviewEngine::getSampleLengthSeconds()
{
    return processor.getSampleLengthSeconds();
}

juce::String BridgePreviewEngine::getCurrentSampleId()
{
    return processor.getCurrentSampleId();
}

void BridgePreviewEngine::setCurrentSampleIsMajor (bool isMajor)
{
    processor.currentSampleIsMajor.store (isMajor);
}
} // namespace plom::bridge
