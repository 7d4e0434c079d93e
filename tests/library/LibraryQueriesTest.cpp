/*
 * Tests library queries over a temporary Documents/PLOM tree. They cover walking the synced files
 * through symlink cycles, deciding whether an archive or a folder counts as downloaded, and
 * refusing page texts that lead outside the library folder. The Library fixture writes files with
 * patterned bytes and makes raw POSIX symlinks whose targets are stored exactly as given. Each
 * walk first runs in a forked child under a time limit, so a walk that loops kills the child
 * instead of hanging the test run.
 */
#include "library/LibraryQueries.h"
#include "library/LibraryTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using plom::library::LibraryQueries;

namespace
{
struct Library
{
    juce::File root = plom::test::makeTempFolder ("root");
    juce::File library = root.getChildFile ("Documents/PLOM");

    Library() { library.createDirectory(); }

    juce::File add (const juce::String& relative, int seed = 1)
    {
        // WriteFile creates missing parent folders, so any relative path can be added directly.
        return plom::test::writeFile (library.getChildFile (relative), plom::test::patternBytes (100, seed));
    }

    /** A link at `relative` (inside the library) to `target`, as `ln -s` makes it. */
    void link (const juce::String& relative, const juce::String& target)
    {
        // ::symlink stores the target text as given, so targets such as "." or "../.." resolve
        // relative to the link's own folder.
        const auto at = library.getChildFile (relative);
        at.getParentDirectory().createDirectory();
        // A failed ASSERT in a void helper only returns from this helper, so the calling test
        // carries on.
        ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << relative;
    }
};

juce::StringArray sorted (juce::StringArray names)
{
    // The sort is case-sensitive, so the comparison with the expected list does not depend on the
    // walk's order.
    names.sort (false);
    return names;
}
} // namespace

TEST (LibraryQueries, SyncedFilesWalkEveryFolderOnceWhateverTheLinks)
{
    struct Case
    {
        const char* what;
        std::function<void (Library&)> make;
        juce::StringArray expected;
    };

    const Case cases[] = {
        { "two links to their own folder",
          [] (Library& l) {
        l.add ("Samples/a.wav");
        // One link to the same folder is relative and one is absolute; neither may make the folder
        // be walked again.
        l.link ("Samples/self1", ".");
        l.link ("Samples/self2", l.library.getChildFile ("Samples").getFullPathName());
         },
          { "a.wav" } },
        { "a link to an ancestor",
          [] (Library& l) {
        l.add ("Samples/Kit/k.wav");
        // "../.." from Samples/Kit leads back to the library root, from which Samples and OneShots
        // could be entered again.
        l.link ("Samples/Kit/up", "../..");
        l.add ("OneShots/o.wav");
         },
          { "k.wav", "o.wav" } },
               { "two folders linking to each other", [] (Library& l) {
                    l.add ("Samples/A/a.wav");
                    l.add ("Samples/B/b.wav");
                    l.link ("Samples/A/toB", "../B");
                    l.link ("Samples/B/toA", "../A");
                },
                 { "a.wav", "b.wav" } },
               { "a ladder of double links (2^30 paths)", [] (Library& l) {
                    // Every level L0 to L29 holds two links to the next level. Counting paths,
                    // deep.wav is reachable 2^30 ways, so the walk must visit each folder once.
                    for (int i = 0; i < 30; ++i)
                    {
                        const auto next = "../L" + juce::String (i + 1);
                        l.link ("Samples/L" + juce::String (i) + "/x", next);
                        l.link ("Samples/L" + juce::String (i) + "/y", next);
                    }
                    l.add ("Samples/L30/deep.wav");
                },
                 { "deep.wav" } },
               { "the three roots linked into each other", [] (Library& l) {
                    l.add ("Presets/p.brp");
                    // Each root links into another root, so every root is reachable from every
                    // other.
                    l.link ("Samples/p", "../Presets");
                    l.link ("OneShots/s", "../Samples");
                    l.link ("Presets/o", "../OneShots");
                },
                 { "p.brp" } },
               { "a link to a folder outside the library is followed once", [] (Library& l) {
                    plom::test::writeFile (l.root.getChildFile ("disk/Loops/loop.wav"), plom::test::patternBytes (10));
                    // Both links lead to the same outside folder, yet loop.wav is expected only
                    // once.
                    l.link ("Samples/Loops", l.root.getChildFile ("disk/Loops").getFullPathName());
                    l.link ("OneShots/Loops", l.root.getChildFile ("disk/Loops").getFullPathName());
                },
                 { "loop.wav" } },
               { "a link to a file counts as that file, a dangling link as itself", [] (Library& l) {
                    l.add ("Samples/a.wav");
                    // B.wav points at a.wav and is still listed by its own name, and gone.wav
                    // dangles but is listed as well.
                    l.link ("Samples/b.wav", "a.wav");
                    l.link ("Samples/gone.wav", "nowhere.wav");
                },
                 { "a.wav", "b.wav", "gone.wav" } },
               { "archives and unfinished downloads are no sounds", [] (Library& l) {
                    // Zip files in either case and names carrying a ".part-" suffix are left out.
                    l.add ("Samples/Kit/Kit.zip");
                    l.add ("Samples/Kit/Old.ZIP");
                    l.add ("Samples/Kit/k.wav.part-0123456789ab");
                    l.add ("Samples/Kit/k2.wav");
                },
                 { "k2.wav" } },
               };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Library l;
        c.make (l);

        // In a child first: a walk that never ends is killed, not waited for.
        const auto exitCode = plom::test::runWithTimeLimit (plom::test::eventWaitMs / 1000, [&] {
            return LibraryQueries::syncedFileNames (l.library).size() < 1000 ? 0 : 1;
        });
        ASSERT_EQ (exitCode, 0) << "the walk ends, listing each file once";

        // The child showed that the walk ends, so it is safe to run here in the test process.
        EXPECT_EQ (sorted (LibraryQueries::syncedFileNames (l.library)), c.expected);
    }
}

