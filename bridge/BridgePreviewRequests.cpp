#include "bridge/BrellixAudioProcessor.h"

namespace plom::bridge
{

// Preview requests: forwarded to the preview service, which numbers them,
// keeps the decoded-sound cache and the download queues and runs the
// decoding jobs; it fetches only what isFetchableAddress accepts. Message
// thread, but the two queries (any thread but the audio thread).

void BrellixAudioProcessor::playSample (const juce::URL& url, juce::String id, double bpm,
                                        std::optional<std::pair<double, double>> loopPoints, int key,
                                        double seekSeconds)
{
    preview.playSample (url, std::move (id), bpm, loopPoints, key, seekSeconds);
}

void BrellixAudioProcessor::prefetchSamples (const std::vector<juce::URL>& urls)
{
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

/** Any thread. The link's peer is not authenticated: it names web addresses
    only, never a file or any other scheme. */
bool BrellixAudioProcessor::isFetchableAddress (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}
} // namespace plom::bridge
