/*
 * Handles the page's render and drag requests for downloaded sounds. A render request is checked
 * on the message thread, then a std::async task resolves each item inside the download location,
 * downloads what is missing, registers it with the render cache and picks the file to drag.
 * renderRunning lets one task run at a time and is cleared when the task ends. currentFile,
 * guarded by its mutex, passes the chosen file from the task to drag requests. shuttingDown
 * cancels a download and drops posted work, and a shared_ptr must own the object before
 * registerWith.
 */
#include "webui/RenderRequests.h"

#include "webui/KeyAndTimeText.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace plom::webui
{
namespace
{
const char* const renderAlreadyRunningText = "Render already in progress. Please wait.";
const char* const noValidUrlsText = "No valid URLs found";
const char* const locationMissingText = "Download location does not exist.";
const char* const locationGoneText = "Download location became unavailable during render.";
const char* const sourceDownloadFailedText = "Failed to download source file while rendering modified WAV.";
const char* const nothingToDragText = "File to drag does not exist";
const char* const wavExtension = ".wav";
const char* const zipExtension = ".zip";

/** A member's string, or "" for a missing member or another type. */
juce::String stringOf (const juce::var& data, const char* key)
{
    const auto& value = data[key];
    return value.isString() ? value.toString() : juce::String();
}

std::string stdStringOf (const juce::var& data, const char* key)
{
    return stringOf (data, key).toStdString();
}

bool boolOf (const juce::var& data, const char* key)
{
    const auto& value = data[key];
    return value.isBool() && (bool) value;
}

juce::File fileFromPathText (const juce::String& text)
{
    // A relative or empty text gives the default File, which the callers treat as no file.
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}

juce::String legalName (const std::string& text)
{
    // Trimmed and made legal, so it can be compared with the name of a file on disk in
    // finishRender.
    return juce::File::createLegalFileName (juce::String::fromUTF8 (text.c_str()).trim());
}
} // namespace

std::vector<RenderItem> parseRenderItems (const juce::var& data)
{
    std::vector<RenderItem> items;
    // A missing or non-array "urls" gives no items, which the render request reports as no valid
    // URLs.
    const auto* urls = data["urls"].getArray();

    if (urls == nullptr)
        return items;

    for (const auto& element : *urls)
    {
        // Elements that are not objects, or that lack a string url, are skipped. Folder and
        // filename default to "".
        if (element.getDynamicObject() == nullptr || ! element["url"].isString())
            continue;

        items.push_back ({ stdStringOf (element, "url"), stdStringOf (element, "folder"), stdStringOf (element, "filename") });
    }

    return items;
}

//==============================================================================
RenderRequests::RenderRequests (Services s, Page p, RenderCacheInterface* cache)
    : services (std::move (s)),
      page (std::move (p)),
      renderCache (cache)
{
}

RenderRequests::~RenderRequests()
{
    // Set before the wait, so a running download cancels and posted work is dropped.
    shuttingDown = true;

    // valid() is false when no render was ever started.
    if (renderTask.valid())
        renderTask.wait();
}

void RenderRequests::registerWith (const std::function<void (const std::string&, Handler)>& addHandler)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto self = shared_from_this();

    // The handlers hold a shared_ptr to this object, keeping it alive as long as they are kept.
    // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns it yet.
    addHandler ("Plugin::renderModifiedWAV", [self] (const juce::var& data) {
        self->handleRenderModifiedWAV (data);
    });
    addHandler ("Plugin::dragSample", [self] (const juce::var& data) {
        self->handleDragSample (data);
    });
    // Row drags are answered with no action.
    addHandler ("Plugin::dragRowSample", [] (const juce::var&) {});
}

void RenderRequests::shutDown()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The source download polls this through its cancel query, so the wait
    // ends within one poll of the fetch (or at the connection time-out).
    shuttingDown = true;

    if (renderTask.valid())
        renderTask.wait();
}

