/*
 * Serves the page's library requests through the injected Services callbacks and answers through
 * Page events and error reports. The requests cover pack and full syncs, choosing and moving the
 * download location, opening links and folders, WAV downloads and file queries. The object must be
 * owned by a shared_ptr before registerWith, because each registered handler keeps a strong
 * reference to it. Callbacks that finish later (the folder chooser, the copy prompt, sync
 * completion and deferred folder opening) hold only a weak one and do nothing once shutDown has
 * set shuttingDown. The syncRunning flag lets at most one pack sync be claimed at a time.
 */
#include "webui/LibraryRequests.h"

#include "framework/JsonText.h"
#include "framework/SharedConstants.h"
#include "platform/DesktopOpen.h"
#include "webui/PagePayload.h"

#include <juce_events/juce_events.h>

#include <stdexcept>

namespace plom::webui
{
namespace
{
/** A member's string, or "" for a missing member or another type. */
juce::String stringOf (const juce::var& data, const char* key)
{
    // On a var that is not an object the lookup yields a void var, so a payload of the wrong shape
    // reads as empty strings.
    const auto& value = data[key];
    return value.isString() ? value.toString() : juce::String();
}

juce::String withoutLeadingSlash (const juce::String& text)
{
    return text.startsWithChar ('/') ? text.substring (1) : text;
}

juce::var fileListFailure()
{
    // Uses the same "files" key as a success reply, so the page finds an array either way.
    auto* result = new juce::DynamicObject();
    result->setProperty ("success", false);
    result->setProperty ("files", juce::Array<juce::var>());
    return juce::var (result);
}
} // namespace

LibraryRequests::LibraryRequests (Services s, Page p)
    : services (std::move (s)),
      page (std::move (p))
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
}

void LibraryRequests::registerWith (const std::function<void (const std::string&, Handler)>& addHandler)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto self = shared_from_this();
    // Captures addHandler and self by reference, which holds because add is called only within
    // this function.
    const auto add = [&] (const char* name, void (LibraryRequests::*member) (const juce::var&)) {
        addHandler (name, [self, member] (const juce::var& data) {
            ((*self).*member) (data);
        });
    };

    add ("Plugin::syncSounds", &LibraryRequests::handleSyncSounds);
    add ("Plugin::syncPack", &LibraryRequests::handleSyncPack);
    add ("Plugin::setDownloadLocation", &LibraryRequests::handleSetDownloadLocation);
    add ("Plugin::openLink", &LibraryRequests::handleOpenLink);
    add ("Plugin::downloadWAV", &LibraryRequests::handleDownloadWAV);
    add ("Plugin::openFolder", &LibraryRequests::handleOpenFolder);
    add ("Plugin::getFilePath", &LibraryRequests::handleGetFilePath);
    add ("Plugin::getSyncedFiles", &LibraryRequests::handleGetSyncedFiles);
    add ("Plugin::queryFileList", &LibraryRequests::handleQueryFileList);
}

void LibraryRequests::shutDown() noexcept
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    shuttingDown = true;
}

juce::var LibraryRequests::makePackInfo (const juce::String& id, const juce::String& title, const juce::String& type)
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("packId", id);
    // An empty title or type is left out, so the page may get only packId.
    if (title.isNotEmpty())
        info->setProperty ("packTitle", title);
    if (type.isNotEmpty())
        info->setProperty ("packType", type);
    return juce::var (info);
}

juce::File LibraryRequests::downloadLocation() const
{
    // An unset callback, an empty text or a relative path all give the default File, which
    // locationExists treats as missing.
    const auto text = services.readDownloadLocation ? services.readDownloadLocation() : juce::String();
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}

bool LibraryRequests::locationExists (const juce::File& location)
{
    return location != juce::File() && location.exists();
}

//============================================================================== syncs
void LibraryRequests::handleSyncSounds (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        // Any std::exception from these reads or from the services lands in the catch below as one
        // generic report.
        auto samples = payload::getText (data, "samples");
        auto oneshots = payload::getText (data, "oneshots");
        auto presets = payload::getText (data, "presets");

        const auto location = downloadLocation();
        if (! locationExists (location))
        {
            page.reportError ("Download location does not exist.");
            return;
        }

        if (services.isSyncRunning())
        {
            page.reportError ("Sync already in progress.");
            return;
        }

        // No pack id, type or completion callback is passed, so a full sync reports only its start
        // here.
        if (! services.startSync (std::move (samples), std::move (oneshots), std::move (presets),
                                  location.getFullPathName(), {}, {}, {}))
        {
            page.reportError ("The library is being moved. Sync not started.");
            return;
        }

        // Sent only after startSync has accepted the sync.
        page.sendEvent ("Web::onSamplesSyncStarted", juce::var());
    }
    catch (const std::exception&)
    {
        page.reportError ("Error syncing sounds");
    }
}

