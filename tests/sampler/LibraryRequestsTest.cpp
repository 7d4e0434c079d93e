/*
 * Tests LibraryRequests by wiring its Services and Page callbacks to RequestBench, a fixture that
 * records every error, event, reveal, opened link and copy, and fakes the sync, chooser and
 * question services. The fake sync either stays running until finishSync posts its completions,
 * ends at once through a posted completion, or refuses to start, which lets tests drive the
 * in-progress guards. Later tests swap single services for real ones: CopyFilesThread for moves,
 * openWithDesktop with a stub xdg-open on PATH, and makeLibraryServices over a real processor and
 * sync server. Completions arrive through MessageManager::callAsync, so tests call runFor or
 * runUntil before checking their effects.
 */
#include "webui/LibraryRequests.h"
#include "library/CopyFilesThread.h"
#include "library/SyncTestSupport.h"
#include "platform/DesktopOpen.h"
#include "sampler/LibraryServices.h"

#include "framework/SharedConstants.h"
#include "sampler/BrellixAudioProcessor.h"

#include <cstdlib>

using namespace plom::sampler;
using namespace plom::webui;

namespace
{
juce::var json (const juce::String& text) { return juce::JSON::parse (text); }

/** LibraryRequests with recording fakes around it. */
struct RequestBench
{
    // Each bench gets a fresh temp folder; the library sits at <root>/Documents/PLOM, so base is
    // the folder directly above it.
    juce::File root = plom::test::makeTempFolder ("req");
    juce::File base = root.getChildFile ("Documents");
    juce::File library = base.getChildFile ("PLOM");
    // Backing store for readDownloadLocation and storeDownloadLocation; tests overwrite it to
    // simulate a missing, relative or changed location.
    juce::String storedLocation = library.getFullPathName();

    juce::StringArray errors;
    // Every sendEvent call as name and data, oldest first; lastEventData searches it from the
    // newest end.
    std::vector<std::pair<juce::String, juce::var>> events;
    juce::Array<juce::File> revealed;
    juce::StringArray linksOpened;
    juce::StringArray copies;

    // Sync fake: what the processor would do.
    enum class SyncMode
    {
        // runs keeps the sync busy and holds its completion until finishSync; endsAtOnce posts the
        // completion at once; refuses makes startSync return false.
        runs,
        endsAtOnce,
        refuses
    } syncMode = SyncMode::runs;
    // Reported by isSyncRunning; startSync also refuses while it is true, so a second start in
    // runs mode fails.
    bool syncRunning = false;
    // Completions held in runs mode; finishSync posts each one and empties the list.
    std::vector<std::function<void()>> pendingCompletions;
    // Counts accepted starts only; refused calls leave it unchanged.
    int syncStarts = 0;

    // Handed synchronously to chooseFolder's callback, as copyAnswer is to askToCopy's; the cases
    // treat 1 as yes, 2 as no and 0 as cancel.
    juce::File chosenFolder;
    int copyAnswer = 0;
    bool copyAsked = false;
    // Makes startCopyFiles fail without recording a copy.
    bool copyRefused = false;

    // Held by shared_ptr so CompletionsAfterTheHandlerIsGoneDoNothing can drop it while
    // completions are still queued.
    std::shared_ptr<LibraryRequests> requests;

    // The service lambdas capture this, so a bench must stay where it was built; a copy's handler
    // would keep writing into the original.
    RequestBench()
    {
        // Creating Samples makes the library folder exist on disk; the location tests later check
        // it is still there.
        library.getChildFile ("Samples").createDirectory();

        LibraryRequests::Services s;
        // addLibraryQueries fills part of s first, so any service it also sets is overridden by
        // the assignments below.
        addLibraryQueries (s);
        s.readDownloadLocation = [this] {
            return storedLocation;
        };
        s.storeDownloadLocation = [this] (const juce::String& p) {
            storedLocation = p;
        };
        // The URL and name arguments are ignored; only the mode, the running flag and the
        // completion matter.
        s.startSync = [this] (std::string, std::string, std::string, juce::String, juce::String, juce::String,
                              std::function<void()> done) {
            if (syncMode == SyncMode::refuses || syncRunning)
                return false;
            ++syncStarts;
            if (syncMode == SyncMode::runs)
            {
                syncRunning = true;
                pendingCompletions.push_back (std::move (done));
            }
            else if (done)
            {
                // Even endsAtOnce completes through the message loop, so nothing finishes inside
                // the handle call itself.
                juce::MessageManager::callAsync (done);
            }
            return true;
        };
        s.isSyncRunning = [this] {
            return syncRunning;
        };
        s.startCopyFiles = [this] (const juce::String& from, const juce::String& to) {
            if (copyRefused)
                return false;
            copies.add (from + " -> " + to);
            return true;
        };
        s.reveal = [this] (const juce::File& f) {
            revealed.add (f);
        };
        s.openLink = [this] (const juce::String& url) {
            linksOpened.add (url);
        };
        // Both dialogs answer synchronously, so a location request finishes inside the handle call
        // unless it starts real async work.
        s.chooseFolder = [this] (std::function<void (const juce::File&)> done) {
            done (chosenFolder);
        };
        s.askToCopy = [this] (std::function<void (int)> done) {
            copyAsked = true;
            done (copyAnswer);
        };

        LibraryRequests::Page page;
        page.reportError = [this] (const std::string& m) {
            errors.add (m);
        };
        page.sendEvent = [this] (const juce::String& name, const juce::var& data) {
            events.emplace_back (name, data);
        };

        requests = std::make_shared<LibraryRequests> (std::move (s), std::move (page));
    }

