/*
 * Redirects file descriptor 2 into an unlinked temporary file while the object lives. It keeps a
 * duplicate of the old descriptor to restore it, and reads the file back on demand.
 */
#include "support/StderrCapture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace plom::test
{
StderrCapture::StderrCapture()
{
    // Flushing first keeps output buffered before the redirect out of the capture.
    std::cerr.flush();
    std::fflush (stderr);

    char path[] = "/tmp/plom-stderr-XXXXXX";
    captureFd = mkstemp (path);

    if (captureFd >= 0)
    {
        // The file is unlinked at once; the open descriptor keeps it, and it disappears when
        // closed.
        unlink (path);
        savedFd = dup (2);
        dup2 (captureFd, 2);
    }
}

StderrCapture::~StderrCapture()
{
    std::cerr.flush();
    std::fflush (stderr);

    if (savedFd >= 0)
    {
        dup2 (savedFd, 2);
        close (savedFd);
    }

    if (captureFd >= 0)
        close (captureFd);
}

std::string StderrCapture::text() const
{
    std::cerr.flush();
    std::fflush (stderr);
    std::string result;

    if (captureFd < 0)
        return "(stderr could not be captured)";

    char chunk[4096];

    for (off_t at = 0;;)
    {
        // pread leaves the shared file offset alone, so reading never moves where later writes to
        // descriptor 2 land.
        const auto n = pread (captureFd, chunk, sizeof (chunk), at);

        if (n <= 0)
            break;

        result.append (chunk, (size_t) n);
        at += n;
    }

    return result;
}
} // namespace plom::test
