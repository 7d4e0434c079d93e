#pragma once

#include "webui/PreviewEngine.h"

namespace plom::bridge
{
class BrellixAudioProcessor;

/** The bridge processor's preview operations behind the page handlers'
    PreviewEngine. There is no bridge beyond the bridge: the link queries
    answer false and nothing is forwarded. Message thread. */
class BridgePreviewEngine final : public webui::PreviewEngine
{
public:
    explicit BridgePreviewEngine (BrellixAudioProcessor& processorToUse)
        : processor (processorToUse)
    {}

    void playSample (const juce::URL&, const juce::String&, double, LoopRange, int, double) override;
    void queueDownload (const juce::URL&) override {}
    void prefetchSamples (const std::vector<std::string>&) override;
    void pausePlayback() override;
    void stopPlayback() override;
    bool setPlayerReverse (bool) override;
    PlayerReading readPlayer() override;
    double getSampleLengthSeconds() override;
    juce::String getCurrentSampleId() override;
    void setCurrentSampleIsMajor (bool isMajor) override;
    bool isBridgeLinkUp() override { return false; }
    bool isBridgeMode() override { return false; }
    bool isBridgePluginRunning() override { return false; }
    void forwardToBridge (const std::string&, const juce::var&) override {}

private:
    BrellixAudioProcessor& processor;
};
} // namespace plom::bridge
