/*
 * Writes bytes into a sibling file with a random suffix, opened exclusively, keeping small writes
 * in a vector and sending large ones straight to write(). commit() or commitUnderFreeName() then
 * flush the buffer, fsync, close, check the size on disk and rename the file into place, while
 * abort() closes and deletes it. The fd, failed and finished fields are shared by all steps: once
 * failed is set, write, reserve and finishFile refuse, and the destructor aborts any writer that
 * was not finished. The expected order is construct, optionally reserve, write or writeFromStream,
 * then one commit.
 */
#include "library/AtomicFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace plom::library
{
namespace
{
// The constructor names files with this marker, and isTemporaryName and isExactTemporaryName
// search for the same text.
constexpr const char* partMarker = ".part-";
// 8 << 20 is 8388608 bytes: writeOut asks for write-back each time this much has reached the
// kernel since the last request.
constexpr juce::int64 writebackChunk = 8 << 20;
} // namespace

// The buffer is never smaller than 4096 bytes; bufferSize 100 gives 4096.
AtomicFileWriter::AtomicFileWriter (const juce::File& targetFile, size_t bufferSize)
    : target (targetFile),
      buffer (juce::jmax ((size_t) 4096, bufferSize))
{
    // With an empty target, temporary stays empty and fd stays -1, so openedOk() is false and
    // abort() deletes nothing.
    if (target == juce::File())
        return;

    temporary = target.getSiblingFile (target.getFileName() + partMarker + juce::Uuid().toString().substring (0, temporaryIdDigits));

    // O_EXCL makes the open fail instead of reusing an existing file of that name; fd then stays
    // -1 and every write returns false.
    fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (! finished)
        abort();
}

bool AtomicFileWriter::writeOut (const char* data, size_t numBytes)
{
    // write() may accept fewer bytes than asked, so this loops; EINTR is retried, and a zero
    // result or any other error returns false.
    while (numBytes > 0)
    {
        const auto n = ::write (fd, data, numBytes);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false; // EFBIG, ENOSPC, EIO, ...

        data += n;
        numBytes -= (size_t) n;
        bytesOnDisk += n;
    }

    // Start write-back of what has piled up, so the sync in commit() is short.
    if (bytesOnDisk - writebackStart >= writebackChunk)
    {
        ::sync_file_range (fd, writebackStart, bytesOnDisk - writebackStart, SYNC_FILE_RANGE_WRITE);
        // The next write-back request starts after this offset.
        writebackStart = bytesOnDisk;
    }

    return true;
}

bool AtomicFileWriter::flushBuffer()
{
    const bool ok = writeOut (buffer.data(), bytesInBuffer);
    // The count is cleared even on failure; write() then marks the writer failed, so the lost
    // bytes never reach a commit.
    bytesInBuffer = 0;
    return ok;
}

bool AtomicFileWriter::write (const void* data, size_t numBytes)
{
    if (fd < 0 || failed)
        return false;

    auto* bytes = static_cast<const char*> (data);

    // Example with a 32768-byte buffer holding 30000 bytes: 5000 more flushes the 30000 and
    // buffers the 5000; 40000 more flushes and then writes the 40000 directly.
    if (bytesInBuffer + numBytes > buffer.size())
    {
        if (! flushBuffer())
            failed = true;
        else if (numBytes >= buffer.size() && ! writeOut (bytes, numBytes))
            failed = true;

        if (failed)
            return false;

        if (numBytes >= buffer.size())
        {
            // Counts accepted bytes; finishFile compares this total with the file's size on disk.
            bytesWritten += (juce::int64) numBytes;
            return true;
        }
    }

    std::memcpy (buffer.data() + bytesInBuffer, bytes, numBytes);
    bytesInBuffer += numBytes;
    bytesWritten += (juce::int64) numBytes;
    return true;
}

bool AtomicFileWriter::reserve (juce::int64 numBytes)
{
    if (numBytes < 0)
        failed = true;

    if (fd < 0 || failed)
        return false;

    if (numBytes == 0)
        return true;

    struct statvfs volume
    {};
    // f_bavail times f_frsize is the room left for unprivileged users; when fstatvfs fails, this
    // check is skipped.
    if (::fstatvfs (fd, &volume) == 0 && (juce::uint64) volume.f_bavail * volume.f_frsize < (juce::uint64) numBytes)
        failed = true;

    // Also fails past the process's file size limit (EFBIG), as a write would.
    if (! failed)
    {
        int error = 0;
        // Mode 0 also sets the file size to numBytes, so finishFile's size check passes only if at
        // least that many bytes are written.
        while (::fallocate (fd, 0, 0, (off_t) numBytes) != 0 && (error = errno) == EINTR)
            error = 0;

        // EOPNOTSUPP or ENOSYS means the file system cannot reserve, so only the free-space check
        // counts.
        if (error != 0 && error != EOPNOTSUPP && error != ENOSYS)
            failed = true;
    }

    return ! failed;
}

bool AtomicFileWriter::writeFromStream (juce::InputStream& source, juce::int64 expectedBytes,
                                        const std::function<bool()>& shouldStop)
{
    constexpr int chunkSize = 65536;
    juce::HeapBlock<char> chunk (chunkSize);
    juce::int64 copied = 0;

    for (;;)
    {
        if (shouldStop && shouldStop())
            return false;

        // Past the expected count one byte is asked for, only to learn
        // whether the stream lies about its length.
        const auto wanted = expectedBytes < 0 ? chunkSize
                                              : (int) juce::jlimit ((juce::int64) 1, (juce::int64) chunkSize,
                                                                    expectedBytes - copied);
        // With 100000 expected and 65536 copied, 34464 are asked for; once 100000 are copied,
        // jlimit asks for 1.
        const auto numRead = source.read (chunk.get(), wanted);

        if (numRead < 0)
            return false;

        if (numRead == 0)
            break;

        if (expectedBytes >= 0 && copied + numRead > expectedBytes)
            return false;

        if (! write (chunk.get(), (size_t) numRead))
            return false;

        copied += numRead;
    }

    // A stream that ends before expectedBytes returns false here.
    return expectedBytes < 0 || copied == expectedBytes;
}

void AtomicFileWriter::closeFile()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

bool AtomicFileWriter::finishFile()
{
    if (fd < 0 || failed || finished)
        return false;

    // The file is closed even when the flush or fsync failed; ok keeps the first failure.
    bool ok = flushBuffer() && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    fd = -1;

    struct stat info
    {};
    return ok && ::stat (temporary.getFullPathName().toRawUTF8(), &info) == 0 && info.st_size == bytesWritten;
}

bool AtomicFileWriter::commit()
{
    // The temporary file is a sibling of the target, so the rename replaces the target in one
    // step.
    const bool ok = finishFile() && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        abort();
        return false;
    }

    finished = true;
    return true;
}

