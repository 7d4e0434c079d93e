/*
 * Exercises RenderRequests, which turns the page's render and drag messages into file work inside
 * a temporary library. The fixture supplies its services (download location, library path
 * resolution, a source download run on std::async, reveal) and page callbacks that log events into
 * PageLog. The render cache is either RecordingCache, which only records calls, or
 * RealCacheAdapter over a real ModifiedWavCache. Sources are served from the `served` folder by a
 * loopback HTTP server, whose slow and status paths shape the responses. The closing
 * RenderHandlerLifetime test drives the same render through the processor's page message handler
 * instead.
 */
#include "library/LibraryTestSupport.h"
#include "support/AudioFixtures.h"
#include "support/HangWatch.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"

#include "library/LibraryPaths.h"
#include "library/ModifiedWavCache.h"
#include "library/RenderedCopies.h"
#include "library/SingleSampleDownloader.h"
#include "webui/RenderRequests.h"

#include <gtest/gtest.h>

#include <mutex>

namespace plom::test
{
namespace
{
using webui::RenderRequests;

/** What the page saw, in order: "MW <n>", "R <n>", "error <text>". */
struct PageLog
{
    // Also guards the fixture's revealed list, which the reveal service fills under this lock.
    std::mutex lock;
    juce::StringArray events;
    juce::Array<juce::File> drags;

    // Page callbacks can fire from the download task started with std::async, so every add takes
    // the lock.
    void add (const juce::String& line)
    {
        const std::lock_guard<std::mutex> guard (lock);
        events.add (line);
    }

    // Returns a copy, so tests can inspect events without holding the lock while more arrive.
    juce::StringArray snapshot()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return events;
    }
};

/** Records what the render cache is told; answers the source, or a rendered path when set. */
struct RecordingCache : webui::RenderCacheInterface
{
    std::mutex lock;
    struct Registration
    {
        juce::String ref;
        std::string folder, filename;
        float tempo;
        int key;
        bool major;
    };
    std::vector<Registration> registrations;
    // Counts requestRenderForCurrentSample calls. Processing without shouldProcess should raise it
    // to one, and a zip source should leave it at zero.
    int renderRequests = 0;
    // When empty, getCachedFileOrRequest hands back the source path unchanged. When set, it
    // answers this path as the rendered copy.
    juce::String renderedAnswer;

    // Ignored: none of the tests that use this cache check the current sample.
    void setCurrentSample (const juce::String&, float, int, bool) override {}
    void requestRenderForCurrentSample() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        ++renderRequests;
    }
    // Only the ref, folder, filename, tempo, key and major flag are kept. KeyAndTempoRegistration
    // reads key, major and tempo back from the first entry.
    void registerSample (const juce::String& ref, const std::string&, const std::string& folder, const std::string& filename,
                         float tempo, int key, bool major) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        registrations.push_back ({ ref, folder, filename, tempo, key, major });
    }
    juce::String getCachedFileOrRequest (const juce::String&, const std::string&, const std::string&, const std::string&,
                                         const juce::String& sourcePath) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        return renderedAnswer.isNotEmpty() ? renderedAnswer : sourcePath;
    }
};

/** Renders into `location` at C major, 120 BPM, with the given stretch. */
struct RealCacheContext : library::RenderContext
{
    juce::File location;
    float stretch = 1.0f;

    // Always open, so the real cache never waits on the render gate.
    bool isRenderGateOpen() override { return true; }
    float getCurrentSampleBpm() override { return 120.0f; }
    int getCurrentSampleKey() override { return 0; }
    bool getCurrentSampleIsMajor() override { return true; }
    juce::File getDownloadLocation() override { return location; }
    // Only the stretch is set; every other sound parameter keeps its default. A stretch of 8 is
    // what makes huge.wav too large to render.
    library::SoundParameters readSoundParameters() override
    {
        library::SoundParameters p;
        p.timestretchFactor = stretch;
        return p;
    }
};

