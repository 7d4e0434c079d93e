/*
 * Runs one preview download as a cancellable job. It fetches the body over HTTP into a buffer
 * bounded by a byte limit and a shared budget, then decodes it at the target sample rate. The
 * result goes to the completion callback. The exit request is checked by the fetch, between
 * received chunks and by the decoder. Every failure, thrown exceptions included, reaches the
 * completion as an empty buffer.
 */
#include "engine/DownloadJob.h"

#include "engine/PlayRequest.h"

namespace plom::engine
{

DownloadJob::Settings::Settings()
{
    // Copied once here, so later changes to the job-level fields do not reach the fetch settings.
    fetch.overallTimeoutMs = overallTimeoutMs;
    fetch.minBytesPerSecond = minBytesPerSecond;
    fetch.lowSpeedWindowMs = lowSpeedWindowMs;
}

DownloadJob::DownloadJob (const juce::URL& urlToFetch, double rate, Completion completion, Settings jobSettings)
    : url (urlToFetch),
      targetSampleRate (rate),
      onFinished (std::move (completion)),
      settings (std::move (jobSettings))
{
}

void DownloadJob::run()
{
    juce::AudioBuffer<float> sound;

    try
    {
        sound = fetchAndDecode();
    }
    catch (...)
    {
        // Most likely a failed allocation; nothing of it is kept.
        DBG ("Preview job failed with an exception (" << previewAddressKey (url) << ")");
    }

    // Called on every path, so the completion always learns the outcome, empty on failure.
    finish (std::move (sound));
}

juce::AudioBuffer<float> DownloadJob::fetchAndDecode()
{
    const auto exitRequested = [this] {
        return shouldExit();
    };

    PreviewFetchBuffer body (*settings.fetchBudget, settings.limits.maxBytes);
    // Records why the buffer last refused a chunk. The log can then tell an oversized or
    // over-budget body from a network error.
    auto refused = PreviewFetchBuffer::Append::ok;

    brellix::HttpFetch fetch (settings.fetch);
    const auto fetched = fetch.fetch (
        url,
        [&] (const void* data, size_t numBytes) {
        // Between chunks as well: curl may hand over many before it polls.
        if (shouldExit())
            return false;

        refused = body.append (data, numBytes);
        // Returning false here refuses the chunk, including one that arrives after an exit
        // request.
        return refused == PreviewFetchBuffer::Append::ok;
        },
        exitRequested);

    if (! fetched.ok())
    {
        DBG ("Preview not fetched: " << (refused == PreviewFetchBuffer::Append::tooLarge     ? juce::String ("body too large")
                                         : refused == PreviewFetchBuffer::Append::overBudget ? juce::String ("preview downloads hold their whole budget")
                                                                                             : fetched.errorText)
                                     << " (" << previewAddressKey (url) << ")");
        return {};
    }

    // Passes the same exit check to the decoder, so a cancelled job can also stop mid-decode.
    auto decoded = PreviewDecoder::decode (body.getData(), body.getSize(), targetSampleRate, settings.limits, exitRequested);
    if (! decoded.ok())
    {
        DBG ("Preview not decoded: " << decoded.error << " (" << previewAddressKey (url) << ")");
        return {};
    }

    return std::move (decoded.buffer);
}

void DownloadJob::finish (juce::AudioBuffer<float>&& sound) noexcept
{
    // With no completion set, the sound is simply dropped.
    if (! onFinished)
        return;

    try
    {
        onFinished (url, std::move (sound), targetSampleRate);
        return;
    }
    catch (...)
    {
    }

    // A completion that threw has handed nothing on (the sound it held is
    // freed by now): told once more with nothing, its owner frees the slot.
    try
    {
        // The second call passes an empty buffer. Its own exception is also swallowed, because
        // finish is noexcept and a throw escaping it would terminate the program.
        onFinished (url, juce::AudioBuffer<float>(), targetSampleRate);
    }
    catch (...)
    {
    }
}
} // namespace plom::engine
