#include "platform/ProcessLauncher.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace plom::platform
{
namespace
{
// The child's exit codes before exec, after which exec reports nothing.
constexpr int childSetupFailed = 127;

// Child side, between fork and exec: async-signal-safe calls only.
void closeInheritedDescriptors (int keep)
{
    const long limit = sysconf (_SC_OPEN_MAX);
    const int top = limit > 0 && limit < 65536 ? (int) limit : 65536;

    for (int fd = 3; fd < top; ++fd)
        if (fd != keep)
            close (fd);
}

void reportAndExit (int pipeFd, int error)
{
    [[maybe_unused]] const auto written = write (pipeFd, &error, sizeof (error));
    _exit (childSetupFailed);
}

// The grandchild runs the program; the child only forks it and exits, so the
// program is never our zombie and belongs to no process group of the host.
[[noreturn]] void runChild (int pipeFd, const char* path, char* const* argv)
{
    if (setsid() < 0)
        reportAndExit (pipeFd, errno);

    const auto grandchild = fork();
    if (grandchild < 0)
        reportAndExit (pipeFd, errno);

    if (grandchild > 0)
        _exit (0);

    const int devNull = open ("/dev/null", O_RDWR);
    if (devNull >= 0)
    {
        dup2 (devNull, 0);
        dup2 (devNull, 1);
        dup2 (devNull, 2);
        if (devNull > 2)
            close (devNull);
    }

    closeInheritedDescriptors (pipeFd);

    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    signal (SIGPIPE, SIG_DFL);

    execv (path, argv);
    reportAndExit (pipeFd, errno); // exec returned: it failed
    _exit (childSetupFailed);
}
} // namespace

ProcessLauncher::Result ProcessLauncher::launch (const juce::File& program, const juce::StringArray& arguments)
{
    const auto path = program.getFullPathName();

    if (path.isEmpty() || ! program.existsAsFile())
        return { false, "No program at " + path };

    // Everything the child needs is made before the fork: no allocation after it.
    std::vector<std::string> argText;
    argText.push_back (path.toStdString());
    for (const auto& a : arguments)
        argText.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& a : argText)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return { false, juce::String ("pipe failed: ") + juce::String (std::strerror (errno)) };

    const auto child = fork();
    if (child < 0)
    {
        const auto error = errno;
        close (fds[0]);
        close (fds[1]);
        return { false, juce::String ("fork failed: ") + juce::String (std::strerror (error)) };
    }

    if (child == 0)
    {
        close (fds[0]);
        runChild (fds[1], argText.front().c_str(), argv.data());
    }

    close (fds[1]);

    // The pipe closes without data when exec succeeded (close-on-exec).
    int childError = 0;
    ssize_t got;
    do
        got = read (fds[0], &childError, sizeof (childError));
    while (got < 0 && errno == EINTR);
    close (fds[0]);

    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    if (got == (ssize_t) sizeof (childError))
        return { false, juce::String ("Could not start ") + path + ": " + juce::String (std::strerror (childError)) };

    if (got != 0)
        return { false, "Could not start " + path };

    return { true, {} };
}
} // namespace plom::platform