    // Simulates the processor finishing: the busy flag drops at once, while the held completions
    // only run when the message loop next runs.
    void finishSync()
    {
        syncRunning = false;
        for (auto& done : pendingCompletions)
            if (done)
                juce::MessageManager::callAsync (done);
        pendingCompletions.clear();
    }

    juce::StringArray eventNames() const
    {
        juce::StringArray names;
        for (auto& e : events)
            names.add (e.first);
        return names;
    }

    // Newest event with that name, or a void var when none was sent, so a void result alone cannot
    // tell a missing event from one sent without data; callers check eventNames as well.
    juce::var lastEventData (const juce::String& name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name)
                return it->second;
        return {};
    }
};

class LibraryRequestsTest : public plom::test::MessageLoopTest
{};

// Minimal pack that passes the syncPack checks: numeric id 42, reported back as the string "42",
// with an empty title and a blank type, both accepted.
const char* validPack = R"({"pack": {"id": 42, "title": "", "type": " "},
                           "samples": "http://x/s", "oneshots": "http://x/o", "presets": "http://x/p"})";
} // namespace

//============================================================================== syncs
TEST_F (LibraryRequestsTest, SyncSoundsReportsRefusalsInsteadOfClaimingAStart)
{
    RequestBench b;
    const auto payload = json (R"({"samples": "", "oneshots": "", "presets": ""})");

    // Empty URLs are accepted as a start, and the started event carries no data.
    b.requests->handleSyncSounds (payload);
    EXPECT_EQ (b.eventNames(), juce::StringArray ({ "Web::onSamplesSyncStarted" }));
    EXPECT_TRUE (b.lastEventData ("Web::onSamplesSyncStarted").isVoid());

    // Second call while the first runs: refused with an error, and no new event.
    b.requests->handleSyncSounds (payload);
    EXPECT_EQ (b.errors, juce::StringArray ({ "Sync already in progress." }));
    EXPECT_EQ (b.events.size(), 1u);

    b.finishSync();
    b.syncMode = RequestBench::SyncMode::refuses; // a move runs
    // The refusal from startSync must become a second error, not another started event.
    b.requests->handleSyncSounds (payload);
    EXPECT_EQ (b.errors.size(), 2);
    EXPECT_EQ (b.events.size(), 1u);

    // A numeric URL field fails payload parsing and gives the generic sync error.
    b.requests->handleSyncSounds (json (R"({"samples": 5, "oneshots": "", "presets": ""})"));
    EXPECT_EQ (b.errors[2], "Error syncing sounds");

    // A stored location whose folder does not exist is rejected before any start.
    b.storedLocation = b.root.getChildFile ("gone/PLOM").getFullPathName();
    b.requests->handleSyncSounds (payload);
    EXPECT_EQ (b.errors[3], "Download location does not exist.");
}

