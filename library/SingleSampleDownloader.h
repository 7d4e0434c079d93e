#pragma once

#include "library/FileDownloadLimits.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <future>

namespace plom::library
{
/** Fetches one sample's source file into its place in the library, for the
    render of a matched copy, and reports a coded result.

    The folder is a full path that the caller resolved inside the library
    base (the parent of the library folder); it is not made legal again, so a
    user's own path holding "," or "@" stays as it is. A folder or name that
    would lie outside the base, or an address that is not http or https,
    gives code 3 before anything is created or fetched.

    The fetch holds FileDownloadLimits: a file beyond the cap, a server past
    the deadline or below the minimum rate ends as incomplete (10), so a
    dripping server cannot hold the render that waits for it. An announced
    length is claimed on the disk before the first byte is written; a body
    without one is refused at once (it could never be checked).

    The body goes to "<name>.part-<unique>" (AtomicFileWriter), which no
    lookup matches, and is renamed into place only when it arrived whole and
    its size on disk matches; every failure leaves neither the temporary
    file nor a target. An archive is unpacked into its folder (and removed
    once every entry is there).

    Threads: the download runs on its own std::async task; the progress
    callback, the cancel query and the reveal function are called there.
*/
class SingleSampleDownloader
{
public:
    struct DownloadResult
    {
        int statusCode = 0;
        int httpStatus = 0; // only with code 6
        juce::String message;
    };

    enum Code
    {
        success = 0,
        alreadyExists = 1,
        cancelled = 2,
        invalidUrl = 3,
        folderFailed = 4,
        noInputStream = 5,
        httpFailed = 6,
        noOutputStream = 7,
        readError = 8,
        moveFailed = 9,
        incomplete = 10
    };

    using ProgressCallback = std::function<void (float percent)>;
    using CancelQuery = std::function<bool()>;
    using RevealFunction = std::function<void (const juce::File&)>;

    /** `libraryBase` is the parent of the library folder; every target must
        lie inside it. `folder` is the target folder's full path; `fileName`
        is made legal here. An empty reveal function uses the desktop's file
        manager. */
    SingleSampleDownloader (juce::String address, juce::File libraryBase, juce::String folder, juce::String fileName,
                            ProgressCallback progress, CancelQuery shouldCancel, bool reveal,
                            RevealFunction revealFunction = {});

    /** Starts the download on a task of its own. This object must outlive the
        returned future's result. */
    std::future<DownloadResult> downloadSampleAsync();

    /** The download itself, on the calling worker thread. */
    DownloadResult download();

    /** A server that announces no length cannot be checked for a cut body:
        such a download ends as incomplete (10). */
    static constexpr bool acceptsUnannouncedLength = false;

    /** Replaces the limits of FileDownloadLimits (tests use short ones).
        Before the download starts. */
    void setFetchOptions (const brellix::HttpFetch::Options& options) { fetchOptions = options; }

    /** The message of a result code. */
    static juce::String messageFor (int code);

private:
    juce::File targetFile() const;
    void reportProgress (float percent);
    bool shouldStop() const;

    juce::String address;
    juce::File libraryBase;
    juce::String folder;
    juce::String fileName;
    ProgressCallback progress;
    CancelQuery shouldCancel;
    bool reveal = false;
    RevealFunction revealFunction;
    brellix::HttpFetch::Options fetchOptions = FileDownloadLimits::fetchOptions();
    int lastReportedPercent = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleSampleDownloader)
};
} // namespace plom::library
