#include "library/LibraryQueries.h"
#include "library/SyncTestSupport.h"

#include <thread>

using plom::library::LibraryDownloader;
using plom::library::OneshotsDownloader;
using plom::library::PresetsDownloader;
using plom::library::SamplesDownloader;
using plom::test::SyncBench;

namespace
{
juce::MemoryBlock bytes (int seed, size_t size = 5000) { return plom::test::patternBytes (size, seed); }

using plom::test::contentOf;

bool anyTemporaryFileBelow (const juce::File& folder)
{
    for (auto& [path, size] : plom::test::snapshotTree (folder))
        if (path.contains (".part-"))
            return true;
    return false;
}
} // namespace

TEST (LibraryDownloader, ItemsFiltersCountersAndProgress)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();
    for (int i = 0; i < 5; ++i)
        b.serve ("s" + juce::String (i) + ".wav", bytes (i));

    const auto file = [&] (int i) {
        return SyncBench::entry ("/PLOM/Samples/P", "s" + juce::String (i) + ".wav",
                                 b.server.url ("/f/s" + juce::String (i) + ".wav"));
    };

    const auto url = b.publishIndex ("samples", {
                                                    SyncBench::item (42, "Pack", "one", { file (0) }),
                                                    juce::var ("not an object"),
                                                    SyncBench::item ("42", "Pack", "two", { file (1) }),
                                                    SyncBench::item (43, "Other", "three", { file (2) }),
                                                    SyncBench::item ({}, {}, "no pack", { file (3) }), // counted without a filter, fetches nothing
                                                    SyncBench::item (42, "Pack", "", { file (4) }),    // empty title: synced, nothing fetched
                                                    juce::var (7),
                                                    juce::var (juce::Array<juce::var> { juce::var (1) }), // an array is no item either
                                                });

    struct Case
    {
        const char* packId;
        int matching;
        juce::Array<int> fetched;
    };
    const Case cases[] = {
        { "", 5, { 0, 1, 2 } },
        { " 42 ", 3, { 0, 1 } },
        { "43", 1, { 2 } },
        { "nope", 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.packId);
        b.library.deleteRecursively();
        b.library.createDirectory();
        b.progress.clear();
        b.statuses.clear();

        SamplesDownloader d (url, b.root(), b.callbacks(), c.packId, "");
        const auto before = b.server.requests().size();
        d.run();

        EXPECT_EQ (d.getMatchingCount(), c.matching);
        EXPECT_EQ (d.getSyncedCount(), c.matching);
        EXPECT_EQ (d.getFailures().fileFailures, 0);
        EXPECT_EQ (b.server.requests().size() - before, (size_t) c.fetched.size() + 1);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (b.library.getChildFile ("Samples/P/s" + juce::String (i) + ".wav").existsAsFile(),
                       c.fetched.contains (i))
                << i;
        ASSERT_FALSE (b.progress.empty());
        EXPECT_FLOAT_EQ (b.progress.back(), 100.0f);
    }

    // Counter line and item progress with three matching items.
    b.progress.clear();
    b.statuses.clear();
    b.library.deleteRecursively();
    const auto three = b.publishIndex ("three", { SyncBench::item (1, "P", "a", { file (0) }),
                                                  SyncBench::item (1, "P", "b", { file (1) }),
                                                  SyncBench::item (1, "P", "c", { file (2) }) });
    SamplesDownloader d (three, b.root(), b.callbacks(), "", "");
    d.run();
    EXPECT_EQ (b.statuses, juce::StringArray ({ "0 / 3 synced", "1 / 3 synced", "2 / 3 synced" }));
    EXPECT_NE (std::find_if (b.progress.begin(), b.progress.end(),
                             [] (float p) {
        return std::abs (p - 200.0f / 3.0f) < 0.01f;
               }),
               b.progress.end());
}

