/*
 * Tests a cache that renders modified copies of library WAV files on a worker thread and hands out
 * their paths, and tests the rules that decide which rendered copies stay on disk. CacheBench
 * builds a temporary library folder holding one sine WAV, a FakeContext that reports the gate, the
 * current tempo and key, and the sound parameters, and a ModifiedWavCache whose render callback
 * counts each call. Unless a test sets `body`, that callback writes the request's cache key as the
 * file's text, so a test can read back which settings made a copy. Tests drive the cache through
 * setCurrentSample, registerSample, requestRenderForCurrentSample and getCachedFileOrRequest, then
 * poll with waitFor until files appear or the worker stops. The renderedcopies tests build
 * Processed folders by hand to check name matching, the record of handed-out copies and the sweep,
 * and BudgetBench joins both with a settable clock and restarts.
 */
#include "library/ModifiedWavCache.h"
#include "library/LibraryTestSupport.h"
#include "library/Md5.h"

#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestPython.h"
#include "support/TestSignals.h"
#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <clocale>
#include <thread>

namespace plom::test
{
namespace
{
using library::ModifiedWavCache;
using library::RenderRequest;

/** Runs python3 on a script and gives its standard output, trimmed. */
juce::String python (const juce::String& script)
{
    // Builds the argument list as the python program, "-c" and the script, so the script goes to
    // python as one argument with no shell quoting.
    juce::ChildProcess process;
    juce::StringArray command;
    command.add (plom::test::pythonProgram);
    command.add ("-c");
    command.add (script);
    // A failed start gives an empty string, which fromLines turns into no lines, so the caller's
    // line-count check fails instead of reading garbage.
    if (! process.start (command))
        return {};
    // Trimming drops the final newline, so fromLines yields exactly one entry per printed line.
    return process.readAllProcessOutput().trim();
}

// Every field gets a distinct, non-default value, so the expected key text checks the formatting
// of each field. For example, sourceIsMajor false must appear as sourceTonality=minor, and
// transpose -2 must appear as -2.000.
RenderRequest fixedRequest()
{
    RenderRequest r;
    r.sampleId = "s-1";
    r.sourcePath = "/lib/PLOM/Samples/kick.wav";
    r.sourceBpm = 120.0f;
    r.sourceKeyIndex = 3;
    r.sourceIsMajor = false;
    r.dawBpm = 98.5f;
    r.timestretch = true;
    r.timestretchFactor = 1.25f;
    r.pitchShift = true;
    r.lockKey = false;
    r.targetKeyIndex = 7;
    r.targetIsMinor = true;
    r.transpose = -2.0f;
    r.reverse = false;
    return r;
}

/** The program around the cache, set by the test. */
struct FakeContext : library::RenderContext
{
    // Open by default, so registering the current sample queues a render; tests clear it to
    // register samples without starting any render.
    std::atomic<bool> gate { true };
    // Values returned to the cache as the current sample's tempo and key; -1 is the default that
    // tests set explicitly.
    std::atomic<float> bpm { -1.0f };
    std::atomic<int> key { -1 };
    juce::File location;
    // Guards `parameters`, which the test thread changes through setReverse and setShift while the
    // cache's worker reads them through readSoundParameters.
    std::mutex lock;
    library::SoundParameters parameters;

    bool isRenderGateOpen() override { return gate; }
    float getCurrentSampleBpm() override { return bpm; }
    int getCurrentSampleKey() override { return key; }
    bool getCurrentSampleIsMajor() override { return true; }
    juce::File getDownloadLocation() override { return location; }
    library::SoundParameters readSoundParameters() override
    {
        // The whole struct is copied under the lock, so a reader never sees one field updated and
        // another not.
        const std::lock_guard<std::mutex> guard (lock);
        return parameters;
    }

    void setReverse (bool on)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // shouldReverse is a float flag: 1 for on, 0 for off.
        parameters.shouldReverse = on ? 1.0f : 0.0f;
    }

    void setShift (float semitones)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The shift set here is what shows up as `transpose` in later cache keys; FiveQuickChanges
        // expects shift 5 to give "|transpose=5.000|".
        parameters.shift = semitones;
    }
};

/** A library with one source WAV and a cache whose renders are counted (and
    written as plain files, or by a slower or failing body). */
struct CacheBench
{
    // The default debounce is 100 ms. Tests that need a render to start quickly, or one that must
    // wait while calls pile up, pass their own value.
    explicit CacheBench (std::chrono::milliseconds debounce = std::chrono::milliseconds (100))
    {
        // The library root is a folder named PLOM inside a fresh temporary folder. The source sits
        // at PLOM/Samples/kick.wav, which is where the "/PLOM/Samples" folder and "kick.wav" name
        // passed by registerKick lead.
        context.location = makeTempFolder ("base").getChildFile ("PLOM");
        source = context.location.getChildFile ("Samples").getChildFile ("kick.wav");
        source.getParentDirectory().createDirectory();
        // A 0.2 s, 440 Hz sine at 48 kHz, encoded as WAV, so the source exists and is a WAV the
        // cache will accept.
        writeFile (source, audio::encode (audio::FileKind::wav, makeSine (440.0, 0.2, 48000.0), 48000.0));

        ModifiedWavCache::Options options;
        options.debounce = debounce;
        // Runs on the cache's worker. The count and the hash list are updated before the body
        // runs, so a body that throws or fails still counts as one render.
        options.render = [this] (const RenderRequest& request, const juce::File& output, const ModifiedWavCache::StopQuery& stop) {
            ++renders;
            {
                const std::lock_guard<std::mutex> guard (lock);
                rendered.add (request.cacheHash);
            }
            // `body` is read here on the worker without a lock, so tests assign it before anything
            // queues a render.
            return body ? body (request, output, stop) : writeKey (request, output);
        };
        cache = std::make_unique<ModifiedWavCache> (context, options);
    }

    // Destroys the cache first, so its render callback, which refers to this bench's members, is
    // done with before any other member goes.
    ~CacheBench() { cache.reset(); }

    // Builds the JSON sample reference that sampleIdFrom reads. The id is pasted in as is, so
    // "kick" gives {"sampleId":"kick"}.
    static juce::String ref (const juce::String& id) { return "{\"sampleId\":\"" + id + "\"}"; }

    // Copies go to the Processed folder beside the library root, as OutputNames shows: /lib/PLOM
    // gives /lib/PLOM/Processed/....
    juce::File processed() const { return context.location.getChildFile ("Processed"); }

    /** The rendered copies there (the record of handed-out copies and its lock are no copies). */
    juce::Array<juce::File> copiesInProcessed() const
    {
        // Only the folder itself is listed, and only names isCopyName accepts count, so .part
        // files, the record and its lock never inflate the count.
        juce::Array<juce::File> result;
        for (const auto& file : processed().findChildFiles (juce::File::findFiles, false))
            if (library::renderedcopies::isCopyName (file.getFileName()))
                result.add (file);
        return result;
    }

    int filesInProcessed() const { return copiesInProcessed().size(); }

    void registerKick (const juce::String& id = "kick")
    {
        // The sample is registered with tempo 120, key index 0 and major. The folder and name
        // point at `source`, and the URL is never fetched in these tests.
        cache->registerSample (ref (id), "http://x/kick.wav", "/PLOM/Samples", "kick.wav", 120.0f, 0, true);
    }

    /** The kick, at C major and 120 BPM, is the current sample and registered (a render follows). */
    void registerCurrentKick()
    {
        // The current sample is set first, so the registration that follows is for the current
        // sample, and that is what queues a render when the gate is open.
        cache->setCurrentSample (ref ("kick"), 120.0f, 0, true);
        registerKick();
    }

    /** What the stand-in render writes: the request's cache key. */
    static bool writeKey (const RenderRequest& request, const juce::File& output)
    {
        // The Processed folder may not exist yet on the first render, so it is created before
        // writing. The write result becomes the render's success value.
        output.getParentDirectory().createDirectory();
        // The file's text is the full cache key, which lets tests check which settings a copy came
        // from, for example by looking for "|reverse=1".
        return output.replaceWithText (request.cacheKey);
    }

    FakeContext context;
    juce::File source;
    // Atomic because the worker increments it while the test thread reads it in waitFor
    // conditions.
    std::atomic<int> renders { 0 };
    std::mutex lock;
    // Hashes of every request rendered, in order, guarded by `lock`.
    juce::StringArray rendered;
    ModifiedWavCache::RenderFunction body;
    std::unique_ptr<ModifiedWavCache> cache;
};

