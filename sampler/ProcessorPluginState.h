/*
 * Declares the final webui::PluginStateOwner implementation that lets the page's state and bridge
 * requests reach a BrellixAudioProcessor, with no state of its own beyond the processor reference.
 */
#pragma once

#include "webui/StateRequests.h"

namespace plom::sampler
{
class BrellixAudioProcessor;

/** The processor behind the page's state and bridge requests. Message thread. */
class ProcessorPluginState final : public webui::PluginStateOwner
{
public:
    explicit ProcessorPluginState (BrellixAudioProcessor& processorToUse)
        : processor (processorToUse)
    {}

    bool isStandalone() override;
    brellix::Preferences& getPreferences() override;
    int getCurrentSampleKey() override;
    bool isCurrentSampleMajor() override;
    juce::String getCurrentUrlText() override;
    juce::String getCurrentSampleId() override;
    bool isBridgeLinkUp() override;
    bool isServerRunning() override;
    bool isConnectedToBridge() override;
    void connectToBridge() override;
    void disconnectFromBridge() override;

private:
    // Only a reference is kept, so the processor must outlive this object.
    BrellixAudioProcessor& processor;
};
} // namespace plom::sampler