/** Hands every call to a real ModifiedWavCache. */
struct RealCacheAdapter : webui::RenderCacheInterface
{
    // The cache is built from the context and keeps using it, so the context must outlive the
    // adapter.
    explicit RealCacheAdapter (library::RenderContext& c)
        : cache (c)
    {}
    void setCurrentSample (const juce::String& r, float t, int k, bool m) override { cache.setCurrentSample (r, t, k, m); }
    void requestRenderForCurrentSample() override { cache.requestRenderForCurrentSample(); }
    void registerSample (const juce::String& r, const std::string& u, const std::string& f, const std::string& n, float t, int k, bool m) override
    {
        cache.registerSample (r, u, f, n, t, k, m);
    }
    bool refusesRender (const juce::String& r, const juce::String& p) override { return cache.refusesRender (r, p); }
    juce::String getCachedFileOrRequest (const juce::String& r, const std::string& u, const std::string& f, const std::string& n, const juce::String& p) override
    {
        return cache.getCachedFileOrRequest (r, u, f, n, p);
    }
    void keepHandedOut (const juce::File& file) override { cache.keepHandedOut (file); }
    library::ModifiedWavCache cache;
};

class RenderRequestsTest : public MessageLoopTest
{
protected:
    // The page's folder "/PLOM/Samples/Kit" resolves to `samples` here, because the library is
    // base/PLOM. Every test starts with the recording cache.
    void SetUp() override
    {
        base = makeTempFolder ("base");
        library = base.getChildFile ("PLOM");
        samples = library.getChildFile ("Samples").getChildFile ("Kit");
        samples.createDirectory();
        served = makeTempFolder ("served");
        server = std::make_unique<LoopbackHttpServer> (served);
        ASSERT_TRUE (server->isRunning()) << server->startError();
        makeRequests (&cache);
    }

    // shutDown ends any render still running before the fixture's members that the callbacks use
    // (page log, cache, server) are destroyed after TearDown.
    void TearDown() override
    {
        if (requests != nullptr)
            requests->shutDown();
        requests.reset();
    }

    void makeRequests (webui::RenderCacheInterface* renderCache)
    {
        RenderRequests::Services s;
        // Read afresh on each request, so deleting `library` during a test is seen by the next
        // request.
        s.readDownloadLocation = [this] {
            return library.getFullPathName();
        };
        s.resolveFile = [] (const juce::File& lib, const juce::String& folder, const juce::String& name) {
            return library::LibraryPaths::resolveLibraryFile (lib, folder, name);
        };
        s.resolveFolder = [] (const juce::File& lib, const juce::String& folder) {
            return library::LibraryPaths::resolveLibraryFolder (lib, folder);
        };
        // The downloader is shared into the async task, so it stays alive until download()
        // returns. The future then yields its HTTP status code.
        s.downloadSource = [this] (RenderRequests::SourceDownload d) {
            auto downloader = std::make_shared<library::SingleSampleDownloader> (
                juce::String (d.url), base, d.folderPath, juce::String (d.fileName), std::move (d.progress),
                std::move (d.shouldCancel), false, [] (const juce::File&) {});
            return std::async (std::launch::async, [downloader] {
                return downloader->download().statusCode;
            });
        };
        s.reveal = [this] (const juce::File& f) {
            const std::lock_guard<std::mutex> guard (page.lock);
            revealed.add (f);
        };

        RenderRequests::Page p;
        p.reportError = [this] (const std::string& m) {
            page.add ("error " + juce::String (m));
        };
        // The value is formatted by juce::String, so whole numbers appear without a decimal point,
        // e.g. "MW 0" and "MW 100".
        p.sendProgressMessage = [this] (const juce::String&, float v) {
            page.add ("MW " + juce::String (v));
        };
        p.sendRenderMessage = [this] (const juce::String&, float v) {
            page.add ("R " + juce::String (v));
        };
        p.startDrag = [this] (const juce::File& f) {
            if (onDrag)
                onDrag (f);
            page.drags.add (f);
        };

        // Held through a shared_ptr; the tests reset it only after shutDown.
        requests = std::make_shared<RenderRequests> (std::move (s), std::move (p), renderCache);
    }

