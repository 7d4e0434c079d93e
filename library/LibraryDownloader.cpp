/*
 * Syncs one kind of library content with an index document. run() applies the pack-type filter,
 * fetches the index with a size cap, parses it safely and hands it to processIndex. processIndex
 * first counts the items that match the pack-id filter, then handles them one by one. Each entry
 * of an item is resolved to a path inside the library and gets its folder created; its file is
 * downloaded through AtomicFileWriter unless it is already there, and archives are unpacked when
 * the kind allows. Problems collect in the downloader's SyncFailures, and skipped or not-unpacked
 * entries are reported once, through the status and alert callbacks, after the kind is done.
 */
#include "library/LibraryDownloader.h"

#include "framework/JsonText.h"
#include "ipc/SafeJson.h"
#include "library/AtomicFileWriter.h"
#include "library/LibraryPaths.h"
#include "library/ZipUnpacker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plom::library
{
using brellix::isJsonObject;
using brellix::textOf;

namespace
{
// What the downloader tells the user.
const char* const directoryErrorTitle = "Directory Error";
const char* const problemsTitle = "Sync Problems";
const char* const skippedLabel = "skipped";
const char* const notUnpackedLabel = "not unpacked";
// These lines are shown in the "Sync Problems" alert, each followed by its count.
const char* const skippedLine = "Entries skipped because they name a place outside the library folder: ";
const char* const notUnpackedLine = "Sounds of downloaded packs that could not be unpacked (the next sync tries them again): ";

/** The counter line under the progress bar. */
juce::String counterLine (int synced, int matching)
{
    // Example: 3 of 12 matching items done reads "3 / 12 synced".
    return juce::String (synced) + " / " + juce::String (matching) + " synced";
}

bool isZip (const juce::File& file)
{
    // Decided by the file name alone, not by the content.
    return isArchiveName (file.getFileName());
}

void showWarningBox (const juce::String& title, const juce::String& message)
{
    // Posted to the message thread, because the downloader runs on the sync thread and alert
    // windows belong to the message thread.
    juce::MessageManager::callAsync ([title, message] {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
    });
}
} // namespace

LibraryDownloader::LibraryDownloader (Kind k, juce::String url, juce::String libraryRoot, DownloaderCallbacks cbs,
                                      juce::String packId, juce::String packType)
    : kind (std::move (k)),
      indexUrl (std::move (url)),
      root (std::move (libraryRoot)),
      callbacks (std::move (cbs)),
      packIdFilter (std::move (packId)),
      packTypeFilter (std::move (packType))
{
}

void LibraryDownloader::reportProgress (float percent) const
{
    if (callbacks.progress)
        callbacks.progress (percent);
}

void LibraryDownloader::run()
{
    const auto typeFilter = packTypeFilter.trim();

    // A type filter that names another kind finishes this kind at 100% without fetching its index;
    // names are compared ignoring case.
    if (typeFilter.isNotEmpty() && ! kind.typeNames.contains (typeFilter, true))
    {
        reportProgress (100.0f);
        return;
    }

    // With no URL there is nothing to sync, and no failure is counted.
    if (indexUrl.isEmpty())
        return;

    juce::MemoryBlock body;
    // The body is capped at maxIndexBytes, and the fetch is aborted once shouldCancel turns true.
    const auto result = fetcher.fetchToMemory (juce::URL (indexUrl), body, maxIndexBytes,
                                               [this] {
        return shouldCancel();
    });

    if (! result.ok())
    {
        // A cancel is not counted as a failure.
        if (result.outcome != brellix::HttpFetch::Outcome::cancelled)
            ++failures.indexFailures;
        return;
    }

    // An index comes from a server the page names: JUCE's parser sees it only
    // when it can take it safely (nesting, number forms, valid UTF-8).
    const auto document = ipc::parseJsonSafely (static_cast<const char*> (body.getData()), body.getSize(), maxIndexBytes);
    // A body that does not give a JSON object counts as an index failure.
    if (! isJsonObject (document))
    {
        ++failures.indexFailures;
        return;
    }

    processIndex (document);

    // After a cancel no problems are reported, so a stopped sync raises no alert.
    if (! shouldCancel())
        reportProblems();
}

void LibraryDownloader::reportProblems()
{
    if (failures.skippedEntries == 0 && failures.failedArchiveEntries == 0)
        return;

    // Example: 5 / 10 synced with 2 skipped and 1 not unpacked becomes "5 / 10 synced, 2 skipped,
    // 1 not unpacked", and the alert gets one line for each kind of problem.
    auto counter = counterLine (syncedCount, matchingCount);
    juce::StringArray lines;

    if (failures.skippedEntries > 0)
    {
        counter << ", " << failures.skippedEntries << " " << skippedLabel;
        lines.add (skippedLine + juce::String (failures.skippedEntries));
    }

    if (failures.failedArchiveEntries > 0)
    {
        counter << ", " << failures.failedArchiveEntries << " " << notUnpackedLabel;
        lines.add (notUnpackedLine + juce::String (failures.failedArchiveEntries));
    }

    if (callbacks.status)
        callbacks.status ("\n" + counter);

    showAlert (problemsTitle, lines.joinIntoString ("\n"));
}

void LibraryDownloader::processIndex (const juce::var& document)
{
    const auto& data = document["data"];

    if (! data.isArray())
    {
        ++failures.indexFailures;
        return;
    }

    const auto* items = data.getArray();

    // An empty list is a finished sync, not a failure.
    if (items->isEmpty())
    {
        reportProgress (100.0f);
        return;
    }

    int matching = 0;
    // This first pass only counts, so that progress can be a share of the matching items. Items
    // that are not objects, or that fail the pack filter, are left out.
    for (const auto& item : *items)
        if (isJsonObject (item) && matchesPackFilter (item["pack"]))
            ++matching;

    if (matching == 0)
    {
        reportProgress (100.0f);
        return;
    }

    matchingCount = matching;
    syncedCount = 0;

    for (const auto& item : *items)
    {
        if (shouldCancel())
            return;

        // Example: with 4 matching items, each item handled adds 25%. Non-objects and items that
        // fail the filter return false and add nothing; an item whose files failed still returns
        // true and counts as synced.
        if (checkAndDownloadItem (item))
        {
            ++syncedCount;
            reportProgress ((float) syncedCount / (float) matchingCount * 100.0f);
        }
    }
}

bool LibraryDownloader::matchesPackFilter (const juce::var& pack) const
{
    const auto filter = packIdFilter.trim();

    // With no filter every item matches, even one that has no pack object.
    if (filter.isEmpty())
        return true;

    if (! isJsonObject (pack))
        return false;

    const auto id = textOf (pack["id"]).trim();
    // Both sides are trimmed and compared case-sensitively, so a missing or empty id never
    // matches.
    return id.isNotEmpty() && id == filter;
}

bool LibraryDownloader::checkAndDownloadItem (const juce::var& item)
{
    if (! isJsonObject (item))
        return false;

    const auto& pack = item["pack"];
    const auto packTitle = isJsonObject (pack) ? textOf (pack["title"]) : juce::String();

    if (! matchesPackFilter (pack))
        return false;

    // An item without a pack title or a title of its own is passed over, but it still counts as
    // synced and advances the progress.
    if (packTitle.isEmpty() || textOf (item["title"]).isEmpty())
        return true;

    const auto library = juce::File (root);
    const auto& groups = item["urls"];

    // urls is a list of groups, each a list of entries; anything else at either level is skipped
    // without a count.
    if (const auto* groupArray = groups.getArray())
    {
        for (const auto& group : *groupArray)
        {
            // On a cancel the item returns true and so counts toward syncedCount; processIndex
            // stops at its next check.
            if (shouldCancel())
                return true;

            if (const auto* entries = group.getArray())
            {
                for (const auto& entry : *entries)
                {
                    if (shouldCancel())
                        return true;

                    if (isJsonObject (entry))
                        handleEntry (entry, library);
                }
            }
        }
    }

    return true;
}

void LibraryDownloader::handleEntry (const juce::var& entry, const juce::File& library)
{
    const auto folder = textOf (entry["folder"]);
    const auto fileName = textOf (entry["filename"]);
    const auto url = textOf (entry["url"]);

    // An entry that lacks any of the three fields is ignored and not counted.
    if (folder.isEmpty() || fileName.isEmpty() || url.isEmpty())
        return;

    // Resolved and checked before anything is created: only places inside
    // the library folder itself, never its siblings in the folder above.
    const auto rule = LibraryPaths::LeadingSeparator::required;
    const auto target = LibraryPaths::resolveLibraryFile (library, folder, fileName, rule);
    const auto directory = target.getParentDirectory();

    // A place outside the library resolves to the default File, and that entry is counted as
    // skipped.
    if (target == juce::File())
    {
        ++failures.skippedEntries;
        return;
    }

    if (! directory.isDirectory())
    {
        const auto created = directory.createDirectory();

        // Only a kind with alert text stops on a folder it could not create. Presets have none, so
        // their entry goes on.
        if (created.failed() && kind.directoryAlertText.isNotEmpty())
        {
            alertDirectoryFailure (created.getErrorMessage());
            ++failures.fileFailures;
            return;
        }
    }

    // An existing file is never downloaded again.
    if (target.existsAsFile())
    {
        // A kept archive is one whose unpack did not finish: try it again.
        if (kind.unpacksArchives && isZip (target))
            unpackArchive (target);
        return;
    }

    // An archive is not fetched again when folderHoldsWav accepts its folder, even though the
    // archive itself is not there.
    if (isZip (target) && folderHoldsWav (directory))
        return;

    downloadFile (url, target);
}

void LibraryDownloader::alertDirectoryFailure (const juce::String& errorText)
{
    // exchange sets the flag and returns its old value, so only the first folder failure of this
    // downloader raises an alert; later ones are only counted.
    if (std::exchange (directoryAlertShown, true))
        return;

    showAlert (directoryErrorTitle, kind.directoryAlertText + errorText);
}

void LibraryDownloader::showAlert (const juce::String& title, const juce::String& message)
{
    if (callbacks.alert)
        callbacks.alert (title, message);
    else
        showWarningBox (title, message);
}

void LibraryDownloader::downloadFile (const juce::String& url, const juce::File& target)
{
    // The transfer goes to a temporary file: commit gives it the target name, and abort discards
    // it.
    AtomicFileWriter out (target, 32768);

    if (! out.openedOk())
    {
        ++failures.fileFailures;
        return;
    }

    if (callbacks.status)
        callbacks.status ("\n" + counterLine (syncedCount, matchingCount));

    // Byte progress is reported at most once a second. The unsigned subtraction still works when
    // the millisecond counter wraps.
    juce::uint32 lastReport = 0;

    const auto sink = [&out] (const void* data, size_t numBytes) {
        return out.write (data, numBytes);
    };

    const auto progress = [this, &lastReport] (juce::int64 done, juce::int64 total) {
        // When the total length is unknown, no byte progress is reported.
        if (total <= 0 || ! callbacks.progress)
            return;

        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastReport > 1000)
        {
            lastReport = now;
            // This reports the current file's own share through the same callback as the item
            // count; example: 3 MB of 12 MB reports 25.
            callbacks.progress ((float) done / (float) total * 100.0f);
        }
    };

    const auto result = fetcher.fetch (
        juce::URL (url), sink, [this] {
            return shouldCancel();
        },
        progress);

    // A failed fetch and a failed commit both discard the partial file, so the next sync fetches
    // it again; a cancel is not counted.
    if (! result.ok() || ! out.commit())
    {
        out.abort();
        if (result.outcome != brellix::HttpFetch::Outcome::cancelled)
            ++failures.fileFailures;
        return;
    }

    // Unpacking runs only after the archive has been stored under its name.
    if (kind.unpacksArchives && isZip (target))
        unpackArchive (target);
}