bool LibraryRequests::validateSyncUrl (const juce::var& data, const char* kind, std::string& out)
{
    // The checks run in order. A value that is not a string gives "Missing or invalid URL for", an
    // empty one gives "Missing URL for", and a text that is empty once cut at its first NUL gives
    // "Empty URL for". Each message matches its own phrase in errorCodeForMessage.
    const auto& value = data[kind];

    if (! value.isString())
    {
        page.reportError (std::string ("Missing or invalid URL for ") + kind);
        return false;
    }

    const auto text = value.toString().toStdString();
    if (text.empty())
    {
        page.reportError (std::string ("Missing URL for ") + kind);
        return false;
    }

    out = text.substr (0, text.find ('\0'));
    if (out.empty())
    {
        page.reportError (std::string ("Empty URL for ") + kind);
        return false;
    }

    return true;
}

void LibraryRequests::handleSyncPack (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    juce::String packId, packType, packTitle;
    // Records that this call claimed syncRunning, so the catch releases the flag only in that
    // case.
    bool setTheFlag = false;

    try
    {
        // Thrown so that the catch reports "Error syncing pack", which maps to
        // SYNC_PACK_UNEXPECTED.
        if (! brellix::isJsonObject (data))
            throw std::runtime_error ("No string dictionary supplied");

        if (! data.hasProperty ("pack"))
        {
            page.reportError ("Missing pack payload for syncPack.");
            return;
        }

        const auto& pack = data["pack"];
        if (! brellix::isJsonObject (pack))
        {
            page.reportError ("Invalid pack payload for syncPack.");
            return;
        }

        packId = brellix::textOf (pack["id"]).trim();
        packType = brellix::textOf (pack["type"]).trim();
        packTitle = brellix::textOf (pack["title"]).trim();

        if (packId.isEmpty())
        {
            page.reportError ("Pack payload missing id for syncPack.");
            return;
        }

        std::string samples, oneshots, presets;
        // Short-circuits, so only the first bad URL is reported.
        if (! validateSyncUrl (data, "samples", samples) || ! validateSyncUrl (data, "oneshots", oneshots) || ! validateSyncUrl (data, "presets", presets))
            return;

        const auto location = downloadLocation();
        if (! locationExists (location))
        {
            page.reportError ("Download location does not exist.");
            return;
        }

        // A running full sync would drop this pack's completion: refuse now.
        bool expected = false;
        // isSyncRunning catches a full sync. compare_exchange_strong lets only one pack request
        // turn syncRunning from false to true; a second request finds it already true and is
        // refused.
        if (services.isSyncRunning() || ! syncRunning.compare_exchange_strong (expected, true))
        {
            page.reportError ("Sync already in progress.");
            return;
        }
        setTheFlag = true;

        const auto info = makePackInfo (packId, packTitle, packType);
        // Sent before startSync, so a completion that fires at once still reaches the page after
        // the start event.
        page.sendEvent ("Web::syncPackStart", info);

        std::weak_ptr<LibraryRequests> weak = weak_from_this();
        // The completion keeps a weak reference and its own copy of info. exchange (false) lets
        // only the first of it and the fallback below send syncPackEnd.
        const bool started = services.startSync (std::move (samples), std::move (oneshots), std::move (presets),
                                                 location.getFullPathName(), packId, packType,
                                                 [weak, info] {
            const auto self = weak.lock();
            if (self == nullptr || self->shuttingDown)
                return;
            if (self->syncRunning.exchange (false))
                self->page.sendEvent ("Web::syncPackEnd", info);
        });

        // A refused start, or a sync that already ended inside startSync, clears the flag here. If
        // the completion has already run, exchange returns false and no second end is sent.
        if (! started || ! services.isSyncRunning())
            if (syncRunning.exchange (false))
                page.sendEvent ("Web::syncPackEnd", info);
    }
    catch (const std::exception&)
    {
        page.reportError ("Error syncing pack");

        // Only a flag this call claimed is released. The pack info is rebuilt from the saved
        // fields, because the try block's info is out of scope here.
        if (setTheFlag && syncRunning.exchange (false))
            page.sendEvent ("Web::syncPackEnd", makePackInfo (packId, packTitle, packType));
    }
}

