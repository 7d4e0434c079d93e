#include "support/AudioFixtures.h"

#include "engine/DownloadJob.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace plom::engine;
using namespace plom::test::audio;
using Clock = std::chrono::steady_clock;

namespace
{
/** Every call a job's completion received, from whichever thread. */
struct Completions
{
    struct Call
    {
        juce::String url;
        int channels, frames;
        double rate;
    };

    DownloadJob::Completion completion (bool throwOnFirstCall = false)
    {
        return [this, throwOnFirstCall] (const juce::URL& url, juce::AudioBuffer<float>&& sound, double rate) {
            {
                const std::lock_guard<std::mutex> lock (callsLock);
                calls.push_back ({ url.toString (false), sound.getNumChannels(), sound.getNumSamples(), rate });
                if (throwOnFirstCall && calls.size() == 1)
                    throw std::bad_alloc();
            }
            arrived.signal();
        };
    }

    std::vector<Call> snapshot() const
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        return calls;
    }

    juce::WaitableEvent arrived;
    mutable std::mutex callsLock;
    std::vector<Call> calls;
};

class DownloadJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << server.startError();
    }

    void serve (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto file = server.folder().getChildFile (name);
        ASSERT_TRUE (data.isEmpty() ? file.create().wasOk() : file.replaceWithData (data.getData(), data.getSize()));
    }

    juce::URL at (const juce::String& path) const { return juce::URL (server.url (path)); }

    /** Runs one job on a real pool and waits for its completion (and the job's end). */
    std::vector<Completions::Call> runToCompletion (DownloadJob* job, Completions& completions)
    {
        EXPECT_TRUE (pool.add (std::unique_ptr<DownloadJob> (job)));
        EXPECT_TRUE (completions.arrived.wait (plom::test::eventWaitMs)) << "no completion";
        EXPECT_TRUE (pool.waitUntilIdle (plom::test::eventWaitMs)) << "the job still runs";
        return completions.snapshot();
    }

    /** A floor of 1 KB/s over 1 s and the given deadline (0: none); the
        other limits end only a hang. */
    static DownloadJob::Settings quickLimits (int overallTimeoutMs)
    {
        DownloadJob::Settings s;
        s.fetch.connectionTimeoutMs = plom::test::eventWaitMs;
        s.fetch.stallTimeoutMs = plom::test::eventWaitMs;
        s.fetch.minBytesPerSecond = 1024;
        s.fetch.lowSpeedWindowMs = 1000;
        s.fetch.overallTimeoutMs = overallTimeoutMs;
        return s;
    }

    plom::test::LoopbackHttpServer server { plom::test::makeTempFolder ("served") };
    PreviewJobPool pool { 2 };
};

/** A job whose work throws what it is given, after the real fetch. */
class ThrowingJob : public DownloadJob
{
public:
    ThrowingJob (const juce::URL& u, Completion c, std::function<void()> throwIt)
        : DownloadJob (u, 48000.0, std::move (c)),
          thrower (std::move (throwIt))
    {}

protected:
    juce::AudioBuffer<float> fetchAndDecode() override
    {
        auto sound = DownloadJob::fetchAndDecode();
        thrower();
        return sound;
    }

private:
    std::function<void()> thrower;
};
} // namespace

