/*
 * Runs queued jobs on a fixed set of threads that each loop in work(): take the oldest job under
 * the lock, run it unlocked, then delete it and wake any waiter. One mutex guards the queue, the
 * list of running jobs, the busy count and the stopping flag, and one condition variable serves
 * both idle workers and waitUntilIdle. stop() can run from the destructor after an earlier call,
 * and joinLock keeps two callers from joining at once.
 */
#include "engine/PreviewJobPool.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>

namespace plom::engine
{

PreviewJobPool::PreviewJobPool (int numThreads)
{
    try
    {
        threads.reserve ((size_t) juce::jmax (1, numThreads));
        running.reserve ((size_t) juce::jmax (1, numThreads)); // never grows while a job starts
        // At least one thread starts, so a count of 0 or below still gives one.
        for (int i = 0; i < juce::jmax (1, numThreads); ++i)
            threads.emplace_back ([this] {
                work();
            });
    }
    catch (...)
    {
        stop(); // joins those already started
        throw;
    }
}

PreviewJobPool::~PreviewJobPool()
{
    stop();
}

bool PreviewJobPool::add (std::unique_ptr<PoolJob> job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return false;

        waiting.push_back (std::move (job));
    }

    changed.notify_all();
    return true;
}

void PreviewJobPool::stop()
{
    std::deque<std::unique_ptr<PoolJob>> unrun;
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        unrun.swap (waiting);
        for (auto* job : running)
            job->requestExit();
    }

    changed.notify_all();
    unrun.clear(); // outside the lock: a job's destructor may take locks of its own

    const std::lock_guard<std::mutex> joining (joinLock);
    for (auto& thread : threads)
    {
        jassert (thread.get_id() != std::this_thread::get_id()); // a job cannot wait for itself
        if (thread.joinable())
            thread.join();
    }
}

bool PreviewJobPool::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this] {
        return waiting.empty() && busy == 0;
    });
}

int PreviewJobPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) waiting.size() + busy;
}

void PreviewJobPool::work()
{
    juce::Thread::setCurrentThreadName ("Pool");

    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] {
            return stopping || ! waiting.empty();
        });

        if (stopping)
            return;

        auto job = std::move (waiting.front());
        waiting.pop_front();
        // There is at most one entry per thread, so this stays within the reserved capacity and
        // cannot throw while the lock is held.
        running.push_back (job.get());
        ++busy;
        guard.unlock();

        try
        {
            job->run();
        }
        catch (...)
        {
            jassertfalse; // a job handles its own failures
        }

        guard.lock();
        // Removed before deletion, so stop() never calls requestExit on a job that is gone.
        running.erase (std::find (running.begin(), running.end(), job.get()));
        guard.unlock();

        job.reset(); // on this thread, out of stop()'s reach

        guard.lock();
        // Lowered only after the job is deleted, so waitUntilIdle returns once every job's
        // destructor has also finished.
        --busy;
        changed.notify_all();
    }
}
} // namespace plom::engine
