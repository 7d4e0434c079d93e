#pragma once

#include "framework/ParameterManager.h"
#include "framework/PluginInterfaces.h"
#include "framework/Preferences.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

class WebGUIComponent;
namespace plom::webview { class WebView; }

/** The sample loader's audio processor: what the standalone shell and every
    plug-in host create through createPluginFilter().

    Threads: construction, destruction, the web-view operations and the library
    entry points run on the message thread; processBlock on the audio thread.
*/
class BrellixAudioProcessor : public juce::AudioProcessor,
                              public brellix::BrellixPluginProcessor,
                              public brellix::MeterSource,
                              private juce::Timer
{
public:
    using ParamData = brellix::ParameterManager::ParamData;
    static constexpr int numParameters = 19;

    BrellixAudioProcessor();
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
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** True in the standalone program, false inside a plug-in host; asked at run time. */
    static bool isStandalone();

    static juce::File getDataFolder();
    static juce::File getPresetsFolder();          // created when missing
    static juce::File getDefaultDownloadFolder();  // created when missing

    brellix::ParameterManager& getParameterManager() noexcept { return parameterManager; }
    brellix::Preferences& getPreferences() noexcept { return preferences; }
    const juce::URL& getCurrentUrl() const noexcept { return currentUrl; }
    juce::String getCurrentSampleId() const { return currentSampleId; }
    bool isBridgeLinkUp() const noexcept { return bridgeLinkUp; }
    bool isConnectedToBridge() const noexcept { return bridgeMode; }

    //============================================================================== web view
    void setWebView (std::shared_ptr<plom::webview::WebView> view);
    void setWebGUIComponent (std::shared_ptr<WebGUIComponent> component);
    std::shared_ptr<WebGUIComponent> getWebGUIComponent() const;
    // createWebView, getOrCreateWebView, isWebViewValid and validateWebViewAsync
    // arrive with the web-view host.

    //============================================================================== library
    // startSync, startCopyFiles and downloadWAVFile arrive with the library threads.

    //============================================================================== values read by other parts
    std::atomic<float> currentSampleBpm { -1.0f };
    std::atomic<int> currentSampleKey { -1 };
    std::atomic<float> tempoRatio { 1.0f };
    std::atomic<float> lastStretchRatio { 1.0f };
    std::atomic<bool> currentSampleIsMajor { true };

private:
    void timerCallback() override {}
    void fillParameterDefinitions();
    void initialiseDownloadLocation();

    //============================================================================== members, in construction order
    std::array<ParamData, numParameters> parameterDefinitions; // kept for life: converters read them

    std::unique_ptr<juce::ThreadPool> decodePool;
    // Seam: decoded-sound cache, in-flight set, download queues and parked play
    // requests with their locks (preview requests).

    std::atomic<juce::int64> playGeneration { 0 };
    bool powerOn = true;
    bool bypassOn = false;
    bool syncStarted = false;
    juce::int64 expectedHostSample = 0;
    std::atomic<double> deviceSampleRate { 44100.0 };
    float syncTargetSeconds = 0.0f;
    std::atomic<bool> hostWasPlaying { false };

    brellix::ParameterManager parameterManager;
    std::shared_ptr<plom::webview::WebView> webView;
    std::shared_ptr<WebGUIComponent> webGUIComponent;
    // Seam: presetManager (preset library).
    // Seam: effect (effect chain) and timeStretcher (time stretcher).
    juce::AudioBuffer<float> emptyBuffer;
    brellix::Preferences preferences;
    juce::URL currentUrl;
    juce::SpinLock playerLock;
    // Seam: player / lastPlayer (preview player), wavDownloader ("WAV Downloader").
    juce::String currentSampleId;
    // Seam: syncThread + syncThreadLock, copyThread + copyThreadLock (library threads).
    std::atomic<bool> stoppedByUser { false };
    bool prevStoppedByUser = false;
    // Seam: ipcServer (standalone only) guarded by serverLock.
    std::atomic<bool> bridgeLinkUp { false };
    juce::CriticalSection serverLock;
    std::atomic<bool> bridgeMode { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (BrellixAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrellixAudioProcessor)
};
