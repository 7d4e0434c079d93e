/*
 * Tests for extracting WAV files from a zip archive into one flat folder, and how it handles
 * failures. Each test builds an archive with a helper that calls Python, runs
 * extractWavFilesFromZip on a destination folder, and checks the result counters, the files left
 * in that folder and whether the archive still exists. The archive is deleted only when every
 * wanted entry is in place. A cancel, a failed entry, an unreadable archive or an unusable
 * destination keeps it, and a later run over the same folder writes only the entries still
 * missing.
 */
#include "library/ZipUnpacker.h"
#include "library/LibraryTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using plom::library::extractWavFilesFromZip;
using plom::test::ZipEntryData;

namespace
{
// Deterministic content for an entry: a different seed gives different bytes, so a test can tell
// which entry ended up under which name. Size defaults to 3000 bytes.
juce::MemoryBlock bytes (int seed, size_t size = 3000) { return plom::test::patternBytes (size, seed); }

using plom::test::contentOf;

// Lists the plain files directly in the folder, without recursing into subfolders.
juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.add (e.getFile().getFileName());
    // sort (false) is case-sensitive, so names starting with an upper-case letter such as
    // "Loop.WAV" sort before lower-case ones such as "evil.wav"; the expected lists below rely on
    // this order.
    names.sort (false);
    return names;
}
} // namespace

TEST (ZipUnpacker, EntryNameRules)
{
    // One entry name, whether it should be extracted, and the name it flattens to, which is
    // checked even when the entry is not wanted.
    struct Case
    {
        const char* name;
        bool wanted;
        const char* flat;
    };
    // Directory parts, drive prefixes and ".." are stripped with either slash, leaving only the
    // final name. Surrounding spaces are trimmed in the flat name, but "trailing.wav " is still
    // refused. Folder entries, "__MACOSX" entries, system files and non-WAV extensions are
    // refused.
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
        // Labels any failure with the entry name, since one loop covers every case.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (plom::library::isWantedZipEntry (c.name), c.wanted);
        EXPECT_EQ (plom::library::flatEntryName (c.name), juce::String (c.flat));
    }
}

TEST (ZipUnpacker, UnpacksFlatRenamesClashesAndDeletesTheArchive)
{
    const auto root = plom::test::makeTempFolder ("zip");
    const auto dest = root.getChildFile ("lib/Samples/Pack");
    // A file already at the destination under a name the archive also uses; it must survive
    // untouched.
    plom::test::writeFile (dest.getChildFile ("kick.wav"), bytes (99));
    const auto archive = dest.getChildFile ("Pack.zip");

    // The third field picks the compression (b/kick.wav is the one stored entry). Eight entries
    // are wanted: two kicks, two loops and four names that flatten to evil.wav.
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

    // Taken before extracting, so any file the entries create outside the destination shows up in
    // the comparison.
    const auto before = plom::test::snapshotTree (root);
    const auto result = extractWavFilesFromZip (archive, dest, {});

    EXPECT_TRUE (result.complete());
    EXPECT_EQ (result.wantedEntries, 8);
    EXPECT_EQ (result.writtenEntries, 8);
    EXPECT_TRUE (result.archiveDeleted);
    EXPECT_FALSE (archive.exists());

    // Each clash appends "_n" to the name last tried. With kick.wav taken, a/kick.wav becomes
    // kick_1.wav and b/kick.wav becomes kick_1_2.wav. The four evil entries go to evil.wav,
    // evil_1.wav, evil_1_2.wav and evil_1_2_3.wav. A renamed ".WAV" comes out as "Loop_1.wav" with
    // a lower-case extension.
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "Loop.WAV", "Loop_1.wav", "evil.wav", "evil_1.wav",
                                                        "evil_1_2.wav", "evil_1_2_3.wav", "kick.wav",
                                                        "kick_1.wav", "kick_1_2.wav" }));
    EXPECT_EQ (contentOf (dest.getChildFile ("kick.wav")), bytes (99)) << "an existing file is never replaced";
    EXPECT_EQ (contentOf (dest.getChildFile ("kick_1.wav")), bytes (1));
    EXPECT_EQ (contentOf (dest.getChildFile ("kick_1_2.wav")), bytes (2));
    EXPECT_EQ (contentOf (dest.getChildFile ("Loop_1.wav")), bytes (4));

    // Nothing appeared anywhere but in the destination.
    auto after = plom::test::snapshotTree (root);
    // Drops every path that already existed, so only newly created files remain to be checked.
    for (auto& [path, size] : before)
        after.erase (path);
    for (auto& [path, size] : after)
        EXPECT_TRUE (path.startsWith ("lib/Samples/Pack/")) << path;
}

