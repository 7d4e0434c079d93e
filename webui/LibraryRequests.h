#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace plom::webui
{
/** The page's library requests: syncs, the download location (with the
    library move), opening links and folders, and the queries that tell the
    page which files are on disk.

    Every folder or file text from the page goes to the library's own queries,
    where a text that resolves outside the library folder names nothing. Links
    are checked here before they are handed to the opener. The
    pack-sync completion, the copy question and the posted folder request
    hold a weak reference and do nothing once this object has gone.

    Threads: message thread only.
*/
class LibraryRequests : public std::enable_shared_from_this<LibraryRequests>
{
public:
    using Handler = std::function<void (const juce::var& data)>;

    /** How a new library place lies against the current one. */
    enum class MoveCheck
    {
        ok,
        sameFolder,
        nested // one lies inside the other
    };

    /** What the requests act on. The product gives the real ones; tests
        replace any of them. */
    struct Services
    {
        std::function<juce::String()> readDownloadLocation;              // the preference's text
        std::function<void (const juce::String&)> storeDownloadLocation; // set and save at once
        std::function<bool (std::string, std::string, std::string, juce::String, juce::String, juce::String,
                            std::function<void()>)>
            startSync; // false: refused
        std::function<bool()> isSyncRunning;
        std::function<bool (const juce::String& oldFolder, const juce::String& newFolder)> startCopyFiles;
        std::function<void (const juce::File&)> reveal;
        /** Fetches one file into a folder under its address's last segment (no reply). */
        std::function<void (const juce::URL&, const juce::File& folder)> downloadWav;
        std::function<void (const juce::String&)> openLink;
        /** Shows the folder chooser; calls back with the choice (empty when cancelled). */
        std::function<void (std::function<void (const juce::File&)>)> chooseFolder;
        /** Asks "Copy Existing Files?"; calls back with 1 Yes, 2 No, 0 Cancel. */
        std::function<void (std::function<void (int)>)> askToCopy;

        // The library on disk; `library` is the library folder (the download location).
        std::function<MoveCheck (const juce::File& oldFolder, const juce::File& newFolder)> checkMove;
        std::function<juce::File (const juce::File& library, const juce::String& folderText)> folderToReveal;
        std::function<juce::File (const juce::File& library, const juce::String& folderText, const juce::String& fileName)> existingFile;
        std::function<juce::StringArray (const juce::File& library)> syncedFileNames;
        std::function<bool (const juce::File& library, const juce::String& folderText, const juce::String& fileName)> isDownloaded;
    };

    /** How the requests answer the page. */
    struct Page
    {
        std::function<void (const std::string& message)> reportError;
        std::function<void (const juce::String& eventType, const juce::var& data)> sendEvent;
    };

    LibraryRequests (Services services, Page page);

    /** Adds every library request to a handler table; each entry holds this object. */
    void registerWith (const std::function<void (const std::string& name, Handler handler)>& addHandler);

    /** Posted work and pending answers do nothing from now on. */
    void shutDown() noexcept;

    void handleSyncSounds (const juce::var& data);
    void handleSyncPack (const juce::var& data);
    void handleSetDownloadLocation (const juce::var& data);
    void handleOpenLink (const juce::var& data);
    void handleDownloadWAV (const juce::var& data);
    void handleOpenFolder (const juce::var& data);
    void handleGetFilePath (const juce::var& data);
    void handleGetSyncedFiles (const juce::var& data);
    void handleQueryFileList (const juce::var& data);

    /** The pack information object {"packId", "packTitle"?, "packType"?}. */
    static juce::var makePackInfo (const juce::String& id, const juce::String& title, const juce::String& type);

    static constexpr int maxFileListResults = 500;

private:
    bool validateSyncUrl (const juce::var& data, const char* kind, std::string& out);
    void onFolderChosen (const juce::File& chosen);
    void onCopyFilesAnswer (int answer, const juce::String& oldPath, const juce::String& newPath);
    void openFolderOnMessageThread (const juce::String& text);
    void changeLocation (const juce::String& newPath);
    juce::File downloadLocation() const;
    static bool locationExists (const juce::File& location);

    Services services;
    Page page;
    std::atomic<bool> syncRunning { false };
    std::atomic<bool> shuttingDown { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryRequests)
};
} // namespace plom::webui
