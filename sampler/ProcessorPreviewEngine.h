/*
 * Declares the PreviewEngine implementation used by the page's preview requests. It keeps only a
 * processor reference, so every answer comes from the processor at call time.
 */
#pragma once

#include "webui/PreviewEngine.h"

namespace plom::sampler
{
class BrellixAudioProcessor;

/** The processor's own preview and bridge operations behind PreviewEngine. */
class ProcessorPreviewEngine final : public webui::PreviewEngine
{
public:
    explicit ProcessorPreviewEngine (BrellixAudioProcessor& processorToUse)
        : processor (processorToUse)
    {}

    // Parameters in order: URL, sample id, tempo, loop range, key index and seek seconds.
    void playSample (const juce::URL&, const juce::String&, double, LoopRange, int, double) override;
    void queueDownload (const juce::URL&) override;
    void prefetchSamples (const std::vector<std::string>&) override;
    void pausePlayback() override;
    void stopPlayback() override;
    bool setPlayerReverse (bool) override;
    PlayerReading readPlayer() override;
    double getSampleLengthSeconds() override;
    juce::String getCurrentSampleId() override;
    void setCurrentSampleIsMajor (bool isMajor) override;
    bool isBridgeLinkUp() override;
    bool isBridgeMode() override;
    bool isBridgePluginRunning() override;
    void forwardToBridge (const std::string&, const juce::var&) override;

private:
    // Not owned, so the processor must outlive this engine.
    BrellixAudioProcessor& processor;
};
} // namespace plom::sampler
