#include "engine/PreviewService.h"

#include "engine/PreviewStateKeys.h"
#include "framework/PreviewParameterIds.h"
#include "framework/SharedConstants.h"

#include <cmath>
#include <limits>

namespace plom::engine
{
namespace previewparam = brellix::previewparam;

PreviewService::PreviewService (brellix::ParameterManager& parameters, brellix::Effect& effectChain, Policy policyToUse)
    : parameterManager (parameters),
      effect (effectChain),
      policy (std::move (policyToUse))
{
    // Made now, on the constructing thread, so that no worker thread ever creates it.
    masterReference.getSharedPointer (this);

    decodePool = std::make_unique<PreviewJobPool> (decodeThreads);
}

PreviewService::~PreviewService()
{
    shutdown();
}

void PreviewService::restoreFromState()
{
    const auto& state = parameterManager.getValueTreeState().state;
    currentSampleId = state[previewstate::currentMp3Id].toString();
    currentUrl = juce::URL (state[previewstate::currentMp3Url].toString());
}

void PreviewService::shutdown()
{
    // Jobs poll their exit flag, so this returns as soon as they end, however
    // busy the machine: the threads are joined, never killed.
    if (decodePool != nullptr)
        decodePool->stop();

    forgetPreviewRequests();
    masterReference.clear(); // late decoding callbacks now find no service
}

void PreviewService::prepareForDeviceRate (double sampleRate)
{
    deviceSampleRate = sampleRate;
    decodedSamples.keepOnlyRate (sampleRate);
}

void PreviewService::setDownloadSettings (const DownloadJob::Settings& settings)
{
    downloadSettings = settings;
}

/** Message thread. */
bool PreviewService::isTempoSynced() const
{
    if (policy.isTempoSynced)
        return policy.isTempoSynced();

    return parameterManager.getValue (previewparam::shouldTimestretch) > 0.5f;
}

/** Message thread. */
bool PreviewService::acceptsAddress (const juce::URL& url) const
{
    return ! policy.acceptsAddress || policy.acceptsAddress (url);
}

// Preview requests: numbering, the decoded-sound cache, the download queues
// and the decoding jobs.
//
// Everything here runs on the message thread, except forgetPreviewRequests
// (the destructor's thread). Jobs run on decodePool and post their result
// back with callAsync; the posted call finds the service through a weak
// reference read on the message thread. Where that thread also destroys the
// owning processor (always in the standalone program) a late result can never
// reach a dead one; for the VST3 plug-in on Linux see the processors' class
// comments.

/** Message thread. */
void PreviewService::playSample (const juce::URL& url, juce::String id, double bpm,
                                 std::optional<std::pair<double, double>> loopPoints, int key,
                                 double seekSeconds)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! acceptsAddress (url))
        return;

    const auto generation = ++playGeneration;
    seekSeconds = engine::startSecondsWithinLoop (seekSeconds, loopPoints);

    // A tempo outside the followable range would drive the stretcher to its
    // extremes: the sound plays as one without a tempo.
    if (! brellix::soundTempoRange.contains (bpm))
        bpm = -1.0;

    const auto address = engine::previewAddressKey (url);
    if (address.isNotEmpty() && address == engine::previewAddressKey (currentUrl))
    {
        if (generation != playGeneration || restartLoadedSound (seekSeconds))
            return;
    }

    loadAndPlay ({ url, std::move (id), bpm, loopPoints, key, seekSeconds, generation });
}

/** Message thread. */
void PreviewService::loadAndPlay (const PlayRequest& request)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (request.generation != playGeneration)
        return; // a newer request came

    const auto address = engine::previewAddressKey (request.url);
    const auto rate = deviceSampleRate.load();
    juce::AudioBuffer<float> sound;

    if (! decodedSamples.fetch (address, rate, sound))
    {
        pendingRequests.park (request);
        queueDownload (request.url);

        // A job may have stored the sound between the look-up and the parking:
        // then nobody else would play the parked request.
        if (! decodedSamples.fetch (address, rate, sound))
            return;

        if (! pendingRequests.take (address))
            return; // already played
    }

    if (request.generation != playGeneration)
        return;

    startNewSound (sound, rate, request);
}

/** Message thread. */
void PreviewService::queueDownload (const juce::URL& url)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isSampleCached (url) || isDownloadInFlight (url))
        return;

    if (const auto dropped = downloadQueue.addForPlaying (url))
        pendingRequests.take (*dropped); // long superseded: it would never play

    startNextQueuedDownloads();
}