juce::File RenderRequests::getCurrentFile() const
{
    const std::lock_guard<std::mutex> guard (currentFileLock);
    return currentFile;
}

void RenderRequests::setCurrentFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (currentFileLock);
    currentFile = file;
}

juce::File RenderRequests::downloadLocation() const
{
    // Without a readDownloadLocation service the location is the default File, which is no
    // directory, so renders are refused.
    return fileFromPathText (services.readDownloadLocation ? services.readDownloadLocation() : juce::String());
}

void RenderRequests::postToMessageThread (std::function<void()> work)
{
    std::weak_ptr<RenderRequests> weak = weak_from_this();
    juce::MessageManager::callAsync ([weak, work = std::move (work)] {
        // The weak pointer keeps work from running on a destroyed object, and shuttingDown drops
        // it once shutdown has begun.
        if (const auto self = weak.lock(); self != nullptr && ! self->shuttingDown)
            work();
    });
}

void RenderRequests::postDrag()
{
    // currentFile is read when the drag runs, not when it was asked for.
    postToMessageThread ([this] {
        const auto file = getCurrentFile();
        // Nothing is dragged when the file is gone or no startDrag callback is set.
        if (! file.existsAsFile() || ! page.startDrag)
            return;

        // A copy dragged out may become part of a project elsewhere: the cache keeps it from now on.
        if (renderCache != nullptr)
            renderCache->keepHandedOut (file);

        page.startDrag (file);
    });
}

//============================================================================== render
void RenderRequests::handleRenderModifiedWAV (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (renderRunning.exchange (true))
    {
        page.reportError (renderAlreadyRunningText);
        return;
    }

    try
    {
        RenderJob job;
        job.items = parseRenderItems (data);

        if (job.items.empty())
        {
            // Each early return clears the flag; otherwise every later render would be refused.
            renderRunning = false;
            page.reportError (noValidUrlsText);
            return;
        }

        job.key = stdStringOf (data, "key");
        job.bpm = stdStringOf (data, "bpm");
        job.ref = stdStringOf (data, "id");

        if (! downloadLocation().isDirectory())
        {
            renderRunning = false;
            page.reportError (locationMissingText);
            return;
        }

        job.shouldProcess = boolOf (data, "shouldProcess");

        // The tempo goes to the render cache with the sources, never to the
        // live preview: a drag of another row must not change what plays.
        // The previous task has cleared renderRunning: it is ending.
        if (renderTask.valid())
            renderTask.wait();

        // The job is moved into the task. The task uses this, which the destructor's wait keeps
        // alive until it ends.
        renderTask = std::async (std::launch::async, [this, job = std::move (job)] {
            renderWorker (job);
        });
    }
    catch (...)
    {
        // Cleared before the rethrow, so a failing request does not block later ones.
        renderRunning = false;
        throw; // the dispatch reports the text
    }
}

void RenderRequests::registerSource (const RenderJob& job, const RenderItem& item)
{
    if (renderCache == nullptr)
        return;

    int keyIndex = -1;
    bool isMajor = true;
    // keyIndex -1 and major stand unless parseKeyName sets them.
    parseKeyName (juce::String::fromUTF8 (job.key.c_str()), keyIndex, isMajor);

    // A tempo that is not a number registers 0, read without the C locale.
    const auto tempo = juce::String::fromUTF8 (job.bpm.c_str()).getFloatValue();

    // A non-finite tempo is registered as 0.
    renderCache->registerSample (juce::String::fromUTF8 (job.ref.c_str()), item.url, item.folder, item.filename,
                                 std::isfinite (tempo) ? tempo : 0.0f, keyIndex, isMajor);
}

// Example: 42.7 percent is sent as 42.
void RenderRequests::reportSourceProgress (const juce::String& ref, float percent)
{
    // Whole numbers, as the page has always seen them.
    page.sendProgressMessage (ref, (float) (int) percent);
}