// The archive holds only unwanted entries, so nothing is written and the run still counts as
// complete.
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

TEST (ZipUnpacker, CancelKeepsTheArchiveAndWhatItWrote)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    const auto archive = dest.getChildFile ("Pack.zip");
    ASSERT_TRUE (plom::test::makeZipWithPython (archive, { { "one.wav", bytes (1) },
                                                           { "two.wav", bytes (2) },
                                                           { "three.wav", bytes (3) } }));

    // Polled before "one", twice while copying it, then before "two".
    int polls = 0;
    // Calls 1 to 3 return false and call 4 returns true, so the cancel lands just before "two" is
    // written.
    const auto result = extractWavFilesFromZip (archive, dest, [&] {
        return ++polls > 3;
    });

    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (result.complete());
    EXPECT_EQ (result.writtenEntries, 1);
    EXPECT_EQ (result.failedEntries, 0) << "a cancel is not a failure";
    // Only the entry finished before the cancel is left, and the archive stays for a later run.
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "Pack.zip", "one.wav" }));
    EXPECT_EQ (contentOf (dest.getChildFile ("one.wav")), bytes (1));

    // Unpacked again later, it writes only what is missing: no duplicate names.
    const auto again = extractWavFilesFromZip (archive, dest, {});
    EXPECT_TRUE (again.complete());
    // The second run counts one.wav as already present instead of writing a renamed copy beside
    // it.
    EXPECT_EQ (again.presentEntries, 1);
    EXPECT_EQ (again.writtenEntries, 2);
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

    // The extraction runs under a per-file size limit of 200000 bytes. Only the 400000-byte entry
    // exceeds it, so small.wav and after.wav are written and big.wav fails.
    const auto exitCode = plom::test::runWithFileSizeLimit (200000, [&] {
        const auto r = extractWavFilesFromZip (archive, dest, {});
        // Packs the result into the exit code: bit 0 is complete, the higher bits are
        // writtenEntries. Two written and not complete gives 2 << 1 = 4.
        return (r.complete() ? 1 : 0) + (r.writtenEntries << 1);
    });

    EXPECT_EQ (exitCode, 2 * 2) << "small and after written, big failed, not complete";
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "Pack.zip", "after.wav", "small.wav" }))
        << "what was written completely stays; nothing of big";
    // An unchanged size shows the archive was not rewritten or cut short.
    EXPECT_EQ (archive.getSize(), archiveSize);

    // With room again, only the missing entry is written and the archive goes.
    const auto retry = extractWavFilesFromZip (archive, dest, {});
    EXPECT_TRUE (retry.complete());
    EXPECT_EQ (retry.presentEntries, 2);
    EXPECT_EQ (retry.writtenEntries, 1);
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "after.wav", "big.wav", "small.wav" }));
    EXPECT_EQ (contentOf (dest.getChildFile ("big.wav")), bytes (2, 400000));
}

TEST (ZipUnpacker, AnUnreadableArchiveIsKeptAndReported)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    // Patterned bytes with a .zip name, which no zip reader can open.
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
    // A plain file used as a parent folder, so the destination below it can never be created.
    const auto blocker = plom::test::writeFile (root.getChildFile ("blocker"), bytes (2));

    const auto result = extractWavFilesFromZip (archive, blocker.getChildFile ("dest"), {});
    EXPECT_TRUE (result.destinationUnavailable);
    EXPECT_TRUE (archive.existsAsFile());
}

//==============================================================================
namespace
{
/** Every name in the folder that is neither the archive nor a good entry's. */
juce::StringArray strayNames (const juce::File& folder, const juce::StringArray& expected)
{
    // Any name outside the expected list: a file left under the bad entry's name, or a temporary
    // file.
    juce::StringArray stray;
    for (auto& name : fileNamesIn (folder))
        if (! expected.contains (name))
            stray.add (name);
    return stray;
}

// One mebibyte: 1 << 20 = 1048576 bytes.
constexpr juce::int64 mebibyte = 1 << 20;
} // namespace