    // One url item plus key, bpm and an id. The id is itself a JSON string holding
    // {"sampleId":"s1"}, hence the double escaping.
    juce::var renderPayload (const juce::String& folder, const juce::String& name, const juce::String& url,
                             bool shouldProcess, const juce::String& key = "Ebm", const juce::String& bpm = "120")
    {
        return juce::JSON::parse ("{\"urls\": [{\"url\": " + juce::JSON::toString (url) + ", \"folder\": " + juce::JSON::toString (folder) + ", \"filename\": " + juce::JSON::toString (name) + "}], \"key\": " + juce::JSON::toString (key) + ", \"bpm\": " + juce::JSON::toString (bpm) + ", \"id\": \"{\\\"sampleId\\\":\\\"s1\\\"}\", \"shouldProcess\": " + (shouldProcess ? "true" : "false") + "}");
    }

    // Pumps the message loop until no render is running and returns runUntil's result, so a hung
    // render fails the ASSERT instead of blocking.
    bool waitForRenderEnd()
    {
        return runUntil ([this] {
            return ! requests->isRenderRunning();
        });
    }

    // A 0.1 s, 440 Hz sine at 48 kHz, encoded as WAV, so the file is a real decodable source.
    juce::File writeWav (const juce::File& file)
    {
        return writeFile (file, audio::encode (audio::FileKind::wav, makeSine (440.0, 0.1, 48000.0), 48000.0));
    }

    juce::File base, library, samples, served;
    std::unique_ptr<LoopbackHttpServer> server;
    RecordingCache cache;
    PageLog page;
    juce::Array<juce::File> revealed;
    std::shared_ptr<RenderRequests> requests;
    std::function<void (const juce::File&)> onDrag; // as the drag starts
};
} // namespace

// Of the six entries, 1 and "x" are not objects, {"url": 5} has no string url, and {"folder": "f"}
// has no url at all. That leaves u1 and u2. A non-string folder (3) becomes empty, and a missing
// filename becomes empty. A urls value that is an object, or no payload at all, yields nothing.
TEST (RenderItems, OnlyObjectsWithAStringUrlCount)
{
    const auto items = webui::parseRenderItems (juce::JSON::parse (
        R"({"urls": [1, "x", {"url": 5}, {"folder": "f"}, {"url": "u1", "folder": 3, "filename": "a.wav"}, {"url": "u2", "folder": "/PLOM/S"}]})"));
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].url, "u1");
    EXPECT_EQ (items[0].folder, "");
    EXPECT_EQ (items[0].filename, "a.wav");
    EXPECT_EQ (items[1].folder, "/PLOM/S");
    EXPECT_EQ (items[1].filename, "");

    EXPECT_TRUE (webui::parseRenderItems (juce::JSON::parse (R"({"urls": {"url": "x"}})")).empty());
    EXPECT_TRUE (webui::parseRenderItems (juce::var()).empty());
}

// The source is on disk, so nothing is downloaded and no progress is sent. The cache's rendered
// answer is what gets dragged. The key "Ebm" is registered as index 6, minor, at tempo 120.
TEST_F (RenderRequestsTest, SourceOnDiskWithProcessDragsTheCachesAnswer)
{
    writeWav (samples.getChildFile ("kick.wav"));
    const auto rendered = writeWav (library.getChildFile ("Processed").getChildFile ("kick__plommod_0123456789ab.wav"));
    cache.renderedAnswer = rendered.getFullPathName();

    // Port 1 on loopback is never fetched, because the file already exists where the folder and
    // name resolve.
    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "kick.wav", "http://127.0.0.1:1/x", true));
    ASSERT_TRUE (waitForRenderEnd());
    ASSERT_TRUE (runUntil ([this] {
        return page.drags.size() == 1;
    }));
    // A short wait, so any late event or second drag would show up before the checks.
    runFor (100);

    EXPECT_EQ (requests->getCurrentFile(), rendered);
    EXPECT_EQ (page.drags, juce::Array<juce::File> (rendered));
    EXPECT_TRUE (page.snapshot().isEmpty()) << page.snapshot().joinIntoString (", ");
    ASSERT_EQ (cache.registrations.size(), 1u);
    EXPECT_EQ (cache.registrations[0].key, 6);
    EXPECT_FALSE (cache.registrations[0].major);
    EXPECT_FLOAT_EQ (cache.registrations[0].tempo, 120.0f);
}