//============================================================================== download location
void LibraryRequests::handleSetDownloadLocation (const juce::var&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::weak_ptr<LibraryRequests> weak = weak_from_this();
    // The chooser answers later. The weak reference and the shuttingDown check make a late answer
    // do nothing once the object is released or shut down.
    services.chooseFolder ([weak] (const juce::File& chosen) {
        if (const auto self = weak.lock(); self != nullptr && ! self->shuttingDown)
            self->onFolderChosen (chosen);
    });
}

void LibraryRequests::changeLocation (const juce::String& newPath)
{
    // The location is stored first, then the page is told the new path.
    services.storeDownloadLocation (newPath);
    page.sendEvent ("Web::onDownloadLocationChanged", newPath);
}

void LibraryRequests::onFolderChosen (const juce::File& chosen)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (chosen == juce::File() || chosen.getFullPathName().isEmpty())
        return;

    // Choosing "/data/Music" gives "/data/Music/PLOM". A folder already named exactly PLOM
    // (case-sensitive) is used as it is.
    const auto newLocation = chosen.getFileName() == "PLOM" ? chosen : chosen.getChildFile ("PLOM");
    const auto newPath = newLocation.getFullPathName();
    // Read before anything changes; an empty value means no library has been stored yet.
    const auto oldPath = services.readDownloadLocation();

    // Copying a library onto itself, into itself or around itself would end
    // with the only copy deleted: checked before anything is created.
    if (oldPath.isNotEmpty())
    {
        switch (services.checkMove (juce::File (oldPath), newLocation))
        {
            // The same folder needs no move: the page is told the old path again and nothing is
            // created.
            case MoveCheck::sameFolder:
                page.sendEvent ("Web::onDownloadLocationChanged", oldPath);
                return;
            case MoveCheck::nested:
                page.reportError ("The new download location must not lie inside the current library or contain it.");
                return;
            case MoveCheck::ok:
                break;
        }
    }

    // Created only when missing; the failure message maps to SYNC_FS_CREATE_DIR_FAILED.
    if (! newLocation.exists() && newLocation.createDirectory().failed())
    {
        page.reportError ("Failed to create PLOM folder.");
        return;
    }

    // With no earlier library there is nothing to copy, so the location switches at once.
    if (oldPath.isEmpty())
    {
        changeLocation (newPath);
        return;
    }

    std::weak_ptr<LibraryRequests> weak = weak_from_this();
    // Both paths are captured, so the answer acts on the move that was asked about.
    services.askToCopy ([weak, oldPath, newPath] (int answer) {
        if (const auto self = weak.lock(); self != nullptr && ! self->shuttingDown)
            self->onCopyFilesAnswer (answer, oldPath, newPath);
    });
}

// Answer 0 leaves everything as it was. Answer 1 starts a copy from the old folder to the new one
// and then switches. Any other value switches without copying.
void LibraryRequests::onCopyFilesAnswer (int answer, const juce::String& oldPath, const juce::String& newPath)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (answer == 0)
        return;

    if (answer == 1)
    {
        // Both refusals return before changeLocation, so the stored location stays the old one.
        if (services.isSyncRunning())
        {
            page.reportError ("Sync already in progress. The library was not moved.");
            return;
        }

        if (! services.startCopyFiles (oldPath, newPath))
        {
            page.reportError ("A library move is already in progress.");
            return;
        }
    }

    // For answer 1 this runs once the copy has been started, not when it finishes.
    changeLocation (newPath);
}

//============================================================================== links and folders
void LibraryRequests::handleOpenLink (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const juce::String text (payload::asText (data));

    // "Invalid URL" lowers to the "invalid url" phrase, which gives WAV_SAVE_INVALID_URL.
    if (text.isEmpty() || ! platform::isOpenableWebLink (text))
    {
        page.reportError ("Invalid URL");
        return;
    }

    services.openLink (text);
}

