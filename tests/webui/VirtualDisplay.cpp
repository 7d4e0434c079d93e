#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace plom::test
{
namespace
{
    class XvfbEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // Xvfb picks a free display number itself and writes it to this pipe.
            int fds[2];
            ASSERT_EQ (pipe (fds), 0);
            pid = fork();
            ASSERT_GE (pid, 0);

            if (pid == 0)
            {
                // Ends with the test program, however that ends, and keeps
                // off its output (ctest waits for every holder of it).
                prctl (PR_SET_PDEATHSIG, SIGKILL);
                const int devNull = open ("/dev/null", O_RDWR);
                dup2 (devNull, STDOUT_FILENO);
                dup2 (devNull, STDERR_FILENO);
                close (fds[0]);
                const auto fdText = std::to_string (fds[1]);
                execlp ("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", (char*) nullptr);
                _exit (127);
            }

            close (fds[1]);

            std::string number;
            pollfd pfd { fds[0], POLLIN, 0 };

            while (poll (&pfd, 1, 10000) > 0)
            {
                char c;
                if (read (fds[0], &c, 1) != 1 || c == '\n')
                    break;
                number.push_back (c);
            }

            close (fds[0]);
            ASSERT_FALSE (number.empty()) << "Xvfb did not start";
            setenv ("DISPLAY", (":" + number).c_str(), 1);
        }

        void TearDown() override
        {
            if (pid <= 0)
                return;

            kill (pid, SIGTERM);
            while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
            pid = -1;
        }

    private:
        pid_t pid = -1;
    };
} // namespace

void requireVirtualDisplay()
{
    static bool registered = false;

    if (! registered)
        ::testing::AddGlobalTestEnvironment (new XvfbEnvironment());

    registered = true;
}
} // namespace plom::test