TEST_F (LibraryRequestsTest, SyncPackPayloadErrors)
{
    struct Case
    {
        const char* payload;
        const char* error;
    };
    // Each payload breaks one rule and must yield exactly that error, no event and no start. A URL
    // of the wrong type reads missing or invalid while an empty one reads missing, and the pack's
    // own samples key does not stand in for the top-level one.
    const Case cases[] = {
        { R"({"samples": "a", "oneshots": "b", "presets": "c"})", "Missing pack payload for syncPack." },
        { R"({"pack": "42", "samples": "a", "oneshots": "b", "presets": "c"})", "Invalid pack payload for syncPack." },
        { R"({"pack": {"id": "  "}, "samples": "a", "oneshots": "b", "presets": "c"})", "Pack payload missing id for syncPack." },
        { R"({"pack": {"id": 1, "samples": "a"}, "oneshots": "b", "presets": "c"})", "Missing or invalid URL for samples" },
        { R"({"pack": {"id": 1}, "samples": "a", "oneshots": 3, "presets": "c"})", "Missing or invalid URL for oneshots" },
        { R"({"pack": {"id": 1}, "samples": "a", "oneshots": "b", "presets": ""})", "Missing URL for presets" },
        { R"([1, 2])", "Error syncing pack" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload);
        // A fresh bench per case, so errors from one case cannot leak into the next.
        RequestBench b;
        b.requests->handleSyncPack (json (c.payload));
        // Joining with | makes an extra error show as a mismatch instead of passing.
        EXPECT_EQ (b.errors.joinIntoString ("|"), c.error);
        EXPECT_TRUE (b.events.empty());
        EXPECT_EQ (b.syncStarts, 0);
    }
}

TEST_F (LibraryRequestsTest, SyncPackStartsAndEndsEachPackExactlyOnce)
{
    // In every mode an accepted pack must give exactly one start and one end event; even in
    // refuses mode the pack still ends, though no sync ran.
    for (auto mode : { RequestBench::SyncMode::runs, RequestBench::SyncMode::endsAtOnce, RequestBench::SyncMode::refuses })
    {
        SCOPED_TRACE ((int) mode);
        RequestBench b;
        b.syncMode = mode;

        b.requests->handleSyncPack (json (validPack));
        if (mode == RequestBench::SyncMode::runs)
        {
            // A second pack while the first runs is refused and starts nothing.
            b.requests->handleSyncPack (json (validPack));
            EXPECT_EQ (b.errors, juce::StringArray ({ "Sync already in progress." }));
            b.finishSync();
        }

        // runFor lets posted completions run; runs mode needed finishSync first to post them.
        runFor (50);
        EXPECT_EQ (b.eventNames(), juce::StringArray ({ "Web::syncPackStart", "Web::syncPackEnd" }));
        const auto info = b.lastEventData ("Web::syncPackEnd");
        // The numeric id comes back as a string under packId.
        EXPECT_EQ (juce::JSON::toString (info, true), R"({"packId": "42"})");

        // The guard is free again for the next pack.
        b.syncMode = RequestBench::SyncMode::endsAtOnce;
        // Clearing events first makes only this second pack's pair get compared.
        b.events.clear();
        b.requests->handleSyncPack (json (validPack));
        runFor (50);
        EXPECT_EQ (b.eventNames(), juce::StringArray ({ "Web::syncPackStart", "Web::syncPackEnd" }));
    }
}

TEST_F (LibraryRequestsTest, AFailedRequestDoesNotUnlockARunningPack)
{
    RequestBench b;
    b.requests->handleSyncPack (json (validPack));
    // A malformed pack and a sounds request with no stored location both fail while the first pack
    // runs; neither may release the pack's guard.
    b.requests->handleSyncPack (json (R"({"pack": "bad"})"));
    b.storedLocation = {};
    b.requests->handleSyncSounds (json (R"({"samples": "", "oneshots": "", "presets": ""})"));
    b.storedLocation = b.library.getFullPathName();

    b.syncRunning = false; // even with the processor idle, the pack's own guard holds
    b.requests->handleSyncPack (json (validPack));
    // The two failed requests above produced the first two errors, so the guard refusal lands at
    // index 2.
    EXPECT_EQ (b.errors[2], "Sync already in progress.");
    EXPECT_EQ (b.eventNames(), juce::StringArray ({ "Web::syncPackStart" }));
}

TEST_F (LibraryRequestsTest, CompletionsAfterTheHandlerIsGoneDoNothing)
{
    RequestBench b;
    b.requests->handleSyncPack (json (validPack));
    b.requests->handleOpenFolder ("/PLOM/Samples");
    // Dropping the only shared_ptr destroys the handler before the sync completion and the reveal
    // requested just before it run; neither may reach the bench afterwards.
    b.requests.reset();
    b.finishSync();
    runFor (50);
    EXPECT_EQ (b.eventNames(), juce::StringArray ({ "Web::syncPackStart" }));
    EXPECT_TRUE (b.revealed.isEmpty());
}

