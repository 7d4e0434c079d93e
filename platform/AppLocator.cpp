#include "platform/AppLocator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plom::platform
{
namespace
{
// A configuration file larger than this is not an install path.
constexpr juce::int64 maxConfigBytes = 4096;

bool isSmallRegularFile (const struct stat& info)
{
    return S_ISREG (info.st_mode) && info.st_size <= maxConfigBytes;
}

/** The whole text of a regular file of at most maxConfigBytes (links
    followed); empty for anything else. A FIFO, a device or a directory is
    never read: their sizes say nothing about what a read returns, and a
    FIFO's open or read would block. */
juce::String readSmallRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat named
    {};

    if (path.isEmpty() || ::stat (path.toRawUTF8(), &named) != 0 || ! isSmallRegularFile (named))
        return {};

    // Non-blocking in case the name is swapped for a FIFO after the check;
    // what was opened must still be the file that was checked.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return {};

    struct stat opened
    {};
    char buffer[maxConfigBytes + 1];
    size_t total = 0;

    if (::fstat (fd, &opened) == 0 && isSmallRegularFile (opened) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
    {
        // One byte more than the limit tells a file that grew since.
        while (total < sizeof (buffer))
        {
            const auto got = ::read (fd, buffer + total, sizeof (buffer) - total);

            if (got <= 0)
                break;

            total += (size_t) got;
        }
    }

    ::close (fd);

    if (total == 0 || total > (size_t) maxConfigBytes)
        return {};

    return juce::String::createStringFromData (buffer, (int) total);
}
} // namespace

const char* const AppLocator::programName = "PLOM";

juce::File AppLocator::installPathFile()
{
    return juce::File ("/etc/plom/install-path");
}

juce::File AppLocator::fallbackInstallFolder()
{
    return juce::File ("/opt/PLOM INC/PLOM");
}

juce::File AppLocator::findDesktopApp()
{
    return findDesktopApp (installPathFile());
}

juce::File AppLocator::findDesktopApp (const juce::File& configFile)
{
    const auto folder = readSmallRegularFile (configFile).upToFirstOccurrenceOf ("\n", false, false).trim();

    // Only an absolute folder counts: a relative one would depend on the
    // host's working folder.
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return fallbackInstallFolder().getChildFile (programName);

    return juce::File (folder).getChildFile (programName);
}
} // namespace plom::platform
