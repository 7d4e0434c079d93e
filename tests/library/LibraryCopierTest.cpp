#include "library/LibraryCopier.h"
#include "library/LibraryTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using plom::library::LibraryCopier;

namespace
{
struct MoveFixture
{
    juce::File root = plom::test::makeTempFolder ("move");
    juce::File oldLibrary = root.getChildFile ("old/PLOM");
    juce::File newLibrary = root.getChildFile ("new/PLOM");
    juce::StringArray statuses;

    void fill (int numFiles)
    {
        for (int i = 0; i < numFiles; ++i)
            plom::test::writeFile (oldLibrary.getChildFile ("Samples/Pack" + juce::String (i % 3) + "/s" + juce::String (i) + ".wav"),
                                   plom::test::patternBytes (1000 + (size_t) i * 10, i));
    }

    LibraryCopier::Counts move (std::function<bool()> shouldExit = {})
    {
        LibraryCopier copier (oldLibrary, newLibrary,
                              { std::move (shouldExit), [this] (const juce::String& s) {
                                   statuses.add (s);
                               },
                                {} });
        LibraryCopier::Counts counts;
        counts.total = copier.countFiles (oldLibrary);
        if (counts.total < 1)
            return counts;
        copier.copyFiles (counts);
        if (counts.failed == 0 && counts.total > 0)
            copier.removeSourceIfComplete();
        return counts;
    }
};
} // namespace

TEST (LibraryCopier, MovesTheTreeAndRemovesTheOldFolder)
{
    MoveFixture f;
    f.fill (9);
    plom::test::writeFile (f.oldLibrary.getChildFile ("Samples/.DS_Store"), plom::test::patternBytes (10));
    auto expected = plom::test::snapshotTree (f.oldLibrary);
    expected.erase ("Samples/.DS_Store");

    const auto counts = f.move();

    EXPECT_EQ (counts.total, 10);
    EXPECT_EQ (LibraryCopier::completionText (counts), "Completed: 9 files copied, 0 files failed");
    EXPECT_FALSE (f.oldLibrary.exists());
    EXPECT_EQ (plom::test::snapshotTree (f.newLibrary), expected);
    EXPECT_TRUE (f.statuses.contains ("Copying: s0.wav"));
}

TEST (LibraryCopier, GuardsRefuseOverlappingFoldersAndDeleteNothing)
{
    struct Case
    {
        const char* name;
        std::function<juce::File (MoveFixture&)> destination;
        LibraryCopier::Guard guard;
    };
    const Case cases[] = {
        { "same folder", [] (MoveFixture& f) {
             return f.oldLibrary;
         },
          LibraryCopier::Guard::sameFolder },
        { "inside", [] (MoveFixture& f) {
             return f.oldLibrary.getChildFile ("Samples/PLOM");
         },
          LibraryCopier::Guard::destinationInsideSource },
        { "contains", [] (MoveFixture& f) {
             return f.oldLibrary.getParentDirectory();
         },
          LibraryCopier::Guard::sourceInsideDestination },
        { "symlink to the source", [] (MoveFixture& f) {
             const auto link = f.root.getChildFile ("link");
             f.oldLibrary.createSymbolicLink (link, true);
             return link;
         },
          LibraryCopier::Guard::sameFolder },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MoveFixture f;
        f.fill (4);
        const auto before = plom::test::snapshotTree (f.oldLibrary);
        f.newLibrary = c.destination (f);

        EXPECT_EQ (LibraryCopier::checkFolders (f.oldLibrary, f.newLibrary), c.guard);
        f.move();
        LibraryCopier (f.oldLibrary, f.newLibrary, {}).removeSourceIfComplete();

        EXPECT_EQ (plom::test::snapshotTree (f.oldLibrary), before);
    }
}

