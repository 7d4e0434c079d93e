#pragma once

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
#include "ipc/PlomIPCServer.h"
#include "library/WAVDownloader.h"
#include "webui/PageHostOwner.h"
#include "webui/PlayheadEventBatch.h"
#include "webui/PlayheadFollower.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace plom::platform
{
class QuitOnSignals;
}

namespace plom::library
{
class DownloadThread;
class CopyFilesThread;
} // namespace plom::library

namespace plom::sampler
{
// The engine's parts the processor is made of.
using engine::DecodedSampleCache;
using engine::DownloadJob;
using engine::InFlightAddresses;
using engine::ParkedPlayRequests;
using engine::PlayRequest;
using engine::PreviewDownloadQueue;
using engine::SamplePlayer;
using engine::TimeStretcher;
using webui::WebGUIComponent;

/** The sample loader's audio processor: what the standalone shell and every
    plug-in host create through createPluginFilter().

    Threads: the web-view operations and the library entry points run on the
    message thread; processBlock on the audio thread. Construction, destruction
    and the state calls come on the host's UI thread: the message thread in the
    standalone program, but in the VST3 plug-in on Linux JUCE runs a message
    thread of its own until the host has attached its run loop.
*/
class BrellixAudioProcessor : public juce::AudioProcessor,
                              public brellix::BrellixPluginProcessor,
                              public brellix::MeterSource,
                              public webui::PageHostOwner,
                              private juce::Timer,
                              private juce::AsyncUpdater
{
public:
    using ParamData = brellix::ParameterManager::ParamData;
    static constexpr int numParameters = 19;

    /** Hooks for tests: the ports the desktop program's server listens on. */
    struct Options
    {
        plom::ipc::PlomIPCServer::Options serverOptions;
    };

    BrellixAudioProcessor();
    explicit BrellixAudioProcessor (Options options);
    ~BrellixAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "PLOM"; }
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
    // One program, always: some hosts mishandle none. VST3 hosts list it by
    // name and validators fail a nameless one, so it bears the name the
    // presets give to "no preset file". Any thread.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return brellix::PresetIds::defaultPreset.toString(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** True in the standalone program, false inside a plug-in host; asked at run time. */
    static bool isStandalone();

    static juce::File getDataFolder();
    static juce::File getPresetsFolder();         // created when missing
    static juce::File getDefaultDownloadFolder(); // created when missing