TEST (LibraryQueries, AnArchiveIsNeverCountedAsASound)
{
    struct Case
    {
        const char* what;
        juce::StringArray files; // in Samples/Kit
        bool archiveEntry;       // ("/PLOM/Samples/Kit", "Kit.zip")
        bool folderEntry;        // ("/PLOM/Samples/Kit", "")
    };

    // An archive entry counts only once its archive is gone and its sounds are present. A folder
    // entry needs at least one sound in the folder; the archive itself never counts as one.
    const Case cases[] = {
        { "unpacked, archive gone", { "k.wav" }, true, true },
        { "only the kept archive", { "Kit.zip" }, false, false },
        { "kept archive beside part of its sounds", { "Kit.zip", "k.wav" }, false, true },
        { "another archive", { "Other.zip" }, false, false },
        { "an archive in capitals", { "Other.ZIP" }, false, false },
        { "an unfinished download", { "k.wav.part-0123456789ab" }, false, false },
        { "nothing", {}, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Library l;
        // The Kit folder exists even in the "nothing" row, so that row tests an empty folder
        // rather than a missing one.
        l.library.getChildFile ("Samples/Kit").createDirectory();
        for (auto& name : c.files)
            l.add ("Samples/Kit/" + name);

        EXPECT_EQ (LibraryQueries::isDownloaded (l.library, "/PLOM/Samples/Kit", "Kit.zip"), c.archiveEntry);
        // The same answer is expected without the leading separator.
        EXPECT_EQ (LibraryQueries::isDownloaded (l.library, "PLOM/Samples/Kit", "Kit.zip"), c.archiveEntry);
        EXPECT_EQ (LibraryQueries::isDownloaded (l.library, "/PLOM/Samples/Kit", ""), c.folderEntry);
        // A blank file name is treated like an empty one and refers to the folder.
        EXPECT_EQ (LibraryQueries::isDownloaded (l.library, "/PLOM/Samples/Kit", "  "), c.folderEntry);
    }
}

TEST (LibraryQueries, PageTextsOutsideTheLibraryFolderNameNothing)
{
    Library l;
    l.add ("Samples/a.wav");
    const auto documents = l.library.getParentDirectory();
    plom::test::writeFile (documents.getChildFile (".config/autostart/x.desktop"), plom::test::patternBytes (10));
    plom::test::writeFile (documents.getChildFile ("Taxes/2023.pdf"), plom::test::patternBytes (10));
    // PLOM.zip lies beside the library folder, where "/PLOM/..", "/" and "" would lead.
    plom::test::writeFile (documents.getChildFile ("PLOM.zip"), plom::test::patternBytes (10));

    struct Case
    {
        const char* folder;
        const char* file;
    };
    const Case outside[] = {
        { "/.config/autostart", "x.desktop" },
        { ".config/autostart", "x.desktop" },
        { "/Taxes", "2023.pdf" },
        { "Taxes", "2023.pdf" },
        { "/PLOM/..", "PLOM.zip" },
        { "/", "PLOM.zip" },
        { "", "PLOM.zip" },
        { "/PLOM/../Taxes", "2023.pdf" },
        { "/plom/Samples", "a.wav" },
    };

    for (const auto& c : outside)
    {
        SCOPED_TRACE (juce::String (c.folder) + " | " + c.file);
        EXPECT_EQ (LibraryQueries::existingFile (l.library, c.folder, c.file), juce::File());
        EXPECT_FALSE (LibraryQueries::isDownloaded (l.library, c.folder, c.file));
        // FolderToReveal is checked both with the folder and file joined into one text and with
        // the folder text alone.
        EXPECT_EQ (LibraryQueries::folderToReveal (l.library, juce::String (c.folder) + "/" + c.file), juce::File());
        EXPECT_EQ (LibraryQueries::folderToReveal (l.library, c.folder), juce::File());
    }

    // Inside, as before.
    EXPECT_EQ (LibraryQueries::existingFile (l.library, "/PLOM/Samples", "a.wav"), l.library.getChildFile ("Samples/a.wav"));
    EXPECT_EQ (LibraryQueries::existingFile (l.library, "PLOM/Samples", "a.wav"), l.library.getChildFile ("Samples/a.wav"));
    EXPECT_EQ (LibraryQueries::folderToReveal (l.library, "/PLOM/Samples/a.wav"), l.library.getChildFile ("Samples"));
    // Kit.zip does not exist, yet its folder is still revealed.
    EXPECT_EQ (LibraryQueries::folderToReveal (l.library, "/PLOM/Samples/Kit.zip"), l.library.getChildFile ("Samples"));
    EXPECT_EQ (LibraryQueries::folderToReveal (l.library, "/PLOM"), l.library);
    // A file text directly in the library reveals the library folder itself.
    EXPECT_EQ (LibraryQueries::folderToReveal (l.library, "/PLOM/Kit.zip"), l.library);
}