/** Waits for an event, up to the suite's hang bound. */
bool waitFor (const std::function<bool()>& condition)
{
    // Polls the condition every 5 ms until eventWaitMs has passed. It returns false on timeout, so
    // ASSERT_TRUE reports a failure instead of letting a test hang.
    const auto until = juce::Time::getMillisecondCounterHiRes() + eventWaitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace

//============================================================================== key, hash, names
TEST (ModifiedWavCacheKey, KeyOfAFixedRequestIsThisText)
{
    // The key lists the fields in a fixed order, separated by '|'. Tempos and transpose use three
    // decimals and the stretch factor six, booleans are 0 or 1, and both tonalities are written as
    // words. Here sourceIsMajor false gives "minor", and targetIsMinor true also gives "minor".
    EXPECT_EQ (ModifiedWavCache::makeCacheKey (fixedRequest()),
               "renderVersion=1|sampleId=s-1|sourcePath=/lib/PLOM/Samples/kick.wav|sourceBpm=120.000|sourceKeyIndex=3"
               "|sourceTonality=minor|dawBpm=98.500|timestretch=1|timestretchFactor=1.250000|pitchShift=1|lockKey=0"
               "|targetKeyIndex=7|targetTonality=minor|transpose=-2.000|reverse=0");

    // Edge values: a tempo of -1 must be kept as "-1.000", and -0.0 must print as "0.000", so both
    // zeros give the same key and hash.
    auto r = fixedRequest();
    r.sourceBpm = -1.0f;
    r.transpose = -0.0f;
    r.reverse = true;
    const auto key = ModifiedWavCache::makeCacheKey (r);
    EXPECT_TRUE (key.contains ("|sourceBpm=-1.000|"));
    EXPECT_TRUE (key.contains ("|transpose=0.000|")) << "-0 and 0 are the same sound";
    EXPECT_TRUE (key.endsWith ("|reverse=1"));
}

TEST (ModifiedWavCacheKey, NumbersIgnoreTheUsersLocale)
{
    // Saves the current locale's name so it can be restored after the key is built under another
    // one.
    const std::string before = std::setlocale (LC_ALL, nullptr);
    // The German locale writes decimals with a comma. The second spelling is tried only if the
    // first one is not installed.
    const bool haveGerman = std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr || std::setlocale (LC_ALL, "de_DE.utf8") != nullptr;

    auto r = fixedRequest();
    r.dawBpm = 120.0f;
    const auto key = ModifiedWavCache::makeCacheKey (r);
    // The locale is restored right after makeCacheKey, so the assertions and later tests run under
    // the original one.
    std::setlocale (LC_ALL, before.c_str());

    // A formatter that followed the locale would give "120,000" here and change every hash between
    // users.
    EXPECT_TRUE (key.contains ("|dawBpm=120.000|")) << key;
    EXPECT_TRUE (key.contains ("|timestretchFactor=1.250000|")) << key;
    if (! haveGerman)
        GTEST_LOG_ (INFO) << "no German locale installed; checked under the default one";
}

TEST (ModifiedWavCacheKey, HashIsTheMd5OfTheUtf32CodePointsLikePython)
{
    // The inputs cover the fixed key, the empty string, one ASCII character, a character that
    // takes two UTF-8 bytes, a character that takes one UTF-32 unit but four UTF-8 bytes, and 200
    // characters that span several MD5 blocks.
    const juce::String keys[] = {
        ModifiedWavCache::makeCacheKey (fixedRequest()),
        "",
        "a",
        juce::String::fromUTF8 ("renderVersion=1|sampleId=caf\xc3\xa9|x"),
        juce::String::fromUTF8 ("sampleId=\xf0\x9f\xa5\x81 drum|reverse=0"), // outside the BMP
        juce::String::repeatedString ("0123456789", 20),                     // several MD5 blocks
    };

    // One python3 run: per key, the MD5 of its UTF-32-LE code units and of its UTF-8 bytes.
    juce::StringArray hexKeys;
    // Each key goes to python as the hex of its UTF-8 bytes, so any character survives being
    // embedded in the script as a quoted literal.
    for (const auto& key : keys)
        hexKeys.add ("'" + juce::String::toHexString (key.toRawUTF8(), (int) key.getNumBytesAsUTF8(), 0) + "'");

    // For each key, python prints the first 12 hex digits of the MD5 of its UTF-32-LE encoding, a
    // space, and the same for its UTF-8 bytes.
    const auto lines = juce::StringArray::fromLines (python ("import hashlib\nfor h in [" + hexKeys.joinIntoString (",") + "]:\n"
                                                                                                                           "    b = bytes.fromhex(h)\n"
                                                                                                                           "    print(hashlib.md5(b.decode('utf-8').encode('utf-32-le')).hexdigest()[:12], hashlib.md5(b).hexdigest()[:12])"));
    // One line per key is required. Fewer means python3 could not run or the script failed.
    ASSERT_EQ (lines.size(), (int) std::size (keys)) << "python3 failed";

    for (size_t i = 0; i < std::size (keys); ++i)
    {
        // Splits each line at its single space into the UTF-32 digest and the UTF-8 digest.
        const auto utf32Md5 = lines[(int) i].upToFirstOccurrenceOf (" ", false, false);
        const auto utf8Md5 = lines[(int) i].fromFirstOccurrenceOf (" ", false, false);
        // makeCacheHash must equal the 12-digit digest of the UTF-32-LE code units.
        EXPECT_EQ (ModifiedWavCache::makeCacheHash (keys[i]), utf32Md5) << keys[i];

        // The empty key is skipped because its UTF-32 and UTF-8 encodings are both zero bytes, so
        // the two digests are the same.
        if (keys[i].isNotEmpty())
        {
            EXPECT_NE (ModifiedWavCache::makeCacheHash (keys[i]), utf8Md5) << "not the MD5 of the UTF-8 bytes: " << keys[i];
        }
    }

    // RFC 1321's own examples for the byte-level digest.
    EXPECT_EQ (juce::String::toHexString (library::md5 ("abc", 3).data(), 16, 0), "900150983cd24fb0d6963f7d28e17f72");
    // md5 takes a byte pointer and length and returns 16 bytes. These two inputs check it against
    // known digests directly, independent of python.
    EXPECT_EQ (juce::String::toHexString (library::md5 ("", 0).data(), 16, 0), "d41d8cd98f00b204e9800998ecf8427e");

    // Flipping one field, reverse, must change the hash, so each setting leads to its own file.
    auto changed = fixedRequest();
    changed.reverse = true;
    EXPECT_NE (ModifiedWavCache::makeCacheHash (ModifiedWavCache::makeCacheKey (changed)),
               ModifiedWavCache::makeCacheHash (ModifiedWavCache::makeCacheKey (fixedRequest())));
}

TEST (ModifiedWavCacheKey, OutputNames)
{
    // 79 'a's, three spaces, a dot and 20 'b's: 103 characters. The expected stem is the 79 'a's,
    // so after a cut at 80 characters the trailing space that remains is not kept.
    const juce::String longName = juce::String::repeatedString ("a", 79) + "   ." + juce::String::repeatedString ("b", 20);

    struct Case
    {
        juce::String source, stem;
    };
    // Only the last extension is removed ("loop.final"), and a leading dot stays. Stems of only
    // spaces or dots become "sample", a stem of 100 'x's is cut to 80, and ':' and '?' are
    // dropped.
    const Case cases[] = {
        { "/l/kick.wav", "kick" },
        { "/l/   .wav", "sample" },
        { "/l/...wav", "sample" },
        { "/l/.hidden.wav", ".hidden" },
        { "/l/loop.final.wav", "loop.final" },
        { "/l/" + juce::String::repeatedString ("x", 100) + ".wav", juce::String::repeatedString ("x", 80) },
        { "/l/" + longName + ".wav", juce::String::repeatedString ("a", 79) },
        { "/l/a:b?.wav", "ab" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ModifiedWavCache::outputStem (c.source), c.stem) << c.source;

    auto r = fixedRequest();
    r.sourcePath = "/l/kick.wav";
    r.cacheHash = "0123456789ab";
    // The copy's path is <library root>/Processed/<stem>__plommod_<cacheHash>.wav.
    EXPECT_EQ (ModifiedWavCache::getOutputFile (juce::File ("/lib/PLOM"), r).getFullPathName(),
               "/lib/PLOM/Processed/kick__plommod_0123456789ab.wav");
}

TEST (ModifiedWavCacheKey, SampleReferences)
{
    struct Case
    {
        juce::String ref, id;
    };
    // A string id comes back as is and a numeric id as its text. Booleans, null, a missing key, a
    // non-object, non-JSON and empty input all give an empty id. The 100000 nested '[' must also
    // give an empty id, and the call must return at all.
    const Case cases[] = {
        { "{\"sampleId\":\"abc\"}", "abc" },
        { "{\"sampleId\":42}", "42" },
        { "{\"sampleId\":true}", "" },
        { "{\"sampleId\":null}", "" },
        { "{\"other\":\"abc\"}", "" },
        { "[\"abc\"]", "" },
        { "abc", "" },
        { "", "" },
        { juce::String::repeatedString ("[", 100000), "" },
    };

    // Only the first 40 characters of a reference go into a failure message, so the
    // 100000-character case stays readable.
    for (const auto& c : cases)
        EXPECT_EQ (ModifiedWavCache::sampleIdFrom (c.ref), c.id) << c.ref.substring (0, 40);
}

//============================================================================== gate, requests, worker
TEST (ModifiedWavCache, ClosedGateRendersNothingAndAnswersTheSource)
{
    // The gate is closed before the current sample is registered, so nothing is queued.
    CacheBench b;
    b.context.gate = false;
    b.registerCurrentKick();

    // With no copy, the answer is the source path the caller passed last.
    EXPECT_EQ (b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName()),
               b.source.getFullPathName());
    EXPECT_FALSE (b.cache->isWorkerRunning()) << "no worker started, so no render can follow";
    EXPECT_EQ (b.renders, 0);
    EXPECT_EQ (b.filesInProcessed(), 0);
}

TEST (ModifiedWavCache, OpenGateRendersAndThenAnswersTheRenderedFile)
{
    CacheBench b;
    b.registerCurrentKick();

    // Waits for the first render; only then does the same call answer with the copy in Processed
    // instead of the source.
    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1;
    }));
    const auto answer = b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
    EXPECT_TRUE (answer.startsWith (b.processed().getChildFile ("kick__plommod_").getFullPathName())) << answer;
    EXPECT_TRUE (answer.endsWith (".wav"));
    // Asking after the copy exists is a hit and adds no render.
    EXPECT_EQ (b.renders, 1);

    // Unknown ids and missing or non-WAV sources answer the source.
    EXPECT_EQ (b.cache->getCachedFileOrRequest (CacheBench::ref ("other"), "", "/PLOM/Samples", "missing.wav", "/nope.wav"), "/nope.wav");
    EXPECT_EQ (b.cache->getCachedFileOrRequest ("not json", "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName()), b.source.getFullPathName());
}

TEST (ModifiedWavCache, QueuedRequestIsRenderedEvenWhenTheGateClosesMeanwhile)
{
    // A 300 ms debounce leaves time to close the gate after the request is queued but before the
    // render starts. The render still happens, so the gate decides only at request time.
    CacheBench b (std::chrono::milliseconds (300));
    b.registerCurrentKick();
    b.context.gate = false;

    EXPECT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1;
    }));
    EXPECT_EQ (b.renders, 1);
}

