/*
 * Finds the web-view helper executable and runs it as a child process that talks to the host over
 * a Unix socket pair. The constructor creates the pair, spawns the helper with its end as
 * descriptor 3 and keeps the other end. When any step fails, it records an error text instead of a
 * pid. write sends on the kept end under a timeout, shutdownSocket wakes a reader blocked on it,
 * and the destructor closes it before reaping the child.
 */
#include "webui/webview/HelperProcess.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plom::webview
{
namespace
{
/** The helper's end of the socket is always this descriptor in the helper. */
constexpr int helperSocketFd = 3;

/** How long the helper gets to end by itself once its socket is closed. */
constexpr int exitGraceMs = 1000;

/** A writer that cannot deliver within this time treats the helper as hung. */
constexpr int sendTimeoutMs = 2000;

juce::File folderOfThisBinary()
{
    Dl_info info {};

    // dladdr on a function of this file names the binary that holds it, so a plug-in finds its own
    // folder rather than the host program's. A relative name is not used.
    if (dladdr ((void*) &findHelperExecutable, &info) != 0 && info.dli_fname != nullptr && juce::File::isAbsolutePath (info.dli_fname))
        return juce::File (info.dli_fname).getParentDirectory();

    return {};
}

juce::File folderOfRunningProgram()
{
    char path[4096] = {};
    // readlink writes no terminator, so only the n bytes it returns are used, and one byte of the
    // buffer is kept spare.
    const auto n = readlink ("/proc/self/exe", path, sizeof (path) - 1);
    return n > 0 ? juce::File (juce::String::fromUTF8 (path, (int) n)).getParentDirectory() : juce::File();
}

void reap (pid_t pid)
{
    // Polls every 5 ms, about 200 times for the 1000 ms grace, before the child is killed.
    for (int waited = 0; waited < exitGraceMs; waited += 5)
    {
        const auto result = waitpid (pid, nullptr, WNOHANG);

        if (result == pid || (result < 0 && errno != EINTR))
            return; // ended (or reaped by someone else, e.g. SIGCHLD ignored)

        juce::Thread::sleep (5);
    }

    kill (pid, SIGKILL);
    // After SIGKILL, a blocking wait collects the child, retrying only when a signal interrupted
    // it.
    while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
    {}
}
} // namespace

juce::File findHelperExecutable()
{
    for (auto folder : { folderOfThisBinary(), folderOfRunningProgram() })
    {
        auto candidate = folder.getChildFile (helperExecutableName);

        if (folder != juce::File() && candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

HelperProcess::HelperProcess (const juce::File& executable)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! executable.existsAsFile())
    {
        error = "The web-view helper " + juce::String (helperExecutableName) + " was not found";
        return;
    }

    int fds[2];
    // Both ends are close-on-exec, so neither leaks into other programs the host starts; the
    // helper gets its end only through the dup2 below.
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        error = "Cannot create the web-view socket: " + juce::String (std::strerror (errno));
        return;
    }

    socketFd = fds[0];

    // posix_spawn's dup2 clears close-on-exec only when the two numbers
    // differ, so make sure the child's end is not already number 3.
    int childFd = fds[1];
    if (childFd == helperSocketFd)
    {
        // F_DUPFD_CLOEXEC returns the lowest free number of at least 4 and keeps close-on-exec;
        // the original descriptor 3 is then closed.
        childFd = fcntl (fds[1], F_DUPFD_CLOEXEC, helperSocketFd + 1);
        close (fds[1]);
    }

    // timeval {2, 0}: a send that blocks longer than two seconds fails, and write then reports
    // false.
    const timeval timeout { sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000 };
    setsockopt (socketFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, childFd, helperSocketFd);

    // The helper gets default signal handling whatever the host did to its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults, none;
    sigemptyset (&none);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    sigaddset (&defaults, SIGTERM);
    sigaddset (&defaults, SIGINT);
    sigaddset (&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const auto path = executable.getFullPathName().toStdString();
    const auto fdText = std::to_string (helperSocketFd);
    char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("--socket-fd"),
                           const_cast<char*> (fdText.c_str()), nullptr };

    pid_t child = -1;
    const auto result = posix_spawn (&child, path.c_str(), &actions, &attributes, argv, environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    // The host closes its copy of the child's end whatever the outcome, so once the helper exits,
    // reads on socketFd see end of stream.
    close (childFd);

    if (result != 0)
    {
        error = "Cannot start the web-view helper: " + juce::String (std::strerror (result));
        close (socketFd);
        // pid stays -1, so isRunning() is false and the destructor reaps nothing.
        socketFd = -1;
        return;
    }

    pid = child;
}

HelperProcess::~HelperProcess()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (socketFd >= 0)
        close (socketFd);

    // The socket is closed first, so the helper can see end of stream and exit by itself within
    // the grace time.
    if (pid > 0)
        reap (pid);
}

bool HelperProcess::isRunning() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pid > 0;
}

pid_t HelperProcess::processId() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pid;
}

juce::String HelperProcess::errorText() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return error;
}

bool HelperProcess::write (const std::string& bytes)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (socketFd < 0)
        return false;

    std::size_t written = 0;

    while (written < bytes.size())
    {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A partial send
        // continues from where the last one stopped.
        const auto n = ::send (socketFd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        // Zero bytes, or any error other than an interruption (the send timeout included), ends
        // the write with false.
        if (n <= 0)
            return false;

        written += (std::size_t) n;
    }

    return true;
}

// shutdown rather than close keeps the descriptor number valid for a reader thread still using it;
// the destructor closes it later.
void HelperProcess::shutdownSocket()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (socketFd >= 0)
        ::shutdown (socketFd, SHUT_RDWR);
}
} // namespace plom::webview
