#include "platform/FileLock.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using plom::platform::ScopedFileLock;

namespace
{
double millisecondsSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

TEST (FileLockTest, TwoHoldersInOneProcessExcludeEachOther)
{
    const auto lockFile = plom::test::makeTempFolder ("lock").getChildFile ("settings.pref.lock");

    {
        const ScopedFileLock first (lockFile, 0);
        ASSERT_TRUE (first.isHeld());
        EXPECT_TRUE (lockFile.existsAsFile());

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const ScopedFileLock second (lockFile, 200);
        EXPECT_FALSE (second.isHeld());
        EXPECT_GE (millisecondsSince (start), 190.0); // it waited its time out
    }

    // Let go with the holder.
    EXPECT_TRUE (ScopedFileLock (lockFile, 0).isHeld());
}

TEST (FileLockTest, AHolderInAnotherProcessIsWaitedFor)
{
    const auto lockFile = plom::test::makeTempFolder ("lock").getChildFile ("settings.pref.lock");

    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray { "flock", "--no-fork", "-x", lockFile.getFullPathName(), "sleep", "0.6" }));

    // Wait until the other process has it.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (ScopedFileLock (lockFile, 0).isHeld())
    {
        ASSERT_LT (juce::Time::getMillisecondCounter(), deadline);
        juce::Thread::sleep (5);
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const ScopedFileLock waited (lockFile, 10000);
    EXPECT_TRUE (waited.isHeld());
    EXPECT_GE (millisecondsSince (start), 200.0);
    holder.waitForProcessToFinish (10000);
}

TEST (FileLockTest, APlaceWhereNoFileCanBeIsNotLockedAndCostsNoWait)
{
    const auto blocker = plom::test::makeTempFolder ("lock").getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));

    const juce::File places[] = { blocker.getChildFile ("settings.pref.lock"), juce::File() };

    for (const auto& place : places)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (ScopedFileLock (place, 5000).isHeld()) << place.getFullPathName();
        EXPECT_LT (millisecondsSince (start), 1000.0);
    }
}