TEST (ModifiedWavCache, FiveQuickChangesGiveOneRenderOfTheLastSettings)
{
    // A debounce far longer than five calls in a row take, even on a busy machine.
    CacheBench b (std::chrono::milliseconds (2000));
    // The gate is closed only around registerKick, so the sample is known and current but no
    // render is queued before the loop.
    b.cache->setCurrentSample (CacheBench::ref ("kick"), 120.0f, 0, true);
    b.context.gate = false; // registering without a render
    b.registerKick();
    b.context.gate = true;

    // Each pass changes the shift and asks again within the debounce, so the requests merge. The
    // one render uses shift 5, the last value, which the key shows as transpose=5.000.
    for (int i = 1; i <= 5; ++i)
    {
        b.context.setShift ((float) i);
        b.cache->requestRenderForCurrentSample();
    }

    // Once the worker has ended nothing is queued: no later render can come.
    ASSERT_TRUE (waitFor ([&] {
        // Waiting until a render has happened and the worker has ended means no queued request is
        // left.
        return b.renders >= 1 && ! b.cache->isWorkerRunning();
    }));
    EXPECT_EQ (b.renders, 1);
    ASSERT_EQ (b.filesInProcessed(), 1);
    const auto text = b.copiesInProcessed()[0].loadFileAsString();
    EXPECT_TRUE (text.contains ("|transpose=5.000|")) << text;
}

TEST (ModifiedWavCache, ChangeDuringARenderGivesOneMoreRender)
{
    // The first render blocks until `release` is set, so the reverse change is requested while it
    // is running. This body never checks the stop query, so the first render still finishes and
    // leaves its file. Two files with different hashes and two renders are expected.
    CacheBench b (std::chrono::milliseconds (50));
    std::atomic<bool> inRender { false }, release { false };
    b.body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery&) {
        inRender = true;
        // The first render lasts until the change has been asked for (and ignores the stop).
        waitFor ([&] {
            return release.load();
        });
        return CacheBench::writeKey (r, out);
    };

    b.registerCurrentKick();
    ASSERT_TRUE (waitFor ([&] {
        return inRender.load();
    }));
    b.context.setReverse (true);
    b.cache->requestRenderForCurrentSample();
    release = true;

    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 2 && ! b.cache->isWorkerRunning();
    }));
    EXPECT_EQ (b.renders, 2);
}

TEST (ModifiedWavCache, ThrowingRenderDoesNotDisableTheCache)
{
    // The first call throws std::bad_alloc out of the render callback. The cache must survive it:
    // no file is left, the worker ends, and the next request renders normally.
    CacheBench b (std::chrono::milliseconds (20));
    std::atomic<int> calls { 0 };
    b.body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery&) -> bool {
        if (++calls == 1)
            throw std::bad_alloc();
        return CacheBench::writeKey (r, out);
    };

    b.registerCurrentKick();
    ASSERT_TRUE (waitFor ([&] {
        // Waits for the throwing call to have happened and the worker to have ended before
        // checking that no file was left.
        return calls == 1 && ! b.cache->isWorkerRunning();
    }));
    EXPECT_EQ (b.filesInProcessed(), 0);

    b.cache->requestRenderForCurrentSample();
    EXPECT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1;
    }));
}

TEST (ModifiedWavCache, RealRenderIsHandedOutOnlyOnceComplete)
{
    // Uses the real OfflineRenderer. Its stop callback sleeps 5 ms per call, so writing the 3 s
    // source takes long enough for the loop below to ask many times while a copy is being written.
    CacheBench b (std::chrono::milliseconds (10));
    engine::OfflineRenderer renderer;
    std::atomic<bool> writing { false };
    b.body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery& stop) {
        writing = true;
        const auto ok = renderer.renderToFile (r.toRenderSettings(), out, [&] {
            std::this_thread::sleep_for (std::chrono::milliseconds (5)); // a slow render
            return stop();
        });
        writing = false;
        return ok;
    };
    // The source is replaced with a 3 s sine before any render, so a complete copy has 3 × 48000 =
    // 144000 samples.
    writeFile (b.source, audio::encode (audio::FileKind::wav, makeSine (440.0, 3.0, 48000.0), 48000.0));
    // Reverse is on so the render goes through the processing path rather than copying the source.
    b.context.setReverse (true);

    b.registerCurrentKick();

    // Polls until the worker has finished writing (writing false after a render started) or a
    // second copy shows up. Every answer that is not the source path is opened as a WAV on the
    // spot.
    while (b.filesInProcessed() < 2 && (writing || b.renders == 0))
    {
        const auto answer = b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
        if (answer != b.source.getFullPathName())
        {
            // Whatever is handed out is a whole WAV.
            juce::WavAudioFormat wav;
            // createReaderFor takes the released stream and, with true, deletes it even if opening
            // fails.
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (answer).createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);
            // A copy handed out while still being written would report fewer samples or fail to
            // open.
            EXPECT_EQ (reader->lengthInSamples, 3 * 48000);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    // The render ends with exactly one copy and an idle worker.
    EXPECT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1 && ! b.cache->isWorkerRunning();
    }));
}

