#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"

#include <cmath>
#include <limits>

namespace plom::bridge
{

// The processor's preview operations. The *HoldingLock forms do the player
// work for a caller that holds playerLock; the plain forms take the lock for
// that work only and write their parameter after releasing it, because the
// parameter's listeners may read the player through the guarded queries.

bool BrellixAudioProcessor::startPlaybackHoldingLock (bool fromEdge)
{
    if (player == nullptr)
        return false;

    if (effect.isPlaying())
        stoppedByUser = false;

    if (fromEdge)
    {
        if (parameterManager.getValue (paramid::shouldReverse) > 0.5f)
        {
            const auto length = player->getLengthSeconds();
            const auto loopEnd = player->getLoopRange().second;

            if (loopEnd < length)
                player->setPositionSeconds (loopEnd - 0.1);
            else if (length > 1.0)
                player->setPositionSeconds (length - 0.5);
        }
        else
        {
            player->setPositionSeconds (0.0); // the sound's start, not the loop start
        }
    }

    player->start();
    return true;
}

bool BrellixAudioProcessor::stopPlaybackHoldingLock()
{
    if (player == nullptr)
        return false;

    if (effect.isPlaying())
        stoppedByUser = true;

    player->stop();
    return true;
}

bool BrellixAudioProcessor::pausePlaybackHoldingLock()
{
    if (player == nullptr)
        return false;

    player->stop();

    if (effect.isPlaying())
    {
        stoppedByUser = true;
        syncTargetSeconds = 0.0f;
        player->seekInLoop (0.0);
    }

    syncStarted = false;
    return true;
}

void BrellixAudioProcessor::publishPlayingState (bool playing)
{
    parameterManager.setValueNormalised (paramid::isPlaying, playing ? 1.0f : 0.0f);
}

/** Message thread. */
void BrellixAudioProcessor::startPlayback (bool fromEdge)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    bool done;
    {
        const juce::SpinLock::ScopedLockType sl (playerLock);
        done = startPlaybackHoldingLock (fromEdge);
    }

    if (done)
        publishPlayingState (true);
}

/** Message thread. */
void BrellixAudioProcessor::stopPlayback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    bool done;
    {
        const juce::SpinLock::ScopedLockType sl (playerLock);
        done = stopPlaybackHoldingLock();
    }

    if (done)
        publishPlayingState (false);
}

/** Message thread. */
void BrellixAudioProcessor::pausePlayback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    bool done;
    {
        const juce::SpinLock::ScopedLockType sl (playerLock);
        done = pausePlaybackHoldingLock();
    }

    if (done)
        publishPlayingState (false);
}

/** Message thread. The player's flag only, under playerLock; the caller
    writes the parameter. */
bool BrellixAudioProcessor::setPlayerReverse (bool shouldReverse)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const juce::SpinLock::ScopedLockType sl (playerLock);

    if (player == nullptr)
        return false;

    player->setReverse (shouldReverse);
    return true;
}

/** Any thread but the audio thread. Refuses a non-finite position; the
    player wraps a far one round the sound. */
void BrellixAudioProcessor::setPositionSeconds (double seconds)
{
    if (! std::isfinite (seconds))
        return;

    const auto position = juce::jlimit (0.0, (double) std::numeric_limits<float>::max(), seconds);
    parameterManager.setValue (paramid::position, (float) position);
}

bool BrellixAudioProcessor::isPreviewPlaying()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr && player->isPlaying();
}

bool BrellixAudioProcessor::isPreviewLooping()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr && player->isLooping();
}

float BrellixAudioProcessor::getSampleLengthSeconds()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr ? (float) player->getLengthSeconds() : 0.0f;
}

float BrellixAudioProcessor::getPreviewPositionSeconds()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr ? (float) player->getPositionSeconds() : 0.0f;
}

float BrellixAudioProcessor::getPreviewPositionNormalised()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr ? (float) player->getPositionNormalised() : 0.0f;
}

void BrellixAudioProcessor::replacePreviewPlayer (std::unique_ptr<SamplePlayer> newPlayer,
                                                  const std::function<void (SamplePlayer&)>& whileLocked)
{
    bool nowPlaying = false;

    {
        const juce::SpinLock::ScopedLockType sl (playerLock);
        std::swap (player, newPlayer);

        if (player != nullptr)
        {
            if (whileLocked)
                whileLocked (*player);

            nowPlaying = player->isPlaying();
        }
    }

    newPlayer.reset(); // the replaced player goes outside the lock
    publishPlayingState (nowPlaying);
}
} // namespace plom::bridge
