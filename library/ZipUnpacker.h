#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plom::library
{
/** What one unpack did. */
struct UnpackResult
{
    int wantedEntries = 0;   // ".wav" entries that passed the filters
    int writtenEntries = 0;  // of those, written completely
    bool cancelled = false;
    bool archiveUnreadable = false; // holds bytes but no entry JUCE can read (e.g. ZIP64)
    bool archiveDeleted = false;
    bool destinationUnavailable = false; // the folder could not be created

    /** Every wanted entry landed (an archive with none counts as done). */
    bool complete() const noexcept
    {
        return ! cancelled && ! archiveUnreadable && ! destinationUnavailable
            && writtenEntries == wantedEntries;
    }
};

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

    Each entry is written through AtomicFileWriter and counts only when its
    size matches the entry's. The archive is deleted only when every wanted
    entry was written. Otherwise (a failed entry, a cancel) the entries this
    call wrote are removed again and the archive stays, so the next sync
    unpacks it afresh. An archive that holds bytes but no readable entry
    (JUCE reads no ZIP64) is kept and reported, never deleted.

    Threads: any worker thread; `shouldCancel` (may be empty) is polled
    between entries and between buffers.
*/
UnpackResult extractWavFilesFromZip (const juce::File& archive, const juce::File& destination,
                                     std::function<bool()> shouldCancel);
} // namespace plom::library