//============================================================================== download location and move
TEST_F (LibraryRequestsTest, DownloadLocationChoicesAndTheCopyQuestion)
{
    struct Case
    {
        const char* name;
        juce::String stored;         // "" = none yet; "LIB" = the current library
        juce::String chosenRelative; // relative to the bench root
        int answer;
        bool asked;
        juce::String expectedLocationRelative; // "" = unchanged
        bool copied;
        bool error;
    };
    // The stored location is <root>/Documents/PLOM unless noted. A chosen folder gets PLOM
    // appended unless it is already named PLOM; the copy question comes only when a library exists
    // and the target differs; choosing the library's parent resolves to the library itself, so
    // nothing happens; a target inside or around the library is refused with an error.
    const Case cases[] = {
        { "first choice is stored without asking", "", "Music", 1, false, "Music/PLOM", false, false },
        { "a folder named PLOM is used as it is", "", "Elsewhere/PLOM", 1, false, "Elsewhere/PLOM", false, false },
        { "yes moves the library", "LIB", "Music", 1, true, "Music/PLOM", true, false },
        { "no switches without copying", "LIB", "Music", 2, true, "Music/PLOM", false, false },
        { "cancel changes nothing", "LIB", "Music", 0, true, "", false, false },
        { "the parent of the library is the library itself", "LIB", "Documents", 1, false, "", false, false },
        { "inside the library is refused", "LIB", "Documents/PLOM/Samples", 1, false, "", false, true },
        { "around the library is refused", "NESTED", "", 1, false, "", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RequestBench b;
        if (c.stored == "NESTED") // a library at <root>/PLOM/inner/PLOM: choosing <root> means <root>/PLOM
        {
            b.library = b.root.getChildFile ("PLOM/inner/PLOM");
            b.library.getChildFile ("Samples").createDirectory();
        }
        // Any stored value other than empty means the current library path, including the moved
        // NESTED library.
        b.storedLocation = c.stored == "" ? juce::String() : b.library.getFullPathName();
        const auto before = b.storedLocation;
        // An empty relative path chooses the root itself, as the NESTED case needs, since
        // <root>/PLOM contains that library.
        b.chosenFolder = c.chosenRelative.isEmpty() ? b.root : b.root.getChildFile (c.chosenRelative);
        b.chosenFolder.createDirectory();
        b.copyAnswer = c.answer;

        // An empty payload: the chosen folder comes from the chooseFolder fake.
        b.requests->handleSetDownloadLocation ({});

        EXPECT_EQ (b.copyAsked, c.asked);
        EXPECT_EQ (! b.copies.isEmpty(), c.copied);
        EXPECT_EQ (! b.errors.isEmpty(), c.error);

        if (c.expectedLocationRelative.isEmpty())
        {
            EXPECT_EQ (b.storedLocation, before);
        }
        else
        {
            const auto expected = b.root.getChildFile (c.expectedLocationRelative).getFullPathName();
            EXPECT_EQ (b.storedLocation, expected);
            // The new location must also exist on disk and be announced to the page.
            EXPECT_TRUE (juce::File (expected).isDirectory());
            EXPECT_EQ (b.lastEventData ("Web::onDownloadLocationChanged").toString(), expected);
        }

        if (c.error)
        {
            EXPECT_FALSE (b.library.getChildFile ("Samples/PLOM").exists()) << "nothing created on a refusal";
        }
        // Whatever the outcome, the old library keeps its Samples folder, since the fake copy
        // never touches files.
        EXPECT_TRUE (b.library.getChildFile ("Samples").isDirectory());
    }
}

TEST_F (LibraryRequestsTest, ARefusedMoveKeepsTheOldLocation)
{
    RequestBench b;
    b.chosenFolder = b.root.getChildFile ("Music");
    b.chosenFolder.createDirectory();
    b.copyAnswer = 1;

    // copyAnswer 1 means yes, so a move is tried; a refused copy must report a move in progress,
    // and a running sync must block the move before it starts.
    b.copyRefused = true;
    b.requests->handleSetDownloadLocation ({});
    b.syncRunning = true;
    b.requests->handleSetDownloadLocation ({});

    EXPECT_EQ (b.errors, juce::StringArray ({ "A library move is already in progress.",
                                              "Sync already in progress. The library was not moved." }));
    // Neither refusal stores the new location or tells the page.
    EXPECT_EQ (b.storedLocation, b.library.getFullPathName());
    EXPECT_TRUE (b.events.empty());
}

TEST_F (LibraryRequestsTest, ChoosingTheLibraryParentWithTheRealMoveDeletesNothing)
{
    RequestBench b;
    for (int i = 0; i < 3; ++i)
        plom::test::writeFile (b.library.getChildFile ("Samples/s" + juce::String (i) + ".wav"), plom::test::patternBytes (100, i));
    // Snapshot compared after both operations; no file may be dropped or changed.
    const auto before = plom::test::snapshotTree (b.library);

    // The real move thread stands behind the service this time.
    std::unique_ptr<plom::library::CopyFilesThread> move;
    // Separate services with a real copy thread; s is copied into each handler, so it can be
    // edited and reused for the second one.
    LibraryRequests::Services s;
    addLibraryQueries (s);
    s.readDownloadLocation = [&] {
        return b.storedLocation;
    };
    s.storeDownloadLocation = [&] (const juce::String& p) {
        b.storedLocation = p;
    };
    s.isSyncRunning = [] {
        return false;
    };
    s.startCopyFiles = [&] (const juce::String& from, const juce::String& to) {
        move = std::make_unique<plom::library::CopyFilesThread> (from, to);
        move->startThread();
        return true;
    };
    s.chooseFolder = [&] (std::function<void (const juce::File&)> done) {
        // Documents is the library's parent, which resolves to the library itself.
        done (b.base);
    };
    s.askToCopy = [] (std::function<void (int)> done) {
        done (1);
    };
    auto requests = std::make_shared<LibraryRequests> (s, LibraryRequests::Page { [] (const std::string&) {},
                                                                                  [] (const juce::String&, const juce::var&) {} });
    requests->handleSetDownloadLocation ({});

    // startCopyFiles was never called, so the unique_ptr is still empty.
    EXPECT_EQ (move, nullptr) << "no move between a folder and itself";
    EXPECT_EQ (plom::test::snapshotTree (b.library), before);

    // A real move to another place copies and removes the old folder.
    s.chooseFolder = [&] (std::function<void (const juce::File&)> done) {
        done (b.root.getChildFile ("Music"));
    };
    b.root.getChildFile ("Music").createDirectory();
    // A fresh handler is needed to pick up the changed chooser, because each handler holds its own
    // copy of the services.
    requests = std::make_shared<LibraryRequests> (s, LibraryRequests::Page { [] (const std::string&) {},
                                                                             [] (const juce::String&, const juce::var&) {} });
    requests->handleSetDownloadLocation ({});
    ASSERT_NE (move, nullptr);
    // Waits for the copy thread to end before inspecting the disk.
    ASSERT_TRUE (runUntil ([&] {
        return ! move->isThreadRunning();
    }));
    EXPECT_FALSE (b.library.exists());
    EXPECT_EQ (plom::test::snapshotTree (b.root.getChildFile ("Music/PLOM")), before);
}

//============================================================================== paths from the page
TEST_F (LibraryRequestsTest, PageTextsNeverReachOutsideTheLibrary)
{
    RequestBench b;
    const auto secret = plom::test::writeFile (b.root.getChildFile ("etc/passwd"), plom::test::patternBytes (10));
    plom::test::writeFile (b.library.getChildFile ("OneShots/kick.wav"), plom::test::patternBytes (10));
    plom::test::writeFile (b.library.getChildFile ("Samples/Packs/Kit/a.wav"), plom::test::patternBytes (10));
    // The escape link inside the library points at the outside etc folder, so following links
    // would reach the file there.
    b.root.getChildFile ("etc").createSymbolicLink (b.library.getChildFile ("escape"), true);

    // Beside the library, in the folder above it.
    plom::test::writeFile (b.base.getChildFile (".config/autostart/x.desktop"), plom::test::patternBytes (10));
    // These sit under base, the folder above the library, which a leading slash must not map to.
    plom::test::writeFile (b.base.getChildFile ("Taxes/2023.pdf"), plom::test::patternBytes (10));

    // Kept as std::string so its c_str pointer stays valid for the whole case table.
    const auto absoluteFolder = secret.getParentDirectory().getFullPathName().toStdString();

    struct Case
    {
        const char* folder;
        const char* filename;
        bool found;
    };
    // Only the first three resolve: the leading slash or backslash is optional and the path is
    // taken from the folder above the library, so it must start with PLOM in that exact case.
    // Parent steps, absolute and home paths, the link, traversal in the file name and anything
    // beside the library must all fail.
    const Case cases[] = {
        { "/PLOM/OneShots", "kick.wav", true },
        { "PLOM/OneShots", "kick.wav", true },
        { "\\PLOM\\OneShots", "kick.wav", true },
        { "/PLOM/OneShots", "missing.wav", false },
        { "../../etc", "passwd", false },
        { "/PLOM/../../etc", "passwd", false },
        { "PLOM/../../etc", "passwd", false },
        { absoluteFolder.c_str(), "passwd", false },
        { "~/etc", "passwd", false },
        { "/PLOM/escape", "passwd", false },
        { "/PLOM/OneShots", "../../../etc/passwd", false },
        { "/.config/autostart", "x.desktop", false },
        { ".config/autostart", "x.desktop", false },
        { "/Taxes", "2023.pdf", false },
        { "/PLOM/../Taxes", "2023.pdf", false },
        { "/plom/OneShots", "kick.wav", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.folder) + " | " + c.filename);
        b.events.clear();
        b.revealed.clear();

        // The DynamicObject is reference counted and owned by the var it is wrapped in, so the raw
        // new needs no delete.
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("folder", c.folder);
        payload->setProperty ("filename", c.filename);
        b.requests->handleGetFilePath (juce::var (payload));

        const auto result = b.lastEventData ("Web::onFilePathResult");
        EXPECT_EQ ((bool) result["success"], c.found);
        if (c.found)
            EXPECT_EQ (result["filePath"].toString(), b.library.getChildFile ("OneShots/kick.wav").getFullPathName());
        else
            EXPECT_EQ (result["message"].toString(), "File not found");

        // The same folder and name go through queryFileList, which must agree with getFilePath
        // about what exists.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("folder", c.folder);
        entry->setProperty ("filename", c.filename);
        auto* query = new juce::DynamicObject();
        query->setProperty ("files", juce::Array<juce::var> { juce::var (entry) });
        b.requests->handleQueryFileList (juce::var (query));
        EXPECT_EQ ((bool) b.lastEventData ("Web::onFileListResults")["files"][0]["downloaded"], c.found);

        // openFolder takes folder and name joined in one string and reveals later, hence runFor.
        b.requests->handleOpenFolder (juce::String (c.folder) + "/" + c.filename);
        runFor (20);
        // A found file reveals the folder that holds it; a failed lookup may reveal something, but
        // never outside the library.
        if (c.found)
            EXPECT_EQ (b.revealed, juce::Array<juce::File> { b.library.getChildFile ("OneShots") });
        else
            for (auto& f : b.revealed)
                EXPECT_TRUE (f.isAChildOf (b.library) || f == b.library) << f.getFullPathName();
    }

    // An unpacked archive reveals its folder.
    b.revealed.clear();
    // No Kit.zip exists, yet the request resolves through the unpacked Kit folder and reveals the
    // folder holding it.
    b.requests->handleOpenFolder ("/PLOM/Samples/Packs/Kit.zip");
    runFor (20);
    EXPECT_EQ (b.revealed, juce::Array<juce::File> { b.library.getChildFile ("Samples/Packs") });
}

