#include "engine/PreviewJobPool.h"
#include "support/TestWaits.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace plom::engine;

namespace
{
/** What the jobs of one test did, from whichever thread. */
struct Record
{
    std::atomic<int> runs { 0 }, deleted { 0 }, sawExit { 0 };
    std::mutex lock;
    std::set<std::string> threadNames;
    std::set<std::thread::id> deletingThreads;
    juce::WaitableEvent started;
};

std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return name;
}

/** Runs until asked to stop when `holds`, else returns at once. */
class RecordingJob : public PoolJob
{
public:
    RecordingJob (Record& r, bool holdsUntilStopped)
        : record (r),
          holds (holdsUntilStopped)
    {}

    ~RecordingJob() override
    {
        const std::lock_guard<std::mutex> guard (record.lock);
        record.deletingThreads.insert (std::this_thread::get_id());
        ++record.deleted;
    }

    void run() override
    {
        {
            const std::lock_guard<std::mutex> guard (record.lock);
            record.threadNames.insert (currentThreadName());
        }
        ++record.runs;
        record.started.signal();

        if (! holds)
            return;

        while (! shouldExit())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        ++record.sawExit;
    }

private:
    Record& record;
    const bool holds;
};
} // namespace

TEST (PreviewJobPool, RunsEachJobOnceOnItsThreadsAndDeletesItThere)
{
    Record record;
    {
        PreviewJobPool pool (3);
        EXPECT_EQ (pool.getNumThreads(), 3);

        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE (pool.add (std::make_unique<RecordingJob> (record, false)));

        ASSERT_TRUE (pool.waitUntilIdle (plom::test::eventWaitMs));
        EXPECT_EQ (pool.getNumJobs(), 0);
        EXPECT_EQ (record.runs.load(), 50);
        EXPECT_EQ (record.deleted.load(), 50);
    }

    EXPECT_EQ (record.threadNames, std::set<std::string> { "Pool" });
    EXPECT_EQ (record.deletingThreads.count (std::this_thread::get_id()), 0u);
}

TEST (PreviewJobPool, StoppingEndsTheRunningJobsDropsTheWaitingOnesAndRefusesNewOnes)
{
    Record record;
    PreviewJobPool pool (2);

    // Two hold both threads until they are asked to stop; three wait behind them.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (pool.add (std::make_unique<RecordingJob> (record, true)));

    while (record.runs.load() < 2)
        ASSERT_TRUE (record.started.wait (plom::test::eventWaitMs));
    EXPECT_EQ (pool.getNumJobs(), 5);

    // Stopping waits for the running jobs without a limit; only a hang is caught here.
    auto stopped = std::async (std::launch::async, [&pool] {
        pool.stop();
    });
    ASSERT_EQ (stopped.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);

    EXPECT_EQ (record.runs.load(), 2);    // the waiting three never ran
    EXPECT_EQ (record.sawExit.load(), 2); // the running two returned when asked
    EXPECT_EQ (record.deleted.load(), 5);
    EXPECT_EQ (pool.getNumJobs(), 0);

    EXPECT_FALSE (pool.add (std::make_unique<RecordingJob> (record, false)));
    EXPECT_EQ (record.deleted.load(), 6); // refused and deleted unrun
    pool.stop();                          // again: nothing more to do
    EXPECT_EQ (record.runs.load(), 2);
}
