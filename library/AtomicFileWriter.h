#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace plom::library
{
/** Writes a file so that no reader ever finds a cut copy under its name.

    The bytes go to "<name>.part-<unique>" beside the target. commit() closes
    that file, checks that its size on disk equals the bytes written (a disk
    that fills during the final buffer is otherwise not noticed), and renames
    it over the target in one step. Anything else - a failed write, abort(),
    or destruction without a commit - deletes the temporary file and leaves
    the target as it was.

    Threads: one object belongs to one thread at a time.
*/
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter (const juce::File& target, size_t bufferSize = 32768);
    ~AtomicFileWriter();

    /** False when the temporary file could not be created. */
    bool openedOk() const noexcept { return stream != nullptr; }

    /** False once any write has failed; the writer then only aborts. */
    bool write (const void* data, size_t numBytes);

    /** Copies the whole stream; false on a read or write failure, or when
        shouldStop() (optional, polled between buffers) asked to stop. */
    bool writeFromStream (juce::InputStream& source, juce::int64 expectedBytes,
                          const std::function<bool()>& shouldStop = {});

    /** Closes, verifies and renames over the target. False (and nothing left
        behind) when any step fails. */
    bool commit();

    /** Closes and deletes the temporary file. */
    void abort();

    juce::int64 getBytesWritten() const noexcept { return bytesWritten; }
    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** True for the temporary files this class makes (they never count as library files). */
    static bool isTemporaryName (const juce::String& fileName);

private:
    juce::File target, temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::int64 bytesWritten = 0;
    bool failed = false;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtomicFileWriter)
};
} // namespace plom::library