void LibraryDownloader::unpackArchive (const juce::File& archive)
{
    const auto result = extractWavFilesFromZip (archive, archive.getParentDirectory(),
                                                [this] {
        return shouldCancel();
    });

    // Entries that could not be unpacked are added even when the unpack was cancelled.
    failures.failedArchiveEntries += result.failedEntries;

    // The archive stays on disk, so handleEntry tries the unpack again on the next sync when it
    // finds the file there.
    if (! result.complete() && ! result.cancelled)
    {
        ++failures.fileFailures;
        DBG ("archive not fully unpacked: " + archive.getFullPathName());
    }
}

//==============================================================================
SamplesDownloader::SamplesDownloader (juce::String url, juce::String libraryRoot, DownloaderCallbacks cbs,
                                      juce::String packId, juce::String packType)
    : LibraryDownloader ({ { "samples" }, "Could not create directory for sample download: ", true },
                         std::move (url), std::move (libraryRoot), std::move (cbs), std::move (packId), std::move (packType))
{
}

// Any of these names in the pack-type filter selects one-shots; this kind does not unpack
// archives.
OneshotsDownloader::OneshotsDownloader (juce::String url, juce::String libraryRoot, DownloaderCallbacks cbs,
                                        juce::String packId, juce::String packType)
    : LibraryDownloader ({ { "oneshots", "one-shots", "one_shots", "one shots" },
                           "Could not create directory for oneshot download: ",
                           false },
                         std::move (url), std::move (libraryRoot), std::move (cbs), std::move (packId), std::move (packType))
{
}

// Presets have no directory alert text, so a folder that cannot be created raises no alert for
// them.
PresetsDownloader::PresetsDownloader (juce::String url, juce::String libraryRoot, DownloaderCallbacks cbs,
                                      juce::String packId, juce::String packType)
    : LibraryDownloader ({ { "presets" }, {}, false },
                         std::move (url), std::move (libraryRoot), std::move (cbs), std::move (packId), std::move (packType))
{
}
} // namespace plom::library