/** Message thread. */
void PreviewService::prefetchSamples (const std::vector<juce::URL>& urls)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Only the head of a batch is ever queued, so only that much is looked at.
    std::vector<juce::URL> wanted;
    for (const auto& url : urls)
    {
        if (wanted.size() >= (size_t) PreviewDownloadQueue::maxPrefetchBatch)
            break;

        if (acceptsAddress (url) && ! isSampleCached (url) && ! isDownloadInFlight (url))
            wanted.push_back (url);
    }

    downloadQueue.replacePrefetchBatch (wanted);
    startNextQueuedDownloads();
}

/** Message thread. */
void PreviewService::startNextQueuedDownloads()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    while (auto next = downloadQueue.claimNext())
    {
        const auto address = engine::previewAddressKey (*next);
        if (! inFlight.add (address))
        {
            downloadQueue.releaseSlot(); // its job already runs
            continue;
        }

        // The job finishes on a pool thread and only posts its result here.
        auto onFinished = [weakThis = juce::WeakReference<PreviewService> (this)] (
                              const juce::URL& url, juce::AudioBuffer<float>&& sound, double rate) {
            juce::MessageManager::callAsync ([weakThis, url, sound = std::move (sound), rate]() mutable {
                if (auto* processor = weakThis.get())
                    processor->onDownloadFinished (url, std::move (sound), rate);
            });
        };

        bool started = false;
        try
        {
            started = decodePool->add (std::make_unique<DownloadJob> (*next, deviceSampleRate.load(), std::move (onFinished), downloadSettings));
        }
        catch (...)
        {
        }

        if (! started)
        {
            // No job runs for it (out of memory, or the pool has stopped), so
            // nothing would ever give its slot back; the rest waits for the
            // next request or completion.
            inFlight.remove (address);
            downloadQueue.releaseSlot();
            pendingRequests.take (address);
            break;
        }
    }
}

/** Message thread, posted by a finished job. */
void PreviewService::onDownloadFinished (const juce::URL& url, juce::AudioBuffer<float>&& sound, double rate)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto address = engine::previewAddressKey (url);
    const bool decodedForThisDevice = juce::approximatelyEqual (rate, deviceSampleRate.load());

    inFlight.remove (address);
    downloadQueue.releaseSlot();

    if (sound.getNumSamples() == 0)
    {
        pendingRequests.take (address); // the sound cannot be played
    }
    else if (decodedForThisDevice)
    {
        decodedSamples.store (address, std::move (sound), rate);
        playPendingRequest (url);
    }
    else if (pendingRequests.contains (address))
    {
        // The device rate changed while it was decoded: fetched again for the new rate.
        if (const auto dropped = downloadQueue.addForPlaying (url))
            pendingRequests.take (*dropped);
    }

    startNextQueuedDownloads();
}

/** Message thread. */
void PreviewService::playPendingRequest (const juce::URL& url)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (auto request = pendingRequests.take (engine::previewAddressKey (url)))
        loadAndPlay (*request);
}

/** Any thread but the audio thread. */
bool PreviewService::isSampleCached (const juce::URL& url) const
{
    return decodedSamples.contains (engine::previewAddressKey (url), deviceSampleRate.load());
}

/** Any thread but the audio thread. */
bool PreviewService::isDownloadInFlight (const juce::URL& url) const
{
    return inFlight.contains (engine::previewAddressKey (url));
}

/** The destructor's thread, once the jobs have been asked to stop. */
void PreviewService::forgetPreviewRequests()
{
    inFlight.clear();
    downloadQueue.clearWaiting();
    pendingRequests.clear();
}

//============================================================================== the player side

/** Message thread. The loaded sound again, its tempo, key and loop kept.
    False when no player holds it at the device rate (none loaded yet, or the
    device rate changed since): then it is loaded like any other sound. */
bool PreviewService::restartLoadedSound (double seekSeconds)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    {
        const juce::SpinLock::ScopedLockType sl (playerLock);
        if (player == nullptr || ! juce::approximatelyEqual (player->getSampleRate(), deviceSampleRate.load()))
            return false;
    }

    startPlayback (false);

    if (seekSeconds > 0.0)
    {
        setPositionSeconds (seekSeconds); // the player moves on the audio thread
    }
    else if (isTempoSynced())
    {
        const juce::SpinLock::ScopedLockType sl (playerLock);
        if (player != nullptr)
            player->seekInLoop (syncTargetSeconds);
    }

    return true;
}

