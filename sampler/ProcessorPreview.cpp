#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

namespace plom::sampler
{

// The processor's preview operations, forwarded to the preview service
// (threads as the service says). The *HoldingLock form does the player work
// for a caller that holds playerLock; the plain forms take the lock for that
// work only and write their parameter after releasing it, because the
// parameter's listeners may read the player through the guarded queries.

bool BrellixAudioProcessor::startPlaybackHoldingLock (bool fromEdge) { return preview.startPlaybackHoldingLock (fromEdge); }

void BrellixAudioProcessor::startPlayback (bool fromEdge) { preview.startPlayback (fromEdge); }
void BrellixAudioProcessor::stopPlayback() { preview.stopPlayback(); }
void BrellixAudioProcessor::pausePlayback() { preview.pausePlayback(); }

/** Message thread. */
void BrellixAudioProcessor::setReverse (bool shouldReverse)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (preview.setPlayerReverse (shouldReverse))
        parameterManager.setValueNormalised (paramid::shouldReverse, shouldReverse ? 1.0f : 0.0f);
}

/** Any thread but the audio thread. */
void BrellixAudioProcessor::setLooping (bool shouldLoop)
{
    parameterManager.setValueNormalised (paramid::isLooping, shouldLoop ? 1.0f : 0.0f);
}

/** Any thread but the audio thread. */
void BrellixAudioProcessor::setVolume (float volume)
{
    parameterManager.setValue (paramid::volume, volume);
}

void BrellixAudioProcessor::setPositionSeconds (double seconds) { preview.setPositionSeconds (seconds); }

bool BrellixAudioProcessor::isPreviewPlaying() { return preview.isPreviewPlaying(); }
bool BrellixAudioProcessor::isPreviewLooping() { return preview.isPreviewLooping(); }
float BrellixAudioProcessor::getSampleLengthSeconds() { return preview.getSampleLengthSeconds(); }
float BrellixAudioProcessor::getPreviewPositionSeconds() { return preview.getPreviewPositionSeconds(); }

void BrellixAudioProcessor::replacePreviewPlayer (std::unique_ptr<SamplePlayer> newPlayer,
                                                  const std::function<void (SamplePlayer&)>& whileLocked)
{
    preview.replacePreviewPlayer (std::move (newPlayer), whileLocked);
}
} // namespace plom::sampler