juce::File AtomicFileWriter::commitUnderFreeName (const std::function<juce::File (int)>& nameFor, int maxNames)
{
    if (finishFile())
    {
        const auto from = temporary.getFullPathName();

        for (int i = 1; i <= maxNames; ++i)
        {
            const auto name = nameFor (i);
            // An empty File from nameFor ends the search early.
            if (name == juce::File())
                break;

            const auto to = name.getFullPathName();
            bool moved = false;

            // Refuses an existing name in the same step as the move.
            if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
                moved = true;
            else if (errno == EINVAL || errno == ENOSYS)
            {
                // A file system without the flag: a hard link refuses an
                // existing name too; one without links gets a check first.
                if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
                {
                    ::unlink (from.toRawUTF8());
                    moved = true;
                }
                else if (errno != EEXIST && ! name.exists())
                    moved = std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0;
                else
                    errno = EEXIST;
            }

            if (moved)
            {
                finished = true;
                return name;
            }

            // Only EEXIST, whether set by a call or forced above, moves on to the next index; any
            // other error stops the loop.
            if (errno != EEXIST)
                break;
        }
    }

    abort();
    return {};
}

void AtomicFileWriter::abort()
{
    closeFile();
    if (temporary != juce::File())
        temporary.deleteFile();
    // Stops the destructor from aborting again; a later commit fails because fd is -1.
    finished = true;
}

bool AtomicFileWriter::isTemporaryName (const juce::String& fileName)
{
    return fileName.contains (partMarker);
}

bool AtomicFileWriter::isExactTemporaryName (const juce::String& fileName)
{
    const auto mark = fileName.lastIndexOf (partMarker);
    const auto id = fileName.substring (mark + juce::String (partMarker).length());
    // mark > 0 requires a name before the marker, and lastIndexOf takes the last marker:
    // "a.flac.part-0123456789ab" is true, and upper-case digits are false.
    return mark > 0 && id.length() == temporaryIdDigits && id.containsOnly ("0123456789abcdef");
}
} // namespace plom::library
