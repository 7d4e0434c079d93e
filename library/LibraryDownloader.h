#pragma once

#include "framework/HttpFetch.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace plom::library
{
/** What a sync of one kind did not manage, kept so that a failure is never
    mistaken for success (the page protocol itself has no field for it). */
struct SyncFailures
{
    int indexFailures = 0;        // an index that could not be fetched or read
    int fileFailures = 0;         // a file that was not stored, or an archive not fully unpacked
    int skippedEntries = 0;       // entries naming a place outside the library folder
    int failedArchiveEntries = 0; // entries of downloaded archives that could not be unpacked

    SyncFailures& operator+= (const SyncFailures& other) noexcept
    {
        indexFailures += other.indexFailures;
        fileFailures += other.fileFailures;
        skippedEntries += other.skippedEntries;
        failedArchiveEntries += other.failedArchiveEntries;
        return *this;
    }
};

/** The callbacks every downloader of one sync shares. */
struct DownloaderCallbacks
{
    std::function<void (float percent)> progress;          // 0..100
    std::function<void (const juce::String& text)> status; // the counter line
    std::function<bool()> shouldCancel;                    // true: stop
    /** Shows an alert; empty = the framework's asynchronous warning box. */
    std::function<void (const juce::String& title, const juce::String& message)> alert;
};

/** Brings one kind of the library (samples, one-shots or presets) in line
    with its index document: fetches the document, walks its items and
    downloads every listed file that is not on disk yet.

    Every folder and file name of an entry goes through LibraryPaths before
    anything is created and must name a place inside the library folder
    ("/PLOM/Samples/..."); an entry naming any other place is skipped. Every
    file is written through AtomicFileWriter, so a cut transfer never stands
    under its final name and is fetched again by the next sync. Files go one
    at a time, in index order. Skipped entries and archive entries that
    could not be unpacked are counted and, once the kind is done, reported
    in the counter line and in one alert.

    Threads: the sync thread; nothing here touches the message thread except
    through the callbacks.
*/
class LibraryDownloader
{
public:
    /** What tells the three kinds apart. */
    struct Kind
    {
        juce::StringArray typeNames;     // pack-type filter names, any case
        juce::String directoryAlertText; // empty: no alert, the entry goes on
        bool unpacksArchives = false;    // ".zip" targets are unpacked into their folder
    };

    LibraryDownloader (Kind kind, juce::String indexUrl, juce::String root, DownloaderCallbacks callbacks,
                       juce::String packIdFilter, juce::String packTypeFilter);
    virtual ~LibraryDownloader() = default;

    void run();
    void processIndex (const juce::var& document);
    bool matchesPackFilter (const juce::var& pack) const;
    /** One item of the index: false when it is no object or fails the pack
        filter, true otherwise, whatever happened to its files. */
    bool checkAndDownloadItem (const juce::var& item);
    void downloadFile (const juce::String& url, const juce::File& target);

    const SyncFailures& getFailures() const noexcept { return failures; }
    int getSyncedCount() const noexcept { return syncedCount; }
    int getMatchingCount() const noexcept { return matchingCount; }

    /** Any thread: aborts the running transfer and every later one. */
    void cancel() noexcept { fetcher.cancel(); }

    /** Largest index document accepted. */
    static constexpr size_t maxIndexBytes = 64 * 1024 * 1024;

private:
    bool shouldCancel() const { return callbacks.shouldCancel && callbacks.shouldCancel(); }
    void reportProgress (float percent) const;
    void handleEntry (const juce::var& entry, const juce::File& library);
    void unpackArchive (const juce::File& archive);
    void alertDirectoryFailure (const juce::String& errorText);
    void showAlert (const juce::String& title, const juce::String& message);
    void reportProblems();

    Kind kind;
    juce::String indexUrl, root;
    DownloaderCallbacks callbacks;
    juce::String packIdFilter, packTypeFilter;
    brellix::HttpFetch fetcher;
    int syncedCount = 0, matchingCount = 0;
    SyncFailures failures;
    bool directoryAlertShown = false; // at most one "Directory Error" per kind and sync

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryDownloader)
};

class SamplesDownloader : public LibraryDownloader
{
public:
    SamplesDownloader (juce::String indexUrl, juce::String root, DownloaderCallbacks callbacks,
                       juce::String packIdFilter, juce::String packTypeFilter);
    bool checkAndDownloadSample (const juce::var& item) { return checkAndDownloadItem (item); }
};

class OneshotsDownloader : public LibraryDownloader
{
public:
    OneshotsDownloader (juce::String indexUrl, juce::String root, DownloaderCallbacks callbacks,
                        juce::String packIdFilter, juce::String packTypeFilter);
    bool checkAndDownloadOneshot (const juce::var& item) { return checkAndDownloadItem (item); }
};

class PresetsDownloader : public LibraryDownloader
{
public:
    PresetsDownloader (juce::String indexUrl, juce::String root, DownloaderCallbacks callbacks,
                       juce::String packIdFilter, juce::String packTypeFilter);
    bool checkAndDownloadPreset (const juce::var& item) { return checkAndDownloadItem (item); }
};
} // namespace plom::library