TEST (LibraryDownloader, PackTypeFilterRunsOnlyTheNamedKind)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("x.wav", bytes (1));
    const auto url = b.publishIndex ("kind", { SyncBench::item (1, "P", "t", { SyncBench::entry ("/PLOM/K", "x.wav", b.server.url ("/f/x.wav")) }) });

    struct Case
    {
        const char* filter;
        bool samples, oneshots, presets;
    };
    const Case cases[] = {
        { "", true, true, true },
        { "Samples", true, false, false },
        { "One Shots", false, true, false },
        { "ONESHOTS", false, true, false },
        { " one_shots ", false, true, false },
        { "one-shots", false, true, false },
        { "presets", false, false, true },
        { "bogus", false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.filter);
        const auto runs = [&] (LibraryDownloader& d) {
            b.progress.clear();
            const auto before = b.server.requests().size();
            d.run();
            const bool ran = b.server.requests().size() > before;
            if (! ran)
            {
                EXPECT_EQ (b.progress, std::vector<float> { 100.0f }) << "a kind that does not run reports 100";
            }
            b.library.getChildFile ("K").deleteRecursively();
            return ran;
        };

        SamplesDownloader s (url, b.root(), b.callbacks(), "", c.filter);
        OneshotsDownloader o (url, b.root(), b.callbacks(), "", c.filter);
        PresetsDownloader p (url, b.root(), b.callbacks(), "", c.filter);
        EXPECT_EQ (runs (s), c.samples);
        EXPECT_EQ (runs (o), c.oneshots);
        EXPECT_EQ (runs (p), c.presets);
    }

    // An empty address does nothing for that kind.
    SamplesDownloader empty ("", b.root(), b.callbacks(), "", "");
    const auto before = b.server.requests().size();
    empty.run();
    EXPECT_EQ (b.server.requests().size(), before);
    EXPECT_EQ (empty.getFailures().indexFailures, 0);
}

TEST (LibraryDownloader, HostilePlacesCreateAndFetchNothing)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("x.wav", bytes (1));
    const auto outside = b.base.getParentDirectory().getChildFile ("outside");
    outside.createDirectory();
    outside.createSymbolicLink (b.library.getChildFile ("link"), true);

    const std::pair<const char*, const char*> entries[] = {
        { "/PLOM/../../etc", "x.wav" },
        { "PLOM/x", "x.wav" }, // no leading separator: a sibling of the base
        { "~/x", "x.wav" },
        { "/PLOM/a\\..\\..\\x", "x.wav" },
        { "/PLOM/ok", ".." },
        { "/PLOM/ok", "." },
        { "/PLOM/link/x", "x.wav" },
        { "/PLOM/link", "x.wav" },
        { "/..", "x.wav" },
        // Beside the library folder, in the folder above it:
        { "/.config/autostart", "x.desktop" },
        { "/.config", "x.wav" },
        { "/Music", "x.wav" },
        { "/PLOMX/Samples", "x.wav" },
        { "/plom/Samples", "x.wav" },
        { "/PLOM/../.config/autostart", "x.desktop" },
        { "\\.config\\autostart", "x.desktop" },
        { "/", "x.wav" },
    };

    juce::Array<juce::var> list;
    for (auto& [folder, name] : entries)
        list.add (SyncBench::entry (folder, name, b.server.url ("/f/x.wav")));

    const auto url = b.publishIndex ("samples", { SyncBench::item (1, "P", "t", list) });
    const auto root = b.base.getParentDirectory();
    const auto before = plom::test::snapshotTree (root);

    SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
    d.run();

    EXPECT_EQ (d.getSyncedCount(), 1);
    EXPECT_EQ (d.getFailures().skippedEntries, (int) std::size (entries));
    EXPECT_EQ (b.fileRequests(), 0);
    EXPECT_EQ (plom::test::snapshotTree (root), before) << "nothing created anywhere";

    // Reported once the kind is done: in the counter line and in one alert.
    const auto count = juce::String ((int) std::size (entries));
    ASSERT_FALSE (b.statuses.isEmpty());
    EXPECT_EQ (b.statuses[b.statuses.size() - 1], "1 / 1 synced, " + count + " skipped");
    ASSERT_EQ (b.alerts.size(), 1);
    EXPECT_TRUE (b.alerts[0].startsWith ("Sync Problems: ")) << b.alerts[0];
    EXPECT_TRUE (b.alerts[0].endsWith (": " + count)) << b.alerts[0];
}

