#include "platform/DesktopOpen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plom::platform
{
bool isOpenableWebLink (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    const int schemeLength = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7
                                                                                              : 0;

    if (schemeLength == 0)
        return false;

    for (auto c : text)
        if (c <= 0x20 || c == 0x7f)
            return false;

    const auto rest = text.substring (schemeLength);
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false)
                          .upToFirstOccurrenceOf ("?", false, false)
                          .upToFirstOccurrenceOf ("#", false, false)
                          .fromLastOccurrenceOf ("@", false, false);
    return host.isNotEmpty() && host != ":" && ! host.startsWithChar (':');
}

bool openWithDesktop (const juce::String& target)
{
    if (target.isEmpty())
        return false;

    // Everything the children need is made before fork: after it only
    // async-signal-safe calls are allowed.
    const std::string program = "xdg-open";
    const std::string argument = target.toStdString();
    char* const argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    int pipeEnds[2];
    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return false;

    const auto child = fork();

    if (child == 0)
    {
        // The middle child starts the handler and ends at once, so the
        // handler is adopted by init and never becomes our zombie.
        close (pipeEnds[0]);
        const auto grandchild = fork();

        if (grandchild == 0)
        {
            execvp (program.c_str(), argv);
            const char failed = 1;
            [[maybe_unused]] auto written = write (pipeEnds[1], &failed, 1);
            _exit (127);
        }

        _exit (grandchild < 0 ? 1 : 0);
    }

    close (pipeEnds[1]);

    if (child < 0)
    {
        close (pipeEnds[0]);
        return false;
    }

    int status = 0;
    waitpid (child, &status, 0);

    // The pipe is close-on-exec: EOF means the handler started, a byte
    // means exec failed.
    char failed = 0;
    const auto n = read (pipeEnds[0], &failed, 1);
    close (pipeEnds[0]);

    return WIFEXITED (status) && WEXITSTATUS (status) == 0 && n <= 0;
}
} // namespace plom::platform
