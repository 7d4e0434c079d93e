// The processor's library sync and move: one at a time, never together, and
// a prompt teardown while a sync stalls.

#include "library/SyncTestSupport.h"
#include "sampler/BrellixAudioProcessor.h"

using plom::sampler::BrellixAudioProcessor;
using plom::test::SyncBench;

namespace
{
class ProgressThreads : public plom::test::MessageLoopTest
{};
} // namespace

TEST_F (ProgressThreads, DestroyingTheProcessorDuringAStalledSyncReturnsPromptly)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    const auto url = plom::test::stallingIndex (b);

    auto processor = std::make_unique<BrellixAudioProcessor>();
    bool called = false;
    ASSERT_TRUE (processor->startSync (url.toStdString(), {}, {}, b.root(), {}, {}, [&] {
        called = true;
    }));
    ASSERT_TRUE (plom::test::waitForRequest (b, "/stall/1000/big.wav"));

    // A second sync, and a move, are refused while this one runs.
    bool secondCalled = false;
    EXPECT_FALSE (processor->startSync ({}, {}, {}, b.root(), {}, {}, [&] {
        secondCalled = true;
    }));
    EXPECT_FALSE (processor->startCopyFiles (b.root(), b.base.getChildFile ("new/PLOM").getFullPathName()));

    const auto start = juce::Time::getMillisecondCounter();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);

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
    },
                           6000));
    EXPECT_FALSE (oldLibrary.exists());
    EXPECT_FALSE (root.getChildFile ("other").exists());
    EXPECT_FALSE (called);
}
