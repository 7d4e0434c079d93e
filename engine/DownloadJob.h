#pragma once

#include "engine/PreviewDecoder.h"
#include "engine/PreviewFetchMemory.h"
#include "engine/PreviewJobPool.h"
#include "framework/HttpFetch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace plom::engine
{

/** Fetches one preview over HTTP, decodes it and converts it to the device
    rate, then hands the result to its completion: the samples, or an empty
    buffer when anything failed (so the owner always gets its slot back).

    The fetch has a connection and a stall time-out, an overall deadline and a
    minimum rate, follows at most 5 redirects, needs status 200 and a complete
    body within the byte limit and within what the shared fetch budget gives
    (a body over either ends the job). The fetch (between chunks) and the
    decoding both poll shouldExit(), so stopping its pool ends it at once.
    Whatever throws on the way (an allocation that fails included) ends the
    job with an empty result too.

    Threads: run() on a pool thread; the completion runs there too, so it
    must only hand the result on (the processor posts it to the message thread).
*/
class DownloadJob : public PoolJob
{
public:
    using Completion = std::function<void (const juce::URL&, juce::AudioBuffer<float>&&, double)>;

    struct Settings
    {
        /** A preview is a short sound: one not here within a minute, or
            trickling in below 1 KB/s for 15 s, only holds a download slot. */
        static constexpr int overallTimeoutMs = 60'000;
        static constexpr int minBytesPerSecond = 1024;
        static constexpr int lowSpeedWindowMs = 15'000;

        Settings(); // the fetch options with the three figures above

        brellix::HttpFetch::Options fetch;
        PreviewDecoder::Limits limits;
        /** Shared by every job that holds it; never null. */
        std::shared_ptr<PreviewFetchBudget> fetchBudget = PreviewFetchBudget::processWide();
    };

    DownloadJob (const juce::URL& url, double targetSampleRate, Completion onFinished, Settings settings = {});

    void run() override;

    const juce::URL url;
    const double targetSampleRate;
    const Completion onFinished;

protected:
    /** Pool thread: the samples at the target rate, or an empty buffer. May
        throw; run() turns that into an empty result. */
    virtual juce::AudioBuffer<float> fetchAndDecode();

    const Settings settings;

private:
    void finish (juce::AudioBuffer<float>&& sound) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};
} // namespace plom::engine
