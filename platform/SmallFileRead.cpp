#include "platform/SmallFileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plom::platform
{
std::optional<juce::MemoryBlock> readSmallRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return std::nullopt;

    // Non-blocking, and judged by what was opened: a name swapped for a FIFO
    // after a look would still not block.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::optional<juce::MemoryBlock> result;
    struct stat info
    {};

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxBytes)
    {
        // One byte more than the size tells a file that grew since.
        juce::MemoryBlock bytes ((size_t) info.st_size + 1);
        size_t got = 0;

        while (got < bytes.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t) n;
        }

        if (got == (size_t) info.st_size)
        {
            bytes.setSize (got);
            result = std::move (bytes);
        }
    }

    ::close (fd);
    return result;
}
} // namespace plom::platform
