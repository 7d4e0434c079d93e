/*
 * Gives each gtest test a fresh home folder and offers message-loop waits for tests. A listener
 * added by installPerTestHome points HOME and XDG_CONFIG_HOME at a new folder when each test
 * starts and removes it when the test ends. testHome and makeTempFolder read that folder through
 * one shared static.
 */
#include "support/TestEnvironment.h"

#include "support/MessageLoopStep.h"
#include "support/MessagePump.h"

#include <cstdlib>

namespace plom::test
{
namespace
{
juce::File& currentHome()
{
    // Empty until the first test starts.
    static juce::File home;
    return home;
}
} // namespace

juce::File testHome()
{
    return currentHome();
}

juce::File makeTempFolder (const juce::String& name)
{
    // A taken name gets a number appended, so repeated calls give separate folders.
    auto folder = testHome().getChildFile ("tmp").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

bool MessageLoopTest::runUntil (std::function<bool()> predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        // The predicate is checked between slices of about 5 ms of dispatching, so a true result
        // can be seen up to that late.
        dispatchMessagesFor (5);
    }

    return true;
}

void MessageLoopTest::runFor (int milliseconds)
{
    dispatchMessagesFor (milliseconds);
}

void MessageLoopTest::runPending()
{
    // Handles queued messages until none is pending, without blocking.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Gives every test its own HOME, so no test touches the user's folders. */
class PerTestHome : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo& info) override
    {
        auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("plom-tests")
                        .getNonexistentChildFile (juce::String (info.test_suite_name()) + "." + info.name(), {}, false);
        root.createDirectory();
        currentHome() = root;
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_DOCUMENTS_DIR");
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        // Setting PLOM_KEEP_TEST_HOMES to any value keeps the folder for inspection.
        if (std::getenv ("PLOM_KEEP_TEST_HOMES") == nullptr)
            currentHome().deleteRecursively();
    }
};

// gtest's listener list takes ownership of the listener.
void installPerTestHome()
{
    ::testing::UnitTest::GetInstance()->listeners().Append (new PerTestHome());
}
} // namespace plom::test
