#pragma once

#include "framework/ParameterManager.h"
#include "framework/Preferences.h"
#include "library/ModifiedWavCache.h"
#include "webui/PreviewEngine.h"
#include "webui/RenderRequests.h"

#include <memory>

namespace plom::sampler
{
class BrellixAudioProcessor;

/** The render cache's view of the processor: the gate (standalone program,
    bridge mode, link up), the current sample's tempo and key, the sound
    parameters and the download location. Made on the message thread; its
    reads are safe on any thread. */
class ProcessorRenderContext : public library::RenderContext
{
public:
    explicit ProcessorRenderContext (BrellixAudioProcessor& processor);

    bool isRenderGateOpen() override;
    float getCurrentSampleBpm() override;
    int getCurrentSampleKey() override;
    bool getCurrentSampleIsMajor() override;
    juce::File getDownloadLocation() override;
    library::SoundParameters readSoundParameters() override;

private:
    BrellixAudioProcessor& processor;
    brellix::ParameterManager& parameters;
    brellix::Preferences& preferences;
};

/** The page handlers' render cache: the library's ModifiedWavCache on the
    processor. Any thread. */
class ProcessorRenderCache : public webui::RenderCacheInterface
{
public:
    explicit ProcessorRenderCache (BrellixAudioProcessor& processor);
    ~ProcessorRenderCache() override;

    void setCurrentSample (const juce::String& sampleId, float tempo, int keyIndex, bool isMajor) override;
    void requestRenderForCurrentSample() override;
    void registerSample (const juce::String& sampleRef, const std::string& url, const std::string& folder,
                         const std::string& filename, float tempo, int keyIndex, bool isMajor) override;
    juce::String getCachedFileOrRequest (const juce::String& sampleRef, const std::string& url, const std::string& folder,
                                         const std::string& filename, const juce::String& sourcePath) override;
    bool refusesRender (const juce::String& sampleRef, const juce::String& sourcePath) override;
    void keepHandedOut (const juce::File& file) override;

private:
    ProcessorRenderContext context;
    library::ModifiedWavCache cache; // after the context it reads
};

/** The real services of the render and drag requests: the download-location
    preference, the library's resolver, single-sample downloads and the
    desktop's file manager. Message thread. */
webui::RenderRequests::Services makeRenderServices (BrellixAudioProcessor& processor);
} // namespace plom::sampler
