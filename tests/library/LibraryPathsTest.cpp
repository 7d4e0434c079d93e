/*
 * Tests how page texts resolve against a base folder or a library folder, and how the atomic file
 * writer replaces files. Each path test builds a temporary tree that holds a symlink pointing out
 * of the library. It then runs a table of texts, each with a leading-separator rule, and expects
 * either a path inside the allowed folder or a default juce::File, which stands for nothing. The
 * writer tests check that the target changes only on commit. They also check that abort,
 * destruction or an unopenable folder leave no file behind. File-size limits set in forked
 * children must make writes fail without leaving cut or temporary files.
 */
#include "library/LibraryPaths.h"
#include "library/AtomicFileWriter.h"
#include "library/LibraryTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using plom::library::LibraryPaths;
using Rule = LibraryPaths::LeadingSeparator;

namespace
{
// Fields are initialised in declaration order, so each path is built from the ones declared above
// it; the constructor then makes the folders real on disk.
struct LibraryFolders
{
    juce::File root = plom::test::makeTempFolder ("root");
    juce::File base = root.getChildFile ("Documents");
    juce::File library = base.getChildFile ("PLOM");
    juce::File outside = root.getChildFile ("outside");

    LibraryFolders()
    {
        // createDirectory also makes the missing Documents and PLOM parents, so the library exists
        // once this returns.
        library.getChildFile ("Samples").createDirectory();
        outside.createDirectory();
        // A symlink inside the library that points out of it.
        outside.createSymbolicLink (library.getChildFile ("escape"), true);
    }
};
} // namespace

TEST (LibraryPaths, FolderTextsResolveInsideTheBaseOrToNothing)
{
    LibraryFolders f;

    struct Case
    {
        const char* text;
        Rule rule;
        const char* expectedRelative;
    };
    // Each row holds a text, whether a leading separator is required, and the expected path
    // relative to base, or nullptr where resolving must give an empty juce::File. "PLOM/Samples"
    // resolves under the optional rule but "PLOM/x" fails under the required rule, and "~/x"
    // likewise resolves only when the separator is optional.
    const Case cases[] = {
        { "/PLOM/Samples", Rule::required, "PLOM/Samples" },
        { "  /PLOM/Samples/Packs  ", Rule::required, "PLOM/Samples/Packs" },
        { "\\PLOM\\OneShots\\Kicks", Rule::required, "PLOM/OneShots/Kicks" },
        { "PLOM/Samples", Rule::optional, "PLOM/Samples" },
        { "/PLOM/~/x", Rule::required, "PLOM/~/x" },          // "~" is only a name here
        { "/PLOM/Sam?ples", Rule::required, "PLOM/Samples" }, // made legal
        // Nothing:
        { "PLOM/x", Rule::required, nullptr }, // would be a sibling of the base
        { "/PLOM/../../etc", Rule::required, nullptr },
        { "/PLOM/a\\..\\..\\x", Rule::required, nullptr },
        { "/PLOM/./x", Rule::required, nullptr },
        { "~/x", Rule::optional, "~/x" }, // a folder named "~" inside the base
        { "~/x", Rule::required, nullptr },
        { "/", Rule::required, nullptr }, // the base itself is not inside it
        { "", Rule::optional, nullptr },
        { "/PLOM/escape/x", Rule::required, nullptr }, // through a symlink pointing out
        { "/PLOM/escape", Rule::optional, nullptr },
    };

    // SCOPED_TRACE labels any failure with the row's text, since many rows share a single EXPECT
    // line.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto resolved = LibraryPaths::resolveFolder (f.base, c.text, c.rule);

        // A default-constructed juce::File is how the resolver reports that a text names nothing.
        if (c.expectedRelative == nullptr)
            EXPECT_EQ (resolved, juce::File());
        else
            EXPECT_EQ (resolved, juce::File (f.base.getFullPathName() + "/" + c.expectedRelative));
    }

    // Resolving never creates anything.
    EXPECT_FALSE (juce::File (f.base.getFullPathName() + "/~").exists());
    // The Kicks row resolved a path under OneShots, which must still not exist afterwards.
    EXPECT_FALSE (f.library.getChildFile ("OneShots").exists());
}