TEST (ModifiedWavCache, TableEntriesTakeTheCurrentSamplesTempoAndKey)
{
    // The gate is closed while registering, and the sample is registered with unknown tempo and
    // key (-1).
    CacheBench b;
    b.context.gate = false;
    b.context.bpm = 97.0f;
    b.context.key = -1;

    b.cache->registerSample (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", -1.0f, -1, true);
    // setCurrentSample then supplies 100 BPM, key 5 and minor. The rendered key must carry those
    // values, and the context's 97 does not appear in the expected text.
    b.cache->setCurrentSample (CacheBench::ref ("kick"), 100.0f, 5, false);
    b.context.gate = true;
    b.cache->requestRenderForCurrentSample();

    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1;
    }));
    const auto text = b.copiesInProcessed()[0].loadFileAsString();
    EXPECT_TRUE (text.contains ("|sourceBpm=100.000|sourceKeyIndex=5|sourceTonality=minor|")) << text;
}

TEST (ModifiedWavCache, SourcesOutsideTheLibraryNameNothing)
{
    CacheBench b;
    // The file is written two folders above the library root, inside the temporary area, so a
    // folder that climbs out could actually find it.
    const auto outside = b.context.location.getParentDirectory().getParentDirectory().getChildFile ("secret.wav");
    writeFile (outside, audio::encode (audio::FileKind::wav, makeSine (440.0, 0.1, 48000.0), 48000.0));

    b.cache->setCurrentSample (CacheBench::ref ("x"), 120.0f, 0, true);
    // Each folder tries to leave the library: climbing with "..", relative or from the root, or an
    // absolute system path. With the gate open and "x" current, any accepted one would queue a
    // render.
    for (const auto* folder : { "/PLOM/../..", "../..", "/etc" })
        b.cache->registerSample (CacheBench::ref ("x"), "", folder, "secret.wav", 120.0f, 0, true);

    EXPECT_FALSE (b.cache->isWorkerRunning()) << "nothing was queued, so no render can follow";
    EXPECT_EQ (b.renders, 0);
}

TEST (ModifiedWavCache, ConcurrentCallersWhileRendersRunAndDestructionReturns)
{
    // No debounce: callers that change the settings without pause would keep
    // restarting any wait, and on an idle machine no render would ever start.
    auto b = std::make_unique<CacheBench> (std::chrono::milliseconds (0));
    // The hammer threads only set shifts 0 to 4, so transpose 99 marks the one request made after
    // they stop.
    constexpr float lastShift = 99.0f;
    std::atomic<bool> lastInRender { false }, lastEndedOnItsOwn { false };
    // A slow source: a render goes on block by block until told to stop, or
    // ends on its own only after the suite's hang bound.
    b->body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery& stop) {
        // The transpose is compared exactly; 99 is exactly representable, so the float comparison
        // is exact.
        const bool last = r.transpose == lastShift;
        lastInRender = lastInRender || last;
        const auto until = juce::Time::getMillisecondCounterHiRes() + eventWaitMs;
        while (! stop())
        {
            if (juce::Time::getMillisecondCounterHiRes() > until)
            {
                lastEndedOnItsOwn = lastEndedOnItsOwn || last;
                return CacheBench::writeKey (r, out);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    };

    std::atomic<bool> done { false };
    // Each pass cycles through three ids, tempos 100 to 106, keys 0 to 11 and alternating
    // tonality, registers the id, asks for its file and changes the shift. Two threads with
    // different seeds call the cache concurrently.
    const auto hammer = [&] (int seed) {
        for (int i = 0; ! done; ++i)
        {
            const auto id = CacheBench::ref ("kick" + juce::String ((i + seed) % 3));
            b->cache->setCurrentSample (id, 100.0f + (float) (i % 7), i % 12, (i & 1) != 0);
            b->cache->registerSample (id, "", "/PLOM/Samples", "kick.wav", 120.0f, i % 12, true);
            b->cache->getCachedFileOrRequest (id, "", "/PLOM/Samples", "kick.wav", b->source.getFullPathName());
            b->context.setShift ((float) (i % 5));
        }
    };

    std::thread first (hammer, 0), second (hammer, 1);
    // At least five renders must start while the callers run; since a render here ends only when
    // stopped or after the hang bound, that means running renders keep being stopped.
    EXPECT_TRUE (waitFor ([&] {
        return b->renders >= 5;
    })) << "renders run while callers hammer the cache";
    // Threads are joined before anything else touches `b`, since they use it through the same
    // pointer.
    done = true;
    first.join();
    second.join();

    // Destruction stops the render under way at its next block and returns.
    b->context.setShift (lastShift);
    b->cache->requestRenderForCurrentSample();
    // Waits until the transpose-99 render is inside the body and polling its stop query.
    ASSERT_TRUE (waitFor ([&] {
        return lastInRender.load();
    }));
    // Destroys the cache while that render runs. If the call returned only after the render ran
    // out its hang bound, lastEndedOnItsOwn would be true.
    b.reset();
    EXPECT_FALSE (lastEndedOnItsOwn.load()) << "the render ended because it was stopped";
}
} // namespace plom::test

namespace plom::test
{
TEST (OfflineRenderOnAFullDisk, ACutWriteLeavesNoFile)
{
    // The source is a 2 s, 48 kHz sine. The output uses a copy name inside a Processed folder that
    // does not exist yet.
    const auto folder = makeTempFolder ("full");
    const auto source = writeFile (folder.getChildFile ("src.wav"), audio::encode (audio::FileKind::wav, makeSine (440.0, 2.0, 48000.0), 48000.0));
    const auto output = folder.getChildFile ("Processed").getChildFile ("src__plommod_0123456789ab.wav");

    for (const bool copy : { true, false })
    {
        // runWithFileSizeLimit runs the render under a 100000-byte file size limit and returns the
        // lambda's value: 0 for success, 1 for failure.
        const auto code = runWithFileSizeLimit (100000, [&] {
            engine::RenderSettings s;
            s.sourcePath = source.getFullPathName();
            s.reverse = ! copy; // the copy shortcut, or the float path
            engine::OfflineRenderer renderer;
            return renderer.renderToFile (s, output) ? 0 : 1;
        });

        // Both paths must report failure when the write is cut, must not leave the output, and
        // must leave no other file, such as a temporary one, in Processed.
        EXPECT_EQ (code, 1) << (copy ? "copy" : "rendered");
        EXPECT_FALSE (output.exists());
        EXPECT_EQ (output.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}
} // namespace plom::test

namespace plom::test
{
TEST (ModifiedWavCachePolling, AskingForTheSameFileFasterThanTheDebounceStillRenders)
{
    // The test polls every 5 ms, far more often than the 350 ms debounce. Repeating the same
    // request must not keep pushing the render back, and exactly one render must follow.
    CacheBench b (std::chrono::milliseconds (350));
    b.registerCurrentKick();

    auto answer = b.source.getFullPathName();
    waitFor ([&] {
        answer = b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
        return answer != b.source.getFullPathName();
    });

    EXPECT_NE (answer, b.source.getFullPathName());
    EXPECT_EQ (b.renders, 1);
}
} // namespace plom::test

//============================================================================== bounds
namespace plom::test
{
TEST (ModifiedWavCacheSupersede, NewerSettingsStopTheRunningRenderAndTheNewestFollows)
{
    // Renders without reverse run block by block for up to eventWaitMs and return false when
    // stopped. A reverse render writes its file at once.
    CacheBench b (std::chrono::milliseconds (50));
    std::atomic<bool> inRender { false }, obsoleteStopped { false };
    std::atomic<int> blocks { 0 };
    b.body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery& stop) {
        if (! r.reverse)
        {
            // A render long enough to be superseded: it works until told to
            // stop, or past the suite's hang bound.
            inRender = true;
            const auto until = juce::Time::getMillisecondCounterHiRes() + eventWaitMs;
            while (juce::Time::getMillisecondCounterHiRes() < until)
            {
                if (stop())
                {
                    obsoleteStopped = true;
                    return false;
                }
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        }
        return CacheBench::writeKey (r, out);
    };

    b.registerCurrentKick();
    ASSERT_TRUE (waitFor ([&] {
        return inRender.load();
    }));

    // The same settings asked for again do not restart the render.
    b.cache->requestRenderForCurrentSample();
    // The same settings are asked for through both entry points while the first render runs.
    b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
    const int blocksThen = blocks;
    // The wait ends after five more blocks or at a stop, so a stop caused by the repeated request
    // fails the next check instead of timing out.
    ASSERT_TRUE (waitFor ([&] {
        return blocks >= blocksThen + 5 || obsoleteStopped;
    }));
    EXPECT_FALSE (obsoleteStopped.load()) << "five more blocks rendered, not stopped";

    // Changing reverse makes newer settings. The running render must see the stop, return without
    // a file, and be followed by the reverse render.
    b.context.setReverse (true);
    b.cache->requestRenderForCurrentSample();

    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1 && ! b.cache->isWorkerRunning();
    }));
    // Two renders ran but only one file remains: the stopped render left nothing behind.
    EXPECT_TRUE (obsoleteStopped.load());
    EXPECT_EQ (b.renders, 2);
    const auto files = b.copiesInProcessed();
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].loadFileAsString().endsWith ("|reverse=1")) << "only the newest settings leave a file";
}