void RenderRequests::renderWorker (const RenderJob& job)
{
    struct ClearRunning
    {
        std::atomic<bool>& flag;
        // Runs on every way out of the worker, return or exception, so the flag is always cleared
        // when the task ends.
        ~ClearRunning() { flag = false; }
    } clearRunning { renderRunning };

    const auto ref = juce::String::fromUTF8 (job.ref.c_str());

    try
    {
        juce::Array<juce::File> collected;
        bool downloaded = false;

        for (const auto& item : job.items)
        {
            if (item.url.empty())
                continue;

            // Read again for each item, as the location can disappear while earlier items
            // download.
            const auto location = downloadLocation();
            if (! location.isDirectory())
            {
                page.reportError (locationGoneText);
                page.sendProgressMessage (ref, -1.0f);
                return;
            }

            const auto folderText = juce::String::fromUTF8 (item.folder.c_str());
            const auto folder = services.resolveFolder (location, folderText);
            const auto target = services.resolveFile (location, folderText, juce::String::fromUTF8 (item.filename.c_str()));

            // A text naming a place outside the library names nothing.
            if (folder == juce::File() || target == juce::File())
                continue;

            // A file already present is registered and used without a download or a progress
            // message.
            if (target.existsAsFile())
            {
                registerSource (job, item);
                collected.add (target);
                continue;
            }

            page.sendProgressMessage (ref, 0.0f);

            SourceDownload download;
            download.url = item.url;
            download.folderPath = folder.getFullPathName();
            download.fileName = item.filename;
            download.progress = [this, ref] (float percent) {
                reportSourceProgress (ref, percent);
            };
            // Polled by the download, so shutDown or the destructor ends it.
            download.shouldCancel = [this] {
                return shuttingDown.load();
            };

            int code = -1;
            try
            {
                // get() blocks this worker thread until the download ends. A thrown exception
                // counts as a failure, code -1.
                code = services.downloadSource (std::move (download)).get();
            }
            catch (const std::exception&)
            {
                code = -1;
            }

            // A download that found the target already there counts as downloaded as well.
            if (code == downloadSucceeded || code == downloadTargetExisted)
            {
                downloaded = true;
                registerSource (job, item);
                collected.add (target);
            }
            else if (code == downloadCancelled)
            {
                // A cancel ends the whole job without finishing it. A failure (the else branch) is
                // reported, and the loop goes on with the next item.
                page.sendProgressMessage (ref, -1.0f);
                return;
            }
            else
            {
                page.reportError (sourceDownloadFailedText);
                page.sendProgressMessage (ref, -1.0f);
            }
        }

        // After shutdown has begun, nothing is finished or reported as done.
        if (! shuttingDown)
            finishRender (job, collected, downloaded);
    }
    catch (...)
    {
        // Ends silently; renderRunning is cleared on the way out.
    }
}