// Without shouldProcess, one render is requested, the source becomes the current file, and nothing
// is dragged. The folder also works without its leading slash.
TEST_F (RenderRequestsTest, WithoutProcessARenderIsRequestedAndNothingDragged)
{
    const auto source = writeWav (samples.getChildFile ("kick.wav"));

    requests->handleRenderModifiedWAV (renderPayload ("PLOM/Samples/Kit", "kick.wav", "http://127.0.0.1:1/x", false));
    ASSERT_TRUE (waitForRenderEnd());
    runFor (200);

    EXPECT_EQ (requests->getCurrentFile(), source);
    EXPECT_EQ (cache.renderRequests, 1);
    EXPECT_TRUE (page.drags.isEmpty());
}

// A source fetched during this render is saved into the library but neither dragged nor revealed.
// Its progress starts at "MW 0" and only ever carries whole numbers.
TEST_F (RenderRequestsTest, DownloadedSourceIsNeitherDraggedNorRevealedAndProgressIsWhole)
{
    writeFile (served.getChildFile ("loop.wav"), patternBytes (300000, 4));

    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "loop.wav", server->url ("/slow/1500000/loop.wav"), true));
    ASSERT_TRUE (waitForRenderEnd());
    runFor (200);

    EXPECT_TRUE (samples.getChildFile ("loop.wav").existsAsFile());
    EXPECT_TRUE (page.drags.isEmpty());
    EXPECT_TRUE (revealed.isEmpty());

    const auto events = page.snapshot();
    ASSERT_GE (events.size(), 2);
    EXPECT_EQ (events[0], "MW 0");
    for (const auto& e : events)
    {
        ASSERT_TRUE (e.startsWith ("MW ")) << e;
        const auto value = e.fromFirstOccurrenceOf (" ", false, false).getDoubleValue();
        // floor(value) equals value only for whole numbers, e.g. 37 passes and 37.5 fails.
        EXPECT_EQ (value, std::floor (value)) << e;
    }
}

// A zip of three WAVs ends with both progress channels going 0 then 100 ("MW 0", "R 0", "MW 100",
// "R 100"). One of its WAVs lands in the Kit folder as the current file, and no render is
// requested.
TEST_F (RenderRequestsTest, ZipOfThreeWavsReportsBothEventsAndRequestsNoRender)
{
    ASSERT_TRUE (makeZipWithPython (served.getChildFile ("pack.zip"),
                                    { { "a.wav", patternBytes (100, 1) }, { "b.wav", patternBytes (100, 2) }, { "c.wav", patternBytes (100, 3) } }));

    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "pack.zip", server->url ("/f/pack.zip"), true));
    ASSERT_TRUE (waitForRenderEnd());
    runFor (100);

    const auto events = page.snapshot();
    ASSERT_GE (events.size(), 4);
    // Only the last four events are compared, so any earlier progress steps do not matter.
    EXPECT_EQ (juce::StringArray (events.begin() + events.size() - 4, 4), juce::StringArray ({ "MW 0", "R 0", "MW 100", "R 100" }));
    EXPECT_EQ (requests->getCurrentFile().getParentDirectory(), samples);
    EXPECT_EQ (requests->getCurrentFile().getFileExtension(), ".wav");
    EXPECT_EQ (cache.renderRequests, 0);
    EXPECT_TRUE (revealed.isEmpty()) << "downloaded in this render";
}

