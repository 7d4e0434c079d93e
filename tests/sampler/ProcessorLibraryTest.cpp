// The processor's library sync and move: one at a time, never together, and
// a teardown that ends a sync whose source is still sending.

#include "library/SyncTestSupport.h"
#include "sampler/BrellixAudioProcessor.h"
#include "support/HangWatch.h"

using plom::sampler::BrellixAudioProcessor;
using plom::test::SyncBench;

namespace
{
class ProgressThreads : public plom::test::MessageLoopTest
{};
} // namespace

TEST_F (ProgressThreads, DestroyingTheProcessorEndsASyncWhoseSourceIsStillSending)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());

    // A file that keeps coming, above the download's speed floor, for far
    // longer than the suite waits for anything: only the teardown ends it.
    const juce::String path ("/slow/8192/big.wav");
    b.serve ("big.wav", plom::test::patternBytes (4 * 1024 * 1024));
    const auto url = b.publishIndex ("samples", { SyncBench::item (1, "P", "a", { SyncBench::entry ("/PLOM/S", "big.wav", b.server.url (path)) }) });

    auto processor = std::make_unique<BrellixAudioProcessor>();
    bool called = false;
    ASSERT_TRUE (processor->startSync (url.toStdString(), {}, {}, b.root(), {}, {}, [&] {
        called = true;
    }));
    ASSERT_TRUE (runUntil ([&] {
        return b.server.countRequests (path) > 0;
    }));

    // A second sync, and a move, are refused while this one runs.
    bool secondCalled = false;
    EXPECT_FALSE (processor->startSync ({}, {}, {}, b.root(), {}, {}, [&] {
        secondCalled = true;
    }));
    EXPECT_FALSE (processor->startCopyFiles (b.root(), b.base.getChildFile ("new/PLOM").getFullPathName()));

    plom::test::runWithoutHanging ("destroying the processor during a sync", [&] {
        processor.reset();
    });

    runFor (200);
    EXPECT_FALSE (secondCalled) << "a refused request's callback is dropped";
    EXPECT_FALSE (b.library.getChildFile ("S/big.wav").exists());
}

TEST_F (ProgressThreads, TheProcessorNeverRunsASyncDuringAMove)
{
    const auto root = plom::test::makeTempFolder ("move");
    const auto oldLibrary = root.getChildFile ("old/PLOM");
    plom::test::writeFile (oldLibrary.getChildFile ("Samples/s.wav"), plom::test::patternBytes (1000));

    BrellixAudioProcessor processor;
    ASSERT_TRUE (processor.startCopyFiles (oldLibrary.getFullPathName(), root.getChildFile ("new/PLOM").getFullPathName()));
    EXPECT_FALSE (processor.startCopyFiles (oldLibrary.getFullPathName(), root.getChildFile ("other/PLOM").getFullPathName()));

    bool called = false;
    EXPECT_FALSE (processor.startSync ({}, {}, {}, oldLibrary.getFullPathName(), {}, {}, [&] {
        called = true;
    }));

    ASSERT_TRUE (runUntil ([&] {
        return ! processor.isCopyRunning();
    }));
    EXPECT_FALSE (oldLibrary.exists());
    EXPECT_FALSE (root.getChildFile ("other").exists());
    EXPECT_FALSE (called);
}