TEST_F (LibraryRequestsTest, QueryFileListAnswers)
{
    RequestBench b;
    plom::test::writeFile (b.library.getChildFile ("Samples/Kit/a.wav"), plom::test::patternBytes (10));
    plom::test::writeFile (b.library.getChildFile ("Samples/Kept/Kept.zip"), plom::test::patternBytes (10));

    auto* query = new juce::DynamicObject();
    juce::Array<juce::var> entries;
    const auto add = [&] (const char* folder, const char* filename) {
        auto* e = new juce::DynamicObject();
        e->setProperty ("folder", folder);
        e->setProperty ("filename", filename);
        entries.add (juce::var (e));
    };
    add ("PLOM/Samples/Kit", "a.wav");
    add ("/PLOM/Samples/Kit", "Kit.zip");   // unpacked archive: its folder holds a file
    add ("/PLOM/Samples/Kit", "");          // empty name: the folder holds a file
    add ("/PLOM/Samples/Kept", "Kept.zip"); // a kept archive is no sound: not downloaded
    add ("/PLOM/Samples/None", "None.zip");
    // 600 more entries push the list past maxFileListResults, so the reply is cut to that many.
    for (int i = 0; i < 600; ++i)
        add ("/PLOM/Samples/Kit", "b.wav");
    query->setProperty ("files", entries);

    b.requests->handleQueryFileList (juce::var (query));
    const auto files = b.lastEventData ("Web::onFileListResults")["files"];
    ASSERT_EQ (files.size(), LibraryRequests::maxFileListResults);
    // The path is echoed with the leading slash even when the page left it out.
    EXPECT_EQ (files[0]["path"].toString(), "/PLOM/Samples/Kit");
    EXPECT_EQ (files[1]["path"].toString(), "/PLOM/Samples/Kit");
    EXPECT_EQ (files[1]["filename"].toString(), "Kit.zip");
    // The first three count as downloaded; the kept archive, the missing None pack and b.wav,
    // never written, do not.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ ((bool) files[i]["downloaded"], i < 3) << i;

    // Each malformed request gets the same empty failure reply.
    for (auto* bad : { R"({"files": 3})", R"({})", R"({"files": [1]})", R"("x")" })
    {
        SCOPED_TRACE (bad);
        b.requests->handleQueryFileList (json (bad));
        EXPECT_EQ (juce::JSON::toString (b.lastEventData ("Web::onFileListResults"), true),
                   R"({"success": false, "files": []})");
    }
}

