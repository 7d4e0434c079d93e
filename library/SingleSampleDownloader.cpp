/*
 * Turns an address, a folder path and a file name into one checked download. download() rejects a
 * bad address or a target outside the library base, makes the folder and refuses an existing file.
 * It then streams the body through HttpFetch into an AtomicFileWriter, maps each fetch outcome to
 * one result code, and after a commit unpacks a zip beside itself or reveals the result. Progress
 * goes through reportProgress and cancellation through shouldStop.
 */
#include "library/SingleSampleDownloader.h"

#include "framework/HttpFetch.h"
#include "library/AtomicFileWriter.h"
#include "library/LibraryPaths.h"
#include "library/ZipUnpacker.h"
#include "platform/DesktopOpen.h"

namespace plom::library
{
namespace
{
constexpr size_t outputBufferBytes = 32768;

bool hasDotComponent (const juce::String& path)
{
    juce::StringArray parts;
    // Backslashes count as separators too: "/lib/a/../b" splits into "", lib, a, .., b and gives
    // true, so the folder is refused before it is ever resolved.
    parts.addTokens (path.replaceCharacter ('\\', '/'), "/", {});
    return parts.contains (".") || parts.contains ("..");
}

void revealWithDesktop (const juce::File& file)
{
    // Linux file managers open folders; a file is shown through its folder.
    platform::openWithDesktop ((file.isDirectory() ? file : file.getParentDirectory()).getFullPathName());
}
} // namespace

SingleSampleDownloader::SingleSampleDownloader (juce::String a, juce::File base, juce::String f, juce::String name,
                                                ProgressCallback p, CancelQuery c, bool r, RevealFunction rf)
    : address (std::move (a)),
      libraryBase (std::move (base)),
      folder (std::move (f)),
      fileName (std::move (name)),
      progress (std::move (p)),
      shouldCancel (std::move (c)),
      reveal (r),
      revealFunction (rf ? std::move (rf) : RevealFunction (revealWithDesktop))
{
}

juce::String SingleSampleDownloader::messageFor (int code)
{
    // folderFailed has no case of its own, because its results carry the directory's error text or
    // the path instead; success and unknown codes give an empty message.
    switch (code)
    {
        case success:
            return {};
        case alreadyExists:
            return "Destination file already exists";
        case cancelled:
            return "Download cancelled";
        case invalidUrl:
            return "Invalid download URL";
        case noInputStream:
            return "Failed to create input stream";
        case httpFailed:
            return "HTTP download failed";
        case noOutputStream:
            return "Failed to create output stream";
        case readError:
            return "Error reading from input stream";
        case moveFailed:
            return "Failed to move temp file to destination";
        case incomplete:
            return "Download incomplete";
        default:
            return {};
    }
}

std::future<SingleSampleDownloader::DownloadResult> SingleSampleDownloader::downloadSampleAsync()
{
    // A future from std::async waits for its task when destroyed, so dropping the returned future
    // blocks until download() ends.
    return std::async (std::launch::async, [this] {
        return download();
    });
}

bool SingleSampleDownloader::shouldStop() const
{
    return shouldCancel && shouldCancel();
}

void SingleSampleDownloader::reportProgress (float percent)
{
    // The page sees whole percentages: only a change of the whole number is sent.
    const auto whole = (int) percent;
    if (! progress || whole == lastReportedPercent)
        return;

    lastReportedPercent = whole;
    progress (percent);
}

juce::File SingleSampleDownloader::targetFile() const
{
    // Each rejection gives the empty File, which download() reads as an invalid address; the
    // folder is only trimmed, while the name is made legal and must not end up empty.
    const auto folderText = folder.trim();
    const auto name = LibraryPaths::legalFileName (fileName);

    if (! juce::File::isAbsolutePath (folderText) || hasDotComponent (folderText) || name.isEmpty())
        return {};

    const auto target = juce::File (folderText).getChildFile (name);
    return LibraryPaths::isInside (libraryBase, target) ? target : juce::File();
}

SingleSampleDownloader::DownloadResult SingleSampleDownloader::download()
{
    // Results made here carry no HTTP status; success also comes through here, with messageFor's
    // empty text.
    const auto fail = [] (int code) {
        return DownloadResult { code, 0, messageFor (code) };
    };

    try
    {
        if (address.isEmpty())
            return fail (invalidUrl);
        if (shouldStop())
            return fail (cancelled);

        const juce::URL url (address);
        const auto target = targetFile();
        if (target == juce::File() || ! brellix::HttpFetch::isFetchableAddress (url))
            return fail (invalidUrl);

        const auto targetFolder = target.getParentDirectory();
        if (! targetFolder.exists())
        {
            const auto created = targetFolder.createDirectory();
            if (created.failed())
                return { folderFailed, 0, created.getErrorMessage() };
        }
        if (! targetFolder.isDirectory())
            return { folderFailed, 0, "Not a directory: " + targetFolder.getFullPathName() };

        // An existing target is neither fetched nor replaced; progress still reaches 100 before
        // the code is returned.
        if (target.existsAsFile())
        {
            reportProgress (100.0f);
            return fail (alreadyExists);
        }

        // Opened before the fetch, so a folder that cannot take the temporary file costs no
        // request.
        AtomicFileWriter out (target, outputBufferBytes);
        if (! out.openedOk())
            return fail (noOutputStream);

        brellix::HttpFetch fetcher (fetchOptions);

        const auto result = fetcher.fetch (
            url,
            [&out] (const void* data, size_t numBytes) {
            return out.write (data, numBytes);
            },
            [this] {
            return shouldStop();
        },
                   [this] (juce::int64 done, juce::int64 total) {
            if (total > 0)
                reportProgress ((float) ((double) done / (double) total * 100.0));
        },
                   [&out] (juce::int64 announcedLength) {
            // No length: the body could never be checked, so it is not fetched.
            // No room for it: refused before a byte is written.
            if (announcedLength < 0)
                return acceptsUnannouncedLength;
            return out.reserve (announcedLength);
        });

        using Outcome = brellix::HttpFetch::Outcome;

        switch (result.outcome)
        {
            // Only a complete fetch falls through to the commit; every other outcome aborts the
            // writer and returns its own code, and a bad status keeps the server's status.
            case Outcome::complete:
                break;
            case Outcome::cancelled:
                out.abort();
                return fail (cancelled);
            case Outcome::badAddress:
                out.abort();
                return fail (invalidUrl);
            case Outcome::badStatus:
                out.abort();
                return { httpFailed, result.statusCode, messageFor (httpFailed) };
            case Outcome::sinkRefused:
            case Outcome::tooLarge:
                out.abort();
                return fail (incomplete);
            case Outcome::failed:
                out.abort();
                // An answer of 200 that then broke off is a cut body; no answer is no stream.
                return fail (result.statusCode == 200 ? incomplete : noInputStream);
        }

        // Checked again after a complete fetch, so no body without an announced length is
        // committed while acceptsUnannouncedLength is false.
        if (result.expectedLength < 0 && ! acceptsUnannouncedLength)
        {
            out.abort();
            return fail (incomplete);
        }

        if (! out.commit())
            return fail (moveFailed);

        // The unpack's result is not looked at: once committed, the download counts as a success
        // whatever the archive held.
        if (isArchiveName (target.getFileName()))
        {
            extractWavFilesFromZip (target, targetFolder, {});
            if (reveal)
                revealFunction (targetFolder);
        }
        else if (reveal && target.getFileExtension().equalsIgnoreCase (".mid"))
        {
            // A .mid file is revealed itself, which revealWithDesktop shows through its folder;
            // other single files are not revealed.
            revealFunction (target);
        }

        reportProgress (100.0f);
        return fail (success);
    }
    catch (const std::exception& e)
    {
        // Any std::exception on the way, from the fetch, the writer or the unpack, becomes
        // readError with its own text.
        return { readError, 0, juce::String (e.what()) };
    }
}
} // namespace plom::library
