/*
 * Checks the two progress-window jobs: DownloadThread, which syncs several index kinds into a
 * library served by a SyncBench, and CopyFilesThread, which moves a library folder and then
 * removes the old one. Each test starts its thread and then pumps the message loop with runUntil
 * and runPending, so that the completion callback posted back to the message thread gets to run.
 * It then checks how many completions ran, which files are on disk, the failure counts and the
 * status and counter texts. Cancellation is driven both by stopWithoutKill and by leaving the
 * alert window's modal state.
 */
#include "library/CopyFilesThread.h"
#include "library/DownloadThread.h"
#include "library/SyncTestSupport.h"

#include "framework/SharedConstants.h"

using plom::library::CopyFilesThread;
using plom::library::DownloadThread;
using plom::test::stallingIndex;
using plom::test::SyncBench;
using plom::test::waitForRequest;

namespace
{
// The tests use runUntil and runPending to run the callbacks posted by the threads.
class ProgressThreads : public plom::test::MessageLoopTest
{};

} // namespace

// The three index URLs are samples, a 404 and presets. The broken middle kind adds one index
// failure, yet presets still runs, so both files land and the callback runs exactly once.
TEST_F (ProgressThreads, SyncRunsEveryKindAndPostsItsCompletionOnce)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("x.wav", plom::test::patternBytes (1000));
    const auto entry = [&] (const char* folder) {
        return SyncBench::entry (folder, "x.wav", b.server.url ("/f/x.wav"));
    };
    b.publishIndex ("samples", { SyncBench::item (1, "P", "a", { entry ("/PLOM/Samples") }) });
    b.publishIndex ("presets", { SyncBench::item (1, "P", "a", { entry ("/PLOM/Presets") }) });

    int completions = 0;
    DownloadThread sync (b.server.url ("/idx/samples.json").toStdString(),
                         b.server.url ("/status/404").toStdString(), // a broken kind does not stop the next
                         b.server.url ("/idx/presets.json").toStdString(),
                         b.root(), {}, {}, [&] {
                             ++completions;
                         });
    sync.startThread();

    // The wait ends only once the callback has run and the thread has also ended. runPending then
    // flushes anything posted later, so a second completion would be counted before the check.
    ASSERT_TRUE (runUntil ([&] {
        return completions > 0 && ! sync.isThreadRunning();
    }));
    runPending();
    EXPECT_EQ (completions, 1);
    EXPECT_TRUE (b.library.getChildFile ("Samples/x.wav").existsAsFile());
    EXPECT_TRUE (b.library.getChildFile ("Presets/x.wav").existsAsFile());
    EXPECT_EQ (sync.getFailures().indexFailures, 1);
    // The expected texts are the ones left by the last kind processed, presets.
    EXPECT_EQ (sync.getCounterText(), "0 / 1 synced");
    EXPECT_EQ (sync.getStatusMessage(), "Downloading Presets...");
}

TEST_F (ProgressThreads, CancellingAStalledSyncEndsItAtTheCancelAndCompletesOnce)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    // The test waits for the stalled file request before stopping, so the stop lands in the middle
    // of the transfer rather than before it.
    const auto url = stallingIndex (b);
    b.publishIndex ("oneshots", { SyncBench::item (1, "P", "a", { SyncBench::entry ("/PLOM/O", "x.wav", b.server.url ("/f/big.wav")) }) });

    int completions = 0;
    DownloadThread sync (url.toStdString(), b.server.url ("/idx/oneshots.json").toStdString(), {},
                         b.root(), {}, {}, [&] {
                             ++completions;
                         });
    sync.startThread();
    ASSERT_TRUE (waitForRequest (b, "/stall/1000/big.wav"));

    // The server stays silent far beyond the fetch's own limits: the stop
    // ended it, as no failure was counted.
    EXPECT_TRUE (sync.stopWithoutKill (plom::test::eventWaitMs));
    // Zero file failures shows that the stop, not a fetch limit, ended the transfer.
    EXPECT_EQ (sync.getFailures().fileFailures, 0);

    ASSERT_TRUE (runUntil ([&] {
        return completions > 0;
    }));
    runPending();
    EXPECT_EQ (completions, 1) << "posted also after a cancel, exactly once";
    // The second index is never requested, because a cancel also skips the kinds that remain.
    EXPECT_EQ (b.server.countRequests ("/idx/oneshots.json"), 0) << "later kinds do not run";
    EXPECT_FALSE (b.library.getChildFile ("S/big.wav").exists());
    // No ".part-" temporary file may remain anywhere in the library after the cancel.
    for (auto& [path, size] : plom::test::snapshotTree (b.library))
        EXPECT_FALSE (path.contains (".part-")) << path;
}