void LibraryRequests::handleDownloadWAV (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        // A non-string payload goes to the catch and its single generic report.
        if (! data.isString())
            throw std::runtime_error ("not a string");

        const juce::URL address (data.toString());

        // An address that is empty even with its parameters counts as invalid.
        if (address.toString (true).isEmpty())
        {
            page.reportError ("Invalid URL");
            return;
        }

        // Without a stored library there is no "Processed" folder to name.
        const auto location = downloadLocation();
        // Unlike the syncs, only a stored absolute path is required here, not an existing folder.
        if (location == juce::File())
        {
            page.reportError ("Download location does not exist.");
            return;
        }

        const auto folder = location.getChildFile (brellix::processedFolderName);

        // Without a downloadWav callback the request is dropped with no reply.
        if (services.downloadWav)
            services.downloadWav (address, folder);
    }
    catch (const std::exception&)
    {
        page.reportError ("Error parsing download location from string.");
    }
}

void LibraryRequests::handleOpenFolder (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto text = data.isString() ? data.toString() : juce::String();
    // A non-string or empty payload is ignored without an error.
    if (text.isEmpty())
        return;

    std::weak_ptr<LibraryRequests> weak = weak_from_this();
    // Deferred to a later turn of the message loop. The weak reference and the shuttingDown check
    // cover an object released or shut down before then.
    juce::MessageManager::callAsync ([weak, text] {
        if (const auto self = weak.lock(); self != nullptr && ! self->shuttingDown)
            self->openFolderOnMessageThread (text);
    });
}

void LibraryRequests::openFolderOnMessageThread (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto target = services.folderToReveal (downloadLocation(), text);

    // A default File from folderToReveal means nothing is revealed.
    if (target != juce::File())
        services.reveal (target);
}

//============================================================================== queries
void LibraryRequests::handleGetFilePath (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        // Missing or non-string members arrive as empty strings.
        const auto file = services.existingFile (downloadLocation(), stringOf (data, "folder"), stringOf (data, "filename"));

        auto* result = new juce::DynamicObject();

        if (file != juce::File())
        {
            result->setProperty ("filePath", file.getFullPathName());
            result->setProperty ("success", true);
        }
        else
        {
            result->setProperty ("filePath", "");
            result->setProperty ("success", false);
            result->setProperty ("message", "File not found");
        }

        // Sent only when nothing threw; an exception in the lookup leaves the page with no reply.
        page.sendEvent ("Web::onFilePathResult", juce::var (result));
    }
    catch (const std::exception&)
    {
    }
}

void LibraryRequests::handleGetSyncedFiles (const juce::var&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        juce::Array<juce::var> names;

        // An exception here gives the page the failure reply below instead.
        for (const auto& name : services.syncedFileNames (downloadLocation()))
            names.add (name);

        auto* result = new juce::DynamicObject();
        result->setProperty ("files", names);
        result->setProperty ("success", true);
        page.sendEvent ("Web::onSyncedFilesResult", juce::var (result));
    }
    catch (const std::exception&)
    {
        auto* result = new juce::DynamicObject();
        result->setProperty ("success", false);
        result->setProperty ("message", "Failed to retrieve synced files.");
        page.sendEvent ("Web::onSyncedFilesResult", juce::var (result));
    }
}

void LibraryRequests::handleQueryFileList (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto* entries = brellix::isJsonObject (data) ? data["files"].getArray() : nullptr;

    if (entries == nullptr)
    {
        page.sendEvent ("Web::onFileListResults", fileListFailure());
        return;
    }

    const auto library = downloadLocation();
    juce::Array<juce::var> results;

    for (const auto& entry : *entries)
    {
        // Entries past maxFileListResults are dropped without a failure.
        if (results.size() >= maxFileListResults)
            break;

        // One non-object entry fails the whole request and discards the results already built.
        if (! brellix::isJsonObject (entry))
        {
            page.sendEvent ("Web::onFileListResults", fileListFailure());
            return;
        }

        const auto folder = stringOf (entry, "folder");
        const auto fileName = stringOf (entry, "filename");
        const bool downloaded = services.isDownloaded (library, folder, fileName);

        auto* result = new juce::DynamicObject();
        result->setProperty ("filename", fileName);
        result->setProperty ("downloaded", downloaded);
        // Gives exactly one leading slash when the folder has at most one: "Samples" and
        // "/Samples" both become "/Samples".
        result->setProperty ("path", "/" + withoutLeadingSlash (folder));
        results.add (juce::var (result));
    }

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("files", results);
    // A successful reply carries only "files"; "success" appears only in the failure reply.
    page.sendEvent ("Web::onFileListResults", juce::var (reply));
}
} // namespace plom::webui