TEST (ModifiedWavCacheSampleTable, KeepsTheMostRecentSamplesAndAlwaysTheCurrentOne)
{
    CacheBench b;
    b.context.gate = false; // registering only
    // maxKnownSamples is the size of the known-sample table; each case below registers enough ids
    // to fill or overflow it.
    constexpr auto limit = (int) ModifiedWavCache::maxKnownSamples;

    // The current sample is registered first, so it is the oldest entry and would be evicted first
    // if being current did not keep it.
    b.cache->setCurrentSample (CacheBench::ref ("current"), 120.0f, 0, true);
    b.registerKick ("current");

    struct Case
    {
        const char* what;
        std::function<juce::String (int)> idOf;
        int count;
    };
    // The cases cover twice the table's size in distinct ids, numeric ids, ids over 2000
    // characters, and one id repeated as often as the table holds. The repeated id must not take
    // more than one slot.
    const Case cases[] = {
        { "twice the table's size in distinct ids", [] (int i) {
             return "id-" + juce::String (i);
         },
          2 * limit },
        { "numbers as ids", [] (int i) {
             return juce::String (1000000 + i);
         },
          limit + 10 },
        { "long ids", [] (int i) {
             return juce::String::repeatedString ("x", 2000) + juce::String (i);
         },
          limit + 10 },
        { "one id over and over", [] (int) {
             return juce::String ("same");
         },
          limit },
    };

    for (const auto& c : cases)
    {
        for (int i = 0; i < c.count; ++i)
        {
            const auto id = c.idOf (i);
            // All-digit ids are written as JSON numbers; SampleReferences shows that sampleIdFrom
            // turns {"sampleId":42} into "42", so knowsSample can look them up by the same text.
            const auto ref = id.containsOnly ("0123456789") ? "{\"sampleId\":" + id + "}" : CacheBench::ref (id);
            b.cache->registerSample (ref, "", "/PLOM/Samples", "kick.wav", 120.0f, 0, true);
        }

        // After each case: the table is within its bound, the current sample is still there, and
        // the last id registered is there.
        EXPECT_LE (b.cache->getKnownSampleCount(), ModifiedWavCache::maxKnownSamples) << c.what;
        EXPECT_TRUE (b.cache->knowsSample ("current")) << c.what;
        EXPECT_TRUE (b.cache->knowsSample (c.idOf (c.count - 1))) << c.what << ": the newest is kept";
    }
    // "id-0" came from the first case and was the least recently used, so it must have been
    // evicted.
    EXPECT_FALSE (b.cache->knowsSample ("id-0")) << "the least recently used went first";

    // Using a sample keeps it: the current one is looked up at every request.
    b.context.gate = true;
    b.cache->requestRenderForCurrentSample();
    EXPECT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1;
    }));
}
} // namespace plom::test

#include "library/RenderedCopies.h"
#include "library/WAVDownloader.h"
#include "platform/FileLock.h"
#include "platform/FileStamp.h"
#include "support/LoopbackHttpServer.h"

#include <sys/stat.h>

