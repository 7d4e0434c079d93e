#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plom::library
{
/** Writes a file so that no reader ever finds a cut copy under its name.

    The bytes go to "<name>.part-<unique>" beside the target. commit() writes
    out the buffer, syncs the file to the disk, closes it, checks that its
    size on disk equals the bytes written, and renames it over the target in
    one step. Anything else - a failed or short write (a full disk), abort(),
    or destruction without a commit - deletes the temporary file and leaves
    the target as it was.

    The sync before the rename is what makes the name trustworthy after a
    power cut; to keep it cheap, write-back of the data is started every few
    megabytes while the file is still being written.

    Threads: one object belongs to one thread at a time.
*/
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter (const juce::File& target, size_t bufferSize = 32768);
    ~AtomicFileWriter();

    /** False when the temporary file could not be created. */
    bool openedOk() const noexcept { return fd >= 0; }

    /** False once any write has failed; the writer then only aborts. */
    bool write (const void* data, size_t numBytes);

    /** Claims the disk space for a file of `numBytes` before it is written:
        false (and the writer failed) when the volume has less room, so a
        full disk shows before the first byte instead of half-way. Where the
        file system cannot reserve, only its free space is checked. */
    bool reserve (juce::int64 numBytes);

    /** Copies the whole stream; false on a read or write failure, when the
        byte count differs from expectedBytes (when not negative), or when
        shouldStop() (optional, polled between buffers) asked to stop. With
        an expected count, never more than that is written: a stream that
        goes on past it fails as soon as one byte more has been read. */
    bool writeFromStream (juce::InputStream& source, juce::int64 expectedBytes,
                          const std::function<bool()>& shouldStop = {});

    /** Writes out, syncs, verifies and renames over the target. False (and
        nothing left behind) when any step fails. */
    bool commit();

    /** Like commit(), but never replaces a file: the file takes the first of
        nameFor (1), nameFor (2), ... up to nameFor (maxNames) that no entry
        holds at the moment of the rename (checked by the rename itself, so a
        file that appears meanwhile is kept too). Returns the name taken, or
        an empty File (and nothing left behind) when a step fails or every
        name is taken. */
    juce::File commitUnderFreeName (const std::function<juce::File (int)>& nameFor, int maxNames);

    /** Closes and deletes the temporary file. */
    void abort();

    juce::int64 getBytesWritten() const noexcept { return bytesWritten; }
    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** True for the temporary files this class makes (they never count as library files). */
    static bool isTemporaryName (const juce::String& fileName);

    /** True only for a name exactly as this class makes it: "<target>.part-"
        and temporaryIdDigits lower-case hex digits. Stale files of that naming
        are leftovers of a program that was killed mid-write. */
    static bool isExactTemporaryName (const juce::String& fileName);

    static constexpr int temporaryIdDigits = 12;

private:
    bool writeOut (const char* data, size_t numBytes);
    bool flushBuffer();
    void closeFile();
    bool finishFile();

    juce::File target, temporary;
    int fd = -1;
    std::vector<char> buffer;
    size_t bytesInBuffer = 0;
    juce::int64 bytesWritten = 0;   // accepted from the caller
    juce::int64 bytesOnDisk = 0;    // handed to the kernel
    juce::int64 writebackStart = 0; // first byte not yet sent to write-back
    bool failed = false;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtomicFileWriter)
};
} // namespace plom::library