void RenderRequests::finishRender (const RenderJob& job, const juce::Array<juce::File>& collected, bool downloaded)
{
    const auto ref = juce::String::fromUTF8 (job.ref.c_str());
    juce::Array<juce::File> finals;

    for (const auto& file : collected)
    {
        const auto extension = file.getFileExtension();

        // A .zip item stands for its folder: every .wav directly in the zip's parent folder is
        // taken, without subfolders.
        if (extension == wavExtension && file.existsAsFile())
            finals.add (file);
        else if (extension == zipExtension)
            for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*.wav", juce::File::findFiles))
                finals.add (entry.getFile());
    }

    // Example: one .zip item whose folder holds no .wav is sent 0, then 100, and becomes the file
    // to drag. It is revealed only when nothing was downloaded in this job.
    if (collected.size() == 1 && finals.isEmpty() && collected[0].getFileExtension() != wavExtension)
    {
        page.sendProgressMessage (ref, 0.0f);
        page.sendProgressMessage (ref, 100.0f);
        setCurrentFile (collected[0]);

        if (! downloaded && collected[0].existsAsFile() && services.reveal)
            services.reveal (collected[0]);
        return;
    }

    if (collected.isEmpty())
    {
        // Nothing usable arrived: a failure, never reported as done.
        page.sendProgressMessage (ref, -1.0f);
        return;
    }

    // Several non-wav files and no wav are reported done, with no file chosen.
    if (finals.isEmpty())
    {
        page.sendProgressMessage (ref, 100.0f);
        page.sendRenderMessage (ref, 100.0f);
        return;
    }

    // With several wavs, the first is the drag file. When nothing was downloaded, its folder is
    // revealed.
    if (finals.size() > 1)
    {
        page.sendProgressMessage (ref, 0.0f);
        page.sendRenderMessage (ref, 0.0f);
        page.sendProgressMessage (ref, 100.0f);
        page.sendRenderMessage (ref, 100.0f);
        setCurrentFile (finals[0]);

        if (! downloaded && finals[0].getParentDirectory().isDirectory() && services.reveal)
            services.reveal (finals[0].getParentDirectory());
        return;
    }

    const auto& source = finals[0];
    RenderItem matching;
    // When no item's legal name matches the file, matching keeps an empty url, folder and
    // filename.
    for (const auto& item : job.items)
    {
        if (legalName (item.filename) == source.getFileName())
        {
            matching = item;
            break;
        }
    }

    if (job.shouldProcess && renderCache != nullptr && renderCache->refusesRender (ref, source.getFullPathName()))
    {
        // Too large to render: the page hears a failure, as for a failed download.
        page.sendProgressMessage (ref, -1.0f);
        // The source stays the drag file even though it will not be rendered.
        setCurrentFile (source);
        return;
    }

    if (job.shouldProcess)
    {
        const auto path = renderCache != nullptr
                              ? renderCache->getCachedFileOrRequest (ref, matching.url, matching.folder, matching.filename, source.getFullPathName())
                              : source.getFullPathName();
        // The cache's path is used whether it names a rendered copy or the source.
        setCurrentFile (fileFromPathText (path));

        // A drag is posted only when every source was already on disk before this job.
        if (! downloaded)
            postDrag();
    }
    else
    {
        // Without processing, the cache renders its current sample instead, and the source is the
        // drag file.
        if (renderCache != nullptr)
            renderCache->requestRenderForCurrentSample();
        setCurrentFile (source);
    }
}

//============================================================================== drag
void RenderRequests::handleDragSample (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        // Stored on the object, not just for this call.
        rowSample = boolOf (data, "isRowSample");
        const auto sourceOnly = boolOf (data, "useOriginal");
        const auto ref = stringOf (data, "id");

        // The page is told the render is at 0 before anything is checked.
        page.sendRenderMessage (ref, 0.0f);

        const auto folderText = stringOf (data, "folder");
        const auto fileName = stringOf (data, "filename");

        // Without both folder and filename, the file chosen by the last render or drag is dragged.
        if (folderText.isNotEmpty() && fileName.isNotEmpty())
        {
            const auto file = services.resolveFile (downloadLocation(), folderText, fileName);

            if (file == juce::File() || ! file.existsAsFile())
            {
                page.reportError (nothingToDragText);
                return;
            }

            auto chosen = file;

            // A rendered copy is asked for only for non-row sounds without useOriginal. The URL is
            // passed empty.
            if (! rowSample && ! sourceOnly && renderCache != nullptr)
                chosen = fileFromPathText (renderCache->getCachedFileOrRequest (ref, {}, folderText.toStdString(),
                                                                                fileName.toStdString(), file.getFullPathName()));

            // A rendered path not yet on disk falls back to the source file.
            if (rowSample || ! chosen.existsAsFile())
                chosen = file;

            setCurrentFile (chosen);
        }

        const auto toDrag = getCurrentFile();
        // An empty path, or a file since removed, ends with an error and no drag.
        if (toDrag.getFullPathName().isEmpty() || ! toDrag.exists())
        {
            page.reportError (nothingToDragText);
            return;
        }

        postDrag();
    }
    catch (...)
    {
        // A drag request reports nothing and drags nothing when it fails.
    }
}
} // namespace plom::webui
