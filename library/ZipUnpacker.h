#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plom::library
{
/** What one unpack did. */
struct UnpackResult
{
    int wantedEntries = 0;  // ".wav" entries that passed the filters
    int writtenEntries = 0; // of those, written completely by this call
    int presentEntries = 0; // of those, already unpacked by an earlier call (same size and CRC-32)
    int failedEntries = 0;  // of those, refused: a lying size, a bad CRC-32, no room, a failed write
    bool cancelled = false;
    bool archiveUnreadable = false; // holds bytes but no entry JUCE can read (e.g. ZIP64)
    bool archiveDeleted = false;
    bool destinationUnavailable = false; // the folder could not be created

    /** Every wanted entry is there (an archive with none counts as done). */
    bool complete() const noexcept
    {
        return ! cancelled && ! archiveUnreadable && ! destinationUnavailable && writtenEntries + presentEntries == wantedEntries;
    }
};

/** True for a file name that names an archive (".zip", any case); an archive
    is never a sound of the library. */
bool isArchiveName (const juce::String& fileName);

/** True for archive entry names whose ".wav" content is unpacked: not a
    folder, not macOS/Windows clutter, ending ".wav" in any case. */
bool isWantedZipEntry (const juce::String& entryName);

/** The flat file name an entry lands under (last component, trimmed, made
    legal), or "" when it names no file. */
juce::String flatEntryName (const juce::String& entryName);

/** The first free name in `folder` for `fileName`: the name itself, else
    stem_1.wav, stem_1_2.wav, ... (each try extends the previous stem). */
juce::File firstFreeWavTarget (const juce::File& folder, const juce::String& fileName);

/** Unpacks the ".wav" entries of a zip archive flat into `destination`.

    Each entry is written through AtomicFileWriter: the space for its
    declared size is claimed first (an entry larger than the free space is
    refused before a byte is written), never more than the declared size is
    written, and it is renamed to its final name only when its size and its
    CRC-32 (from the central directory; juce::ZipFile checks neither) match.
    A refused entry leaves nothing under its final name.

    Every entry written completely is kept. The archive is deleted once every
    wanted entry is there; otherwise (a failed entry, a cancel) it is kept so
    that the next call unpacks only the entries still missing: an entry whose
    file already stands in the destination with the same size and CRC-32
    counts as present and is not written again. An archive that holds bytes
    but no readable entry (JUCE reads no ZIP64) is kept and reported, never
    deleted.

    Threads: any worker thread; `shouldCancel` (may be empty) is polled
    between entries and between buffers.
*/
UnpackResult extractWavFilesFromZip (const juce::File& archive, const juce::File& destination,
                                     std::function<bool()> shouldCancel);
} // namespace plom::library
