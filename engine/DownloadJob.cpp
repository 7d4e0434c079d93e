#include "engine/DownloadJob.h"

#include "engine/PlayRequest.h"

namespace plom::engine
{

DownloadJob::DownloadJob (const juce::URL& urlToFetch, double rate, Completion completion, Settings jobSettings)
    : juce::ThreadPoolJob ("DownloadJob_" + previewAddressKey (urlToFetch)),
      url (urlToFetch),
      targetSampleRate (rate),
      onFinished (std::move (completion)),
      settings (std::move (jobSettings))
{
}

juce::ThreadPoolJob::JobStatus DownloadJob::runJob()
{
    const auto exitRequested = [this] { return shouldExit(); };

    juce::AudioBuffer<float> sound;

    brellix::HttpFetch fetch (settings.fetch);
    juce::MemoryBlock body;
    if (fetch.fetchToMemory (url, body, settings.limits.maxBytes, exitRequested).ok())
    {
        auto decoded = PreviewDecoder::decode (body, targetSampleRate, settings.limits, exitRequested);
        body.reset(); // the file is not needed beside its samples
        if (decoded.ok())
        {
            sound = std::move (decoded.buffer);
        }
        else
        {
            DBG ("Preview not decoded: " << decoded.error << " (" << previewAddressKey (url) << ")");
        }
    }

    if (onFinished)
        onFinished (url, std::move (sound), targetSampleRate);

    return jobHasFinished;
}
} // namespace plom::engine