TEST (LibraryCopier, ExistingFilesAtTheDestinationCountOnlyWhenEqual)
{
    MoveFixture f;
    f.fill (3);
    const auto first = f.oldLibrary.getChildFile ("Samples/Pack0/s0.wav");
    juce::MemoryBlock original;
    first.loadFileAsData (original);

    // An equal copy: skipped, counted as copied, the move completes.
    plom::test::writeFile (f.newLibrary.getChildFile ("Samples/Pack0/s0.wav"), original);
    {
        MoveFixture g = f;
        const auto counts = g.move();
        EXPECT_EQ (counts.copied, 3);
        EXPECT_EQ (counts.failed, 0);
        EXPECT_TRUE (g.statuses.contains ("Skipping: s0.wav"));
        EXPECT_FALSE (f.oldLibrary.exists());
    }

    // A different file at the destination: failed, the old folder stays.
    MoveFixture h;
    h.fill (3);
    const auto other = plom::test::writeFile (h.newLibrary.getChildFile ("Samples/Pack1/s1.wav"),
                                              plom::test::patternBytes (1010, 77));
    const auto counts = h.move();
    EXPECT_EQ (counts.failed, 1);
    EXPECT_TRUE (h.oldLibrary.getChildFile ("Samples/Pack1/s1.wav").existsAsFile());
    juce::MemoryBlock kept;
    other.loadFileAsData (kept);
    EXPECT_EQ (kept, plom::test::patternBytes (1010, 77)) << "never overwritten";
}

TEST (LibraryCopier, AnUnreadableFileFailsAndAnEmptySourceDoesNothing)
{
    MoveFixture f;
    f.fill (3);
    f.root.getChildFile ("nowhere.wav").createSymbolicLink (f.oldLibrary.getChildFile ("Samples/dangling.wav"), true);
    const auto before = plom::test::snapshotTree (f.oldLibrary);

    const auto counts = f.move();
    EXPECT_EQ (LibraryCopier::completionText (counts), "Completed: 3 files copied, 1 files failed");
    EXPECT_EQ (plom::test::snapshotTree (f.oldLibrary), before);

    MoveFixture empty;
    empty.oldLibrary.getChildFile ("Samples/EmptyPack").createDirectory();
    EXPECT_EQ (empty.move().total, 0);
    EXPECT_TRUE (empty.oldLibrary.getChildFile ("Samples/EmptyPack").isDirectory());
    EXPECT_FALSE (empty.newLibrary.exists());
}

TEST (LibraryCopier, CancelKeepsTheOldFolderAndLeavesNoHalfFile)
{
    MoveFixture f;
    f.fill (6);
    const auto before = plom::test::snapshotTree (f.oldLibrary);

    int polls = 0;
    const auto counts = f.move ([&] {
        return ++polls > 12;
    });

    EXPECT_LT (counts.copied, 6);
    EXPECT_EQ (plom::test::snapshotTree (f.oldLibrary), before);
    for (auto& [path, size] : plom::test::snapshotTree (f.newLibrary))
    {
        EXPECT_FALSE (path.contains (".part-")) << path;
        if (size >= 0)
        {
            EXPECT_EQ (f.oldLibrary.getChildFile (path).getSize(), size) << path;
        }
    }
}

TEST (LibraryCopier, FullDiskCountsAsFailedAndKeepsTheOldFolder)
{
    MoveFixture f;
    f.fill (2);
    plom::test::writeFile (f.oldLibrary.getChildFile ("Samples/big.wav"), plom::test::patternBytes (300000, 5));
    const auto before = plom::test::snapshotTree (f.oldLibrary);

    const auto exitCode = plom::test::runWithFileSizeLimit (100000, [&] {
        return f.move().failed;
    });

    EXPECT_EQ (exitCode, 1);
    EXPECT_EQ (plom::test::snapshotTree (f.oldLibrary), before);
    EXPECT_FALSE (f.newLibrary.getChildFile ("Samples/big.wav").exists());
    for (auto& [path, size] : plom::test::snapshotTree (f.newLibrary))
        EXPECT_FALSE (path.contains (".part-")) << path;
}
