#include "library/LibraryTestSupport.h"
#include "library/ZipUnpacker.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using plom::library::extractWavFilesFromZip;
using plom::test::ZipEntryData;

namespace
{
juce::MemoryBlock bytes (int seed, size_t size = 3000) { return plom::test::patternBytes (size, seed); }

using plom::test::contentOf;

juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.add (e.getFile().getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (ZipUnpacker, EntryNameRules)
{
    struct Case { const char* name; bool wanted; const char* flat; };
    const Case cases[] = {
        { "kick.wav", true, "kick.wav" },
        { "a/b/Loop.WAV", true, "Loop.WAV" },
        { "C:\\x\\evil.wav", true, "evil.wav" },
        { "../../evil.wav", true, "evil.wav" },
        { "/abs/evil.wav", true, "evil.wav" },
        { "..\\evil.wav", true, "evil.wav" },
        { " spaced .wav", true, "spaced .wav" },
        { "trailing.wav ", false, "trailing.wav" },
        { "dir/", false, "" },
        { "dir\\", false, "" },
        { "__MACOSX/kick.wav", false, "kick.wav" },
        { "a/.DS_Store", false, ".DS_Store" },
        { "a/Thumbs.db", false, "Thumbs.db" },
        { "desktop.ini", false, "desktop.ini" },
        { "kick.aif", false, "kick.aif" },
        { "a/..", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (plom::library::isWantedZipEntry (c.name), c.wanted);
        EXPECT_EQ (plom::library::flatEntryName (c.name), juce::String (c.flat));
    }
}

TEST (ZipUnpacker, UnpacksFlatRenamesClashesAndDeletesTheArchive)
{
    const auto root = plom::test::makeTempFolder ("zip");
    const auto dest = root.getChildFile ("lib/Samples/Pack");
    plom::test::writeFile (dest.getChildFile ("kick.wav"), bytes (99));
    const auto archive = dest.getChildFile ("Pack.zip");

    ASSERT_TRUE (plom::test::makeZipWithPython (archive, {
        { "a/kick.wav", bytes (1), true },
        { "b/kick.wav", bytes (2), false },
        { "Loop.WAV", bytes (3), true },
        { "x/Loop.WAV", bytes (4), true },
        { "__MACOSX/a/kick.wav", bytes (5), true },
        { "kick.aif", bytes (6), true },
        { "dir/", {}, true },
        { "dir/.DS_Store", bytes (7), true },
        { "Thumbs.db", bytes (8), true },
        { "../../evil.wav", bytes (9), true },
        { "/abs/evil.wav", bytes (10), true },
        { "C:\\x\\evil.wav", bytes (11), true },
        { "..\\evil.wav", bytes (12), true },
    }));

    const auto before = plom::test::snapshotTree (root);
    const auto result = extractWavFilesFromZip (archive, dest, {});

    EXPECT_TRUE (result.complete());
    EXPECT_EQ (result.wantedEntries, 8);
    EXPECT_EQ (result.writtenEntries, 8);
    EXPECT_TRUE (result.archiveDeleted);
    EXPECT_FALSE (archive.exists());

    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "Loop.WAV", "Loop_1.wav", "evil.wav", "evil_1.wav",
                                                        "evil_1_2.wav", "evil_1_2_3.wav", "kick.wav",
                                                        "kick_1.wav", "kick_1_2.wav" }));
    EXPECT_EQ (contentOf (dest.getChildFile ("kick.wav")), bytes (99)) << "an existing file is never replaced";
    EXPECT_EQ (contentOf (dest.getChildFile ("kick_1.wav")), bytes (1));
    EXPECT_EQ (contentOf (dest.getChildFile ("kick_1_2.wav")), bytes (2));
    EXPECT_EQ (contentOf (dest.getChildFile ("Loop_1.wav")), bytes (4));

    // Nothing appeared anywhere but in the destination.
    auto after = plom::test::snapshotTree (root);
    for (auto& [path, size] : before)
        after.erase (path);
    for (auto& [path, size] : after)
        EXPECT_TRUE (path.startsWith ("lib/Samples/Pack/")) << path;
}

TEST (ZipUnpacker, AnArchiveWithoutWavEntriesIsStillDeleted)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    const auto archive = dest.getChildFile ("NoWav.zip");
    ASSERT_TRUE (plom::test::makeZipWithPython (archive, { { "__MACOSX/kick.wav", bytes (1) },
                                                           { "kick.aif", bytes (2) } }));

    const auto result = extractWavFilesFromZip (archive, dest, {});
    EXPECT_TRUE (result.complete());
    EXPECT_FALSE (archive.exists());
    EXPECT_EQ (fileNamesIn (dest).size(), 0);
}

TEST (ZipUnpacker, CancelKeepsTheArchiveAndRemovesWhatItWrote)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    const auto archive = dest.getChildFile ("Pack.zip");
    ASSERT_TRUE (plom::test::makeZipWithPython (archive, { { "one.wav", bytes (1) },
                                                           { "two.wav", bytes (2) },
                                                           { "three.wav", bytes (3) } }));

    int polls = 0;
    const auto result = extractWavFilesFromZip (archive, dest, [&] { return ++polls > 3; });

    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (result.complete());
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "Pack.zip" }));

    // Unpacked again later, it completes without duplicate names.
    EXPECT_TRUE (extractWavFilesFromZip (archive, dest, {}).complete());
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "one.wav", "three.wav", "two.wav" }));
}

TEST (ZipUnpacker, FullDiskMidUnpackKeepsTheArchiveAndLeavesNoHalfFile)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    const auto archive = dest.getChildFile ("Pack.zip");
    ASSERT_TRUE (plom::test::makeZipWithPython (archive, { { "small.wav", bytes (1, 1000) },
                                                           { "big.wav", bytes (2, 400000) },
                                                           { "after.wav", bytes (3, 1000) } }));
    const auto archiveSize = archive.getSize();

    const auto exitCode = plom::test::runWithFileSizeLimit (200000, [&]
    {
        const auto r = extractWavFilesFromZip (archive, dest, {});
        return (r.complete() ? 1 : 0) + (r.writtenEntries << 1);
    });

    EXPECT_EQ (exitCode, 2 * 2) << "small and after written, big failed, not complete";
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "Pack.zip" }));
    EXPECT_EQ (archive.getSize(), archiveSize);
}

TEST (ZipUnpacker, AnUnreadableArchiveIsKeptAndReported)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    const auto archive = plom::test::writeFile (dest.getChildFile ("Huge.zip"), bytes (1, 5000));

    const auto result = extractWavFilesFromZip (archive, dest, {});
    EXPECT_TRUE (result.archiveUnreadable);
    EXPECT_FALSE (result.complete());
    EXPECT_TRUE (archive.existsAsFile());
}

TEST (ZipUnpacker, ADestinationThatCannotBeCreatedKeepsTheArchive)
{
    const auto root = plom::test::makeTempFolder ("zip");
    const auto archive = root.getChildFile ("Pack.zip");
    ASSERT_TRUE (plom::test::makeZipWithPython (archive, { { "one.wav", bytes (1) } }));
    const auto blocker = plom::test::writeFile (root.getChildFile ("blocker"), bytes (2));

    const auto result = extractWavFilesFromZip (archive, blocker.getChildFile ("dest"), {});
    EXPECT_TRUE (result.destinationUnavailable);
    EXPECT_TRUE (archive.existsAsFile());
}
