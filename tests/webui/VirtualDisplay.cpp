#include "VirtualDisplay.h"

#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace plom::test
{
namespace
{
class XvfbEnvironment : public ::testing::Environment
{
public:
    explicit XvfbEnvironment (std::string screenToUse)
        : screen (std::move (screenToUse))
    {}

    void SetUp() override
    {
        // Never a low number: JUCE falls back to ":0" when DISPLAY is
        // unset, so other test programs would draw on ours and die with it;
        // xvfb-run -a starts at 99. A taken number makes Xvfb fail: try on.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            const int number = 300 + (int) ((getpid() + attempt * 37) % 600);

            if (start (number))
            {
                setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
                return;
            }
        }

        FAIL() << "no private Xvfb could be started";
    }

    void TearDown() override
    {
        if (pid <= 0)
            return;

        kill (pid, SIGTERM);
        while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
        {}
        pid = -1;
    }

private:
    /** Starts Xvfb on the display; true once it accepts clients. */
    bool start (int number)
    {
        // Xvfb writes the display number to this pipe when it is ready.
        int fds[2];
        if (pipe (fds) != 0)
            return false;

        pid = fork();

        if (pid == 0)
        {
            // Ends with the test program, however that ends, and keeps
            // off its output (ctest waits for every holder of it).
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            const int devNull = open ("/dev/null", O_RDWR);
            dup2 (devNull, STDOUT_FILENO);
            dup2 (devNull, STDERR_FILENO);
            close (fds[0]);
            const auto display = ":" + std::to_string (number);
            const auto fdText = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
                    "-nolisten", "tcp", (char*) nullptr);
            _exit (127);
        }

        close (fds[1]);
        std::string answer;
        pollfd pfd { fds[0], POLLIN, 0 };

        while (pid > 0 && poll (&pfd, 1, eventWaitMs) > 0)
        {
            char c;
            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            answer.push_back (c);
        }

        close (fds[0]);

        if (answer == std::to_string (number))
            return true;

        TearDown();
        return false;
    }

    std::string screen;
    pid_t pid = -1;
};
} // namespace

void requireVirtualDisplay (const char* screen)
{
    static bool registered = false;

    if (! registered)
        ::testing::AddGlobalTestEnvironment (new XvfbEnvironment (screen));

    registered = true;
}
} // namespace plom::test