TEST (LibraryDownloader, EntriesLandInTheLibraryFolderWhateverItsParentHolds)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("x.wav", bytes (1));
    // The user picked a parent full of other things, hidden folders too.
    b.base.getChildFile (".config/autostart").createDirectory();

    const auto url = b.publishIndex ("samples", { SyncBench::item (1, "P", "t", { SyncBench::entry ("/PLOM/Samples/P", "x.wav", b.server.url ("/f/x.wav")), SyncBench::entry ("/PLOM", "top.wav", b.server.url ("/f/x.wav")), SyncBench::entry ("/.config/autostart", "evil.desktop", b.server.url ("/f/x.wav")) }) });

    SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
    d.run();

    EXPECT_EQ (contentOf (b.library.getChildFile ("Samples/P/x.wav")), bytes (1));
    EXPECT_EQ (contentOf (b.library.getChildFile ("top.wav")), bytes (1));
    EXPECT_EQ (b.base.getChildFile (".config/autostart").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (d.getFailures().skippedEntries, 1);
    EXPECT_EQ (d.getFailures().fileFailures, 0);
    EXPECT_EQ (b.fileRequests(), 2);
}

TEST (LibraryDownloader, ExistingFilesAreNeverFetchedAgain)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("a.wav", bytes (1));
    b.serve ("b.wav", bytes (2));
    ASSERT_TRUE (plom::test::makeZipWithPython (b.served.getChildFile ("Kit.zip"), { { "Kit/k1.wav", bytes (3) },
                                                                                     { "Kit/k2.wav", bytes (4) } }));
    ASSERT_TRUE (plom::test::makeZipWithPython (b.served.getChildFile ("Loops.zip"), { { "l.wav", bytes (5) } }));

    // A smaller, older file already stands at a.wav; Loops' folder holds only "Loop.WAV".
    plom::test::writeFile (b.library.getChildFile ("Samples/P/a.wav"), bytes (9, 10));
    plom::test::writeFile (b.library.getChildFile ("Samples/Loops/Loop.WAV"), bytes (8, 10));

    const auto url = b.publishIndex ("samples", { SyncBench::item (1, "P", "t", {
                                                                                    SyncBench::entry ("/PLOM/Samples/P", "a.wav", b.server.url ("/f/a.wav")),
                                                                                    SyncBench::entry ("/PLOM/Samples/P", "b.wav", b.server.url ("/f/b.wav")),
                                                                                    SyncBench::entry ("/PLOM/Samples/Kit", "Kit.zip", b.server.url ("/f/Kit.zip")),
                                                                                    SyncBench::entry ("/PLOM/Samples/Loops", "Loops.zip", b.server.url ("/f/Loops.zip")),
                                                                                }) });

    {
        SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
        d.run();
        EXPECT_EQ (d.getFailures().fileFailures, 0);
    }

    EXPECT_EQ (b.server.countRequests ("/f/a.wav"), 0);
    EXPECT_EQ (b.server.countRequests ("/f/b.wav"), 1);
    EXPECT_EQ (b.server.countRequests ("/f/Kit.zip"), 1);
    EXPECT_EQ (b.server.countRequests ("/f/Loops.zip"), 0) << "a .WAV counts as a .wav";
    EXPECT_EQ (contentOf (b.library.getChildFile ("Samples/P/a.wav")), bytes (9, 10));
    EXPECT_EQ (contentOf (b.library.getChildFile ("Samples/Kit/k2.wav")), bytes (4));
    EXPECT_FALSE (b.library.getChildFile ("Samples/Kit/Kit.zip").exists()) << "unpacked, then deleted";

    const auto after = plom::test::snapshotTree (b.library);
    const auto requests = b.fileRequests();

    SamplesDownloader again (url, b.root(), b.callbacks(), "", "");
    again.run();
    EXPECT_EQ (b.fileRequests(), requests) << "a second sync fetches no file";
    EXPECT_EQ (plom::test::snapshotTree (b.library), after);
}