// A MIDI file already on disk reports 0 then 100, becomes the current file, and is revealed rather
// than rendered.
TEST_F (RenderRequestsTest, MidiOnDiskIsRevealed)
{
    const auto midi = writeFile (samples.getChildFile ("song.mid"), patternBytes (50));

    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "song.mid", "http://127.0.0.1:1/x", true));
    ASSERT_TRUE (waitForRenderEnd());

    EXPECT_EQ (page.snapshot(), juce::StringArray ({ "MW 0", "MW 100" }));
    EXPECT_EQ (requests->getCurrentFile(), midi);
    EXPECT_EQ (revealed, juce::Array<juce::File> (midi));
}

// On a 404 the page gets the error text and "MW -1". No 100 is sent on either channel, and no
// partial file is left.
TEST_F (RenderRequestsTest, EveryDownloadFailingEndsWithMinusOneAndNoHundred)
{
    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "gone.wav", server->url ("/status/404"), true));
    ASSERT_TRUE (waitForRenderEnd());

    const auto events = page.snapshot();
    EXPECT_TRUE (events.contains ("error Failed to download source file while rendering modified WAV."));
    EXPECT_TRUE (events.contains ("MW -1"));
    EXPECT_FALSE (events.contains ("MW 100"));
    EXPECT_FALSE (events.contains ("R 100"));
    EXPECT_FALSE (samples.getChildFile ("gone.wav").exists());
}

// Three refusals: no usable URL, a second render while one runs, and a download location that no
// longer exists. The first and last leave no render running.
TEST_F (RenderRequestsTest, RefusalsLeaveNoRenderRunning)
{
    requests->handleRenderModifiedWAV (juce::JSON::parse (R"({"urls": [{"folder": "x"}, {"url": 3}]})"));
    // The refusal is reported before handleRenderModifiedWAV returns; no loop pumping is needed.
    EXPECT_EQ (page.snapshot(), juce::StringArray ("error No valid URLs found"));
    EXPECT_FALSE (requests->isRenderRunning());

    writeFile (served.getChildFile ("slow.wav"), patternBytes (100000, 1));
    // The slow path keeps this first render running while the second request arrives.
    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "slow.wav", server->url ("/slow/50000/slow.wav"), true));
    EXPECT_TRUE (requests->isRenderRunning());
    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "slow.wav", server->url ("/f/slow.wav"), true));
    EXPECT_TRUE (page.snapshot().contains ("error Render already in progress. Please wait."));

    ASSERT_TRUE (waitForRenderEnd());

    // readDownloadLocation still returns the path, but the folder is gone.
    library.deleteRecursively();
    requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "slow.wav", server->url ("/f/slow.wav"), true));
    EXPECT_TRUE (page.snapshot().contains ("error Download location does not exist."));
    EXPECT_FALSE (requests->isRenderRunning());
}

// Expected parses, as the table shows: "Ebm" gives 6, minor; "-1" gives 3, major; an empty key
// gives -1. "Hm" gives -1 but is still minor. A bpm of "abc" gives 0, while "7.5x" keeps its
// leading 7.5.
TEST_F (RenderRequestsTest, KeyAndTempoRegistration)
{
    writeWav (samples.getChildFile ("kick.wav"));

    struct Case
    {
        const char *key, *bpm;
        int index;
        bool major;
        float tempo;
    };
    const Case cases[] = { { "Ebm", "98", 6, false, 98.0f }, { "-1", "120", 3, true, 120.0f }, { "", "abc", -1, true, 0.0f }, { "Hm", "7.5x", -1, false, 7.5f } };

    for (const auto& c : cases)
    {
        // Cleared per case, so entry 0 is this case's registration.
        cache.registrations.clear();
        requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", "kick.wav", "http://127.0.0.1:1/x", false, c.key, c.bpm));
        ASSERT_TRUE (waitForRenderEnd());
        ASSERT_EQ (cache.registrations.size(), 1u) << c.key;
        EXPECT_EQ (cache.registrations[0].key, c.index) << c.key;
        EXPECT_EQ (cache.registrations[0].major, c.major) << c.key;
        EXPECT_FLOAT_EQ (cache.registrations[0].tempo, c.tempo) << c.bpm;
    }
}

