#include "bridge/BrellixAudioProcessor.h"

namespace plom::bridge
{

// The processor's preview operations, forwarded to the preview service
// (threads as the service says): each takes playerLock for the player work
// only and writes "is_playing" after releasing it.

void BrellixAudioProcessor::startPlayback (bool fromEdge) { preview.startPlayback (fromEdge); }
void BrellixAudioProcessor::stopPlayback() { preview.stopPlayback(); }
void BrellixAudioProcessor::pausePlayback() { preview.pausePlayback(); }
bool BrellixAudioProcessor::setPlayerReverse (bool shouldReverse) { return preview.setPlayerReverse (shouldReverse); }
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
} // namespace plom::bridge
