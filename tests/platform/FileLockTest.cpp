/*
 * Checks ScopedFileLock, which holds an exclusive lock on a file for its own lifetime, waits up to
 * the given number of milliseconds for it, and reports through isHeld() whether it got it. The
 * cases are two holders in one process, a waiter that gets the lock once it is released, and a
 * holder in another process started through the flock utility. A path where no lock file can be
 * made must be refused without spending its wait.
 */
#include "platform/FileLock.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using plom::platform::ScopedFileLock;

TEST (FileLockTest, TwoHoldersInOneProcessExcludeEachOther)
{
    const auto lockFile = plom::test::makeTempFolder ("lock").getChildFile ("settings.pref.lock");

    {
        const ScopedFileLock first (lockFile, 0);
        ASSERT_TRUE (first.isHeld());
        EXPECT_TRUE (lockFile.existsAsFile());

        // Temporaries: each is refused and let go at the end of its statement, the first with no
        // wait, the second after 200 ms.
        EXPECT_FALSE (ScopedFileLock (lockFile, 0).isHeld());
        EXPECT_FALSE (ScopedFileLock (lockFile, 200).isHeld()); // gives up after its wait
    }

    // Let go with the holder.
    EXPECT_TRUE (ScopedFileLock (lockFile, 0).isHeld());
}

TEST (FileLockTest, AWaiterTakesTheLockOnceTheHolderLetsGo)
{
    const auto lockFile = plom::test::makeTempFolder ("lock").getChildFile ("settings.pref.lock");
    // On the heap so the holder can be let go at a chosen moment with reset().
    auto first = std::make_unique<ScopedFileLock> (lockFile, 0);
    ASSERT_TRUE (first->isHeld());

    std::atomic<bool> waiting { false };
    auto waited = std::async (std::launch::async, [&] {
        waiting = true;
        // The wait is twice the hang bound, so the waiter is still waiting when the holder lets go
        // and must then succeed within one bound.
        return ScopedFileLock (lockFile, 2 * plom::test::eventWaitMs).isHeld();
    });
    while (! waiting)
        std::this_thread::yield();

    // Held until let go, whenever the waiter started.
    EXPECT_NE (waited.wait_for (std::chrono::milliseconds (0)), std::future_status::ready);
    first.reset();
    ASSERT_EQ (waited.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);
    EXPECT_TRUE (waited.get());
}

TEST (FileLockTest, AHolderInAnotherProcessIsWaitedFor)
{
    const auto lockFile = plom::test::makeTempFolder ("lock").getChildFile ("settings.pref.lock");

    // Holds the lock until killed: flock execs the sleep itself.
    juce::ChildProcess holder;
    // Sleeps three hang bounds, in seconds, so only kill() ends it before the waiter below gives
    // up.
    ASSERT_TRUE (holder.start (juce::StringArray { "flock", "--no-fork", "-x", lockFile.getFullPathName(), "sleep",
                                                   juce::String (3 * plom::test::eventWaitMs / 1000) }));

    // Wait until the other process has it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) plom::test::eventWaitMs;
    // Each successful try is let go at once; the loop ends when the child holds the lock and fails
    // if that takes past the deadline.
    while (ScopedFileLock (lockFile, 0).isHeld())
    {
        ASSERT_LT (juce::Time::getMillisecondCounter(), deadline);
        juce::Thread::sleep (5);
    }

    auto waited = std::async (std::launch::async, [&] {
        return ScopedFileLock (lockFile, 2 * plom::test::eventWaitMs).isHeld();
    });
    holder.kill();
    ASSERT_EQ (waited.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);
    EXPECT_TRUE (waited.get());
    holder.waitForProcessToFinish (plom::test::eventWaitMs);
}

TEST (FileLockTest, APlaceWhereNoFileCanBeIsNotLockedAndCostsNoWait)
{
    const auto blocker = plom::test::makeTempFolder ("lock").getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));

    // The lock file would have to go under a regular file, or the path is empty.
    const juce::File places[] = { blocker.getChildFile ("settings.pref.lock"), juce::File() };

    for (const auto& place : places)
    {
        // A wait beyond the hang bound: only a refusal without waiting ends in time.
        auto locked = std::async (std::launch::async, [place] {
            return ScopedFileLock (place, 3 * plom::test::eventWaitMs).isHeld();
        });
        ASSERT_EQ (locked.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready)
            << place.getFullPathName();
        EXPECT_FALSE (locked.get()) << place.getFullPathName();
    }
}