TEST_F (LibraryRequestsTest, SyncedFilesAreFileNames)
{
    RequestBench b;
    plom::test::writeFile (b.library.getChildFile ("Samples/A/kick.wav"), plom::test::patternBytes (10));
    plom::test::writeFile (b.library.getChildFile ("OneShots/kick.wav"), plom::test::patternBytes (10));
    plom::test::writeFile (b.library.getChildFile ("Presets/p.brp"), plom::test::patternBytes (10));
    // Processed is left out of the list, while both kick.wav files from different folders appear,
    // so names are not made unique.
    plom::test::writeFile (b.library.getChildFile ("Processed/r.wav"), plom::test::patternBytes (10));

    b.requests->handleGetSyncedFiles ({});
    const auto result = b.lastEventData ("Web::onSyncedFilesResult");
    EXPECT_TRUE ((bool) result["success"]);
    juce::StringArray names;
    for (auto& n : *result["files"].getArray())
        names.add (n.toString());
    // Sorted so the comparison does not depend on the order of the directory walk.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "kick.wav", "kick.wav", "p.brp" }));
}

TEST_F (LibraryRequestsTest, SyncedFilesEndOnLinkCyclesAndListNoArchive)
{
    RequestBench b;
    plom::test::writeFile (b.library.getChildFile ("Samples/Kit/a.wav"), plom::test::patternBytes (10));
    plom::test::writeFile (b.library.getChildFile ("Samples/Kit/Kit.zip"), plom::test::patternBytes (10));
    // Two links back to Samples form cycles; the walk must still end, list a.wav once and list no
    // .zip.
    b.library.getChildFile ("Samples").createSymbolicLink (b.library.getChildFile ("Samples/Kit/self1"), true);
    b.library.getChildFile ("Samples").createSymbolicLink (b.library.getChildFile ("Samples/Kit/self2"), true);

    b.requests->handleGetSyncedFiles ({});
    const auto result = b.lastEventData ("Web::onSyncedFilesResult");
    EXPECT_TRUE ((bool) result["success"]);
    EXPECT_EQ (juce::JSON::toString (result["files"], true), R"(["a.wav"])");
}