TEST_F (DownloadJobTest, HostileFilesEndInOneEmptyCompletion)
{
    juce::Random random (11);
    juce::MemoryBlock junk (4096);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) random.nextInt (256);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };
    const Case cases[] = {
        { "eight-channels.wav", wavHeaderClaiming (8, 48000, 16, 8u * 2u * 599u * 48000u) }, // 920 MB as floats
        { "seventeen-gb.wav", wavHeaderClaiming (8, 1'000'000, 8, 0xffffffffu) },            // 17 GB as floats
        { "huge-rate.wav", wavHeaderClaiming (2, 0x7fffffff, 16, 4000u) },
        { "no-channels.wav", wavHeaderClaiming (0, 48000, 16, 4000u) },
        { "junk.wav", junk },
        { "empty.wav", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        serve (c.name, c.data);
        Completions completions;
        const auto url = at ("/f/" + juce::String (c.name));

        const auto calls = runToCompletion (new DownloadJob (url, 48000.0, completions.completion()), completions);
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0].frames, 0);
        EXPECT_EQ (calls[0].url, url.toString (false));
        EXPECT_EQ (calls[0].rate, 48000.0);
    }

    // The same way, an honest file arrives whole.
    serve ("good.wav", encode (FileKind::wav, makeSine (1000.0, 0.5, 48000.0, 2), 48000.0));
    Completions completions;
    const auto calls = runToCompletion (new DownloadJob (at ("/f/good.wav"), 48000.0, completions.completion()), completions);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].channels, 2);
    EXPECT_EQ (calls[0].frames, 24000);
}

TEST_F (DownloadJobTest, AnyExceptionInTheWorkEndsInOneEmptyCompletion)
{
    serve ("good.wav", encode (FileKind::wav, makeSine (1000.0, 0.5, 48000.0, 2), 48000.0));

    struct Case
    {
        const char* name;
        std::function<void()> throwIt;
    };
    const Case cases[] = {
        { "bad_alloc", [] {
             throw std::bad_alloc();
         } },
        { "length_error", [] {
             throw std::length_error ("vector");
         } },
        { "runtime_error", [] {
             throw std::runtime_error ("decoder");
         } },
        { "not an exception class", [] {
             throw 42;
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Completions completions;
        // An exception escaping runJob() would also show as a JUCE assertion,
        // which fails the test.
        const auto calls = runToCompletion (new ThrowingJob (at ("/f/good.wav"), completions.completion(), c.throwIt),
                                            completions);
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0].frames, 0);
        EXPECT_EQ (calls[0].rate, 48000.0);
    }
}

TEST_F (DownloadJobTest, ACompletionThatThrowsIsToldOnceMoreWithNothing)
{
    serve ("good.wav", encode (FileKind::wav, makeSine (1000.0, 0.5, 48000.0, 2), 48000.0));
    Completions completions;

    const auto calls = runToCompletion (new DownloadJob (at ("/f/good.wav"), 48000.0, completions.completion (true)),
                                        completions);
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].frames, 24000); // this one threw before handing it on
    EXPECT_EQ (calls[1].frames, 0);
}

TEST_F (DownloadJobTest, SlowServersEndTheJobByItsLimits)
{
    const auto sound = encode (FileKind::wav, makeSine (1000.0, 2.0, 48000.0, 2), 48000.0); // 576 KB
    serve ("long.wav", sound);

    // Each server would hold the job far beyond the hang bound, and the stall
    // limit lies at that bound: the job that ends, empty, within it was ended
    // by its floor or its deadline.
    struct Case
    {
        const char* path;
        int overallTimeoutMs;
    };
    const Case cases[] = {
        { "/slow/20/long.wav", 0 },      // below the floor for a whole window
        { "/dripheaders/20", 0 },        // never gets past its headers
        { "/slow/4000/long.wav", 1500 }, // above the floor, but 144 s long
        { "/stall/1000/long.wav", 0 },   // silent after its first kilobyte
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        Completions completions;
        const auto calls = runToCompletion (new DownloadJob (at (c.path), 48000.0, completions.completion(),
                                                             quickLimits (c.overallTimeoutMs)),
                                            completions);
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0].frames, 0);
    }
}