    brellix::ParameterManager& getParameterManager() noexcept override
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return parameterManager;
    }

    brellix::Preferences& getPreferences() noexcept override
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return preferences;
    }

    const juce::URL& getCurrentUrl() const noexcept { return currentUrl; }
    juce::String getCurrentSampleId() const { return currentSampleId; }
    bool isBridgeLinkUp() const noexcept { return bridgeLinkUp; }
    bool isConnectedToBridge() const noexcept { return bridgeMode; }

    //============================================================================== bridge link (ProcessorBridgeLink.cpp)
    // The desktop end of the link to the bridge plug-in; the server exists in
    // the standalone program only. Message thread, except the server's
    // running test, which any thread may ask.

    /** The user switches bridge mode on: the local output is muted from now
        on; a linked bridge is resumed, told the settings and takes over. */
    void connectToBridge();
    /** The user switches bridge mode off: the local preview pauses, a linked
        bridge is paused, and the page is told. */
    void disconnectFromBridge();
    /** Hands a page request to the bridge as its link messages, at once, when
        bridge mode is on and a bridge is linked; other requests send nothing.
        Throws on a payload of the wrong kind (nothing is sent then). */
    void forwardToBridge (const std::string& eventType, const juce::var& data);
    /** Pushes the sound settings to a linked bridge. */
    void sendStateToBridge();
    /** The server listens; false without one. Under serverLock. Any thread. */
    bool isServerRunning() const;
    /** Start or stop the server when there is one, under serverLock. */
    bool startServer();
    void stopServer();

    //============================================================================== web view
    void setWebView (std::shared_ptr<plom::webview::WebView> view) override;
    void setWebGUIComponent (std::shared_ptr<WebGUIComponent> component) override;
    std::shared_ptr<WebGUIComponent> getWebGUIComponent() const;
    /** Drops the held view and page host, then makes a new view (with the
        user-agent script); empty when it could not be made. */
    std::shared_ptr<plom::webview::WebView> createWebView() override;
    /** The held view when it has a native view, else createWebView(). */
    std::shared_ptr<plom::webview::WebView> getOrCreateWebView();
    bool isWebViewValid() const;
    /** Calls back with true when the held view answers "true" to a script.
        The callback may come on any thread. */
    void validateWebViewAsync (std::function<void (bool)> callback) override;
    /** Resizes the active editor for a page zoom. */
    void applyEditorZoom (float zoom) override;
    /** The sample loader's handler of page messages for a page host. */
    std::unique_ptr<webui::WebMessageHandler> createMessageHandler (WebGUIComponent& pageHost) override;

    //============================================================================== preview requests
    /** Message thread: plays a sound, at once when it is cached, else once it
        has been fetched and decoded, unless a newer request came meanwhile. */
    void playSample (const juce::URL& url, juce::String id, double bpm,
                     std::optional<std::pair<double, double>> loopPoints, int key, double seekSeconds);
    /** Message thread: fetches and decodes a batch ahead, after every sound
        asked for playing; replaces the batch still waiting. */
    void prefetchSamples (const std::vector<juce::URL>& urls);
    /** Any thread but the audio thread. */
    bool isSampleCached (const juce::URL& url) const;
    bool isDownloadInFlight (const juce::URL& url) const;
    /** Message thread: time-outs and limits of later preview downloads. */
    void setPreviewDownloadSettings (const DownloadJob::Settings& settings)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        preview.setDownloadSettings (settings);
    }

    //============================================================================== library
    /** Starts a library sync behind its progress window. Refused (false, the
        callback dropped uncalled) while a sync or a library move runs. */
    bool startSync (std::string samplesUrl, std::string oneshotsUrl, std::string presetsUrl,
                    juce::String root, juce::String packId, juce::String packType,
                    std::function<void()> onFinished);
    /** Starts moving the library folder. Refused (false) while a move or a sync runs. */
    bool startCopyFiles (const juce::String& oldFolder, const juce::String& newFolder);
    // Queries under their own locks: any thread.
    /** The last sync thread, possibly finished; null before the first. */
    plom::library::DownloadThread* getSyncThread() const;
    bool isSyncRunning() const;
    bool isCopyRunning() const;
    /** Message thread: fetches one file into the folder (made when missing,
        with a "Directory Error" box when that fails) on the "WAV Downloader"
        thread, stopping a download still running first. */
    void downloadWAVFile (const juce::URL& url, const juce::File& folder);
    plom::library::WAVDownloader& getWavDownloader() noexcept { return wavDownloader; }

    //============================================================================== preview
    // Message-thread entry points: each takes playerLock for the player work
    // only and writes its parameter after releasing it. All do nothing without
    // a player.
    void startPlayback (bool fromEdge);
    void stopPlayback();
    void pausePlayback();
    void setReverse (bool shouldReverse);
    /** Parameter writes, from any thread but the audio thread; the change
        callbacks reach the player on the audio thread. */
    void setLooping (bool shouldLoop);
    void setVolume (float volume);
    void setPositionSeconds (double seconds);

    // Guarded queries: any thread but one already holding playerLock.
    bool isPreviewPlaying();
    bool isPreviewLooping();
    float getSampleLengthSeconds();
    float getPreviewPositionSeconds();
    /** The player in one take of its lock (the page's reading). */
    engine::PreviewService::PlayerReading readPlayer() { return preview.readPlayer(); }

    /** For a caller that already holds playerLock (the loading path): the
        player work only; "is_playing" follows once the caller's swap or
        block writes it. False when there is no player. */
    bool startPlaybackHoldingLock (bool fromEdge);

    /** Swaps a newly decoded sound in. Build newPlayer before the call (no
        allocation under the lock). Under playerLock the new player replaces the
        old one, then whileLocked (optional) runs with it: set the loop range,
        the sound's tempo and key, call startPlaybackHoldingLock() and the like;
        it must not allocate, block or take playerLock. After the lock is
        released "is_playing" follows the new player's state and the replaced
        player is deleted on the calling thread.
        Threads: message thread or a decoding pool thread, never the audio
        thread. */
    void replacePreviewPlayer (std::unique_ptr<SamplePlayer> newPlayer,
                               const std::function<void (SamplePlayer&)>& whileLocked = {});

    /** The spin lock guarding the player, for callers of the *HoldingLock operations. */
    juce::SpinLock& getPlayerLock() noexcept { return playerLock; }
    /** The sound position that matches the host position of the last synced
        block (0 when the host stopped). Read while holding playerLock. */
    float getSyncTargetSeconds() const noexcept { return syncTargetSeconds; }

    /** The effect chain and the stretcher are driven by the audio thread;
        other threads only read their state (tests, diagnostics). */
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
    void timerCallback() override {}
    void fillParameterDefinitions();
    void initialiseDownloadLocation();
    void stopLibrarySync();

    //============================================================================== audio callback steps
    void clearOutput (juce::AudioBuffer<float>& buffer);
    void replayParameterChanges();
    bool hasPreviewToRender() const noexcept { return player != nullptr; }
    void muteForBridge (juce::AudioBuffer<float>& buffer);

    using PendingPlayerSettings = engine::PendingPlayerSettings; // applied under playerLock

    // Bridge link callbacks of the server (message thread), and their helpers.
    void onBridgeConnected();
    void onBridgeDisconnected();
    void onBridgeMessage (const plom::ipc::IPCMessage& message);
    /** Gives the page what the bridge's reports since the last time made of
        it; once per turn of the message loop, and before anything else the
        link tells the page. */
    void tellPageOfBridgeReports();
    void handleAsyncUpdate() override { tellPageOfBridgeReports(); }
    bool sendToBridge (const plom::ipc::IPCMessage& message);
    bool hasServer() const;
    void sendToPage (const juce::String& eventType, const juce::var& data);

    //============================================================================== members, in construction order
    std::array<ParamData, numParameters> parameterDefinitions; // kept for life: converters read them

    bool powerOn = true;
    bool bypassOn = false;
    float& syncTargetSeconds = preview.syncTargetSeconds;
    PendingPlayerSettings pendingPlayerSettings;

    brellix::ParameterManager parameterManager;
    std::shared_ptr<plom::webview::WebView> webView;
    std::shared_ptr<WebGUIComponent> webGUIComponent;
    std::unique_ptr<brellix::PresetManager> presetManager; // after parameterManager: it needs the state tree
    brellix::Effect effect;
    brellix::Preferences preferences;
    juce::URL& currentUrl = preview.currentUrl;
    juce::SpinLock& playerLock = preview.playerLock;
    std::unique_ptr<SamplePlayer>& player = preview.player;
    plom::library::WAVDownloader wavDownloader { "WAV Downloader" };
    juce::String& currentSampleId = preview.currentSampleId;
    std::unique_ptr<plom::library::DownloadThread> syncThread;
    juce::CriticalSection syncThreadLock;
    std::unique_ptr<plom::library::CopyFilesThread> copyThread;
    juce::CriticalSection copyThreadLock;
    std::unique_ptr<plom::ipc::PlomIPCServer> ipcServer; // standalone program only; guarded by serverLock
    std::atomic<bool> bridgeLinkUp { false };
    mutable juce::CriticalSection serverLock;
    std::atomic<bool> bridgeMode { false };
    std::unique_ptr<plom::platform::QuitOnSignals> quitOnSignals; // standalone program only
    webui::PlayheadFollower playheadFollower;                     // message thread
    webui::PlayheadEventBatch bridgeReportEvents;                 // message thread: not yet given to the page

    JUCE_DECLARE_WEAK_REFERENCEABLE (BrellixAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrellixAudioProcessor)
};
} // namespace plom::sampler
