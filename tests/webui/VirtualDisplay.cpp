#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plom::test
{
namespace
{
    class XvfbEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != '\0')
                return;

            // Xvfb picks a free display number itself and writes it to this pipe.
            int fds[2];
            ASSERT_EQ (pipe (fds), 0);
            const auto fdText = std::to_string (fds[1]);
            char* const argv[] = { const_cast<char*> ("Xvfb"), const_cast<char*> ("-displayfd"), const_cast<char*> (fdText.c_str()),
                                   const_cast<char*> ("-screen"), const_cast<char*> ("0"), const_cast<char*> ("1280x800x24"),
                                   const_cast<char*> ("-nolisten"), const_cast<char*> ("tcp"), nullptr };

            ASSERT_EQ (posix_spawnp (&pid, "Xvfb", nullptr, nullptr, argv, environ), 0) << "Xvfb is not installed";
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
