/*
 * Builds the callbacks that the page's library requests call. addLibraryQueries fills in the pure
 * file-system checks: the move check turns the copier's folder guard into the requests' own
 * verdict, and the other queries point straight at the library's static functions.
 * makeLibraryServices starts from those queries and adds everything that touches the processor,
 * its preferences, the desktop or a dialog, then returns the filled struct by value. Its lambdas
 * capture the processor's address, and the folder chooser is shared by every copy of its callback.
 */
#include "sampler/LibraryServices.h"

#include "library/LibraryCopier.h"
#include "library/LibraryQueries.h"
#include "platform/DesktopOpen.h"
#include "platform/PlatformPaths.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plom::sampler
{
using Services = webui::LibraryRequests::Services;

void addLibraryQueries (Services& s)
{
    using library::LibraryCopier;
    using library::LibraryQueries;
    using MoveCheck = webui::LibraryRequests::MoveCheck;

    // Both nesting directions become the single nested verdict, so the page never needs to know
    // which folder holds the other.
    s.checkMove = [] (const juce::File& oldFolder, const juce::File& newFolder) {
        switch (LibraryCopier::checkFolders (oldFolder, newFolder))
        {
            case LibraryCopier::Guard::sameFolder:
                return MoveCheck::sameFolder;
            case LibraryCopier::Guard::destinationInsideSource:
            case LibraryCopier::Guard::sourceInsideDestination:
                return MoveCheck::nested;
            case LibraryCopier::Guard::ok:
                break;
        }
        // The ok guard breaks out of the switch and ends here, giving the caller an ok verdict.
        return MoveCheck::ok;
    };
    s.folderToReveal = &LibraryQueries::folderToReveal;
    s.existingFile = &LibraryQueries::existingFile;
    s.syncedFileNames = &LibraryQueries::syncedFileNames;
    s.isDownloaded = &LibraryQueries::isDownloaded;
}

Services makeLibraryServices (BrellixAudioProcessor& processor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    Services s;
    addLibraryQueries (s);
    auto* p = &processor; // the page's handlers never outlive the processor

    s.readDownloadLocation = [p] {
        return p->getPreferences().getValue (prefkey::downloadLocation).toString();
    };
    s.storeDownloadLocation = [p] (const juce::String& path) {
        p->getPreferences().setValue (prefkey::downloadLocation, path);
        // The value is set first and a save is then requested, so the chosen location also holds
        // for the next session.
        p->getPreferences().requestSave();
    };
    s.startSync = [p] (std::string samples, std::string oneshots, std::string presets, juce::String root,
                       juce::String packId, juce::String packType, std::function<void()> onFinished) {
        return p->startSync (std::move (samples), std::move (oneshots), std::move (presets), std::move (root),
                             std::move (packId), std::move (packType), std::move (onFinished));
    };
    s.isSyncRunning = [p] {
        return p->isSyncRunning();
    };
    s.startCopyFiles = [p] (const juce::String& oldFolder, const juce::String& newFolder) {
        return p->startCopyFiles (oldFolder, newFolder);
    };
    s.reveal = [] (const juce::File& folder) {
        platform::openWithDesktop (folder.getFullPathName());
    };
    s.downloadWav = [&processor] (const juce::URL& url, const juce::File& folder) {
        processor.downloadWAVFile (url, folder);
    };
    s.openLink = [] (const juce::String& url) {
        platform::openWithDesktop (url);
    };

    // One chooser for the handler's life, reused for every request; a request
    // while it is open is ignored (the open dialog answers it).
    struct Chooser
    {
        // Built once, starting in the documents folder; launching the same chooser again reuses
        // this object.
        juce::FileChooser chooser { "Choose save location for downloaded files",
                                    platform::PlatformPaths::documentsFolder(), juce::String(), true, false, nullptr };
        bool open = false;
    };
    // Shared so that every copy of the chooseFolder lambda sees the same chooser and the same open
    // flag.
    auto chooser = std::make_shared<Chooser>();

    s.chooseFolder = [chooser] (std::function<void (const juce::File&)> onChosen) {
        // The exchange sets the flag and returns its old value in one step: a second call while a
        // dialog is up sees true and returns without ever calling its own onChosen.
        if (std::exchange (chooser->open, true))
            return;

        // The completion holds only a weak reference, so the chooser does not keep itself alive
        // through its own callback; if it is already gone, only the flag reset is skipped.
        std::weak_ptr<Chooser> weak = chooser;
        chooser->chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [weak, onChosen = std::move (onChosen)] (const juce::FileChooser& fc) {
            if (auto c = weak.lock())
                c->open = false;
            // Called whether or not a folder was picked; on cancel the result is an empty File,
            // which onChosen must handle.
            onChosen (fc.getResult());
        });
    };
    s.askToCopy = [] (std::function<void (int)> onAnswer) {
        // The answer reaches onAnswer through the modal callback as JUCE's yes/no/cancel result,
        // 1, 2 or 0.
        juce::NativeMessageBox::showYesNoCancelBox (juce::MessageBoxIconType::QuestionIcon, "Copy Existing Files?",
                                                    "Would you like to copy existing files to the new location?",
                                                    nullptr, juce::ModalCallbackFunction::create (std::move (onAnswer)));
    };

    return s;
}
} // namespace plom::sampler
