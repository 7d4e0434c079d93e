/*
 * Runs a LibraryCopier on the progress window's worker thread, wiring its callbacks to the
 * thread's exit flag, status text and progress bar. It checks the folders, counts and copies,
 * publishes the counters under a lock, shows a completion text, pauses, and removes the source
 * only when no file failed. The destructor asks the thread to stop and waits without a limit if
 * stopping times out.
 */
#include "library/CopyFilesThread.h"

namespace plom::library
{
CopyFilesThread::CopyFilesThread (const juce::String& sourceFolder, const juce::String& destinationFolder,
                                  int pauseBeforeRemovalMs)
    : ProgressWindowThread ("Copying Files", 10000),
      source (sourceFolder),
      destination (destinationFolder),
      pauseBeforeRemoval (pauseBeforeRemovalMs)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (auto* window = getAlertWindow())
        window->setLookAndFeel (&look);
}

CopyFilesThread::~CopyFilesThread()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! stopWithoutKill (cancellingTimeOutMs))
        waitForThreadToExit (-1);

    // The window's look and feel is detached here, before the member look is destroyed with this
    // object.
    if (auto* window = getAlertWindow())
        window->setLookAndFeel (nullptr);
}

LibraryCopier::Counts CopyFilesThread::getCounts() const
{
    const juce::ScopedLock sl (countsLock);
    return counts;
}

void CopyFilesThread::run()
{
    LibraryCopier::Callbacks callbacks;
    callbacks.shouldExit = [this] {
        return threadShouldExit();
    };
    callbacks.status = [this] (const juce::String& text) {
        setStatusMessage (text);
    };
    callbacks.progress = [this] (double p) {
        setProgress (p);
    };

    const LibraryCopier copier (source, destination, callbacks);

    if (LibraryCopier::checkFolders (source, destination) != LibraryCopier::Guard::ok)
        return;

    LibraryCopier::Counts local;
    local.total = copier.countFiles (source);

    // Without files, the run ends before copying and the published counts stay at their defaults.
    if (local.total < 1)
        return;

    copier.copyFiles (local);

    {
        const juce::ScopedLock sl (countsLock);
        counts = local;
    }

    if (threadShouldExit())
        return;

    setStatusMessage (LibraryCopier::completionText (local));

    // Time to read the message; a cancel now still keeps the old folder.
    wait (pauseBeforeRemoval);
    // cancelWork's notify() ends the pause early, and this check then keeps the source folder.
    if (threadShouldExit())
        return;

    if (local.failed == 0)
        removedSource = copier.removeSourceIfComplete();
}
} // namespace plom::library