TEST_F (ProgressThreads, SyncWindowShowsTitleCounterAndClosesOnCancel)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    const auto url = stallingIndex (b);

    int completions = 0;
    DownloadThread sync (url.toStdString(), {}, {}, b.root(), {}, {}, [&] {
        ++completions;
    });
    // The window exists as soon as the object is constructed, before any thread runs. Its title,
    // its single Cancel button and its look and feel are checked here.
    auto* window = sync.getAlertWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Downloading samples");
    EXPECT_EQ (window->getNumButtons(), 1);
    juce::StringArray buttons;
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttons.add (button->getButtonText());
    EXPECT_EQ (buttons, juce::StringArray ({ "Cancel" }));
    EXPECT_NE (dynamic_cast<plom::library::CustomLookAndFeel*> (&window->getLookAndFeel()), nullptr);

    // After launchThread the window must be visible and modal. Waiting for the counter text
    // confirms that the run has reached the stalled file.
    sync.launchThread();
    ASSERT_TRUE (runUntil ([&] {
        return sync.getCounterText() == "0 / 1 synced";
    }));
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isCurrentlyModal (false));

    // Pressing Cancel: the window goes once the thread has ended; the message
    // thread is never blocked on the wait.
    window->exitModalState (0);
    ASSERT_TRUE (runUntil ([&] {
        return ! window->isVisible();
    }));
    EXPECT_FALSE (sync.isThreadRunning());
    EXPECT_TRUE (sync.wasCancelledByUser());
    ASSERT_TRUE (runUntil ([&] {
        return completions == 1;
    }));
}

// Four files go to the new location. The new library holds no top-level files and four files under
// Samples, so the folder layout is kept, and the old folder is gone.
TEST_F (ProgressThreads, MoveThreadCopiesThenRemovesTheOldFolder)
{
    const auto root = plom::test::makeTempFolder ("move");
    const auto oldLibrary = root.getChildFile ("old/PLOM");
    const auto newLibrary = root.getChildFile ("new/PLOM");
    for (int i = 0; i < 4; ++i)
        plom::test::writeFile (oldLibrary.getChildFile ("Samples/s" + juce::String (i) + ".wav"),
                               plom::test::patternBytes (1000, i));

    CopyFilesThread move (oldLibrary.getFullPathName(), newLibrary.getFullPathName());
    EXPECT_EQ (move.getAlertWindow()->getName(), "Copying Files");
    move.startThread();

    ASSERT_TRUE (runUntil ([&] {
        return ! move.isThreadRunning();
    }));
    EXPECT_EQ (move.getStatusMessage(), "Completed: 4 files copied, 0 files failed");
    EXPECT_TRUE (move.sourceWasRemoved());
    EXPECT_FALSE (oldLibrary.exists());
    EXPECT_EQ (newLibrary.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
    EXPECT_EQ (newLibrary.getChildFile ("Samples").getNumberOfChildFiles (juce::File::findFiles), 4);
}

TEST_F (ProgressThreads, CancellingTheMoveDuringItsPauseKeepsTheOldFolder)
{
    const auto root = plom::test::makeTempFolder ("move");
    const auto oldLibrary = root.getChildFile ("old/PLOM");
    plom::test::writeFile (oldLibrary.getChildFile ("Samples/s.wav"), plom::test::patternBytes (1000));

    // A pause longer than the wait below: only the stop can end it in time.
    CopyFilesThread move (oldLibrary.getFullPathName(), root.getChildFile ("new/PLOM").getFullPathName(),
                          2 * plom::test::eventWaitMs);
    move.startThread();
    ASSERT_TRUE (runUntil ([&] {
        return move.getStatusMessage().startsWith ("Completed");
    }));

    EXPECT_TRUE (move.stopWithoutKill (plom::test::eventWaitMs));
    EXPECT_TRUE (oldLibrary.getChildFile ("Samples/s.wav").existsAsFile());
}
