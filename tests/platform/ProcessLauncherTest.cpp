/*
 * Checks ProcessLauncher::launch against a fake shell program that records its argument vector,
 * session id and open descriptors in a marker file beside it. The marker is written under a
 * temporary name and renamed, so waitForFile sees it only when complete. The cases cover folder
 * names full of shell syntax that must reach the program untouched, a new session, caller-leaked
 * descriptors that must be closed, and launches that must report failure.
 */
#include "platform/ProcessLauncher.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace plom::test
{
using plom::platform::ProcessLauncher;

namespace
{
/** The fake program renames its marker into place once written whole. */
bool waitForFile (const juce::File& file)
{
    // Polls every 10 ms up to eventWaitMs; false means the program never finished its marker.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) eventWaitMs;
    while (! file.existsAsFile())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

/** A fake program: writes its argv (one per line), its session id, its
    parent and its open descriptors to the marker. */
juce::File writeFakeProgram (const juce::File& folder, const juce::File& marker)
{
    const auto program = folder.getChildFile ("PLOM");
    // The descriptor list is taken first, before the redirections below open the marker; $0
    // locates the marker, so the folder's odd name is handled only through shell quoting.
    program.replaceWithText ("#!/bin/sh\n"
                             "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
                             "m=\"$(dirname \"$0\")/" +
                                 marker.getFileName() + "\"\n"
                                                        "printf '%s\\n' \"$0\" \"$@\" > \"$m.tmp\"\n"
                                                        "echo \"sid $(ps -o sid= -p $$ | tr -d ' ')\" >> \"$m.tmp\"\n"
                                                        "echo \"fds $fds\" >> \"$m.tmp\"\n"
                                                        "mv \"$m.tmp\" \"$m\"\n",
                             false, false, "\n");
    program.setExecutePermission (true);
    return program;
}
} // namespace

TEST (ProcessLauncher, StartsTheProgramVerbatimFromAHostilePath)
{
    const char* names[] = { "plain", "with spaces", "it's \"quoted\"", "$HOME and `date` ; rm -rf x", "semi;colon|pipe&amp" };

    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        const auto folder = makeTempFolder (name);
        const auto marker = folder.getChildFile ("marker");
        const auto program = writeFakeProgram (folder, marker);

        // Text such as $NOT_EXPANDED must arrive literally, which holds only if no shell reparses
        // the arguments.
        const auto result = ProcessLauncher::launch (program, { "--arg with space", "$NOT_EXPANDED" });
        ASSERT_TRUE (result.started) << result.error;
        ASSERT_TRUE (waitForFile (marker));

        juce::StringArray lines;
        lines.addLines (marker.loadFileAsString());
        // The program path, two arguments, the sid line and the fds line.
        ASSERT_GE (lines.size(), 5);
        EXPECT_EQ (lines[0], program.getFullPathName());
        EXPECT_EQ (lines[1], "--arg with space");
        EXPECT_EQ (lines[2], "$NOT_EXPANDED");

        // A session of its own.
        EXPECT_NE (lines[3], "sid " + juce::String (getsid (0)));
    }
}

TEST (ProcessLauncher, InheritedDescriptorsAreClosed)
{
    // A descriptor without close-on-exec, as a host may leave open.
    const auto folder = makeTempFolder ("fds");
    // Opened without O_CLOEXEC, so it would pass to the child unless the launcher closes it; 0 to
    // 2 are taken, hence at least 3.
    const int leaked = open ("/dev/null", O_RDONLY);
    ASSERT_GE (leaked, 3);

    const auto marker = folder.getChildFile ("marker");
    ASSERT_TRUE (ProcessLauncher::launch (writeFakeProgram (folder, marker)).started);
    ASSERT_TRUE (waitForFile (marker));
    // Kept open until the child has reported, so it was open throughout the launch.
    close (leaked);

    juce::StringArray lines;
    lines.addLines (marker.loadFileAsString());
    const auto fds = juce::StringArray::fromTokens (lines[lines.size() - 1].fromFirstOccurrenceOf ("fds ", false, false), true);
    // 0-2, and the pipe of the shell's own command substitution.
    for (const auto& fd : fds)
        EXPECT_LE (fd.getIntValue(), 3) << fds.joinIntoString (",");
}

TEST (ProcessLauncher, FailuresAreReported)
{
    const auto folder = makeTempFolder ("fail");

    const auto notExecutable = folder.getChildFile ("PLOM");
    notExecutable.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n");
    EXPECT_FALSE (ProcessLauncher::launch (notExecutable).started);

    const auto badInterpreter = folder.getChildFile ("bad");
    badInterpreter.replaceWithText ("#!/nonexistent/interpreter\n", false, false, "\n");
    badInterpreter.setExecutePermission (true);
    // Here the exec itself fails in the child; that failure must reach the caller with a message.
    const auto bad = ProcessLauncher::launch (badInterpreter);
    EXPECT_FALSE (bad.started);
    EXPECT_TRUE (bad.error.isNotEmpty());

    EXPECT_FALSE (ProcessLauncher::launch (folder.getChildFile ("missing")).started);
    // A folder and an empty path, like a missing file, are not started.
    EXPECT_FALSE (ProcessLauncher::launch (folder).started); // a folder
    EXPECT_FALSE (ProcessLauncher::launch (juce::File()).started);
}
} // namespace plom::test