TEST (DownloadJobSettings, PreviewsHaveADeadlineAndARateFloorOtherFetchesDoNot)
{
    const DownloadJob::Settings preview;
    EXPECT_EQ (preview.fetch.overallTimeoutMs, DownloadJob::Settings::overallTimeoutMs);
    EXPECT_EQ (preview.fetch.minBytesPerSecond, DownloadJob::Settings::minBytesPerSecond);
    EXPECT_EQ (preview.fetch.lowSpeedWindowMs, DownloadJob::Settings::lowSpeedWindowMs);
    EXPECT_GT (preview.fetch.overallTimeoutMs, 0);
    EXPECT_LE (preview.fetch.overallTimeoutMs, 60000);
    EXPECT_GT (preview.fetch.minBytesPerSecond, 0);

    // A library archive may take its time at a steady pace.
    const brellix::HttpFetch::Options plain;
    EXPECT_EQ (plain.overallTimeoutMs, 0);
    EXPECT_EQ (plain.minBytesPerSecond, 0);
}

TEST_F (DownloadJobTest, EndlessBodiesStayWithinTheSharedBudgetAndStopAtOnce)
{
    // Six endless answers at once, as a peer naming endless addresses makes
    // them: together they never hold more than the shared budget, and each
    // ends at its own cap or the budget, giving every byte back.
    struct Case
    {
        const char* name;
        const char* path;
        size_t fileCap, budget;
    };
    const Case cases[] = {
        { "no length, the file cap ends each", "/endless/0", size_t (8) << 20, size_t (64) << 20 },
        { "a lying length of 10^12, the budget ends them", "/endless/1000000000000", size_t (256) << 20, size_t (24) << 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = quickLimits (0);
        settings.limits.maxBytes = c.fileCap;
        settings.fetchBudget = std::make_shared<PreviewFetchBudget> (c.budget);

        Completions completions; // outlives the pool, whose jobs report to it
        PreviewJobPool six (6);
        for (int i = 0; i < 6; ++i)
            six.add (std::make_unique<DownloadJob> (at (c.path + juce::String ("/") + juce::String (i)), 48000.0, completions.completion(), settings));

        const auto deadline = Clock::now() + std::chrono::milliseconds (plom::test::eventWaitMs);
        while (completions.snapshot().size() < 6 && Clock::now() < deadline)
        {
            EXPECT_LE (settings.fetchBudget->bytesTaken(), c.budget);
            completions.arrived.wait (5);
        }

        const auto calls = completions.snapshot();
        ASSERT_EQ (calls.size(), 6u);
        for (const auto& call : calls)
            EXPECT_EQ (call.frames, 0);
        EXPECT_TRUE (six.waitUntilIdle (plom::test::eventWaitMs));
        EXPECT_EQ (settings.fetchBudget->bytesTaken(), 0u);
    }

    // Stopping six that are still running ends them at once: served at 2 KB/s,
    // no body would end by itself before the suite's hang bound.
    serve ("long.wav", encode (FileKind::wav, makeSine (1000.0, 2.0, 48000.0, 2), 48000.0)); // 576 KB
    auto settings = quickLimits (10 * plom::test::eventWaitMs);
    settings.fetch.minBytesPerSecond = 0;
    settings.fetchBudget = std::make_shared<PreviewFetchBudget> (size_t (1) << 30);
    Completions completions;
    PreviewJobPool six (6);
    for (int i = 0; i < 6; ++i)
        six.add (std::make_unique<DownloadJob> (at ("/slow/2048/long.wav"), 48000.0, completions.completion(), settings));

    // Each body's first chunk takes its first growth from the budget.
    const auto runningBy = Clock::now() + std::chrono::milliseconds (plom::test::eventWaitMs);
    while (settings.fetchBudget->bytesTaken() < 6 * PreviewFetchBuffer::initialCapacity && Clock::now() < runningBy)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_GE (settings.fetchBudget->bytesTaken(), 6 * PreviewFetchBuffer::initialCapacity);
    EXPECT_EQ (completions.snapshot().size(), 0u); // all six still downloading

    // Stopping waits for the jobs without a limit; only a hang is caught here.
    auto stopped = std::async (std::launch::async, [&six] {
        six.stop();
    });
    ASSERT_EQ (stopped.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);
    EXPECT_EQ (completions.snapshot().size(), 6u);
    EXPECT_EQ (settings.fetchBudget->bytesTaken(), 0u);
}
