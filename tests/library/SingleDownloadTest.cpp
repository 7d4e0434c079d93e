/*
 * Checks SingleSampleDownloader and WAVDownloader against a LoopbackHttpServer whose request path
 * chooses how it behaves: status codes, redirects, a missing length, cut bodies, stalls, and
 * endless or slow bodies. DownloadBench creates a temporary base holding a PLOM library and some
 * served files; its fetch runs one downloader to completion and records the progress and reveal
 * callbacks. Both downloaders share the hostileServers table, and limitsFor turns each row into
 * fetch options. hangOnlyLimits and stopAtTheHangBound leave a stall to be ended by a stop or
 * cancel. Every test checks result codes or written names, and that no partial or temporary file
 * remains in the target folder.
 */
#include "library/FileDownloadLimits.h"
#include "library/LibraryTestSupport.h"
#include "library/SingleSampleDownloader.h"
#include "library/WAVDownloader.h"

#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace plom::test
{
namespace
{
using library::SingleSampleDownloader;
using library::WAVDownloader;

/** Servers that would hold or fill a download without its limits. Each
    would run far beyond the hang bound (the stall limit never fires while
    bytes keep coming), and each row turns on only the limit that must end it. */
struct HostileServer
{
    // Label passed to SCOPED_TRACE, so a failing row names itself.
    const char* what;
    const char* path;
    // Rows whose cap is not the limit under test set -1 here; the other two limits use 0 in those
    // rows.
    juce::int64 maxBodyBytes;
    int overallTimeoutMs;
    int minBytesPerSecond;
};
// The endless rows cap the body at 1 << 20 = 1048576 bytes, one of them after announcing 3000000
// bytes. The drip row sends 1 byte every 2 s, far under the 1024 B/s floor. The slow row runs at
// 8000 B/s, above that floor, so only the 4000 ms overall limit can end it. The redirect row's
// target is the percent-encoded path of the endless row that announces no length.
const HostileServer hostileServers[] = {
    { "endless zeros announcing 10^12 bytes", "/endless/1000000000000/big.wav", 1 << 20, 0, 0 },
    { "endless zeros announcing 3 MB, over the cap", "/endless/3000000/big.wav", 1 << 20, 0, 0 },
    { "endless zeros announcing nothing", "/endless/none/big.wav", 1 << 20, 0, 0 },
    { "a redirect to endless zeros", "/location/%2Fendless%2Fnone%2Fbig.wav", 1 << 20, 0, 0 },
    { "one byte every 2 s", "/drip/2000/big.wav", -1, 0, 1024 },
    { "8 KB/s, above the floor, for 50 s", "/slow/8000/big.wav", -1, 4000, 1024 },
};

/** The file-download limits scaled down to one row's. */
brellix::HttpFetch::Options limitsFor (const HostileServer& server)
{
    // Starts from the real file-download limits and overrides only the connection timeout and the
    // three limits a row chooses. The 1500 ms low-speed window is the same for every row.
    auto o = library::FileDownloadLimits::fetchOptions();
    o.connectionTimeoutMs = eventWaitMs;
    o.maxBodyBytes = server.maxBodyBytes;
    o.overallTimeoutMs = server.overallTimeoutMs;
    o.minBytesPerSecond = server.minBytesPerSecond;
    o.lowSpeedWindowMs = 1500;
    return o;
}

/** Limits that end only a hang: only a stop ends a stalled download. */
brellix::HttpFetch::Options hangOnlyLimits()
{
    auto o = library::FileDownloadLimits::fetchOptions();
    o.connectionTimeoutMs = eventWaitMs;
    // The stall limit is three times the tests' own wait, so within that wait a stall can only end
    // through a stop.
    o.stallTimeoutMs = 3 * eventWaitMs;
    o.minBytesPerSecond = 0;
    o.overallTimeoutMs = 0;
    return o;
}

/** A stop predicate that turns true at the hang bound: a download it ends
    reports a cancel, not the failure a limit reports. */
std::function<bool()> stopAtTheHangBound()
{
    // The deadline is fixed when the predicate is made, not when it is first called. Each later
    // call compares the counter against that one deadline.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) eventWaitMs;
    return [deadline] {
        return juce::Time::getMillisecondCounter() >= deadline;
    };
}

/** Waits until the server has seen the path asked for this many times. */
bool waitForRequests (const LoopbackHttpServer& server, const juce::String& path, int count = 1)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) eventWaitMs;
    // Polls every 10 ms. It gives up with false once eventWaitMs has passed since the call.
    while (server.countRequests (path) < count)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

/** A library "<base>/PLOM" and a server folder with a few files. */
struct DownloadBench
{
    // The server is built over the served folder. The folder Samples/Kit is only named here and
    // not created, so each download must create it.
    explicit DownloadBench (const juce::String& baseName = "base")
        : base (makeTempFolder (baseName)),
          served (makeTempFolder ("served")),
          server (served)
    {
        library = base.getChildFile ("PLOM");
        library.createDirectory();
        folder = library.getChildFile ("Samples").getChildFile ("Kit");
        // The served kick.wav is 20000 bytes and big.wav is 400000 bytes.
        writeFile (served.getChildFile ("kick.wav"), patternBytes (20000, 3));
        writeFile (served.getChildFile ("big.wav"), patternBytes (400000, 5));
    }

    SingleSampleDownloader::DownloadResult fetch (const juce::String& address, const juce::String& folderPath,
                                                  const juce::String& name, std::function<bool()> cancel = {},
                                                  bool reveal = false)
    {
        // Progress values are appended to progress, and each revealed file is added to revealed.
        SingleSampleDownloader downloader (
            address, base, folderPath, name,
            [this] (float p) {
            progress.push_back (p);
            },
            std::move (cancel), reveal, [this] (const juce::File& f) {
                revealed.add (f);
            });
        // The options are read at each call, so a test changes b.options before a fetch to change
        // that fetch's limits.
        downloader.setFetchOptions (options);
        // Blocks on the future, which makes each fetch synchronous for the test.
        return downloader.downloadSampleAsync().get();
    }

    juce::File base, served, library, folder;
    brellix::HttpFetch::Options options = library::FileDownloadLimits::fetchOptions();
    LoopbackHttpServer server;
    std::vector<float> progress;
    juce::Array<juce::File> revealed;
};

/** Names of the files directly in a folder, "" when it does not exist. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (SingleSampleDownloader, ResultCodesAndNothingLeftBehindAfterAFailure)
{
    DownloadBench b;
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();

    const auto folderPath = b.folder.getFullPathName();
    const auto plainFile = b.library.getChildFile ("notAFolder");
    writeFile (plainFile, patternBytes (10));

    struct Case
    {
        const char* what;
        juce::String address, folder, name;
        int code, httpStatus;
        juce::String message;
    };
    // Worked examples: /status/404 must give code 6 with httpStatus 404, the closed port code 5, a
    // body with no length code 10, and every bad address, folder or name code 3 with httpStatus 0.
    const Case cases[] = {
        { "404", b.server.url ("/status/404"), folderPath, "kick.wav", 6, 404, "HTTP download failed" },
        { "500", b.server.url ("/status/500"), folderPath, "kick.wav", 6, 500, "HTTP download failed" },
        { "closed port", "http://127.0.0.1:1/kick.wav", folderPath, "kick.wav", 5, 0, "Failed to create input stream" },
        { "six redirects", b.server.url ("/redir/6/kick.wav"), folderPath, "kick.wav", 5, 0, "Failed to create input stream" },
        { "no length", b.server.url ("/nolen/kick.wav"), folderPath, "kick.wav", 10, 0, "Download incomplete" },
        { "cut body", b.server.url ("/cut/kick.wav"), folderPath, "kick.wav", 10, 0, "Download incomplete" },
        { "empty address", "", folderPath, "kick.wav", 3, 0, "Invalid download URL" },
        { "file address", "file:///etc/passwd", folderPath, "kick.wav", 3, 0, "Invalid download URL" },
        { "ftp address", "ftp://127.0.0.1/kick.wav", folderPath, "kick.wav", 3, 0, "Invalid download URL" },
        { "folder climbs out", b.server.url ("/f/kick.wav"), folderPath + "/../../../../x", "kick.wav", 3, 0, "Invalid download URL" },
        { "relative folder", b.server.url ("/f/kick.wav"), "../../x", "kick.wav", 3, 0, "Invalid download URL" },
        { "home folder", b.server.url ("/f/kick.wav"), "~", "kick.wav", 3, 0, "Invalid download URL" },
        { "outside the base", b.server.url ("/f/kick.wav"), "/tmp", "kick.wav", 3, 0, "Invalid download URL" },
        { "name climbs out", b.server.url ("/f/kick.wav"), folderPath, "..", 3, 0, "Invalid download URL" },
        { "empty name", b.server.url ("/f/kick.wav"), folderPath, "   ", 3, 0, "Invalid download URL" },
    };

    for (const auto& c : cases)
    {
        const auto result = b.fetch (c.address, c.folder, c.name);
        EXPECT_EQ (result.statusCode, c.code) << c.what;
        EXPECT_EQ (result.httpStatus, c.httpStatus) << c.what;
        EXPECT_EQ (result.message, c.message) << c.what;
        // After every case both the target and any other entry must be absent, which catches
        // temporary files as well as half-written ones.
        EXPECT_FALSE (b.folder.getChildFile ("kick.wav").exists()) << c.what;
        EXPECT_TRUE (namesIn (b.folder).isEmpty()) << c.what << ": " << namesIn (b.folder).joinIntoString (", ");
    }

    // A regular file where the folder should be: code 4 with the system's text.
    const auto blocked = b.fetch (b.server.url ("/f/kick.wav"), plainFile.getChildFile ("Sub").getFullPathName(), "kick.wav");
    EXPECT_EQ (blocked.statusCode, 4);
    EXPECT_TRUE (blocked.message.isNotEmpty());
}

TEST (SingleSampleDownloader, SuccessExistingTargetAndRedirectLimit)
{
    DownloadBench b;
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();

    // Five redirects succeed, while six in the previous test fail. The name " kick.wav " is
    // trimmed before use.
    const auto ok = b.fetch (b.server.url ("/redir/5/kick.wav"), b.folder.getFullPathName(), " kick.wav ");
    EXPECT_EQ (ok.statusCode, 0);
    EXPECT_EQ (ok.message, "");
    EXPECT_EQ (contentOf (b.folder.getChildFile ("kick.wav")), contentOf (b.served.getChildFile ("kick.wav")));
    EXPECT_EQ (namesIn (b.folder), juce::StringArray ("kick.wav"));
    ASSERT_FALSE (b.progress.empty());
    EXPECT_FLOAT_EQ (b.progress.back(), 100.0f);

    // Whole-percentage changes only: never two reports of the same whole number.
    for (size_t i = 1; i < b.progress.size(); ++i)
        EXPECT_NE ((int) b.progress[i], (int) b.progress[i - 1]);

    const auto requestsBefore = b.server.requests().size();
    b.progress.clear();
    // A second fetch to the same target gives code 1 and one report of 100, with no new request to
    // the server.
    const auto again = b.fetch (b.server.url ("/f/kick.wav"), b.folder.getFullPathName(), "kick.wav");
    EXPECT_EQ (again.statusCode, 1);
    EXPECT_EQ (again.message, "Destination file already exists");
    EXPECT_EQ (b.progress, std::vector<float> { 100.0f });
    EXPECT_EQ (b.server.requests().size(), requestsBefore) << "an existing target is never fetched";
}

TEST (SingleSampleDownloader, CancelStopsAStalledTransferAndRemovesTheTemporaryFile)
{
    DownloadBench b;
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();

    // No limit ends the stall within the hang bound: only the cancel can.
    b.options = hangOnlyLimits();
    // The canceller sets the flag only after the server has seen the stalled request. join runs
    // before the checks, so the thread never outlives b.
    std::atomic<bool> cancel { false };
    std::thread canceller ([&b, &cancel] {
        waitForRequests (b.server, "/stall/1000/kick.wav");
        cancel = true;
    });

    const auto result = b.fetch (b.server.url ("/stall/1000/kick.wav"), b.folder.getFullPathName(), "kick.wav", [&cancel] {
        return cancel.load();
    });
    canceller.join();

    EXPECT_EQ (result.statusCode, 2);
    EXPECT_EQ (result.message, "Download cancelled");
    EXPECT_TRUE (namesIn (b.folder).isEmpty());

    // A predicate that is already true gives code 2 as well, even for a working address.
    const auto early = b.fetch (b.server.url ("/f/kick.wav"), b.folder.getFullPathName(), "kick.wav", [] {
        return true;
    });
    EXPECT_EQ (early.statusCode, 2);
}

TEST (SingleSampleDownloader, ArchivesUnpackAndRevealOnlyWhenAsked)
{
    DownloadBench b;
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();

    // The archive holds a.wav, dir/b.wav and notes.txt. Only a.wav and b.wav must end up directly
    // in the folder, with the text file dropped and the subfolder flattened.
    ASSERT_TRUE (makeZipWithPython (b.served.getChildFile ("pack.zip"),
                                    { { "a.wav", patternBytes (3000, 1) }, { "dir/b.wav", patternBytes (3000, 2) }, { "notes.txt", patternBytes (10, 3) } }));
    writeFile (b.served.getChildFile ("song.mid"), patternBytes (100, 4));

    EXPECT_EQ (b.fetch (b.server.url ("/f/pack.zip"), b.folder.getFullPathName(), "pack.zip", {}, true).statusCode, 0);
    EXPECT_EQ (namesIn (b.folder), juce::StringArray ({ "a.wav", "b.wav" }));
    // With reveal on, an archive reveals the target folder, a .wav reveals nothing, and a .mid
    // reveals the file itself.
    EXPECT_EQ (b.revealed, juce::Array<juce::File> (b.folder));

    b.revealed.clear();
    EXPECT_EQ (b.fetch (b.server.url ("/f/kick.wav"), b.folder.getFullPathName(), "kick.wav", {}, true).statusCode, 0);
    EXPECT_TRUE (b.revealed.isEmpty()) << "a .wav is never revealed";

    EXPECT_EQ (b.fetch (b.server.url ("/f/song.mid"), b.folder.getFullPathName(), "song.mid", {}, true).statusCode, 0);
    EXPECT_EQ (b.revealed, juce::Array<juce::File> (b.folder.getChildFile ("song.mid")));
}

TEST (SingleSampleDownloader, UserPathsWithCommaAndAtSignStayAsTheyAre)
{
    // The base folder name contains a comma and an at sign, and the path must reach the downloader
    // unchanged.
    DownloadBench b ("smith, jo@home");
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();
    ASSERT_TRUE (b.base.getFullPathName().contains (", jo@"));

    EXPECT_EQ (b.fetch (b.server.url ("/f/kick.wav"), b.folder.getFullPathName(), "kick.wav").statusCode, 0);
    EXPECT_TRUE (b.folder.getChildFile ("kick.wav").existsAsFile());
    EXPECT_TRUE (b.folder.getFullPathName().contains (", jo@"));
}

TEST (SingleSampleDownloader, HostileServersEndWithinTheLimitsAndLeaveNothing)
{
    DownloadBench b;
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();
    for (const auto& c : hostileServers)
    {
        SCOPED_TRACE (c.what);
        b.options = limitsFor (c);
        // The stop predicate fires at the hang bound, which would give a cancel (code 2). The
        // expected code 10 therefore proves that the row's own limit ended the download first.
        const auto result = b.fetch (b.server.url (c.path), b.folder.getFullPathName(), "big.wav", stopAtTheHangBound());

        EXPECT_EQ (result.statusCode, 10);
        EXPECT_EQ (result.message, "Download incomplete");
        EXPECT_TRUE (namesIn (b.folder).isEmpty()) << namesIn (b.folder).joinIntoString (", ");

        // Honest files within the same limits still arrive.
        EXPECT_EQ (b.fetch (b.server.url ("/f/big.wav"), b.folder.getFullPathName(), "big.wav").statusCode, 0);
        EXPECT_EQ (contentOf (b.folder.getChildFile ("big.wav")), contentOf (b.served.getChildFile ("big.wav")));
        b.folder.getChildFile ("big.wav").deleteFile();
    }
}

TEST (SingleSampleDownloader, FullDiskNeverEndsWithSuccess)
{
    DownloadBench b;
    ASSERT_TRUE (b.server.isRunning()) << b.server.startError();
    writeFile (b.served.getChildFile ("big.wav"), patternBytes (400000, 5));
    b.folder.createDirectory();

    // A 100000-byte file size limit is set against a 400000-byte download. The lambda returns the
    // status plus 100 if any progress was reported, so a result between 0 and 100 means a failure
    // with no progress at all.
    constexpr int progressSeen = 100;
    const auto code = runWithFileSizeLimit (100000, [&] {
        bool progressed = false;
        SingleSampleDownloader d (
            b.server.url ("/f/big.wav"), b.base, b.folder.getFullPathName(), "big.wav", [&progressed] (float) {
                progressed = true;
            },
            {}, false, [] (const juce::File&) {});
        // The synchronous download() is used here, not downloadSampleAsync.
        return d.download().statusCode + (progressed ? progressSeen : 0);
    });

    EXPECT_NE (code, 0);
    EXPECT_GT (code, 0);
    EXPECT_LT (code, progressSeen) << "the announced length is refused before a byte is written";
    EXPECT_TRUE (namesIn (b.folder).isEmpty());
}

//==============================================================================
class WAVDownloaderTest : public ::testing::Test
{
protected:
    juce::File served = makeTempFolder ("served");
    juce::File processed = makeTempFolder ("Processed");
    // The server is declared after served, so it is built over a folder that already exists.
    LoopbackHttpServer server { served };
    WAVDownloader downloader;

    // True only when the downloader's thread exits within eventWaitMs.
    bool waitForEnd()
    {
        return downloader.waitForThreadToExit (eventWaitMs);
    }

    /** Downloads the served file `name` into `processed`; true when the run ended in time. */
    bool downloadServed (const juce::String& name)
    {
        downloader.download (juce::URL (server.url ("/f/" + name)), processed);
        return waitForEnd();
    }
};

