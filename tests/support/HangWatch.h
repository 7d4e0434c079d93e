#pragma once

#include "support/TestWaits.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace plom::test
{
/** Runs work on the calling thread (a teardown that must end by itself, not
    wait for a slow source). A call that blocks cannot fail a test, so when it
    has not returned within the suite's hang bound the test program ends
    with the reason. */
template <typename Work>
void runWithoutHanging (const char* what, Work&& work)
{
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;

    std::thread watch ([&] {
        std::unique_lock<std::mutex> guard (lock);
        if (! ended.wait_for (guard, std::chrono::milliseconds (eventWaitMs), [&] {
                return done;
            }))
        {
            std::fprintf (stderr, "hang: %s did not return\n", what);
            std::fflush (stderr);
            std::abort();
        }
    });

    work();

    {
        std::lock_guard<std::mutex> guard (lock);
        done = true;
    }
    ended.notify_all();
    watch.join();
}
} // namespace plom::test
