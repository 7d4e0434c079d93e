/*
 * Takes an exclusive flock on the file, creating the file if missing, by retrying a non-blocking
 * attempt every 2 ms until the timeout; descriptor stays -1 unless the lock was taken, and the
 * destructor unlocks and closes it.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace plom::platform
{
ScopedFileLock::ScopedFileLock (const juce::File& lockFile, int timeoutMs)
{
    if (lockFile.getFullPathName().isEmpty())
        return;

    int fd = -1;
    do
        fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return;

    // Polled rather than blocking, so a holder that never lets go costs a
    // bounded wait instead of a hung thread.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            descriptor = fd;
            return;
        }

        const auto error = errno;

        // EINTR retries at once; any other error, or EWOULDBLOCK past the deadline, gives up, so a
        // timeout of 0 or less makes a single attempt.
        if (error != EINTR && (error != EWOULDBLOCK || juce::Time::getMillisecondCounter() >= deadline))
            break;

        if (error == EWOULDBLOCK)
            juce::Thread::sleep (2);
    }

    ::close (fd);
}

ScopedFileLock::~ScopedFileLock()
{
    if (descriptor >= 0)
    {
        ::flock (descriptor, LOCK_UN);
        ::close (descriptor);
    }
}
} // namespace plom::platform