TEST (LibraryDownloader, OnlyTheSamplesKindUnpacksArchives)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    ASSERT_TRUE (plom::test::makeZipWithPython (b.served.getChildFile ("Kit.zip"), { { "k.wav", bytes (3) } }));
    const auto entry = SyncBench::entry ("/PLOM/OneShots/Kit", "Kit.zip", b.server.url ("/f/Kit.zip"));
    const auto url = b.publishIndex ("k", { SyncBench::item (1, "P", "t", { entry }) });

    OneshotsDownloader o (url, b.root(), b.callbacks(), "", "");
    o.run();
    EXPECT_EQ (contentOf (b.library.getChildFile ("OneShots/Kit/Kit.zip")),
               contentOf (b.served.getChildFile ("Kit.zip")));
    EXPECT_FALSE (b.library.getChildFile ("OneShots/Kit/k.wav").exists());

    // A samples archive left behind by an unfinished unpack is unpacked again, not fetched.
    const auto kept = b.library.getChildFile ("Samples/Kit/Kit.zip");
    plom::test::writeFile (kept, contentOf (b.served.getChildFile ("Kit.zip")));
    const auto samplesUrl = b.publishIndex ("s", { SyncBench::item (1, "P", "t", { SyncBench::entry ("/PLOM/Samples/Kit", "Kit.zip", b.server.url ("/f/Kit.zip")) }) });
    const auto requests = b.fileRequests();
    SamplesDownloader s (samplesUrl, b.root(), b.callbacks(), "", "");
    s.run();
    EXPECT_EQ (b.fileRequests(), requests);
    EXPECT_TRUE (b.library.getChildFile ("Samples/Kit/k.wav").existsAsFile());
    EXPECT_FALSE (kept.exists());
}

TEST (LibraryDownloader, TransferOutcomes)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    const auto content = bytes (1, 300000);
    b.serve ("f.wav", content);

    struct Case
    {
        const char* path;
        bool stored;
    };
    const Case cases[] = {
        { "/f/f.wav", true },
        { "/nolen/f.wav", true },
        { "/chunked/f.wav", true },
        { "/redir/5/f.wav", true },
        { "/redir/6/f.wav", false },
        { "/status/404", false },
        { "/status/500", false },
        { "/cut/f.wav", false },
        { "/f/missing.wav", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        b.library.deleteRecursively();
        b.progress.clear();

        const auto url = b.publishIndex ("t", { SyncBench::item (1, "P", "t", { SyncBench::entry ("/PLOM/Samples", "f.wav", b.server.url (c.path)) }) });
        SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
        d.run();

        const auto target = b.library.getChildFile ("Samples/f.wav");
        EXPECT_EQ (target.existsAsFile(), c.stored);
        if (c.stored)
        {
            EXPECT_EQ (contentOf (target), content);
        }
        EXPECT_EQ (d.getFailures().fileFailures, c.stored ? 0 : 1);
        EXPECT_EQ (d.getSyncedCount(), 1) << "the item counts either way";
        EXPECT_FALSE (anyTemporaryFileBelow (b.library));

        if (juce::String (c.path).startsWith ("/nolen"))
        {
            EXPECT_EQ (b.progress, std::vector<float> { 100.0f }) << "no per-file progress without a length";
        }
    }

    // A cut body is fetched again by the next sync.
    const auto url = b.publishIndex ("t", { SyncBench::item (1, "P", "t", { SyncBench::entry ("/PLOM/Samples", "f.wav", b.server.url ("/cut/f.wav")) }) });
    SamplesDownloader again (url, b.root(), b.callbacks(), "", "");
    again.run();
    EXPECT_EQ (b.server.countRequests ("/cut/f.wav"), 2);
}

TEST (LibraryDownloader, BrokenIndexesAreCountedNotFatal)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.served.getChildFile ("broken.json").replaceWithText ("{\"data\": [");
    b.served.getChildFile ("nodata.json").replaceWithText ("{\"items\": []}");
    b.served.getChildFile ("array.json").replaceWithText ("[1, 2]");
    b.served.getChildFile ("empty.json").replaceWithText ("{\"data\": []}");
    b.served.getChildFile ("deep.json").replaceWithText ("{\"data\": " + juce::String::repeatedString ("[", 1000000) + "}");
    b.served.getChildFile ("longnumber.json").replaceWithText ("{\"data\": [12345678901234567890123]}");

    struct Case
    {
        const char* path;
        int failures;
        bool reports100;
    };
    const Case cases[] = {
        { "/status/404", 1, false },
        { "/idx/broken.json", 1, false },
        { "/idx/array.json", 1, false },
        { "/idx/nodata.json", 1, false },
        { "/idx/empty.json", 0, true },
        { "/idx/deep.json", 1, false },
        { "/idx/longnumber.json", 1, false },
        { "/redir/6/empty.json", 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        b.progress.clear();
        PresetsDownloader d (b.server.url (c.path), b.root(), b.callbacks(), "", "");
        d.run();
        EXPECT_EQ (d.getFailures().indexFailures, c.failures);
        EXPECT_EQ (! b.progress.empty(), c.reports100);
    }
}

