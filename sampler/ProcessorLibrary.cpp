// The processor's library entry points: the sync and the library move, one of
// each at a time, and never both at once (a move would delete what a sync is
// still writing into the old folder).

#include "sampler/BrellixAudioProcessor.h"

#include "library/CopyFilesThread.h"
#include "library/DownloadThread.h"

namespace plom::sampler
{

// Read under the lock so that startSync cannot reset the pointer mid-check; a finished thread that
// is still stored counts as not running.
bool BrellixAudioProcessor::isSyncRunning() const
{
    const juce::ScopedLock sl (syncThreadLock);
    return syncThread != nullptr && syncThread->isThreadRunning();
}

bool BrellixAudioProcessor::isCopyRunning() const
{
    const juce::ScopedLock sl (copyThreadLock);
    return copyThread != nullptr && copyThread->isThreadRunning();
}

// The pointer stays valid only until the next startSync resets syncThread.
plom::library::DownloadThread* BrellixAudioProcessor::getSyncThread() const
{
    const juce::ScopedLock sl (syncThreadLock);
    return syncThread.get();
}

bool BrellixAudioProcessor::startSync (std::string samplesUrl, std::string oneshotsUrl, std::string presetsUrl,
                                       juce::String root, juce::String packId, juce::String packType,
                                       std::function<void()> onFinished)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isCopyRunning())
        return false;

    // isCopyRunning took and released the copy lock before this point, so the two locks are never
    // held together here.
    const juce::ScopedLock sl (syncThreadLock);

    if (syncThread != nullptr && syncThread->isThreadRunning())
        return false;

    // The running check above guarantees this thread has finished, so destroying it here does not
    // wait on live work.
    syncThread.reset(); // the finished one
    syncThread = std::make_unique<plom::library::DownloadThread> (std::move (samplesUrl), std::move (oneshotsUrl),
                                                                  std::move (presetsUrl), std::move (root),
                                                                  std::move (packId), std::move (packType),
                                                                  std::move (onFinished));
    // True means a new thread was launched; onFinished now belongs to that thread.
    syncThread->launchThread();
    return true;
}

// This mirrors startSync: it refuses while a sync or another copy runs, and replaces only a
// finished copy thread.
bool BrellixAudioProcessor::startCopyFiles (const juce::String& oldFolder, const juce::String& newFolder)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isSyncRunning())
        return false;

    const juce::ScopedLock sl (copyThreadLock);

    if (copyThread != nullptr && copyThread->isThreadRunning())
        return false;

    copyThread.reset();
    copyThread = std::make_unique<plom::library::CopyFilesThread> (oldFolder, newFolder);
    copyThread->launchThread();
    return true;
}

void BrellixAudioProcessor::stopLibrarySync()
{
    const juce::ScopedLock sl (syncThreadLock);

    // Aborts the running transfer; the thread object's destructor then waits
    // for the rest, so nothing is ever killed.
    if (syncThread != nullptr)
        syncThread->stopWithoutKill (1500);
}
void BrellixAudioProcessor::downloadWAVFile (const juce::URL& url, const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (folder.getFullPathName().isEmpty() || ! folder.exists())
    {
        // An empty path becomes a failed result without touching the file system; an existing
        // folder skips this whole block.
        const auto created = folder.getFullPathName().isEmpty() ? juce::Result::fail ("no folder")
                                                                : folder.createDirectory();
        if (created.failed())
        {
            // The box is asynchronous, so the call returns at once and no download starts.
            juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Directory Error",
                                                         "Could not create directory for download: " + created.getErrorMessage(),
                                                         nullptr, nullptr);
            return;
        }
    }

    // Reached only with a folder that already existed or was just created.
    wavDownloader.download (url, folder);
}
} // namespace plom::sampler