namespace plom::test
{
namespace copies = library::renderedcopies;

TEST (RenderedCopies, OnlyTheCachesOwnNamesCount)
{
    struct Case
    {
        juce::String name;
        bool copy, part;
    };
    // The cases show the accepted forms. A copy is a non-empty stem, "__plommod_", exactly 12
    // lowercase hex digits and a lowercase ".wav". A temporary file is a ".wav" name followed by
    // ".part-" and exactly 12 lowercase hex digits. No name passes both checks.
    const Case cases[] = {
        { "kick__plommod_0123456789ab.wav", true, false },
        { "sample__plommod_ffffffffffff.wav", true, false },
        { "kick__plommod_0123456789ab.wav.part-7f3a00c1d2e4", false, true },
        { "kick__plommod_0123456789ab.wav.part-", false, false },
        { "kick__plommod_0123456789ab.wav.part-7f3a", false, false },
        { "kick__plommod_0123456789ab.wav.part-7f3a00c1d2e4f", false, false },
        { "kick__plommod_0123456789ab.wav.part-7F3A00C1D2E4", false, false },
        { "kick__plommod_0123456789ab.wav.part-xyzxyzxyzxyz", false, false },
        { ".part-7f3a00c1d2e4", false, false },
        { "kick__plommod_0123456789AB.wav", false, false },
        { "kick__plommod_0123456789a.wav", false, false },
        { "kick__plommod_0123456789abc.wav", false, false },
        { "kick__plommod_0123456789ab.WAV", false, false },
        { "__plommod_0123456789ab.wav", false, false },
        { "kick__plommod_0123456789ab.wav.bak", false, false },
        { "kick.wav", false, false },
        { "kick.wav.part-7f3a00c1d2e4", false, true }, // a download's temporary file
        { "kick.wav.part-7f3a", false, false },        // not our naming
        { "kick__plommod_.wav", false, false },
        { "", false, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (copies::isCopyName (c.name), c.copy) << c.name;
        EXPECT_EQ (copies::isPartName (c.name), c.part) << c.name;
    }

    // fileName must always build a name that isCopyName accepts.
    EXPECT_TRUE (copies::isCopyName (copies::fileName ("kick", "0123456789ab")));
}

namespace
{
/** Exactly these bytes: replaceWithText() would write "\r\n" line ends. */
bool writeText (const juce::File& file, const juce::String& text)
{
    return file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** A Processed folder with files of given sizes and dates. */
struct CopyFolder
{
    // Each CopyFolder gets its own temporary folder, and `now` is fixed once, so the ages from
    // hoursAgo and the `now` passed to sweep agree exactly.
    juce::File folder = makeTempFolder ("sweep");
    juce::Time now = juce::Time::getCurrentTime();

    juce::Time hoursAgo (double hours) const { return now - juce::RelativeTime::hours (hours); }

    juce::File make (const juce::String& name, int bytes, juce::Time modified) const
    {
        const auto file = folder.getChildFile (name);
        // Writes a zero-filled file of the given size, then sets its modification time, which is
        // what these tests vary to make files older or newer.
        file.replaceWithData (juce::MemoryBlock ((size_t) bytes, true).getData(), (size_t) bytes);
        file.setLastModificationTime (modified);
        return file;
    }

    juce::File copy (const juce::String& stem, int bytes, juce::Time modified) const
    {
        // All copies share one hash, so their names differ only by stem.
        return make (copies::fileName (stem, "0123456789ab"), bytes, modified);
    }

    juce::File record() const { return folder.getChildFile (copies::recordFileName); }

    /** What another instance of the program wrote. */
    void writeRecord (const juce::StringArray& names, bool full = false) const
    {
        // Builds a record with the given names and full flag and writes its text byte for byte, as
        // another instance of the program would.
        copies::Record r;
        for (const auto& n : names)
            r.names.insert (n);
        r.full = full;
        ASSERT_TRUE (writeText (record(), copies::recordText (r)));
    }

    std::set<juce::String> recorded() const
    {
        const auto r = copies::readRecord (folder);
        // An unreadable record maps to {"<unreadable>"}, so comparing with an expected set fails
        // and shows why.
        return r.has_value() ? r->names : std::set<juce::String> { "<unreadable>" };
    }
};
} // namespace

TEST (RenderedCopies, SweepRemovesOnlyCopiesTheRecordShowsWereNeverHandedOut)
{
    CopyFolder f;

    struct Case
    {
        const char* what;
        juce::File file;
        bool kept;
    };

    // Its modification time is 50 hours old, so only its name in the record can keep it.
    const auto earlierRun = f.copy ("earlier-run", 4000, f.hoursAgo (50));
    f.writeRecord ({ earlierRun.getFileName() }); // another instance handed it out

    // Despite the name, its modification time is 80 hours old; recordHandedOut adds it to the
    // record, and that alone must keep it.
    const auto anHourAgo = f.copy ("an-hour-ago", 4000, f.hoursAgo (80));
    ASSERT_TRUE (copies::recordHandedOut (anHourAgo));

    const auto justRendered = f.copy ("just-rendered", 4000, f.now);
    const Case cases[] = {
        { "handed out an hour ago", anHourAgo, true },
        { "handed out in an earlier run, recorded by another instance", earlierRun, true },
        { "never handed out", f.copy ("never", 4000, f.hoursAgo (0.01)), false },
        { "never handed out, rendered in an earlier run", f.copy ("never-old", 4000, f.hoursAgo (300)), false },
        { "the copy just rendered (spared this once)", justRendered, true },
        { "a user's download, old and large", f.make ("download.wav", 50000, f.hoursAgo (1000)), true },
        { "a look-alike with upper-case hex", f.make ("x__plommod_0123456789AB.wav", 5000, f.hoursAgo (500)), true },
        { "another program's temporary file", f.make ("song.wav.part-12ab", 5000, f.hoursAgo (10)), true },
        { "a download mid-way", f.make ("song.wav.part-12ab00000000", 5000, f.now), true },
        { "a killed download's temporary file", f.make ("song.wav.part-12ab00000001", 5000, f.hoursAgo (10)), false },
        { "a stale temporary file of ours", f.make (copies::fileName ("dead", "0123456789ab") + ".part-1f0000000000", 5000, f.hoursAgo (2)), false },
        { "a temporary file dated in the future", f.make (copies::fileName ("odd", "0123456789ab") + ".part-2e0000000000", 5000, f.now + juce::RelativeTime::hours (5)), false },
        { "a temporary file being written", f.make (copies::fileName ("live", "0123456789ab") + ".part-3d0000000000", 5000, f.now), true },
    };
    // A very old copy name one level down; the sweep must not descend into subfolders.
    const auto nested = f.folder.getChildFile ("sub").getChildFile (copies::fileName ("deep", "0123456789ab"));
    nested.create();
    nested.setLastModificationTime (f.hoursAgo (900));

    // A budget of 0 means every copy not handed out goes, except the names passed as spared. Two
    // unspared copies and three of our temporary files are removed: the killed download's, the
    // stale one and the future-dated one. Temporary files dated now stay, as do names that are not
    // ours.
    const auto result = copies::sweep (f.folder, 0, { justRendered.getFileName() }, f.now);

    for (const auto& c : cases)
        EXPECT_EQ (c.file.existsAsFile(), c.kept) << c.what;
    EXPECT_TRUE (nested.existsAsFile()) << "only the folder itself";
    EXPECT_TRUE (result.recordHeld);
    EXPECT_EQ (result.removedCopies, 2);
    EXPECT_EQ (result.removedParts, 3);
    // bytesKept counts only the spared copy's 4000 bytes; the two handed-out copies are not
    // counted.
    EXPECT_EQ (result.bytesKept, 4000) << "only the spared copy counts of those left: handed-out ones are the user's";
    EXPECT_EQ (f.recorded(), (std::set<juce::String> { anHourAgo.getFileName(), earlierRun.getFileName() }));

    // Hours later, in another run, over and over: the handed-out copies stay.
    for (int i = 0; i < 3; ++i)
        copies::sweep (f.folder, 0, {}, f.now + juce::RelativeTime::days (30));
    EXPECT_TRUE (anHourAgo.existsAsFile());
    EXPECT_TRUE (earlierRun.existsAsFile());
    EXPECT_FALSE (justRendered.existsAsFile()) << "spared once, never handed out";

    // A copy the user renamed or deleted leaves the record.
    ASSERT_TRUE (earlierRun.moveFileTo (f.folder.getChildFile ("my kick.wav")));
    copies::sweep (f.folder, 0, {}, f.now);
    EXPECT_EQ (f.recorded(), (std::set<juce::String> { anHourAgo.getFileName() }));

    // A missing folder is no error.
    EXPECT_EQ (copies::sweep (f.folder.getChildFile ("none"), 0, {}, f.now).removedCopies, 0);
}

TEST (RenderedCopies, TheBudgetCountsOnlyCopiesNeverHandedOutAndTheLeastRecentlyUsedGoFirst)
{
    CopyFolder f;
    // An empty, readable record exists, so no copy already there counts as handed out.
    f.writeRecord ({});

    // 20 copies of 1000 bytes, copy 0 the oldest; the budget holds 5. A large
    // handed-out copy takes no room of the budget.
    juce::Array<juce::File> made;
    // Copy i is 100 − i hours old, so c0 is the oldest and c19 the newest.
    for (int i = 0; i < 20; ++i)
        made.add (f.copy ("c" + juce::String (i), 1000, f.hoursAgo (100 - i)));
    const auto large = f.copy ("large", 100000, f.hoursAgo (1000));
    ASSERT_TRUE (copies::recordHandedOut (large));

    // A 5000-byte budget holds five 1000-byte copies, so c15 to c19, the newest, stay. The
    // 100000-byte handed-out copy is kept outside the budget.
    const auto result = copies::sweep (f.folder, 5000, {}, f.now);

    EXPECT_EQ (result.bytesKept, 5000);
    EXPECT_TRUE (large.existsAsFile());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (made[i].existsAsFile(), i >= 15) << "copy " << i;

    // A budget of 1 GiB covers the five left, so a second sweep removes nothing.
    EXPECT_EQ (copies::sweep (f.folder, 1 << 30, {}, f.now).removedCopies, 0) << "nothing to do within the budget";
}

TEST (RenderedCopies, RecordingIsAtomicMergesWithOtherWritersAndWritesOnlyWhatIsNew)
{
    CopyFolder f;
    const auto a = f.copy ("a", 10, f.now);
    const auto b = f.copy ("b", 10, f.now);
    const auto c = f.copy ("c", 10, f.now);

    // Writes a record naming only `a`, as another instance would.
    f.writeRecord ({ a.getFileName() });
    // Recording `b` merges with the record already on disk instead of replacing it, so the result
    // is {a, b}.
    ASSERT_TRUE (copies::recordHandedOut (b));
    EXPECT_EQ (f.recorded(), (std::set<juce::String> { a.getFileName(), b.getFileName() })) << "another instance's entry stays";

    // Recorded already: no write at all, not even a temporary file.
    ASSERT_TRUE (f.record().setLastModificationTime (f.hoursAgo (1))); // any write would date it now
    const auto stamp = platform::modificationStamp (f.record());
    EXPECT_TRUE (copies::recordHandedOut (b));
    EXPECT_EQ (platform::modificationStamp (f.record()), stamp);
    // Recording a name already present must leave no temporary file behind.
    EXPECT_TRUE (f.folder.findChildFiles (juce::File::findFiles, false, "*.part-*").isEmpty());

    // Names that are none of ours need no record.
    EXPECT_TRUE (copies::recordHandedOut (f.make ("kick.wav", 10, f.now)));

    // Writers on many threads at once lose no entry.
    juce::Array<juce::File> many;
    // Forty copies are split four ways; thread t records copies t, t+4, t+8 and so on, so each
    // name is recorded by exactly one thread.
    for (int i = 0; i < 40; ++i)
        many.add (f.copy ("t" + juce::String (i), 10, f.now));
    std::vector<std::thread> writers;
    std::atomic<int> failed { 0 };
    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&, t] {
            for (int i = t; i < many.size(); i += 4)
                if (! copies::recordHandedOut (many[i]))
                    ++failed;
        });
    for (auto& w : writers)
        w.join();
    // No call may fail, and every one of the forty names must be present exactly once, however the
    // writes interleave.
    EXPECT_EQ (failed, 0);
    const auto names = f.recorded();
    for (const auto& m : many)
        EXPECT_EQ (names.count (m.getFileName()), 1u) << m.getFileName();
    // `c` was never recorded and must not appear.
    EXPECT_EQ (names.count (c.getFileName()), 0u);

    // The record round-trips, and the text is what it says it is.
    copies::Record r;
    // A name with a non-ASCII character and full set to true check that recordText and parseRecord
    // round-trip both.
    r.names = { a.getFileName(), juce::String::fromUTF8 ("caf\xc3\xa9__plommod_0123456789ab.wav") };
    r.full = true;
    const auto text = copies::recordText (r);
    const auto parsed = copies::parseRecord (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->names, r.names);
    EXPECT_TRUE (parsed->full);
}

TEST (RenderedCopies, ADamagedOrMissingRecordKeepsEveryCopyAlreadyThere)
{
    const auto name = copies::fileName ("a", "0123456789ab");
    // A valid record starts with a header line, a version line and a full line, followed by "count
    // N" and N names, one per line.
    const auto valid = [] (const juce::String& body) {
        return juce::String ("plom handed-out copies\nversion 1\nfull 0\n") + body;
    };
    const auto bytesOf = [] (const juce::String& text) {
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    struct Case
    {
        const char* what;
        std::function<void (const juce::File& record)> damage;
    };
    // Every case must make readRecord give no value, including limits, bad counts, unknown
    // versions, foreign or path-like names, duplicates, CR line ends, bad bytes, and a folder or
    // FIFO in the record's place. The FIFO case passes only if readRecord returns without waiting
    // on the pipe.
    const Case cases[] = {
        { "missing", [] (const juce::File&) {} },
        { "empty", [] (const juce::File& r) {
             writeText (r, "");
         } },
        { "larger than the bound", [&] (const juce::File& r) {
             juce::FileOutputStream out (r);
             out.writeString (valid ("count 0\n"));
             // Writes 4096-byte runs of newlines until the file is past maxRecordBytes.
             for (juce::int64 i = 0; i <= copies::maxRecordBytes; i += 4096)
                 out.writeRepeatedByte ('\n', 4096);
         } },
        { "truncated mid-name", [&] (const juce::File& r) {
             writeText (r, valid ("count 1\n" + name.dropLastCharacters (3)));
         } },
        { "truncated at a line", [&] (const juce::File& r) {
             writeText (r, valid ("count 2\n" + name + "\n"));
         } },
        { "a count of zero with a name", [&] (const juce::File& r) {
             writeText (r, valid ("count 0\n" + name + "\n"));
         } },
        { "a huge count", [&] (const juce::File& r) {
             writeText (r, valid ("count 99999999999999999999\n"));
         } },
        { "a negative count", [&] (const juce::File& r) {
             writeText (r, valid ("count -1\n"));
         } },
        { "an older version", [] (const juce::File& r) {
             writeText (r, "plom handed-out copies\nversion 0\nfull 0\ncount 0\n");
         } },
        { "a newer version", [] (const juce::File& r) {
             writeText (r, "plom handed-out copies\nversion 2\nfull 0\ncount 0\n");
         } },
        { "another header", [] (const juce::File& r) {
             writeText (r, "something else\nversion 1\nfull 0\ncount 0\n");
         } },
        { "a path outside the folder", [&] (const juce::File& r) {
             writeText (r, valid ("count 1\n../" + name + "\n"));
         } },
        { "an absolute path", [&] (const juce::File& r) {
             writeText (r, valid ("count 1\n/tmp/" + name + "\n"));
         } },
        { "a foreign name", [&] (const juce::File& r) {
             writeText (r, valid ("count 1\nkick.wav\n"));
         } },
        { "a duplicate", [&] (const juce::File& r) {
             writeText (r, valid ("count 2\n" + name + "\n" + name + "\n"));
         } },
        { "a carriage return", [&] (const juce::File& r) {
             writeText (r, valid ("count 1\n" + name + "\r\n"));
         } },
        { "no final line break", [&] (const juce::File& r) {
             writeText (r, valid ("count 0"));
         } },
        { "bytes that are not UTF-8", [&] (const juce::File& r) {
             auto bytes = bytesOf (valid ("count 1\n"));
             bytes.append ("\xff\xfe__plommod_0123456789ab.wav\n", 27);
             r.replaceWithData (bytes.getData(), bytes.getSize());
         } },
        { "a NUL byte", [&] (const juce::File& r) {
             auto bytes = bytesOf (valid ("count 1\n"));
             bytes.append ("a\0__plommod_0123456789ab.wav\n", 28);
             r.replaceWithData (bytes.getData(), bytes.getSize());
         } },
        { "a folder in its place", [] (const juce::File& r) {
             r.createDirectory();
         } },
        { "a FIFO in its place", [] (const juce::File& r) {
             ASSERT_EQ (::mkfifo (r.getFullPathName().toRawUTF8(), 0644), 0);
         } },
    };

    for (const auto& c : cases)
    {
        CopyFolder f;
        const auto a = f.copy ("a", 1000, f.hoursAgo (10));
        const auto b = f.copy ("b", 1000, f.hoursAgo (20));
        c.damage (f.record());

        // Checked before any sweep so that each damage case, not a rewrite, is what readRecord
        // sees.
        EXPECT_FALSE (copies::readRecord (f.folder).has_value()) << c.what;

        // With no readable record the sweep cannot tell what was handed out, so even with a budget
        // of 0 both copies already there must stay.
        copies::sweep (f.folder, 0, {}, f.now);
        EXPECT_TRUE (a.existsAsFile()) << c.what;
        EXPECT_TRUE (b.existsAsFile()) << c.what;

        // Later sweeps keep them too, and a copy rendered after them is the cache's own.
        const auto later = f.copy ("later", 1000, f.now);
        copies::sweep (f.folder, 0, {}, f.now + juce::RelativeTime::days (1));
        EXPECT_TRUE (a.existsAsFile()) << c.what;
        EXPECT_TRUE (b.existsAsFile()) << c.what;
        // When the record's place is a folder it cannot be rewritten, so only the keeping of a and
        // b is checked.
        if (! f.record().isDirectory())
        {
            // Otherwise the first sweep must have written a fresh record naming a and b. `later`
            // is then a plain copy that budget 0 removes.
            EXPECT_FALSE (later.existsAsFile()) << c.what << ": the record was made anew";
            EXPECT_EQ (f.recorded(), (std::set<juce::String> { a.getFileName(), b.getFileName() })) << c.what;
        }
    }

    // A full record keeps every copy: one was handed out that it could not name.
    CopyFolder f;
    const auto unnamed = f.copy ("unnamed", 1000, f.hoursAgo (10));
    // full=true with no names means at least one copy was handed out but not named, so no copy can
    // be removed.
    f.writeRecord ({}, true);
    copies::sweep (f.folder, 0, {}, f.now);
    EXPECT_TRUE (unnamed.existsAsFile());
}

TEST (RenderedCopies, ARecordWithNoRoomLeftKeepsEveryCopy)
{
    CopyFolder f;
    juce::StringArray names;
    // Fills the record up to maxRecordedCopies with names of files that exist.
    for (int i = 0; i < copies::maxRecordedCopies; ++i)
    {
        const auto file = f.folder.getChildFile (copies::fileName ("n" + juce::String (i), "0123456789ab"));
        ASSERT_TRUE (file.create());
        names.add (file.getFileName());
    }
    f.writeRecord (names);
    const auto neverHandedOut = f.copy ("never", 10, f.hoursAgo (10));
    const auto oneMore = f.copy ("one-more", 10, f.hoursAgo (10));

    // Recording one more still succeeds but sets full instead of adding the name.
    ASSERT_TRUE (copies::recordHandedOut (oneMore));
    const auto record = copies::readRecord (f.folder);
    ASSERT_TRUE (record.has_value());
    EXPECT_TRUE (record->full);

    copies::sweep (f.folder, 0, {}, f.now);
    EXPECT_TRUE (oneMore.existsAsFile());
    // Once full is set, the sweep keeps even a copy never handed out.
    EXPECT_TRUE (neverHandedOut.existsAsFile()) << "which copy went unnamed is not known";

    // Copies the user deleted make room again before the record is called full.
    CopyFolder g;
    names.clear();
    // The same count of names, but none of these files exist.
    for (int i = 0; i < copies::maxRecordedCopies; ++i)
        names.add (copies::fileName ("gone" + juce::String (i), "0123456789ab"));
    g.writeRecord (names);
    const auto next = g.copy ("next", 10, g.now);
    // Names of missing files are dropped to make room, so the record ends as just {next} and is
    // not full.
    ASSERT_TRUE (copies::recordHandedOut (next));
    EXPECT_EQ (g.recorded(), (std::set<juce::String> { next.getFileName() }));
}

TEST (RenderedCopies, ADownloadNamedLikeACopyIsTheUsersNotTheSweeps)
{
    // The server's folder holds a 5000-byte file whose name passes isCopyName.
    const auto served = makeTempFolder ("served");
    CopyFolder f;
    // An empty record exists, so the downloaded file is not listed as handed out when it lands.
    f.writeRecord ({}); // the cache has swept the folder before
    LoopbackHttpServer server (served);
    ASSERT_TRUE (server.isRunning()) << server.startError();
    const auto name = copies::fileName ("their-loop", "0123456789ab");
    writeFile (served.getChildFile (name), juce::MemoryBlock (5000, true));

    library::WAVDownloader downloader;
    // The downloader writes into the Processed folder under the served name; the test waits up to
    // eventWaitMs for its thread.
    downloader.download (juce::URL (server.url ("/f/" + name)), f.folder);
    ASSERT_TRUE (downloader.waitForThreadToExit (eventWaitMs));
    const auto downloaded = downloader.lastWrittenFile();
    ASSERT_EQ (downloaded.getFileName(), name);

    // Even a day later with a budget of 0, the sweep must keep the downloaded file.
    copies::sweep (f.folder, 0, {}, f.now + juce::RelativeTime::days (1));
    EXPECT_TRUE (downloaded.existsAsFile());
}

namespace
{
/** A bench whose cache writes copies of a fixed size, keeps `budgetCopies`
    of them, and reads its time from `clock`. */
struct BudgetBench
{
    // Every copy is exactly this size, so the budget is a whole number of copies.
    static constexpr int copyBytes = 10000;

    explicit BudgetBench (int budgetCopies)
    {
        // Each copy is zeros with the request's hash at its start, so copies differ and a later
        // comparison can tell if one was rewritten.
        b.body = [this] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery&) {
            out.getParentDirectory().createDirectory();
            juce::MemoryBlock bytes (copyBytes, true);
            bytes.copyFrom (r.cacheHash.toRawUTF8(), 0, (size_t) r.cacheHash.getNumBytesAsUTF8()); // each copy its own bytes
            return out.replaceWithData (bytes.getData(), bytes.getSize());
        };
        options.debounce = std::chrono::milliseconds (5);
        // The cache gets this bench's own options, and these count renders into b.renders and call
        // b.body. The options CacheBench built for itself are not used once restart has run.
        options.render = [this] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery& stop) {
            ++b.renders;
            return b.body (r, out, stop);
        };
        options.renderedBytesBudget = budgetCopies * copyBytes;
        // The cache reads its time from clockMs, which the test moves forward to make time pass
        // without waiting.
        options.clock = [this] {
            return juce::Time (clockMs.load());
        };
        // Replaces the cache CacheBench built with one that uses these options.
        restart();
    }

    /** A new cache over the same folder, as the next run of the program. */
    void restart()
    {
        // The old cache is destroyed before the new one is made over the same context and folder,
        // so two never run at once.
        b.cache.reset();
        b.cache = std::make_unique<ModifiedWavCache> (b.context, options);
    }

    juce::String answer()
    {
        return b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
    }

    /** Renders the current kick at `shift` semitones and waits for the worker to finish. */
    bool renderAt (float shift)
    {
        // Waits for exactly one more render and an idle worker, so the next call starts from a
        // settled state.
        const int before = b.renders;
        b.context.setShift (shift);
        b.cache->requestRenderForCurrentSample();
        return waitFor ([&] {
            return b.renders == before + 1 && ! b.cache->isWorkerRunning();
        });
    }

    CacheBench b { std::chrono::milliseconds (5) };
    ModifiedWavCache::Options options;
    std::atomic<juce::int64> clockMs { juce::Time::currentTimeMillis() };
};
} // namespace

