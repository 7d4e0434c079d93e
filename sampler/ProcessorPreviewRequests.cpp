#include "sampler/BrellixAudioProcessor.h"

namespace plom::sampler
{

// Preview requests: forwarded to the preview service, which numbers them,
// keeps the decoded-sound cache and the download queues and runs the
// decoding jobs. Message thread, but the two queries (any thread but the
// audio thread).

void BrellixAudioProcessor::playSample (const juce::URL& url, juce::String id, double bpm,
                                        std::optional<std::pair<double, double>> loopPoints, int key,
                                        double seekSeconds)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    preview.playSample (url, std::move (id), bpm, loopPoints, key, seekSeconds);
}

void BrellixAudioProcessor::prefetchSamples (const std::vector<juce::URL>& urls)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    preview.prefetchSamples (urls);
}

bool BrellixAudioProcessor::isSampleCached (const juce::URL& url) const
{
    return preview.isSampleCached (url);
}

bool BrellixAudioProcessor::isDownloadInFlight (const juce::URL& url) const
{
    return preview.isDownloadInFlight (url);
}
} // namespace plom::sampler