//============================================================================== links
TEST_F (LibraryRequestsTest, OnlyWebLinksWithAHostAreOpened)
{
    RequestBench b;
    const auto marker = b.root.getChildFile ("marker");

    struct Case
    {
        juce::String link;
        bool opened;
    };
    // Only http and https links with a host and no white space are opened; shell characters are
    // allowed because the link travels as one argument. Each refused link gives exactly one
    // Invalid URL error.
    const Case cases[] = {
        { "https://plom.example/pack?id=1", true },
        { "http://plom.example", true },
        { "https://x/$(id)", true }, // opened, as one inert argument
        { "https://x/`id`;id", true },
        { "https://x/$(touch " + marker.getFullPathName() + ")", false }, // white space: no address
        { "file:///etc/passwd", false },
        { "/usr/bin/xterm", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///path", false },
        { "https://x y", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        b.linksOpened.clear();
        b.errors.clear();
        b.requests->handleOpenLink (c.link);
        EXPECT_EQ (b.linksOpened, c.opened ? juce::StringArray (c.link) : juce::StringArray());
        EXPECT_EQ (b.errors, c.opened ? juce::StringArray() : juce::StringArray ("Invalid URL"));
    }

    // A non-string payload throws rather than being reported as an error.
    EXPECT_THROW (b.requests->handleOpenLink (juce::var (5)), std::exception);
    // The marker would appear only if some link had been run through a shell.
    EXPECT_FALSE (marker.exists());
}

TEST_F (LibraryRequestsTest, TheDesktopOpenerPassesTheLinkAsOneArgument)
{
    const auto folder = plom::test::makeTempFolder ("bin");
    const auto log = folder.getChildFile ("argv.log");
    const auto marker = folder.getChildFile ("marker");
    const auto stub = folder.getChildFile ("xdg-open");
    // Stub xdg-open that appends each argument it receives, one per line, to the log.
    stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\n",
                          false, false, "\n");
    stub.setExecutePermission (true);

    const juce::String oldPath (std::getenv ("PATH"));
    // Putting the stub folder first on PATH makes a lookup of xdg-open find the stub; PATH is
    // restored right after the call.
    setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    const juce::String link = "https://x/$(touch " + marker.getFullPathName() + ")`id`";
    const bool started = plom::platform::openWithDesktop (link);

    setenv ("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_TRUE (started);
    // The opener can return before the stub runs, so wait until the log ends with a complete line.
    ASSERT_TRUE (runUntil ([&] {
        return log.existsAsFile() && log.loadFileAsString().endsWithChar ('\n');
    }));
    // Exactly one line equal to the link shows it arrived as one argument, neither split nor
    // expanded.
    EXPECT_EQ (log.loadFileAsString(), link + "\n");
    EXPECT_FALSE (marker.exists());
}

//============================================================================== end to end
TEST_F (LibraryRequestsTest, SyncSoundsEndToEndThroughTheProcessor)
{
    // A local sync server serves one sample listed in a published samples index.
    plom::test::SyncBench s;
    ASSERT_TRUE (s.server.isRunning());
    s.serve ("x.wav", plom::test::patternBytes (5000));
    const auto url = s.publishIndex ("samples", { plom::test::SyncBench::item (1, "P", "t", { plom::test::SyncBench::entry ("/PLOM/Samples/P", "x.wav", s.server.url ("/f/x.wav")) }) });

    BrellixAudioProcessor processor;
    processor.getPreferences().setValue (brellix::SettingsKeys::downloadLocation, s.root());

    juce::StringArray events, errors;
    auto requests = std::make_shared<LibraryRequests> (
        makeLibraryServices (processor),
        LibraryRequests::Page { [&] (const std::string& m) {
                                   errors.add (m);
                               },
                                [&] (const juce::String& name, const juce::var&) {
        events.add (name);
                               } });

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("samples", url);
    payload->setProperty ("oneshots", "");
    payload->setProperty ("presets", "");
    requests->handleSyncSounds (juce::var (payload));

    EXPECT_EQ (events, juce::StringArray ({ "Web::onSamplesSyncStarted" }));
    // The started event arrives synchronously; the download then runs until the processor reports
    // it is idle.
    ASSERT_TRUE (runUntil ([&] {
        return ! processor.isSyncRunning();
    }));
    EXPECT_TRUE (s.library.getChildFile ("Samples/P/x.wav").existsAsFile());
    EXPECT_TRUE (errors.isEmpty());
}

TEST_F (LibraryRequestsTest, DownloadWavGoesToProcessedOrIsRefused)
{
    RequestBench b;
    juce::StringArray downloads;
    // The real requests with only the downloader replaced.
    LibraryRequests::Services s;
    s.readDownloadLocation = [&b] {
        return b.storedLocation;
    };
    s.downloadWav = [&downloads] (const juce::URL& url, const juce::File& folder) {
        downloads.add (url.toString (true) + " -> " + folder.getFullPathName());
    };
    LibraryRequests::Page page;
    page.reportError = [&b] (const std::string& m) {
        b.errors.add (m);
    };
    auto requests = std::make_shared<LibraryRequests> (std::move (s), std::move (page));

    struct Case
    {
        juce::var data;
        juce::String location, error;
    };
    // A string URL with an existing library downloads; a non-string or void payload fails parsing,
    // an empty string is an invalid URL, and an empty or relative stored location counts as
    // missing.
    const Case cases[] = {
        { juce::var ("http://h/kick.wav"), b.library.getFullPathName(), "" },
        { juce::var (5), b.library.getFullPathName(), "Error parsing download location from string." },
        { juce::var(), b.library.getFullPathName(), "Error parsing download location from string." },
        { juce::var (""), b.library.getFullPathName(), "Invalid URL" },
        { juce::var ("http://h/kick.wav"), "", "Download location does not exist." },
        { juce::var ("http://h/kick.wav"), "relative/PLOM", "Download location does not exist." },
    };

    for (const auto& c : cases)
    {
        b.errors.clear();
        downloads.clear();
        b.storedLocation = c.location;
        requests->handleDownloadWAV (c.data);

        EXPECT_EQ (b.errors.joinIntoString ("|"), c.error) << c.data.toString();
        EXPECT_EQ (downloads.size(), c.error.isEmpty() ? 1 : 0) << c.data.toString();
    }

    b.storedLocation = b.library.getFullPathName();
    requests->handleDownloadWAV (juce::var ("http://h/kick.wav"));
    // Downloads go into the Processed subfolder of the library.
    EXPECT_EQ (downloads, juce::StringArray ("http://h/kick.wav -> " + b.library.getChildFile ("Processed").getFullPathName()));
}