TEST (ModifiedWavCacheDiskBudget, ACopyHandedOutSurvivesLaterRendersTheClockAndARestart)
{
    BudgetBench bench (3);
    auto& b = bench.b;

    // What a killed program left: a stale temporary file; and a user's download.
    const auto stale = b.processed().getChildFile (library::renderedcopies::fileName ("kick", "00000000000a") + ".part-990000000000");
    const auto download = b.processed().getChildFile ("kick.wav");
    stale.getParentDirectory().createDirectory();
    stale.replaceWithText ("half a render");
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (3));
    download.replaceWithData (juce::MemoryBlock (100000, true).getData(), 100000);
    download.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (30));
    bench.restart();

    b.registerCurrentKick();
    ASSERT_TRUE (waitFor ([&] {
        return b.renders == 1 && ! b.cache->isWorkerRunning();
    }));
    // After the first render, the stale temporary file must be gone.
    EXPECT_FALSE (stale.exists()) << "stale temporary files of ours go at the first run";

    // Asking for the file hands out the first copy, which records it. Its bytes are saved and its
    // date is set a day back, making it the oldest copy.
    const auto handedOut = juce::File (bench.answer());
    ASSERT_TRUE (handedOut.isAChildOf (b.processed())) << handedOut.getFullPathName();
    juce::MemoryBlock original;
    ASSERT_TRUE (handedOut.loadFileAsData (original));
    handedOut.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (1));

    // Eight more renders at shifts 1 to 8 with a budget of three copies force evictions; the
    // handed-out copy must not be one of them.
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE (bench.renderAt ((float) i)) << "render " << i;

    // Two hours later and a new cache: registering again with shift 8 still set finds that copy
    // and starts no render.
    bench.clockMs += juce::RelativeTime::hours (2).inMilliseconds();
    bench.restart();
    b.registerCurrentKick(); // the settings of the last render: a hit, no render
    for (int i = 9; i <= 12; ++i)
        ASSERT_TRUE (bench.renderAt ((float) i)) << "render " << i;

    juce::int64 neverHandedOutBytes = 0;
    for (const auto& copy : b.copiesInProcessed())
        if (copy != handedOut)
            neverHandedOutBytes += copy.getSize();
    // Copies never handed out stay within 3 × 10000 bytes, and exactly four copies remain: three
    // in the budget plus the handed-out one.
    EXPECT_LE (neverHandedOutBytes, 3 * BudgetBench::copyBytes);
    EXPECT_EQ (b.copiesInProcessed().size(), 4);

    juce::MemoryBlock now;
    ASSERT_TRUE (handedOut.loadFileAsData (now)) << "the handed-out copy is the user's";
    EXPECT_EQ (now, original);
    EXPECT_TRUE (download.existsAsFile()) << "never a file the cache did not name";

    // Asking for it again is a hit: no render, the same path.
    b.context.setShift (0.0f);
    const int renders = b.renders;
    EXPECT_EQ (juce::File (bench.answer()), handedOut);
    EXPECT_EQ (b.renders, renders);
}

