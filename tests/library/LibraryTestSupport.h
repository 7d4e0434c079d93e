#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace plom::test
{
/** One archive entry: its name as stored and its bytes, and the lies its
    headers may tell about them. */
struct ZipEntryData
{
    juce::String name;
    juce::MemoryBlock content;
    bool deflated = true;
    juce::int64 zeroBytes = 0;     // > 0: the content is that many zero bytes instead (made by Python)
    juce::int64 declaredSize = -1; // >= 0: the uncompressed size both headers declare
    juce::int64 declaredCrc = -1;  // >= 0: the CRC-32 both headers declare
    bool corrupt = false;          // bytes in the middle of the stored data inverted
};

/** Writes a real zip archive with Python's zipfile (names stored exactly as
    given, hostile ones included), then patches the headers as the entries
    ask. Returns false when python3 failed. */
bool makeZipWithPython (const juce::File& archive, const std::vector<ZipEntryData>& entries);

/** Some bytes that differ per seed. */
juce::MemoryBlock patternBytes (size_t size, int seed = 1);

/** The whole content of a file (empty when it cannot be read). */
juce::MemoryBlock contentOf (const juce::File& file);

/** A file with the given bytes (parents created). */
juce::File writeFile (const juce::File& file, const juce::MemoryBlock& bytes);

/** Relative path -> size of every file and symlink below the folder. */
std::map<juce::String, juce::int64> snapshotTree (const juce::File& folder);

/** Bytes this process has handed to write() so far (/proc/self/io "wchar"). */
juce::int64 bytesWrittenByThisProcess();

/** Runs `body` in a forked child that is killed after `seconds`. Returns the
    child's exit code, or -1 when it did not exit (e.g. it ran out of time). */
int runWithTimeLimit (int seconds, const std::function<int()>& body);

/** Runs `body` in a forked child whose files may not grow beyond maxFileBytes
    (RLIMIT_FSIZE, SIGXFSZ ignored: writes fail with EFBIG, as on a full
    disk). Returns the child's exit code, or -1 when it did not exit. */
int runWithFileSizeLimit (juce::int64 maxFileBytes, const std::function<int()>& body);
} // namespace plom::test