TEST (ZipUnpacker, HostileEntriesAreRefusedWithoutWritingMoreThanTheyDeclare)
{
    struct Case
    {
        const char* what;
        ZipEntryData bad;
    };

    // Builds the bad entry from given content. The fourth field is 0, so it holds no generated
    // zeros. The size, CRC and damage flag say what the archive declares; cases that keep the true
    // value pass -1.
    const auto lying = [] (juce::MemoryBlock content, bool deflated, juce::int64 size, juce::int64 crc, bool corrupt) {
        return ZipEntryData { "bad.wav", std::move (content), deflated, 0, size, crc, corrupt };
    };

    // The fourth field asks for 64 MiB of zeros, which deflate to a small archive. The fifth
    // declares 1000 bytes, or 0 in the second case.
    ZipEntryData bomb { "bad.wav", {}, true, 64 * mebibyte, 1000 };
    ZipEntryData bombWithoutSize { "bad.wav", {}, true, 64 * mebibyte, 0 };

    const Case cases[] = {
        { "declares 1000 bytes, inflates to 64 MiB", bomb },
        { "declares 0 bytes, inflates to 64 MiB", bombWithoutSize },
        { "stored, declares 1000 bytes, holds 8 MiB", lying (bytes (5, 8 << 20), false, 1000, -1, false) },
        { "declares 64 MiB, holds 3000 bytes", lying (bytes (5), true, 64 * mebibyte, -1, false) },
        { "declares one byte less than it holds", lying (bytes (5), true, 2999, -1, false) },
        { "declares a wrong CRC-32", lying (bytes (5), true, -1, 0x12345678, false) },
        { "stored with a wrong CRC-32", lying (bytes (5), false, -1, 0x12345678, false) },
        { "deflated data damaged in the middle", lying (bytes (5, 50000), true, -1, -1, true) },
        { "stored data damaged in the middle", lying (bytes (5, 50000), false, -1, -1, true) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto dest = plom::test::makeTempFolder ("zip");
        const auto archive = dest.getChildFile ("Pack.zip");
        ASSERT_TRUE (plom::test::makeZipWithPython (archive, { { "good.wav", bytes (1) },
                                                               c.bad,
                                                               { "after.wav", bytes (2) } }));

        // Measures the bytes this process writes during the call, so a bomb cannot pass by writing
        // its full size and deleting it afterwards.
        const auto writtenBefore = plom::test::bytesWrittenByThisProcess();
        const auto result = extractWavFilesFromZip (archive, dest, {});
        const auto writtenBytes = plom::test::bytesWrittenByThisProcess() - writtenBefore;

        // The two good entries are 3000 bytes each, so 256 KiB allows for overhead and for at most
        // part of a bad entry.
        EXPECT_LT (writtenBytes, 256 * 1024) << "never more than the entries declare";
        EXPECT_FALSE (result.complete());
        // Three are wanted, since the bad entry has a WAV name too. The good entries before and
        // after it are still written, so one failure does not stop the rest.
        EXPECT_EQ (result.wantedEntries, 3);
        EXPECT_EQ (result.writtenEntries, 2);
        EXPECT_EQ (result.failedEntries, 1);
        EXPECT_TRUE (archive.existsAsFile()) << "kept for the entry still missing";
        EXPECT_EQ (contentOf (dest.getChildFile ("good.wav")), bytes (1));
        EXPECT_EQ (contentOf (dest.getChildFile ("after.wav")), bytes (2));
        EXPECT_EQ (strayNames (dest, { "Pack.zip", "good.wav", "after.wav" }), juce::StringArray())
            << "nothing under the bad entry's name, no temporary file";
    }
}

TEST (ZipUnpacker, AnEntryLargerThanTheFreeSpaceIsRefusedBeforeAByteIsWritten)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    const auto archive = dest.getChildFile ("Zeros.zip");
    // 64 MiB of zeros, far beyond the child's 1 MiB, in a small archive.
    ASSERT_TRUE (plom::test::makeZipWithPython (archive, { { "zeros.wav", {}, true, 64 * mebibyte },
                                                           { "small.wav", bytes (1) } }));
    EXPECT_LT (archive.getSize(), mebibyte);

    // The child's files may not grow past 1 MiB: to it, the disk is that full.
    const auto exitCode = plom::test::runWithFileSizeLimit (mebibyte, [&] {
        const auto before = plom::test::bytesWrittenByThisProcess();
        const auto r = extractWavFilesFromZip (archive, dest, {});
        const auto written = plom::test::bytesWrittenByThisProcess() - before;

        // Packs four checks into separate bits: one failure, one write, under 64 KiB written, and
        // complete. The expected 1 | 2 | 4 = 7 means bit 8 is clear, so the run is not complete.
        return (r.failedEntries == 1 ? 1 : 0) | (r.writtenEntries == 1 ? 2 : 0) | (written < 64 * 1024 ? 4 : 0) | (r.complete() ? 8 : 0);
    });

    EXPECT_EQ (exitCode, 1 | 2 | 4) << "zeros refused with almost nothing written, small written";
    // The failure keeps Zeros.zip, and nothing is left under zeros.wav.
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "Zeros.zip", "small.wav" }));
}

