#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plom::engine
{

/** Work for a PreviewJobPool. run() must poll shouldExit() between short
    steps and return soon after it is set: the pool waits for it without a
    time limit and never kills its thread.

    Threads: run() on a pool thread; shouldExit() and requestExit() on any.
*/
class PoolJob
{
public:
    virtual ~PoolJob() = default;

    virtual void run() = 0;

    bool shouldExit() const noexcept { return exitWanted.load(); }
    void requestExit() noexcept { exitWanted = true; }

private:
    std::atomic<bool> exitWanted { false };
};

/** Threads that run jobs in the order they were added, each job once, and
    delete it on its thread when it returns. Stopping drops the jobs still
    waiting, asks the running ones to end and joins every thread, with no time
    limit: a thread here never outlives the pool, and none is ever ended by
    force, however long the machine takes to schedule it.

    Threads: any thread but the pool's own; the jobs run on the pool's threads,
    which are named "Pool".
*/
class PreviewJobPool
{
public:
    /** Starts the threads; throws what creating a thread throws. */
    explicit PreviewJobPool (int numThreads);
    /** stop() */
    ~PreviewJobPool();

    /** Queues a job. False, deleting it unrun, once the pool has stopped.
        May throw std::bad_alloc, the job then deleted unrun. */
    bool add (std::unique_ptr<PoolJob> job);

    /** Deletes the waiting jobs unrun, asks the running ones to end and
        returns once every thread has ended. Later calls do nothing more. */
    void stop();

    /** Waits until no job waits or runs, or the time-out passes (false then;
        the jobs go on). */
    bool waitUntilIdle (int timeoutMs) const;

    int getNumThreads() const noexcept { return (int) threads.size(); }
    /** Jobs waiting or running. */
    int getNumJobs() const;

    PreviewJobPool (const PreviewJobPool&) = delete;
    PreviewJobPool& operator= (const PreviewJobPool&) = delete;

private:
    void work();

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::deque<std::unique_ptr<PoolJob>> waiting;
    std::vector<PoolJob*> running; // jobs stop() may still ask to end
    int busy = 0;                  // threads with a job, until it is deleted
    bool stopping = false;
    std::mutex joinLock; // one stop() joins at a time
    std::vector<std::thread> threads;
};
} // namespace plom::engine