TEST (LibraryDownloader, OneDirectoryAlertPerKindAndNoneForPresets)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("x.wav", bytes (1));
    // A regular file stands where the folders should be.
    plom::test::writeFile (b.library.getChildFile ("Blocked"), bytes (2, 10));

    juce::Array<juce::var> entries;
    for (int i = 0; i < 4; ++i)
        entries.add (SyncBench::entry ("/PLOM/Blocked/D" + juce::String (i), "x.wav", b.server.url ("/f/x.wav")));
    const auto url = b.publishIndex ("k", { SyncBench::item (1, "P", "a", entries),
                                            SyncBench::item (1, "P", "b", entries) });

    OneshotsDownloader o (url, b.root(), b.callbacks(), "", "");
    o.run();
    ASSERT_EQ (b.alerts.size(), 1);
    EXPECT_TRUE (b.alerts[0].startsWith ("Directory Error: Could not create directory for oneshot download: "));
    EXPECT_EQ (o.getFailures().fileFailures, 8);

    SamplesDownloader s (url, b.root(), b.callbacks(), "", "");
    s.run();
    ASSERT_EQ (b.alerts.size(), 2);
    EXPECT_TRUE (b.alerts[1].startsWith ("Directory Error: Could not create directory for sample download: "));

    PresetsDownloader p (url, b.root(), b.callbacks(), "", "");
    p.run();
    EXPECT_EQ (b.alerts.size(), 2);
    EXPECT_EQ (p.getFailures().fileFailures, 8);
    EXPECT_EQ (b.fileRequests(), 0);
}

TEST (LibraryDownloader, CancelDuringAStallEndsItWithoutAPartialFile)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("big.wav", bytes (1, 200000));
    const auto url = b.publishIndex ("k", { SyncBench::item (1, "P", "a", { SyncBench::entry ("/PLOM/S", "big.wav", b.server.url ("/stall/1000/big.wav")) }),
                                            SyncBench::item (1, "P", "b", { SyncBench::entry ("/PLOM/S", "next.wav", b.server.url ("/f/big.wav")) }) });

    SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        d.run();
        done = true;
    });

    EXPECT_TRUE (plom::test::waitForRequest (b, "/stall/1000/big.wav"));

    // The server stays silent far beyond the fetch's own limits, which would
    // count a failure: the cancel ends it.
    b.cancel = true;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) plom::test::eventWaitMs;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    ASSERT_TRUE (done.load());
    worker.join();
    EXPECT_FALSE (b.library.getChildFile ("S/big.wav").exists());
    EXPECT_FALSE (anyTemporaryFileBelow (b.library));
    EXPECT_EQ (b.server.countRequests ("/f/big.wav"), 0) << "later items do not run";
    EXPECT_EQ (d.getFailures().fileFailures, 0) << "a cancel is not a failure";
}

TEST (LibraryDownloader, FullDiskDuringADownloadLeavesNoFile)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    b.serve ("big.wav", bytes (1, 400000));
    const auto url = b.publishIndex ("k", { SyncBench::item (1, "P", "a", { SyncBench::entry ("/PLOM/S", "big.wav", b.server.url ("/f/big.wav")) }) });

    const auto failures = plom::test::runWithFileSizeLimit (100000, [&] {
        SamplesDownloader d (url, b.root(), {}, "", "");
        d.run();
        return d.getFailures().fileFailures;
    });

    EXPECT_EQ (failures, 1);
    EXPECT_FALSE (b.library.getChildFile ("S/big.wav").exists());
    EXPECT_FALSE (anyTemporaryFileBelow (b.library));
}