TEST (LibraryPaths, FileNamesAreMadeLegalAndDotNamesNameNothing)
{
    LibraryFolders f;

    EXPECT_EQ (LibraryPaths::resolveFile (f.base, "/PLOM/Samples", " kick.wav "),
               f.library.getChildFile ("Samples/kick.wav"));
    // The separator inside the name is dropped rather than read as a subfolder, so "a/b.wav"
    // becomes "ab.wav" directly in Samples.
    EXPECT_EQ (LibraryPaths::resolveFile (f.base, "/PLOM/Samples", "a/b.wav"),
               f.library.getChildFile ("Samples/ab.wav"));

    // Names made only of dots, blanks or separators give nothing instead of naming the folder
    // itself or its parent.
    for (auto* name : { "..", ".", "", "  ", "///" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (LibraryPaths::resolveFile (f.base, "/PLOM/Samples", name), juce::File());
    }

    // A file symlink inside the library pointing out names nothing.
    plom::test::writeFile (f.outside.getChildFile ("secret.wav"), plom::test::patternBytes (10));
    // Link.wav sits inside Samples but points at a file in the outside folder.
    f.outside.getChildFile ("secret.wav").createSymbolicLink (f.library.getChildFile ("Samples/link.wav"), true);
    EXPECT_EQ (LibraryPaths::resolveFile (f.base, "/PLOM/Samples", "link.wav"), juce::File());
}

// The text's first component must be the library folder's own name, so places beside the library
// in the folder above it are out of reach.
TEST (LibraryPaths, LibraryTextsNameOnlyPlacesInsideTheLibraryFolderItself)
{
    LibraryFolders f;
    // Siblings of the library folder in the folder above it.
    f.base.getChildFile (".config/autostart").createDirectory();
    // PLOMX begins with the library's name, so this checks that the name is matched whole, not by
    // prefix.
    f.base.getChildFile ("PLOMX").createDirectory();
    f.outside.createSymbolicLink (f.base.getChildFile ("out"), true);

    struct Case
    {
        const char* text;
        Rule rule;
        const char* expectedInLibrary;
    };
    // An expectedInLibrary of "" means the library folder itself. The "//PLOM//Samples//" row
    // shows that repeated and trailing separators collapse to "Samples".
    const Case cases[] = {
        { "/PLOM/Samples", Rule::required, "Samples" },
        { " \\PLOM\\Samples\\Kit ", Rule::required, "Samples/Kit" },
        { "/PLOM", Rule::required, "" }, // the library folder itself
        { "//PLOM//Samples//", Rule::required, "Samples" },
        { "PLOM/Samples", Rule::optional, "Samples" }, // a page text may leave out the "/"
        // Nothing:
        { "/.config/autostart", Rule::required, nullptr },
        { ".config/autostart", Rule::optional, nullptr },
        { "/.config", Rule::required, nullptr },
        { "/PLOMX/Samples", Rule::required, nullptr },
        { "/plom/Samples", Rule::required, nullptr }, // another folder where names have case
        { "/Samples", Rule::required, nullptr },
        { "/out/x", Rule::required, nullptr },         // a link beside the library
        { "/PLOM/escape/x", Rule::required, nullptr }, // a link in it pointing out
        { "/PLOM/../PLOMX", Rule::required, nullptr },
        { "/PLOM/Samples/../../.config", Rule::required, nullptr },
        { "PLOM/Samples", Rule::required, nullptr },
        { "/", Rule::required, nullptr },
        { "", Rule::optional, nullptr },
        { "~/.config", Rule::optional, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto folder = LibraryPaths::resolveLibraryFolder (f.library, c.text, c.rule);
        // The same text is resolved as a folder and as a file in that folder, and the two must
        // agree on every row.
        const auto file = LibraryPaths::resolveLibraryFile (f.library, c.text, "x.desktop", c.rule);

        if (c.expectedInLibrary == nullptr)
        {
            EXPECT_EQ (folder, juce::File());
            EXPECT_EQ (file, juce::File());
        }
        else
        {
            // The empty string marks the library folder itself, so the row maps to f.library
            // rather than to a child.
            const auto expected = juce::String (c.expectedInLibrary).isEmpty() ? f.library
                                                                               : f.library.getChildFile (c.expectedInLibrary);
            EXPECT_EQ (folder, expected);
            EXPECT_EQ (file, expected.getChildFile ("x.desktop"));
        }
    }

    // No library folder: nothing at all.
    EXPECT_EQ (LibraryPaths::resolveLibraryFile ({}, "/PLOM/Samples", "x.wav"), juce::File());
    // Samples/Kit was resolved in the table above but must not have been created.
    EXPECT_FALSE (f.library.getChildFile ("Samples/Kit").exists()) << "resolving creates nothing";
}

TEST (LibraryPaths, ALibraryFolderThatIsALinkStillHoldsItsPlaces)
{
    // The library moved to another disk and linked back in its old place.
    const auto root = plom::test::makeTempFolder ("root");
    const auto real = root.getChildFile ("disk/PLOM");
    real.getChildFile ("Samples").createDirectory();
    const auto library = root.getChildFile ("Documents/PLOM");
    library.getParentDirectory().createDirectory();
    // Library is a symlink to real; the checks below depend on it, so a failure stops the test
    // here.
    ASSERT_TRUE (real.createSymbolicLink (library, true));

    // The result stays under the link's path, not the real folder's path.
    EXPECT_EQ (LibraryPaths::resolveLibraryFile (library, "/PLOM/Samples", "a.wav", Rule::required),
               library.getChildFile ("Samples/a.wav"));
    // Texts whose first name is not the library's own name give nothing, even when they lead to
    // the real folder or to the link.
    EXPECT_EQ (LibraryPaths::resolveLibraryFile (library, "/disk/PLOM", "a.wav", Rule::required), juce::File());
    EXPECT_EQ (LibraryPaths::resolveLibraryFile (library, "/Documents/PLOM", "a.wav", Rule::required), juce::File());
}

TEST (LibraryPaths, WavMatchingIgnoresCase)
{
    const auto folder = plom::test::makeTempFolder ("wav");
    EXPECT_FALSE (plom::library::folderHoldsWav (folder));

    folder.getChildFile ("notes.txt").create();
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("sub/deep.wav").create();
    // Sub/deep.wav and notes.txt are both present, yet the answer stays false.
    EXPECT_FALSE (plom::library::folderHoldsWav (folder)) << "only the folder's own files count";

    // An upper-case extension still counts as a wav.
    folder.getChildFile ("Loop.WAV").create();
    EXPECT_TRUE (plom::library::folderHoldsWav (folder));
    // Only Loop.WAV is listed; the text file and the wav in the subfolder are left out.
    EXPECT_EQ (plom::library::listWavFiles (folder).size(), 1);
}

//==============================================================================
TEST (AtomicFileWriter, CommitReplacesTheTargetAndLeavesNoTemporaryFile)
{
    const auto folder = plom::test::makeTempFolder ("atomic");
    const auto target = plom::test::writeFile (folder.getChildFile ("a.wav"), plom::test::patternBytes (100, 1));
    // The new content uses a different seed and size from the 100-byte original, so any mix-up
    // shows in the size or bytes compared below.
    const auto content = plom::test::patternBytes (200000, 2);

    {
        plom::library::AtomicFileWriter writer (target);
        ASSERT_TRUE (writer.openedOk());
        ASSERT_TRUE (writer.write (content.getData(), content.getSize()));

        // Until the commit the old file stands untouched.
        EXPECT_EQ (target.getSize(), 100);
        // The data goes to a separate temporary file until commit.
        EXPECT_TRUE (writer.getTemporaryFile().existsAsFile());
        EXPECT_TRUE (plom::library::AtomicFileWriter::isTemporaryName (writer.getTemporaryFile().getFileName()));
        ASSERT_TRUE (writer.commit());
    }

    // The writer has been destroyed by now, so this reads the committed state.
    juce::MemoryBlock onDisk;
    target.loadFileAsData (onDisk);
    EXPECT_EQ (onDisk, content);
    // Only the target remains: the temporary file did not outlive the commit.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST (AtomicFileWriter, AbortOrDestructionLeavesTheTargetAsItWas)
{
    const auto folder = plom::test::makeTempFolder ("atomic");
    const auto target = folder.getChildFile ("new.wav");

    {
        plom::library::AtomicFileWriter writer (target);
        // The writer goes out of scope without a commit.
        writer.write ("abc", 3);
    } // no commit

    {
        plom::library::AtomicFileWriter writer (target);
        writer.write ("abc", 3);
        writer.abort();
        // Abort leaves the writer unable to commit.
        EXPECT_FALSE (writer.commit());
    }

    EXPECT_FALSE (target.exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);

    // A folder that cannot exist (a regular file stands where it should be).
    const auto blocker = plom::test::writeFile (folder.getChildFile ("blocker"), plom::test::patternBytes (1));
    // Blocker is a regular file, so no folder can exist at its path and the writer fails to open.
    plom::library::AtomicFileWriter blocked (blocker.getChildFile ("x.wav"));
    EXPECT_FALSE (blocked.openedOk());
    EXPECT_FALSE (blocked.commit());
}

TEST (AtomicFileWriter, FullDiskLeavesNoCutFile)
{
    const auto folder = plom::test::makeTempFolder ("atomic");
    const auto target = folder.getChildFile ("big.wav");
    const auto content = plom::test::patternBytes (300000, 3);

    // Writing 300000 bytes under a 100000-byte file limit must fail. The writer is destroyed when
    // the lambda returns, before the child exits, so its cleanup runs in the child.
    const auto exitCode = plom::test::runWithFileSizeLimit (100000, [&] {
        plom::library::AtomicFileWriter writer (target);
        const bool wrote = writer.write (content.getData(), content.getSize());
        return (wrote && writer.commit()) ? 0 : 7;
    });

    // Exit code 7 means either the write or the commit failed; a crashed child would give -1
    // instead.
    EXPECT_EQ (exitCode, 7);
    EXPECT_FALSE (target.exists());
    // The parent sees neither a partial target nor a temporary file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
}

//==============================================================================
TEST (AtomicFileWriter, AStreamLongerThanDeclaredIsCutAtTheDeclaredSizeAndRefused)
{
    const auto folder = plom::test::makeTempFolder ("atomic");
    const auto content = plom::test::patternBytes (300000, 4);

    struct Case
    {
        juce::int64 declared;
        bool accepted;
    };
    // The stream always holds 300000 bytes. A declared size of -1 takes the whole stream, and any
    // other size that differs from 300000, whether smaller or larger, is refused.
    const Case cases[] = {
        { 300000, true },
        { -1, true }, // nothing declared: the whole stream
        { 299999, false },
        { 1000, false },
        { 0, false },
        { 300001, false },
        { (juce::int64) 1 << 40, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.declared);
        const auto target = folder.getChildFile ("t.wav");
        // Accepted rows leave t.wav behind, so each row starts by removing it.
        target.deleteFile();

        // With false, the stream reads straight from content's memory, which outlives the loop.
        juce::MemoryInputStream in (content, false);
        plom::library::AtomicFileWriter writer (target);
        ASSERT_TRUE (writer.openedOk());
        EXPECT_EQ (writer.writeFromStream (in, c.declared), c.accepted);

        if (c.declared >= 0)
        {
            // For example, a declared size of 1000 stops writing at or before 1000 bytes, although
            // the stream holds 300000.
            EXPECT_LE (writer.getBytesWritten(), c.declared) << "never more than declared";
        }

        if (c.accepted)
        {
            EXPECT_TRUE (writer.commit());
            EXPECT_EQ (plom::test::contentOf (target), content);
        }
        else
        {
            writer.abort();
            EXPECT_FALSE (target.exists());
        }
    }

    // The last row is refused and every accepted file was deleted by the following row, so the
    // folder should end up empty.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "no temporary file left";
}

TEST (AtomicFileWriter, ReservingMoreThanTheRoomFailsBeforeAnyWrite)
{
    const auto folder = plom::test::makeTempFolder ("atomic");
    const auto target = folder.getChildFile ("big.wav");

    struct Case
    {
        juce::int64 bytes;
        bool fits;
    };
    const Case cases[] = {
        { 0, true },
        { 50000, true },
        { 100001, false },
        { (juce::int64) 1 << 30, false },
        { (juce::int64) 1 << 50, false }, // more than any disk holds
        { -1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        // Each row runs in its own child under a 100000-byte limit, so 100001 bytes is one more
        // than fits.
        const auto exitCode = plom::test::runWithFileSizeLimit (100000, [&] {
            plom::library::AtomicFileWriter writer (target);
            const bool reserved = writer.reserve (c.bytes);
            // A failed reservation leaves the writer failed: nothing is committed.
            const bool committed = writer.write ("x", 1) && writer.commit();
            // The exit code packs two flags: 1 for a reservation that fit and 2 for a commit that
            // worked, so a fully successful row returns 3.
            return (reserved ? 1 : 0) | (committed ? 2 : 0);
        });

        EXPECT_EQ (exitCode & 1, c.fits ? 1 : 0);
        // The commit is only constrained when the reservation failed; after a fitting reservation
        // its outcome is not checked.
        if (! c.fits)
        {
            EXPECT_EQ (exitCode & 2, 0);
        }
        // Rows that fit may have committed the target, so it is removed before the folder is
        // counted.
        target.deleteFile();
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}