// Each folder climbs out of the library or names an absolute path outside it. None registers a
// sample, reaches the server, or makes secret.wav current.
TEST_F (RenderRequestsTest, ItemsOutsideTheLibraryAreSkipped)
{
    const auto outside = writeWav (base.getChildFile ("secret.wav"));

    for (const auto* folder : { "/PLOM/../", "../..", "/etc", "PLOM/Samples/../../.." })
    {
        requests->handleRenderModifiedWAV (renderPayload (folder, "secret.wav", server->url ("/f/secret.wav"), true));
        ASSERT_TRUE (waitForRenderEnd()) << folder;
    }

    EXPECT_TRUE (cache.registrations.empty());
    EXPECT_EQ (server->countRequests ("/f/secret.wav"), 0);
    EXPECT_NE (requests->getCurrentFile(), outside);
}

// Four drags resolve outside the library or to a missing file; each reports an error and drags
// nothing. A row drag then takes the source, a normal drag takes the cache's rendered answer, and
// an empty folder and name drag the last file again.
TEST_F (RenderRequestsTest, DragContainmentRowDragsAndTheLastFile)
{
    const auto source = writeWav (samples.getChildFile ("kick.wav"));
    const auto rendered = writeWav (library.getChildFile ("Processed").getChildFile ("kick__plommod_0123456789ab.wav"));
    writeWav (base.getChildFile ("x"));
    cache.renderedAnswer = rendered.getFullPathName();

    const auto drag = [this] (const juce::String& folder, const juce::String& name, bool row) {
        requests->handleDragSample (juce::JSON::parse ("{\"isRowSample\": " + juce::String (row ? "true" : "false") + ", \"useOriginal\": false, \"id\": \"{}\", \"folder\": " + juce::JSON::toString (folder) + ", \"filename\": " + juce::JSON::toString (name) + "}"));
        runFor (50);
    };

    for (const auto& [folder, name] : std::vector<std::pair<juce::String, juce::String>> {
             { "../../etc", "passwd" }, { "/PLOM/Samples/Kit", "../x" }, { base.getFullPathName(), "x" }, { "/PLOM/Samples/Kit", "missing.wav" } })
    {
        // Cleared so the error check sees only this drag's messages.
        page.events.clear();
        drag (folder, name, false);
        EXPECT_TRUE (page.snapshot().contains ("error File to drag does not exist")) << folder << " " << name;
        EXPECT_TRUE (page.drags.isEmpty()) << folder << " " << name;
    }

    drag ("/PLOM/Samples/Kit", "kick.wav", true);
    EXPECT_EQ (page.drags, juce::Array<juce::File> (source)) << "a row drag takes the source";

    drag ("/PLOM/Samples/Kit", "kick.wav", false);
    EXPECT_EQ (page.drags.getLast(), rendered);

    drag ("", "", false);
    EXPECT_EQ (page.drags.size(), 3);
    EXPECT_EQ (page.drags.getLast(), rendered) << "an empty folder drags the last file";
}

