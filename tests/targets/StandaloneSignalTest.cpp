// The standalone program as built, started on the test's display with the
// test's own HOME and a dummy JACK device: SIGTERM and SIGINT end it the way
// closing its window does.

#include "support/TestEnvironment.h"

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const programPath = PLOM_STANDALONE_PROGRAM;

/** The end of a wait that began now: the suite's hang bound. */
juce::int64 hangDeadline()
{
    return juce::Time::currentTimeMillis() + plom::test::eventWaitMs;
}

bool sleepAndCheck (juce::int64 deadline)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    return juce::Time::currentTimeMillis() < deadline;
}

/** The process's handled-signals mask ("SigCgt" in /proc/<pid>/status) has the signal. */
bool catchesSignal (pid_t pid, int signalNumber)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    const auto mask = status.fromFirstOccurrenceOf ("SigCgt:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    return mask.isNotEmpty() && ((mask.getHexValue64() >> (signalNumber - 1)) & 1) != 0;
}

/** A JACK server of the test's own on the dummy driver (a clocked device,
    as a sound card would be), under a name no other test or user shares. */
class DummyJackServer
{
public:
    DummyJackServer()
        : name ("plom-test-" + juce::String (::getpid()))
    {
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        pid = ::fork();

        if (pid == 0)
        {
            const auto quiet = ::open ("/dev/null", O_WRONLY);
            ::dup2 (quiet, 1);
            ::dup2 (quiet, 2);
            ::execlp ("jackd", "jackd", "-n", name.toRawUTF8(), "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512", (char*) nullptr);
            ::_exit (127);
        }
    }

    ~DummyJackServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM); // it removes its shared files itself
            ::waitpid (pid, nullptr, 0);
        }

        unsetenv ("JACK_DEFAULT_SERVER");
    }

    /** The server's ports: "system:..." once it runs, a program's once it has opened the device. */
    juce::StringArray ports() const
    {
        juce::ChildProcess list;

        if (! list.start (juce::StringArray { "jack_lsp" }, juce::ChildProcess::wantStdOut))
            return {};

        return juce::StringArray::fromLines (list.readAllProcessOutput().trim());
    }

    bool waitForPort (const juce::String& port, bool present) const
    {
        const auto deadline = hangDeadline();

        while (ports().contains (port) != present)
            if (! sleepAndCheck (deadline))
                return false;

        return true;
    }

private:
    juce::String name;
    pid_t pid = -1;
};

/** The program in a process group of its own (with its web-view helper). */
class StandaloneProgram
{
public:
    explicit StandaloneProgram (const juce::File& log)
    {
        pid = ::fork();

        if (pid == 0)
        {
            ::setpgid (0, 0);
            const auto out = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2 (out, 1);
            ::dup2 (out, 2);
            ::execl (programPath, programPath, (char*) nullptr);
            ::_exit (127);
        }

        if (pid > 0)
            ::setpgid (pid, pid);
    }

    ~StandaloneProgram()
    {
        if (pid > 0)
            ::kill (-pid, SIGKILL); // whatever is left of the group

        if (pid > 0 && ! status)
            ::waitpid (pid, nullptr, 0);
    }

    bool isStarted() const { return pid > 0; }

    /** Waits until the program handles the signal itself (its handlers are in place). */
    bool waitUntilCatching (int signalNumber)
    {
        const auto deadline = hangDeadline();

        while (! hasEnded())
        {
            if (catchesSignal (pid, signalNumber))
                return true;

            if (! sleepAndCheck (deadline))
                return false;
        }

        return false;
    }

    void send (int signalNumber) { ::kill (pid, signalNumber); }

    /** Waits until another process has joined the program's group (its
        web-view helper, started for its page). */
    bool waitForHelper()
    {
        const auto deadline = hangDeadline();

        while (! hasEnded())
        {
            for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            {
                const auto other = entry.getFile().getFileName().getIntValue();
                if (other <= 0 || other == pid)
                    continue;

                // "pid (name) state ppid pgrp ...": the name may hold spaces.
                const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
                const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
                if (fields.size() > 2 && fields[2].getIntValue() == pid)
                    return true;
            }

            if (! sleepAndCheck (deadline))
                return false;
        }

        return false;
    }

    /** The wait status once the program has ended. */
    std::optional<int> waitForEnd()
    {
        const auto deadline = hangDeadline();

        while (! hasEnded() && sleepAndCheck (deadline))
        {
        }

        return status;
    }

    /** No process of the group is left (the web-view helper ended too). */
    bool groupHasEnded()
    {
        const auto deadline = hangDeadline();

        while (::kill (-pid, 0) == 0)
            if (! sleepAndCheck (deadline))
                return false;

        return true;
    }

private:
    bool hasEnded()
    {
        if (status)
            return true;

        int s = 0;

        if (::waitpid (pid, &s, WNOHANG) == pid)
            status = s;

        return status.has_value();
    }

    pid_t pid = -1;
    std::optional<int> status;
};
} // namespace

TEST (StandaloneSignalTest, TermAndInterruptQuitThroughTheWindowsOwnShutdown)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    ASSERT_TRUE (juce::File (programPath).existsAsFile()) << programPath;

    const DummyJackServer jack;
    ASSERT_TRUE (jack.waitForPort ("system:playback_1", true)) << "jackd did not start";

    for (const auto signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");

        // A HOME of its own for each run, so each run's files are its own.
        const auto home = plom::test::makeTempFolder (signalNumber == SIGTERM ? "term" : "int");
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        const auto programSettings = home.getChildFile (".config/PLOM.settings");
        const auto preferences = home.getChildFile (".config/PLOM INC/PLOM/settings.pref");

        StandaloneProgram program (home.getChildFile ("program.log"));
        ASSERT_TRUE (program.isStarted());
        ASSERT_TRUE (program.waitUntilCatching (SIGTERM)) << home.getChildFile ("program.log").loadFileAsString();
        // Its window, page and audio device come up; the program's settings
        // file is written only by the shutdown.
        EXPECT_TRUE (jack.waitForPort ("PLOM:out_1", true)) << "the device was not opened";
        EXPECT_TRUE (program.waitForHelper()) << "no web-view helper for the page";
        EXPECT_FALSE (programSettings.exists());

        program.send (signalNumber);
        const auto status = program.waitForEnd();
        ASSERT_TRUE (status.has_value()) << "still running long after the signal";
        EXPECT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
        EXPECT_EQ (WEXITSTATUS (*status), 0) << home.getChildFile ("program.log").loadFileAsString();
        EXPECT_TRUE (program.groupHasEnded()); // the web-view helper ended with it
        EXPECT_TRUE (jack.waitForPort ("PLOM:out_1", false));

        // The window's own way out: the plug-in state saved, then the audio
        // device's setup as the device was closed; and the preferences written.
        const auto saved = juce::parseXML (programSettings);
        ASSERT_NE (saved, nullptr) << "no " << programSettings.getFullPathName();
        const auto hasValue = [&] (const char* name) {
            for (auto* value : saved->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == name)
                    return true;
            return false;
        };
        EXPECT_TRUE (hasValue ("filterState"));
        EXPECT_TRUE (hasValue ("audioSetup"));
        EXPECT_GT (preferences.getSize(), 0);
    }
}