/** Message thread. */
void PreviewService::startNewSound (const juce::AudioBuffer<float>& sound, double rate, const PlayRequest& request)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const bool stretch = isTempoSynced();
    const bool reverse = parameterManager.getValue (previewparam::shouldReverse) > 0.5f;
    const auto loopRange = loopRangeForSound (request, sound.getNumSamples() / rate);
    const bool fromEdge = request.seekSeconds == 0.0; // no start position asked for
    const bool seeks = request.seekSeconds > 0.0;

    // Made before the lock: nothing is allocated while it is held.
    auto newPlayer = std::make_unique<SamplePlayer> (sound, rate);
    newPlayer->setLooping (stretch);
    newPlayer->setVolume (juce::jmax (parameterManager.getValue (previewparam::volume), 0.0f));

    // The sound's id first: listeners of "is_playing", which the swap below
    // publishes, report the id of the sound that now plays.
    currentUrl = request.url;
    if (currentSampleId != request.id)
    {
        currentSampleId = request.id;
        auto state = parameterManager.getValueTreeState().state;
        state.setProperty (previewstate::currentMp3Id, request.id, nullptr);
        state.setProperty (previewstate::currentMp3Url, engine::previewAddressKey (request.url), nullptr);
    }

    replacePreviewPlayer (std::move (newPlayer), [&] (SamplePlayer& loaded) {
        currentSampleBpm = (float) request.bpm;
        currentSampleKey = request.key;
        loaded.setReverse (reverse);
        if (loopRange)
            loaded.setLoopRange (loopRange->first, loopRange->second);

        startPlaybackHoldingLock (fromEdge);

        if (! seeks && stretch)
            loaded.seekInLoop (syncTargetSeconds);
    });

    if (seeks)
        setPositionSeconds (request.seekSeconds); // the player moves on the audio thread
}
//============================================================================== preview operations

// The processor's preview operations. The *HoldingLock forms do the player
// work for a caller that holds playerLock; the plain forms take the lock for
// that work only and write their parameter after releasing it, because the
// parameter's listeners may read the player through the guarded queries.

bool PreviewService::startPlaybackHoldingLock (bool fromEdge)
{
    if (player == nullptr)
        return false;

    if (effect.isPlaying())
        stoppedByUser = false;

    if (fromEdge)
    {
        if (parameterManager.getValue (previewparam::shouldReverse) > 0.5f)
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

bool PreviewService::stopPlaybackHoldingLock()
{
    if (player == nullptr)
        return false;

    if (effect.isPlaying())
        stoppedByUser = true;

    player->stop();
    return true;
}

bool PreviewService::pausePlaybackHoldingLock()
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

void PreviewService::publishPlayingState (bool playing)
{
    parameterManager.setValueNormalised (previewparam::isPlaying, playing ? 1.0f : 0.0f);
}

/** Message thread: one player step under playerLock, then "is_playing"
    written after the lock is released, when the step found a player. */
template <typename PlayerStep>
void PreviewService::runThenPublish (PlayerStep step, bool playingAfter)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    bool done;
    {
        const juce::SpinLock::ScopedLockType sl (playerLock);
        done = step();
    }

    if (done)
        publishPlayingState (playingAfter);
}

void PreviewService::startPlayback (bool fromEdge)
{
    runThenPublish ([this, fromEdge] {
        return startPlaybackHoldingLock (fromEdge);
    },
                    true);
}

void PreviewService::stopPlayback()
{
    runThenPublish ([this] {
        return stopPlaybackHoldingLock();
    },
                    false);
}

void PreviewService::pausePlayback()
{
    runThenPublish ([this] {
        return pausePlaybackHoldingLock();
    },
                    false);
}

/** Message thread. The player's flag only, under playerLock; the caller
    writes the parameter. */
bool PreviewService::setPlayerReverse (bool shouldReverse)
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
void PreviewService::setPositionSeconds (double seconds)
{
    if (! std::isfinite (seconds))
        return;

    const auto position = juce::jlimit (0.0, (double) std::numeric_limits<float>::max(), seconds);
    parameterManager.setValue (previewparam::position, (float) position);
}

bool PreviewService::isPreviewPlaying()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr && player->isPlaying();
}

bool PreviewService::isPreviewLooping()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr && player->isLooping();
}

float PreviewService::getSampleLengthSeconds()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr ? (float) player->getLengthSeconds() : 0.0f;
}

float PreviewService::getPreviewPositionSeconds()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr ? (float) player->getPositionSeconds() : 0.0f;
}

float PreviewService::getPreviewPositionNormalised()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    return player != nullptr ? (float) player->getPositionNormalised() : 0.0f;
}

PreviewService::PlayerReading PreviewService::readPlayer()
{
    const juce::SpinLock::ScopedLockType sl (playerLock);
    PlayerReading reading;
    reading.hasPlayer = player != nullptr && (float) player->getLengthSeconds() > 0.0f;

    if (reading.hasPlayer)
    {
        reading.isPlaying = player->isPlaying();
        reading.isLooping = player->isLooping();
        reading.positionSeconds = (float) player->getPositionSeconds();
        reading.positionNormalised = (float) player->getPositionNormalised();
    }

    return reading;
}

void PreviewService::replacePreviewPlayer (std::unique_ptr<SamplePlayer> newPlayer,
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
} // namespace plom::engine
