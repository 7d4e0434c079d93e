/*
 * Runs the Python loopback server as a child process and reads back what it logged. The
 * constructor calls start, which spawns python3 with the script, the served folder, a private log
 * file, the hold time and an optional CPU. start then reads the port from the first line the child
 * prints on stdout. stop ends the child by signal and reaps it. requests and the counters built on
 * it parse the log file again on every call.
 */
#include "support/LoopbackHttpServer.h"

#include "support/TestPython.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plom::test
{
namespace
{
/** A server that has not ended this long after SIGTERM gets SIGKILL. */
constexpr int stopGraceMs = 2000;

juce::File serverScript()
{
    return juce::File (PLOM_TEST_FIXTURES_DIR).getChildFile ("libserver.py");
}

/** Reads one line from fd, giving up at the deadline. */
juce::String readLine (int fd, std::chrono::steady_clock::time_point deadline)
{
    // Reads one byte per call so nothing after the newline is taken from the pipe. Returns an
    // empty string on timeout, end of file or a read error. A poll interrupted by a signal is
    // retried with the time still left.
    std::string line;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return {};

        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll (&p, 1, static_cast<int> (left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};

        char c = 0;
        const auto n = ::read (fd, &c, 1);
        if (n <= 0)
            return {};
        if (c == '\n')
            return juce::String (line);
        line += c;
    }
}

bool reap (pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        int status = 0;
        const auto r = ::waitpid (pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which also counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Polls every 10 ms, so the wait overshoots its deadline by at most about one step.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
/** A log of this server's own: JUCE's temporary folder is one for every test
    process, and a name picked as "not there yet" can be picked by two
    processes starting at once; the process id and a count keep it unique. */
juce::File uniqueLogFile()
{
    static std::atomic<int> count { 0 };
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("plom-loopback-log-" + juce::String ((int) ::getpid()) + "-" + juce::String (++count) + ".txt");
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer (const juce::File& servedFolder, int onlyCpu)
    : root (servedFolder),
      logFile (uniqueLogFile()),
      cpu (onlyCpu)
{
    logFile.deleteFile(); // left by an earlier process that had the same id
    start();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
    logFile.deleteFile();
}

void LoopbackHttpServer::start()
{
    if (! root.isDirectory() && ! root.createDirectory())
    {
        error = "cannot create the served folder " + root.getFullPathName();
        return;
    }
    logFile.create();

    int fds[2] = { -1, -1 };
    // O_CLOEXEC keeps both pipe ends out of the child; only the copy that dup2 places on its
    // stdout survives the exec.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        error = "pipe failed";
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);

    const std::string script = serverScript().getFullPathName().toStdString();
    const std::string rootPath = root.getFullPathName().toStdString();
    const std::string logPath = logFile.getFullPathName().toStdString();
    const std::string cpuText = std::to_string (cpu);
    // The script gets the hold in whole seconds, with the milliseconds divided down and truncated.
    const std::string holdText = std::to_string (holdMs / 1000);
    std::vector<const char*> argv { pythonProgram, script.c_str(), "--root", rootPath.c_str(),
                                    "--log", logPath.c_str(), "--hold", holdText.c_str() };
    if (cpu >= 0)
        argv.insert (argv.end(), { "--cpu", cpuText.c_str() });
    argv.push_back (nullptr);

    const int spawned = ::posix_spawnp (&pid, pythonProgram, &actions, nullptr,
                                        const_cast<char* const*> (argv.data()), environ);
    // The write end is then closed in this process, so the child holds the only writer and
    // readLine sees end of file as soon as it exits without printing.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (spawned != 0)
    {
        pid = -1;
        ::close (fds[0]);
        error = "cannot start python3";
        return;
    }

    const auto line = readLine (fds[0], std::chrono::steady_clock::now() + std::chrono::milliseconds (eventWaitMs));
    ::close (fds[0]);

    // A missing or non-numeric line parses to 0, which counts as a failed start; stop then ends a
    // child that runs without a known port.
    port = line.trim().getIntValue();
    if (port <= 0)
    {
        port = 0;
        error = "the server printed no port";
        stop();
    }
}

void LoopbackHttpServer::stop()
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGTERM);
    // SIGTERM comes first, with stopGraceMs to end; only a child still alive after that gets
    // SIGKILL and a further eventWaitMs to be reaped.
    if (! reap (pid, stopGraceMs))
    {
        ::kill (pid, SIGKILL);
        reap (pid, eventWaitMs);
    }
    // Resetting pid makes a later stop return at once, and port 0 makes isRunning false.
    pid = -1;
    port = 0;
}

juce::String LoopbackHttpServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    std::vector<Request> result;
    juce::StringArray lines;
    lines.addLines (logFile.loadFileAsString());

    for (const auto& line : lines)
    {
        // A log line counts only with exactly three space-separated tokens (method, path, active
        // count); any other line is skipped.
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        if (tokens.size() == 3)
            result.push_back ({ tokens[0], tokens[1], tokens[2].getIntValue() });
    }
    return result;
}

int LoopbackHttpServer::countRequests (const juce::String& path) const
{
    int count = 0;
    for (const auto& r : requests())
        count += r.path == path ? 1 : 0;
    return count;
}

int LoopbackHttpServer::maxActiveRequests() const
{
    int most = 0;
    for (const auto& r : requests())
        most = juce::jmax (most, r.activeRequests);
    return most;
}
} // namespace plom::test
