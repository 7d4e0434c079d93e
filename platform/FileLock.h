#pragma once

#include <juce_core/juce_core.h>

namespace plom::platform
{
/** An advisory lock (flock) on a file, held from construction to destruction.

    flock locks belong to the open file, not to the process, so two holders in
    one process exclude each other just as two processes do. The file is
    created when missing and left in place. Any thread.
*/
class ScopedFileLock
{
public:
    /** Waits up to timeoutMs for the lock; isHeld() says whether it was taken. */
    ScopedFileLock (const juce::File& lockFile, int timeoutMs);
    ~ScopedFileLock();

    bool isHeld() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (ScopedFileLock)
};
} // namespace plom::platform