TEST (ZipUnpacker, AKeptArchiveWritesOnlyTheEntriesStillMissing)
{
    const auto dest = plom::test::makeTempFolder ("zip");
    const auto archive = dest.getChildFile ("Kit.zip");
    // The same name as two archive entries, so those two get renamed around it.
    plom::test::writeFile (dest.getChildFile ("kick.wav"), bytes (99)); // the user's own, never replaced

    // The same four entries each time. Only the CRC declared for snare changes: 0x12345678 makes
    // snare fail, -1 makes the archive sound.
    const auto kit = [&] (juce::int64 snareCrc) -> std::vector<ZipEntryData> {
        return { { "a/kick.wav", bytes (1) },
                 { "b/kick.wav", bytes (2) },
                 { "snare.wav", bytes (3), true, 0, -1, snareCrc },
                 { "hat.wav", bytes (4) } };
    };

    ASSERT_TRUE (plom::test::makeZipWithPython (archive, kit (0x12345678)));
    const auto first = extractWavFilesFromZip (archive, dest, {});
    // kick_1.wav, kick_1_2.wav and hat.wav are written and snare fails, so the archive is kept.
    EXPECT_EQ (first.writtenEntries, 3);
    EXPECT_EQ (first.failedEntries, 1);
    EXPECT_TRUE (archive.existsAsFile());
    const auto afterFirst = plom::test::snapshotTree (dest);

    // The same archive again: the written entries are found, nothing is duplicated.
    const auto second = extractWavFilesFromZip (archive, dest, {});
    // The three written entries count as present, even the two under renamed files. The snapshot
    // check shows no file was added or changed.
    EXPECT_EQ (second.presentEntries, 3);
    EXPECT_EQ (second.writtenEntries, 0);
    EXPECT_EQ (second.failedEntries, 1);
    EXPECT_EQ (plom::test::snapshotTree (dest), afterFirst);

    // A sound archive at the same place: only the missing entry is written.
    archive.deleteFile();
    // The same entries rebuilt with snare's true CRC, at the path of the kept archive.
    ASSERT_TRUE (plom::test::makeZipWithPython (archive, kit (-1)));
    const auto third = extractWavFilesFromZip (archive, dest, {});
    // With snare the only missing entry, the run completes and the archive is deleted.
    EXPECT_TRUE (third.complete());
    EXPECT_EQ (third.presentEntries, 3);
    EXPECT_EQ (third.writtenEntries, 1);
    EXPECT_FALSE (archive.exists());
    EXPECT_EQ (fileNamesIn (dest), juce::StringArray ({ "hat.wav", "kick.wav", "kick_1.wav", "kick_1_2.wav", "snare.wav" }));
    EXPECT_EQ (contentOf (dest.getChildFile ("kick.wav")), bytes (99));
    EXPECT_EQ (contentOf (dest.getChildFile ("kick_1.wav")), bytes (1));
    EXPECT_EQ (contentOf (dest.getChildFile ("kick_1_2.wav")), bytes (2));
    EXPECT_EQ (contentOf (dest.getChildFile ("snare.wav")), bytes (3));
}