TEST (ModifiedWavCacheDiskBudget, AHandOutThatCannotBeRecordedStillAnswersTheCopyAndIsKept)
{
    // A budget of a single copy.
    BudgetBench bench (1);
    auto& b = bench.b;
    b.registerCurrentKick();
    ASSERT_TRUE (waitFor ([&] {
        return b.renders == 1 && ! b.cache->isWorkerRunning();
    }));

    // Another holder keeps the record's lock past the hand-out's wait.
    juce::File handedOut;
    {
        // Holds the record's lock while asking, so the hand-out cannot write the record in time.
        const platform::ScopedFileLock held (b.processed().getChildFile (library::renderedcopies::recordLockName), 0);
        ASSERT_TRUE (held.isHeld());
        handedOut = juce::File (bench.answer());
    }
    // The answer is still the ready copy, but the record does not name it yet.
    ASSERT_TRUE (handedOut.isAChildOf (b.processed())) << "a drag still gets the ready copy";
    EXPECT_EQ (library::renderedcopies::readRecord (b.processed())->names.count (handedOut.getFileName()), 0u);

    // The next sweep records it, and it outlives the budget and a restart.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE (bench.renderAt ((float) i));
    EXPECT_EQ (library::renderedcopies::readRecord (b.processed())->names.count (handedOut.getFileName()), 1u);
    bench.restart();
    b.registerCurrentKick(); // the settings of the last render: a hit, no render
    for (int i = 4; i <= 6; ++i)
        ASSERT_TRUE (bench.renderAt ((float) i));
    EXPECT_TRUE (handedOut.existsAsFile());
}
} // namespace plom::test