// Uses the real cache. The dragged copy must already be in the Processed folder's record as the
// drag starts, and a sweep with a zero budget and a clock one day ahead must leave its bytes
// unchanged.
TEST_F (RenderRequestsTest, ADraggedCopyIsInTheRecordBeforeTheDragStartsAndOutlivesTheBudget)
{
    RealCacheContext context;
    context.location = library;
    RealCacheAdapter adapter (context);
    // The old handler goes first, so only the new one, built on the local adapter, is live.
    requests.reset();
    makeRequests (&adapter);

    const auto processed = library.getChildFile ("Processed");
    const auto copy = writeWav (processed.getChildFile (library::renderedcopies::fileName ("kick", "0123456789ab")));
    juce::MemoryBlock original;
    ASSERT_TRUE (copy.loadFileAsData (original));

    // The page names the copy itself (its own folder and name), not through the cache.
    bool recordedAtDrag = false;
    // Runs inside startDrag before the drag is logged, so it sees the record as it stood when the
    // drag began.
    onDrag = [&] (const juce::File& f) {
        const auto record = library::renderedcopies::readRecord (processed);
        recordedAtDrag = f == copy && record.has_value() && record->names.count (copy.getFileName()) == 1;
    };
    requests->handleDragSample (juce::JSON::parse (R"({"isRowSample": false, "useOriginal": true, "id": "{}", "folder": "/PLOM/Processed", "filename": ")" + copy.getFileName() + "\"}"));
    ASSERT_TRUE (runUntil ([this] {
        return page.drags.size() == 1;
    }));
    EXPECT_TRUE (recordedAtDrag);

    library::renderedcopies::sweep (processed, 0, {}, juce::Time::getCurrentTime() + juce::RelativeTime::days (1));
    juce::MemoryBlock after;
    ASSERT_TRUE (copy.loadFileAsData (after));
    EXPECT_EQ (after, original);

    // Done here rather than in TearDown, because the adapter is local and is destroyed when the
    // test returns.
    requests->shutDown();
    requests.reset();
}

TEST_F (RenderRequestsTest, SourceTooLargeToRenderIsAFailureThePageHears)
{
    RealCacheContext context;
    context.location = library;
    context.stretch = 8.0f;
    RealCacheAdapter adapter (context);

    requests.reset();
    makeRequests (&adapter);

    // A header claiming 20 minutes of stereo: beyond the largest render at stretch 8.
    const auto huge = samples.getChildFile ("huge.wav");
    // The data size claimed is 20 × 60 s × 48000 frames × 4 bytes per stereo 16-bit frame =
    // 230,400,000 bytes.
    writeFile (huge, audio::wavHeaderClaiming (2, 48000, 16, 20u * 60u * 48000u * 4u));
    writeWav (samples.getChildFile ("small.wav"));

    for (const auto* name : { "huge.wav", "small.wav" })
    {
        // Earlier events are dropped below, so each name is judged only on its own events.
        const auto before = page.snapshot().size();
        requests->handleRenderModifiedWAV (renderPayload ("/PLOM/Samples/Kit", name, "http://127.0.0.1:1/x", true));
        ASSERT_TRUE (waitForRenderEnd());
        runFor (200);

        const bool tooLarge = juce::String (name) == "huge.wav";
        auto events = page.snapshot();
        events.removeRange (0, before);
        EXPECT_EQ (events.contains ("MW -1"), tooLarge) << name << ": " << events.joinIntoString (", ");
        EXPECT_EQ (requests->getCurrentFile().getFileName(), name);
    }
    EXPECT_EQ (page.drags.size(), 1) << "the small one only";

    requests->shutDown();
    requests.reset();
}

// Two rounds. In the first, the only item is the stalling download. In the second, an on-disk item
// comes first and the stalling one second. Each time shutDown must return promptly, leave no file
// behind, and send no 100.
TEST_F (RenderRequestsTest, ShutDownDuringAStalledSourceDownloadEndsPromptlyWithARealCache)
{
    RealCacheContext context;
    context.location = library;

    for (int round = 0; round < 2; ++round)
    {
        // A fresh cache per round. It is destroyed only after shutDown, inside the hang watch.
        auto adapter = std::make_unique<RealCacheAdapter> (context);
        requests.reset();
        makeRequests (adapter.get());

        // A second item on disk keeps the cache busy in the second round. The
        // source keeps coming, above the download's speed floor, for far
        // longer than the suite waits for anything: only the shutdown ends it.
        writeWav (samples.getChildFile ("on-disk.wav"));
        writeFile (served.getChildFile ("stall.wav"), patternBytes (4 * 1024 * 1024, 2));
        const auto before = server->countRequests ("/slow/8192/stall.wav");
        // The same id as the payload's, so the real cache treats this render as the current
        // sample.
        adapter->setCurrentSample ("{\"sampleId\":\"s1\"}", 120.0f, 0, true);

        auto payload = renderPayload ("/PLOM/Samples/Kit", round == 0 ? "stall.wav" : "on-disk.wav", server->url ("/slow/8192/stall.wav"), true);
        if (round == 1)
            payload["urls"].getArray()->add (juce::JSON::parse ("{\"url\": \"" + server->url ("/slow/8192/stall.wav") + "\", \"folder\": \"/PLOM/Samples/Kit\", \"filename\": \"stall.wav\"}"));
        requests->handleRenderModifiedWAV (payload);
        // Waits for a request newer than the count taken above, so the shutdown lands mid-download
        // in both rounds.
        ASSERT_TRUE (runUntil ([&] {
            return server->countRequests ("/slow/8192/stall.wav") > before;
        }));
        EXPECT_TRUE (requests->isRenderRunning());

        runWithoutHanging ("shutting the render down during a download", [&] {
            requests->shutDown();
            adapter.reset();
        });
        EXPECT_FALSE (requests->isRenderRunning());
        EXPECT_FALSE (samples.getChildFile ("stall.wav").exists());
        runFor (100);
        EXPECT_FALSE (page.snapshot().contains ("MW 100"));
    }
}
} // namespace plom::test

