#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"
#include "framework/SharedConstants.h"

namespace plom::bridge
{

// Preview requests: numbering, the decoded-sound cache, the download queues
// and the decoding jobs.
//
// Everything here runs on the message thread, except forgetPreviewRequests
// (the destructor's thread). Jobs run on decodePool and post their result
// back with callAsync; the posted call finds the processor through a weak
// reference read on the message thread. Where that thread also destroys the
// processor (always in the standalone program) a late result can never reach
// a dead one; for the VST3 plug-in on Linux see the class comment.

/** Message thread. */
void BrellixAudioProcessor::playSample (const juce::URL& url, juce::String id, double bpm,
                                        std::optional<std::pair<double, double>> loopPoints, int key,
                                        double seekSeconds)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The link's peer is not authenticated: it names web addresses only,
    // never a file or any other scheme.
    if (! isFetchableAddress (url))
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
void BrellixAudioProcessor::loadAndPlay (const PlayRequest& request)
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
void BrellixAudioProcessor::queueDownload (const juce::URL& url)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isSampleCached (url) || isDownloadInFlight (url))
        return;

    downloadQueue.addForPlaying (url);
    startNextQueuedDownloads();
}

/** Message thread. */
void BrellixAudioProcessor::prefetchSamples (const std::vector<juce::URL>& urls)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::vector<juce::URL> wanted;
    for (const auto& url : urls)
        if (isFetchableAddress (url) && ! isSampleCached (url) && ! isDownloadInFlight (url))
            wanted.push_back (url);

    downloadQueue.replacePrefetchBatch (wanted);
    startNextQueuedDownloads();
}

/** Message thread. */
void BrellixAudioProcessor::startNextQueuedDownloads()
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
        auto onFinished = [weakThis = juce::WeakReference<BrellixAudioProcessor> (this)] (
                              const juce::URL& url, juce::AudioBuffer<float>&& sound, double rate) {
            juce::MessageManager::callAsync ([weakThis, url, sound = std::move (sound), rate]() mutable {
                if (auto* processor = weakThis.get())
                    processor->onDownloadFinished (url, std::move (sound), rate);
            });
        };

        try
        {
            auto job = std::make_unique<DownloadJob> (*next, deviceSampleRate.load(), std::move (onFinished), downloadSettings);
            decodePool->addJob (job.get(), true);
            job.release(); // the pool owns it now
        }
        catch (...)
        {
            // No job runs for it, so nothing would ever give its slot back; the
            // rest waits for the next request or completion.
            inFlight.remove (address);
            downloadQueue.releaseSlot();
            pendingRequests.take (address);
            break;
        }
    }
}

/** Message thread, posted by a finished job. */
void BrellixAudioProcessor::onDownloadFinished (const juce::URL& url, juce::AudioBuffer<float>&& sound, double rate)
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
        downloadQueue.addForPlaying (url);
    }

    startNextQueuedDownloads();
}

/** Message thread. */
void BrellixAudioProcessor::playPendingRequest (const juce::URL& url)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (auto request = pendingRequests.take (engine::previewAddressKey (url)))
        loadAndPlay (*request);
}

bool BrellixAudioProcessor::isFetchableAddress (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}

/** Any thread but the audio thread. */
bool BrellixAudioProcessor::isSampleCached (const juce::URL& url) const
{
    return decodedSamples.contains (engine::previewAddressKey (url), deviceSampleRate.load());
}

/** Any thread but the audio thread. */
bool BrellixAudioProcessor::isDownloadInFlight (const juce::URL& url) const
{
    return inFlight.contains (engine::previewAddressKey (url));
}

/** The destructor's thread, once the jobs have been asked to stop. */
void BrellixAudioProcessor::forgetPreviewRequests()
{
    inFlight.clear();
    downloadQueue.clearWaiting();
    pendingRequests.clear();
}

//============================================================================== the player side

/** Message thread. The loaded sound again, its tempo, key and loop kept.
    False when no player holds it at the device rate (none loaded yet, or the
    device rate changed since): then it is loaded like any other sound. */
bool BrellixAudioProcessor::restartLoadedSound (double seekSeconds)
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
void BrellixAudioProcessor::startNewSound (const juce::AudioBuffer<float>& sound, double rate, const PlayRequest& request)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // One-shots are neither looped nor placed at the host-synced position.
    const bool stretch = isTempoSynced();
    const bool reverse = parameterManager.getValue (paramid::shouldReverse) > 0.5f;
    const auto loopRange = loopRangeForSound (request, sound.getNumSamples() / rate);
    const bool fromEdge = request.seekSeconds == 0.0; // no start position asked for
    const bool seeks = request.seekSeconds > 0.0;

    // Made before the lock: nothing is allocated while it is held.
    auto newPlayer = std::make_unique<SamplePlayer> (sound, rate);
    newPlayer->setLooping (stretch);
    newPlayer->setVolume (juce::jmax (parameterManager.getValue (paramid::volume), 0.0f));

    // The sound's id first: listeners of "is_playing", which the swap below
    // publishes, report the id of the sound that now plays.
    currentUrl = request.url;
    if (currentSampleId != request.id)
    {
        currentSampleId = request.id;
        auto state = parameterManager.getValueTreeState().state;
        state.setProperty (statekey::currentMp3Id, request.id, nullptr);
        state.setProperty (statekey::currentMp3Url, engine::previewAddressKey (request.url), nullptr);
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
} // namespace plom::bridge