TEST (LibraryDownloader, APackWithAnEntryThatCannotBeUnpackedKeepsItsSoundsAndRetriesOnlyThatEntry)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    ASSERT_TRUE (plom::test::makeZipWithPython (b.served.getChildFile ("Kit.zip"), { { "Kit/k1.wav", bytes (1) },
                                                                                     { "Kit/big.wav", {}, true, 2 << 20 }, // 2 MiB of zeros: more than the first sync has room for
                                                                                     { "Kit/k2.wav", bytes (2) } }));
    const auto url = b.publishIndex ("samples", { SyncBench::item (1, "P", "t", { SyncBench::entry ("/PLOM/Samples/Kit", "Kit.zip", b.server.url ("/f/Kit.zip")) }) });
    const auto folder = b.library.getChildFile ("Samples/Kit");

    // The first sync runs on a disk that is full past 1 MiB per file.
    const auto exitCode = plom::test::runWithFileSizeLimit (1 << 20, [&] {
        SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
        d.run();
        const auto& f = d.getFailures();
        return (f.failedArchiveEntries == 1 ? 1 : 0) | (f.fileFailures == 1 ? 2 : 0);
    });
    EXPECT_EQ (exitCode, 1 | 2) << "one entry not unpacked, counted";

    EXPECT_EQ (contentOf (folder.getChildFile ("k1.wav")), bytes (1));
    EXPECT_EQ (contentOf (folder.getChildFile ("k2.wav")), bytes (2));
    EXPECT_FALSE (folder.getChildFile ("big.wav").exists());
    EXPECT_TRUE (folder.getChildFile ("Kit.zip").existsAsFile()) << "kept for the missing entry";
    EXPECT_FALSE (plom::library::LibraryQueries::isDownloaded (b.library, "/PLOM/Samples/Kit", "Kit.zip"))
        << "the page is not told the pack is there";

    // Another sync with the same trouble.
    {
        const auto requests = b.fileRequests();
        const auto before = plom::test::snapshotTree (folder);
        plom::test::runWithFileSizeLimit (1 << 20, [&] {
            SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
            d.run();
            return 0;
        });
        EXPECT_EQ (b.fileRequests(), requests) << "the kept archive is unpacked again, not fetched";
        EXPECT_EQ (plom::test::snapshotTree (folder), before) << "nothing duplicated, nothing removed";
    }

    // With room again: only the missing entry is written, the archive goes.
    const auto requests = b.fileRequests();
    SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
    d.run();
    EXPECT_EQ (d.getFailures().failedArchiveEntries, 0);
    EXPECT_EQ (d.getFailures().fileFailures, 0);
    EXPECT_EQ (b.fileRequests(), requests);
    EXPECT_EQ (b.alerts.size(), 0);
    EXPECT_EQ (folder.getChildFile ("big.wav").getSize(), 2 << 20);
    EXPECT_FALSE (folder.getChildFile ("Kit.zip").exists());
    juce::StringArray names;
    for (auto& [path, size] : plom::test::snapshotTree (folder))
        names.add (path);
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "big.wav", "k1.wav", "k2.wav" }));
    EXPECT_TRUE (plom::library::LibraryQueries::isDownloaded (b.library, "/PLOM/Samples/Kit", "Kit.zip"));
}

TEST (LibraryDownloader, EntriesThatCannotBeUnpackedAreReportedOncePerKind)
{
    SyncBench b;
    ASSERT_TRUE (b.server.isRunning());
    ASSERT_TRUE (plom::test::makeZipWithPython (b.served.getChildFile ("Bad.zip"), { { "good.wav", bytes (1) },
                                                                                     { "crc.wav", bytes (2), true, 0, -1, 0x12345678 },
                                                                                     { "bomb.wav", {}, true, 8 << 20, 1000 } }));
    const auto url = b.publishIndex ("samples", { SyncBench::item (1, "P", "t", { SyncBench::entry ("/PLOM/Samples/Bad", "Bad.zip", b.server.url ("/f/Bad.zip")) }) });

    SamplesDownloader d (url, b.root(), b.callbacks(), "", "");
    d.run();

    EXPECT_EQ (d.getFailures().failedArchiveEntries, 2);
    EXPECT_EQ (d.getFailures().fileFailures, 1);
    EXPECT_TRUE (b.library.getChildFile ("Samples/Bad/good.wav").existsAsFile());
    ASSERT_FALSE (b.statuses.isEmpty());
    EXPECT_EQ (b.statuses[b.statuses.size() - 1], "1 / 1 synced, 2 not unpacked");
    ASSERT_EQ (b.alerts.size(), 1);
    EXPECT_TRUE (b.alerts[0].startsWith ("Sync Problems: ")) << b.alerts[0];
    EXPECT_TRUE (b.alerts[0].endsWith (": 2")) << b.alerts[0];
}