#include "framework/SharedConstants.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/PageRequestTables.h"
#include "webui/WebMessageHandler.h"

namespace plom::test
{
// Drives the render through the processor's page message handler, checking that destroying the
// handler ends the render first.
class RenderHandlerLifetime : public MessageLoopTest
{};

TEST_F (RenderHandlerLifetime, DestroyingThePageHandlerDuringAStalledSourceDownloadEndsTheRenderFirst)
{
    const auto served = makeTempFolder ("served");
    writeFile (served.getChildFile ("stall.wav"), patternBytes (4 * 1024 * 1024, 3)); // longer in coming than any wait
    LoopbackHttpServer server (served);
    ASSERT_TRUE (server.isRunning()) << server.startError();

    const auto library = makeTempFolder ("Documents").getChildFile ("PLOM");
    library.createDirectory();
    sampler::BrellixAudioProcessor processor;
    // Points the processor at the fresh library, so "/PLOM/Samples" resolves inside it.
    processor.getPreferences().setValue (brellix::SettingsKeys::downloadLocation, library.getFullPathName());

    for (int round = 0; round < 2; ++round)
    {
        juce::StringArray scripts;
        webui::WebMessageHandler::Hooks hooks;
        hooks.scriptSink = [&scripts] (const juce::String& s) {
            scripts.add (s);
        };
        hooks.alert = [] (const juce::String&, const juce::String&) {};
        // A new handler each round; its script and alert hooks only collect or ignore output.
        auto handler = sampler::makeMessageHandler (processor, nullptr, std::move (hooks));

        // The bpm "abc" does not parse as a number, and the check at the end relies on the live
        // tempo staying at -1 all the same.
        handler->handleMessage (juce::JSON::parse ("{\"eventType\": \"Plugin::renderModifiedWAV\", \"data\": {\"urls\": [{\"url\": \"" + server.url ("/slow/8192/stall.wav") + "\", \"folder\": \"/PLOM/Samples\", \"filename\": \"stall.wav\"}]," + " \"key\": \"C\", \"bpm\": \"abc\", \"id\": \"{\\\"sampleId\\\":\\\"s\\\"}\", \"shouldProcess\": true}}"));
        if (round == 0) // the second round ends it at once, maybe before it has asked
        {
            ASSERT_TRUE (runUntil ([&] {
                return server.countRequests ("/slow/8192/stall.wav") > 0;
            }));
        }

        runWithoutHanging ("destroying the page handler during a download", [&] {
            handler.reset();
        });
        runFor (100);

        EXPECT_FALSE (library.getChildFile ("Samples").getChildFile ("stall.wav").exists());
        // -1 is the value the processor holds before any sound is set, so it must still read -1
        // after both renders.
        EXPECT_FLOAT_EQ (processor.currentSampleBpm.load(), -1.0f) << "a render never sets the live preview's tempo";
    }
}
} // namespace plom::test
