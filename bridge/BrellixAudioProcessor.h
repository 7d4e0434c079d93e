#pragma once

#include "bridge/SyncWakeEvent.h"
#include "engine/DecodedSampleCache.h"
#include "engine/DownloadJob.h"
#include "engine/PlayRequest.h"
#include "engine/PreviewDownloadQueue.h"
#include "engine/PreviewParameters.h"
#include "engine/PreviewRequestBook.h"
#include "engine/PreviewService.h"
#include "engine/SamplePlayer.h"
#include "engine/SyncedPreviewRenderer.h"
#include "engine/TimeStretcher.h"
#include "framework/Effect.h"
#include "framework/ParameterManager.h"
#include "framework/PluginInterfaces.h"
#include "framework/Preferences.h"
#include "framework/PresetManager.h"
#include "framework/SharedConstants.h"
#include "ipc/IPCPayloads.h"
#include "ipc/PlomIPCClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace plom::bridge
{
using engine::DecodedSampleCache;
using engine::DownloadJob;
using engine::InFlightAddresses;
using engine::ParkedPlayRequests;
using engine::PlayRequest;
using engine::PreviewDownloadQueue;
using engine::SamplePlayer;
using engine::TimeStretcher;

class BridgeMessageHandler;
class PlayheadSyncThread;

/** The bridge's configuration of the processor: "PLOM Bridge" on a DAW track.

    It dials the desktop program over the loopback link, plays the previews
    the program sends while the link is up and the program has sync on,
    locked to the host transport (one-shots unsynced), meters its output and
    reports its preview back through the playhead-sync thread.

    Threads: construction, destruction, the link callbacks and the preview
    entry points on the message thread (the host's UI thread); processBlock
    on the audio thread; sendPlayheadSync and the guarded queries also on
    the playhead-sync thread.
*/
class BrellixAudioProcessor : public juce::AudioProcessor,
                              public brellix::BrellixPluginProcessor,
                              public brellix::MeterSource,
                              private brellix::ParameterManager::Listener
{
public:
    using ParamData = brellix::ParameterManager::ParamData;
    static constexpr int numParameters = 19;

    /** Hooks for tests: the client's ports and timings, and whether the
        constructor dials at once. */
    struct Options
    {
        plom::ipc::PlomIPCClient::Policy clientPolicy;
        bool connectOnStart = true;
    };

    BrellixAudioProcessor();
    explicit BrellixAudioProcessor (Options options);
    ~BrellixAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    // One program, always, named as the presets name "no preset file": VST3
    // hosts list it by name and validators fail a nameless one. Any thread.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return brellix::PresetIds::defaultPreset.toString(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::File getDataFolder();
    static juce::File getPresetsFolder();         // created when missing
    static juce::File getDefaultDownloadFolder(); // created when missing

    brellix::ParameterManager& getParameterManager() noexcept { return parameterManager; }
    brellix::Preferences& getPreferences() noexcept { return preferences; }
    brellix::PresetManager* getPresetManager() noexcept { return presetManager.get(); }

    //============================================================================== link
    /** Any thread: the link is up / the desktop program wants the bridge to play. */
    bool isConnected() const noexcept { return connected; }
    bool isSyncActive() const noexcept { return syncActive; }

    /** Message thread: one dial, made off this thread so that nothing the
        port does (refusing, or answering nothing) holds the host. True when
        already linked; otherwise onFinished (linked) follows on the message
        thread when the dial ends. */
    bool connectToServer (const juce::String& host, std::function<void (bool linked)> onFinished = {});
    /** Message thread: automatic reconnection on again (after a give-up). */
    void enableAutoReconnect();
    /** Any thread but the audio thread: false when unlinked. */
    bool sendPlayheadSync (const plom::ipc::PlayheadSyncMessage& message);

    /** The client's three callbacks (message thread). */
    void onIpcConnected();
    void onIpcDisconnected();
    void handleIpcMessage (const plom::ipc::IPCMessage& message);

    /** Any thread: a sync thread runs now. */
    bool isSyncThreadRunning();
    /** The port of the current or last link (tests). */
    int getLinkPort() const;

    /** Wakes the sync thread; owned here so it outlives every sync thread. */
    SyncWakeEvent& getSyncWakeEvent() noexcept { return syncWake; }

    //============================================================================== preview requests
    /** Message thread: plays a sound (http or https only; anything else is refused). */
    void playSample (const juce::URL& url, juce::String id, double bpm,
                     std::optional<std::pair<double, double>> loopPoints, int key, double seekSeconds);
    /** Message thread: fetches and decodes a batch ahead (http or https only). */
    void prefetchSamples (const std::vector<juce::URL>& urls);
    bool isSampleCached (const juce::URL& url) const;
    bool isDownloadInFlight (const juce::URL& url) const;
    void setPreviewDownloadSettings (const DownloadJob::Settings& settings) { preview.setDownloadSettings (settings); }
    const juce::URL& getCurrentUrl() const noexcept { return currentUrl; }
    juce::String getCurrentSampleId() const { return currentSampleId; }
    /** True for an address the bridge fetches: http or https. */
    static bool isFetchableAddress (const juce::URL& url);

    //============================================================================== preview
    void startPlayback (bool fromEdge);
    void stopPlayback();
    void pausePlayback();
    /** Message thread: the player's flag only; false without a player. */
    bool setPlayerReverse (bool shouldReverse);
    void setPositionSeconds (double seconds);

    bool isPreviewPlaying();
    bool isPreviewLooping();
    float getSampleLengthSeconds();
    float getPreviewPositionSeconds();
    /** The player in one take of its lock (the page's reading). */
    engine::PreviewService::PlayerReading readPlayer() { return preview.readPlayer(); }

    void replacePreviewPlayer (std::unique_ptr<SamplePlayer> newPlayer,
                               const std::function<void (SamplePlayer&)>& whileLocked = {});
    juce::SpinLock& getPlayerLock() noexcept { return playerLock; }

    brellix::Effect& getEffect() noexcept { return effect; }
    TimeStretcher& getTimeStretcher() noexcept { return renderer.getTimeStretcher(); }

private:
    // The preview's message-thread side; declared before the names below
    // that refer into it.
    engine::PreviewService preview;
    // Its audio-thread side.
    engine::SyncedPreviewRenderer renderer { preview, parameterManager, effect, pendingPlayerSettings };

public:
    //============================================================================== values read by other parts
    std::atomic<float>& currentSampleBpm = preview.currentSampleBpm;
    std::atomic<int>& currentSampleKey = preview.currentSampleKey;
    std::atomic<float>& tempoRatio = renderer.tempoRatio;
    std::atomic<float>& lastStretchRatio = renderer.lastStretchRatio;
    std::atomic<bool> currentSampleIsMajor { true };

private:
    void fillParameterDefinitions();
    engine::PreviewService::Policy previewPolicy();
    void initialiseDownloadLocation();
    void parameterChanged (const juce::String& id, float value) override;
    void stopSyncThread();

    //============================================================================== audio callback steps
    bool hasPreviewToRender() const noexcept;
    bool isTempoSynced() const;
    void captureHostTempo (engine::SyncedPreviewRenderer::BlockPublish& publish);

    using PendingPlayerSettings = engine::PendingPlayerSettings; // applied under playerLock

    //============================================================================== members, in construction order
    Options options;
    std::array<ParamData, numParameters> parameterDefinitions;

    bool powerOn = true;
    bool bypassOn = false;
    bool wasLinked = false; // audio thread: the stretcher is reset on the linked -> unlinked edge
    PendingPlayerSettings pendingPlayerSettings;

    brellix::ParameterManager parameterManager;
    std::unique_ptr<brellix::PresetManager> presetManager;
    brellix::Effect effect;
    brellix::Preferences preferences;
    juce::URL& currentUrl = preview.currentUrl;
    juce::SpinLock& playerLock = preview.playerLock;
    std::unique_ptr<SamplePlayer>& player = preview.player;
    juce::String& currentSampleId = preview.currentSampleId;

    // The link, replacing the sample loader's server block.
    SyncWakeEvent syncWake; // outlives every sync thread; the audio thread only signals it
    std::unique_ptr<plom::ipc::PlomIPCClient> ipcClient;
    std::atomic<bool> connected { false };
    juce::CriticalSection clientLock;
    std::unique_ptr<BridgeMessageHandler> messageHandler;
    std::unique_ptr<PlayheadSyncThread> playheadSyncThread;
    juce::CriticalSection playheadSyncLock;
    std::atomic<bool> syncActive { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (BrellixAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrellixAudioProcessor)
};
} // namespace plom::bridge