TEST_F (WAVDownloaderTest, TargetNamesFromTheAddress)
{
    struct Case
    {
        juce::String address, expected;
    };
    // The last path segment becomes the name, and a query stays part of it. A trailing slash, "."
    // and "..", a colon, a file: address and an empty address all give the default File, shown
    // here as "". The encoded %5C stays as it is.
    const Case cases[] = {
        { "http://h/a/b/kick.wav", "kick.wav" },
        { "http://h/a/kick.wav?x=1", "kick.wav?x=1" },
        { "http://h/a/", "" },
        { "http://h/a/..", "" },
        { "http://h/a/.", "" },
        { "http://h/a/x%5C..", "x%5C.." },
        { "http://h/a/c:d.wav", "" },
        { "file:///etc/passwd", "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        const auto target = WAVDownloader::targetFor (juce::URL (c.address), processed);
        EXPECT_EQ (target == juce::File() ? juce::String() : target.getFileName(), c.expected) << c.address;
    }
}

TEST_F (WAVDownloaderTest, SameAddressTwiceLeavesTwoCompleteCopiesAndReportsEachName)
{
    ASSERT_TRUE (server.isRunning()) << server.startError();
    writeFile (served.getChildFile ("loop.wav"), patternBytes (50000, 7));

    // The first run writes loop.wav and the second loop (2).wav, and lastWrittenFile follows each
    // one.
    for (const auto* expected : { "loop.wav", "loop (2).wav" })
    {
        ASSERT_TRUE (downloadServed ("loop.wav"));
        EXPECT_EQ (downloader.lastWrittenFile(), processed.getChildFile (expected));
        EXPECT_EQ (contentOf (processed.getChildFile (expected)), contentOf (served.getChildFile ("loop.wav"))) << expected;
    }

    EXPECT_EQ (namesIn (processed), juce::StringArray ({ "loop (2).wav", "loop.wav" }));
}

TEST_F (WAVDownloaderTest, AFileAlreadyThereIsNeverReplaced)
{
    ASSERT_TRUE (server.isRunning()) << server.startError();
    writeFile (served.getChildFile ("kick.wav"), patternBytes (192044, 12));
    const auto own = patternBytes (25, 13);
    writeFile (processed.getChildFile ("kick.wav"), own);
    writeFile (processed.getChildFile ("kick (2).wav"), own);

    // kick.wav and kick (2).wav are already taken, so the download goes to kick (3).wav and both
    // old files keep their content.
    ASSERT_TRUE (downloadServed ("kick.wav"));

    EXPECT_EQ (contentOf (processed.getChildFile ("kick.wav")), own);
    EXPECT_EQ (contentOf (processed.getChildFile ("kick (2).wav")), own);
    EXPECT_EQ (contentOf (processed.getChildFile ("kick (3).wav")), contentOf (served.getChildFile ("kick.wav")));
    EXPECT_EQ (downloader.lastWrittenFile(), processed.getChildFile ("kick (3).wav"));

    // A folder under the name counts as taken as well.
    processed.getChildFile ("snare.wav").createDirectory();
    writeFile (served.getChildFile ("snare.wav"), patternBytes (1000, 14));
    ASSERT_TRUE (downloadServed ("snare.wav"));
    EXPECT_TRUE (processed.getChildFile ("snare.wav").isDirectory());
    EXPECT_EQ (contentOf (processed.getChildFile ("snare (2).wav")), contentOf (served.getChildFile ("snare.wav")));

    // Every name taken: nothing is written, nothing replaced, nothing left.
    const auto before = namesIn (processed).size();
    // Fills every numbered name from 1 to maxNumberedNames, where 1 is the plain name. The
    // download then writes nothing, and lastWrittenFile still names snare (2).wav from the earlier
    // run.
    for (int n = 1; n <= WAVDownloader::maxNumberedNames; ++n)
        writeFile (WAVDownloader::numberedName (processed.getChildFile ("full.wav"), n), own);
    writeFile (served.getChildFile ("full.wav"), patternBytes (1000, 15));
    ASSERT_TRUE (downloadServed ("full.wav"));
    EXPECT_EQ (namesIn (processed).size(), before + WAVDownloader::maxNumberedNames);
    EXPECT_EQ (contentOf (processed.getChildFile ("full.wav")), own);
    EXPECT_EQ (downloader.lastWrittenFile(), processed.getChildFile ("snare (2).wav"));
}

TEST_F (WAVDownloaderTest, NumberedNamesKeepTheExtension)
{
    struct Case
    {
        const char* name;
        int n;
        const char* expected;
    };
    // The number goes before the last extension, and n = 1 gives the plain name. A name whose only
    // dot is the leading one counts as having no extension. A query after the extension stays
    // after it.
    const Case cases[] = {
        { "kick.wav", 1, "kick.wav" },
        { "kick.wav", 2, "kick (2).wav" },
        { "kick.WAV", 10, "kick (10).WAV" },
        { "a.b.wav", 3, "a.b (3).wav" },
        { "kick", 2, "kick (2)" },
        { ".hidden", 2, ".hidden (2)" },
        { ".hidden.wav", 2, ".hidden (2).wav" },
        { "kick.wav?x=1", 2, "kick (2).wav?x=1" },
        { "kick.wav", 1000, "kick (1000).wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WAVDownloader::numberedName (processed.getChildFile (c.name), c.n), processed.getChildFile (c.expected)) << c.name << " " << c.n;
}

TEST_F (WAVDownloaderTest, HostileServersEndWithinTheLimitsAndLeaveNothing)
{
    ASSERT_TRUE (server.isRunning()) << server.startError();
    writeFile (served.getChildFile ("big.wav"), patternBytes (400000, 16));

    for (const auto& c : hostileServers)
    {
        SCOPED_TRACE (c.what);
        // Each row gets a new downloader with that row's limits. It must end in time, leave
        // nothing behind and report an empty lastWrittenFile, and then still fetch the honest
        // file.
        WAVDownloader limited ("WAV Downloader", limitsFor (c));
        limited.download (juce::URL (server.url (c.path)), processed);

        EXPECT_TRUE (limited.waitForThreadToExit (eventWaitMs));
        EXPECT_TRUE (namesIn (processed).isEmpty()) << namesIn (processed).joinIntoString (", ");
        EXPECT_EQ (limited.lastWrittenFile(), juce::File());

        // Honest files within the same limits still arrive.
        limited.download (juce::URL (server.url ("/f/big.wav")), processed);
        ASSERT_TRUE (limited.waitForThreadToExit (eventWaitMs));
        EXPECT_EQ (contentOf (processed.getChildFile ("big.wav")), contentOf (served.getChildFile ("big.wav")));
        processed.getChildFile ("big.wav").deleteFile();
    }
}

TEST_F (WAVDownloaderTest, NoRoomForTheAnnouncedLengthWritesNothing)
{
    ASSERT_TRUE (server.isRunning()) << server.startError();
    writeFile (served.getChildFile ("big.wav"), patternBytes (400000, 17));

    // The file size limit stands in for a full disk.
    const auto filesLeft = runWithFileSizeLimit (100000, [&] {
        WAVDownloader d;
        d.download (juce::URL (server.url ("/f/big.wav")), processed);
        d.waitForThreadToExit (eventWaitMs);
        return namesIn (processed).size();
    });

    EXPECT_EQ (filesLeft, 0);
}

TEST_F (WAVDownloaderTest, ErrorPagesAndCutTransfersLeaveTheTargetAlone)
{
    ASSERT_TRUE (server.isRunning()) << server.startError();
    writeFile (served.getChildFile ("loop.wav"), patternBytes (50000, 8));
    const auto old = patternBytes (1234, 9);
    writeFile (processed.getChildFile ("loop.wav"), old);
    writeFile (processed.getChildFile ("404"), old);

    // The address ending in a slash gives no target name. The cut transfer and the 404 must leave
    // both the existing loop.wav and the file named 404 unchanged, and add no names.
    for (const auto* path : { "/cut/loop.wav", "/status/404", "/dir/" })
    {
        downloader.download (juce::URL (server.url (path)), processed);
        ASSERT_TRUE (waitForEnd()) << path;
    }

    EXPECT_EQ (contentOf (processed.getChildFile ("loop.wav")), old);
    EXPECT_EQ (contentOf (processed.getChildFile ("404")), old);
    EXPECT_EQ (namesIn (processed), juce::StringArray ({ "404", "loop.wav" }));
}

TEST_F (WAVDownloaderTest, RestartDuringAStallWaitsForTheOldRunAndDestructionIsPrompt)
{
    ASSERT_TRUE (server.isRunning()) << server.startError();
    writeFile (served.getChildFile ("a.wav"), patternBytes (50000, 10));
    writeFile (served.getChildFile ("b.wav"), patternBytes (50000, 11));

    // No limit ends the stalls within the hang bound: only the restart's and
    // the destructor's stop can.
    WAVDownloader first ("WAV Downloader", hangOnlyLimits());
    first.download (juce::URL (server.url ("/stall/100/a.wav")), processed);
    ASSERT_TRUE (waitForRequests (server, "/stall/100/a.wav"));
    first.download (juce::URL (server.url ("/f/b.wav")), processed);
    ASSERT_TRUE (first.waitForThreadToExit (eventWaitMs));

    EXPECT_EQ (contentOf (processed.getChildFile ("b.wav")), contentOf (served.getChildFile ("b.wav")));
    EXPECT_EQ (namesIn (processed), juce::StringArray ("b.wav")) << "the stalled run's temporary file is gone";

    auto second = std::make_unique<WAVDownloader> ("WAV Downloader", hangOnlyLimits());
    second->download (juce::URL (server.url ("/stall/100/a.wav")), processed);
    // The count of 2 includes the first object's stalled request.
    ASSERT_TRUE (waitForRequests (server, "/stall/100/a.wav", 2));
    // The destructor runs on another thread, so how long it takes can be measured against
    // eventWaitMs while the second stall is in progress.
    auto destroyed = std::async (std::launch::async, [&second] {
        second.reset();
    });
    EXPECT_EQ (destroyed.wait_for (std::chrono::milliseconds (eventWaitMs)), std::future_status::ready);
    destroyed.get();
    EXPECT_EQ (namesIn (processed), juce::StringArray ("b.wav"));
}
} // namespace plom::test
