#include "library/ModifiedWavCache.h"
#include "library/LibraryTestSupport.h"
#include "library/Md5.h"

#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestPython.h"
#include "support/TestSignals.h"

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
    juce::ChildProcess process;
    juce::StringArray command;
    command.add (plom::test::pythonProgram);
    command.add ("-c");
    command.add (script);
    if (! process.start (command))
        return {};
    return process.readAllProcessOutput().trim();
}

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
    std::atomic<bool> gate { true };
    std::atomic<float> bpm { -1.0f };
    std::atomic<int> key { -1 };
    juce::File location;
    std::mutex lock;
    library::SoundParameters parameters;

    bool isRenderGateOpen() override { return gate; }
    float getCurrentSampleBpm() override { return bpm; }
    int getCurrentSampleKey() override { return key; }
    bool getCurrentSampleIsMajor() override { return true; }
    juce::File getDownloadLocation() override { return location; }
    library::SoundParameters readSoundParameters() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        return parameters;
    }

    void setReverse (bool on)
    {
        const std::lock_guard<std::mutex> guard (lock);
        parameters.shouldReverse = on ? 1.0f : 0.0f;
    }

    void setShift (float semitones)
    {
        const std::lock_guard<std::mutex> guard (lock);
        parameters.shift = semitones;
    }
};

/** A library with one source WAV and a cache whose renders are counted (and
    written as plain files, or by a slower or failing body). */
struct CacheBench
{
    explicit CacheBench (std::chrono::milliseconds debounce = std::chrono::milliseconds (100))
    {
        context.location = makeTempFolder ("base").getChildFile ("PLOM");
        source = context.location.getChildFile ("Samples").getChildFile ("kick.wav");
        source.getParentDirectory().createDirectory();
        writeFile (source, audio::encode (audio::FileKind::wav, makeSine (440.0, 0.2, 48000.0), 48000.0));

        ModifiedWavCache::Options options;
        options.debounce = debounce;
        options.render = [this] (const RenderRequest& request, const juce::File& output, const ModifiedWavCache::StopQuery& stop) {
            ++renders;
            {
                const std::lock_guard<std::mutex> guard (lock);
                rendered.add (request.cacheHash);
            }
            return body ? body (request, output, stop) : writeKey (request, output);
        };
        cache = std::make_unique<ModifiedWavCache> (context, options);
    }

    ~CacheBench() { cache.reset(); }

    static juce::String ref (const juce::String& id) { return "{\"sampleId\":\"" + id + "\"}"; }

    juce::File processed() const { return context.location.getChildFile ("Processed"); }

    int filesInProcessed() const
    {
        return processed().isDirectory() ? processed().getNumberOfChildFiles (juce::File::findFiles) : 0;
    }

    void registerKick (const juce::String& id = "kick")
    {
        cache->registerSample (ref (id), "http://x/kick.wav", "/PLOM/Samples", "kick.wav", 120.0f, 0, true);
    }

    /** The kick, at C major and 120 BPM, is the current sample and registered (a render follows). */
    void registerCurrentKick()
    {
        cache->setCurrentSample (ref ("kick"), 120.0f, 0, true);
        registerKick();
    }

    /** What the stand-in render writes: the request's cache key. */
    static bool writeKey (const RenderRequest& request, const juce::File& output)
    {
        output.getParentDirectory().createDirectory();
        return output.replaceWithText (request.cacheKey);
    }

    FakeContext context;
    juce::File source;
    std::atomic<int> renders { 0 };
    std::mutex lock;
    juce::StringArray rendered;
    ModifiedWavCache::RenderFunction body;
    std::unique_ptr<ModifiedWavCache> cache;
};

bool waitFor (const std::function<bool()>& condition, int ms = 5000)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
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
    EXPECT_EQ (ModifiedWavCache::makeCacheKey (fixedRequest()),
               "renderVersion=1|sampleId=s-1|sourcePath=/lib/PLOM/Samples/kick.wav|sourceBpm=120.000|sourceKeyIndex=3"
               "|sourceTonality=minor|dawBpm=98.500|timestretch=1|timestretchFactor=1.250000|pitchShift=1|lockKey=0"
               "|targetKeyIndex=7|targetTonality=minor|transpose=-2.000|reverse=0");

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
    const std::string before = std::setlocale (LC_ALL, nullptr);
    const bool haveGerman = std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr || std::setlocale (LC_ALL, "de_DE.utf8") != nullptr;

    auto r = fixedRequest();
    r.dawBpm = 120.0f;
    const auto key = ModifiedWavCache::makeCacheKey (r);
    std::setlocale (LC_ALL, before.c_str());

    EXPECT_TRUE (key.contains ("|dawBpm=120.000|")) << key;
    EXPECT_TRUE (key.contains ("|timestretchFactor=1.250000|")) << key;
    if (! haveGerman)
        GTEST_LOG_ (INFO) << "no German locale installed; checked under the default one";
}

TEST (ModifiedWavCacheKey, HashIsTheMd5OfTheUtf32CodePointsLikePython)
{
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
    for (const auto& key : keys)
        hexKeys.add ("'" + juce::String::toHexString (key.toRawUTF8(), (int) key.getNumBytesAsUTF8(), 0) + "'");

    const auto lines = juce::StringArray::fromLines (python ("import hashlib\nfor h in [" + hexKeys.joinIntoString (",") + "]:\n"
                                                                                                                           "    b = bytes.fromhex(h)\n"
                                                                                                                           "    print(hashlib.md5(b.decode('utf-8').encode('utf-32-le')).hexdigest()[:12], hashlib.md5(b).hexdigest()[:12])"));
    ASSERT_EQ (lines.size(), (int) std::size (keys)) << "python3 failed";

    for (size_t i = 0; i < std::size (keys); ++i)
    {
        const auto utf32Md5 = lines[(int) i].upToFirstOccurrenceOf (" ", false, false);
        const auto utf8Md5 = lines[(int) i].fromFirstOccurrenceOf (" ", false, false);
        EXPECT_EQ (ModifiedWavCache::makeCacheHash (keys[i]), utf32Md5) << keys[i];

        if (keys[i].isNotEmpty())
        {
            EXPECT_NE (ModifiedWavCache::makeCacheHash (keys[i]), utf8Md5) << "not the MD5 of the UTF-8 bytes: " << keys[i];
        }
    }

    // RFC 1321's own examples for the byte-level digest.
    EXPECT_EQ (juce::String::toHexString (library::md5 ("abc", 3).data(), 16, 0), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ (juce::String::toHexString (library::md5 ("", 0).data(), 16, 0), "d41d8cd98f00b204e9800998ecf8427e");

    auto changed = fixedRequest();
    changed.reverse = true;
    EXPECT_NE (ModifiedWavCache::makeCacheHash (ModifiedWavCache::makeCacheKey (changed)),
               ModifiedWavCache::makeCacheHash (ModifiedWavCache::makeCacheKey (fixedRequest())));
}

TEST (ModifiedWavCacheKey, OutputNames)
{
    const juce::String longName = juce::String::repeatedString ("a", 79) + "   ." + juce::String::repeatedString ("b", 20);

    struct Case
    {
        juce::String source, stem;
    };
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
    EXPECT_EQ (ModifiedWavCache::getOutputFile (juce::File ("/lib/PLOM"), r).getFullPathName(),
               "/lib/PLOM/Processed/kick__plommod_0123456789ab.wav");
}

TEST (ModifiedWavCacheKey, SampleReferences)
{
    struct Case
    {
        juce::String ref, id;
    };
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

    for (const auto& c : cases)
        EXPECT_EQ (ModifiedWavCache::sampleIdFrom (c.ref), c.id) << c.ref.substring (0, 40);
}

//============================================================================== gate, requests, worker
TEST (ModifiedWavCache, ClosedGateRendersNothingAndAnswersTheSource)
{
    CacheBench b;
    b.context.gate = false;
    b.registerCurrentKick();

    EXPECT_EQ (b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName()),
               b.source.getFullPathName());
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    EXPECT_EQ (b.renders, 0);
    EXPECT_EQ (b.filesInProcessed(), 0);
}

TEST (ModifiedWavCache, OpenGateRendersAndThenAnswersTheRenderedFile)
{
    CacheBench b;
    b.registerCurrentKick();

    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1;
    }));
    const auto answer = b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
    EXPECT_TRUE (answer.startsWith (b.processed().getChildFile ("kick__plommod_").getFullPathName())) << answer;
    EXPECT_TRUE (answer.endsWith (".wav"));
    EXPECT_EQ (b.renders, 1);

    // Unknown ids and missing or non-WAV sources answer the source.
    EXPECT_EQ (b.cache->getCachedFileOrRequest (CacheBench::ref ("other"), "", "/PLOM/Samples", "missing.wav", "/nope.wav"), "/nope.wav");
    EXPECT_EQ (b.cache->getCachedFileOrRequest ("not json", "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName()), b.source.getFullPathName());
}

TEST (ModifiedWavCache, QueuedRequestIsRenderedEvenWhenTheGateClosesMeanwhile)
{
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
    CacheBench b (std::chrono::milliseconds (350));
    b.cache->setCurrentSample (CacheBench::ref ("kick"), 120.0f, 0, true);
    b.context.gate = false; // registering without a render
    b.registerKick();
    b.context.gate = true;

    for (int i = 1; i <= 5; ++i)
    {
        b.context.setShift ((float) i);
        b.cache->requestRenderForCurrentSample();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    ASSERT_TRUE (waitFor ([&] {
        return b.renders >= 1 && ! b.cache->isWorkerRunning();
    }));
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_EQ (b.renders, 1);
    ASSERT_EQ (b.filesInProcessed(), 1);
    const auto text = b.processed().findChildFiles (juce::File::findFiles, false)[0].loadFileAsString();
    EXPECT_TRUE (text.contains ("|transpose=5.000|")) << text;
}

TEST (ModifiedWavCache, ChangeDuringARenderGivesOneMoreRender)
{
    CacheBench b (std::chrono::milliseconds (50));
    std::atomic<bool> inRender { false };
    b.body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery&) {
        inRender = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        inRender = false;
        return CacheBench::writeKey (r, out);
    };

    b.registerCurrentKick();
    ASSERT_TRUE (waitFor ([&] {
        return inRender.load();
    }));
    b.context.setReverse (true);
    b.cache->requestRenderForCurrentSample();

    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 2 && ! b.cache->isWorkerRunning();
    }));
    EXPECT_EQ (b.renders, 2);
}

TEST (ModifiedWavCache, ThrowingRenderDoesNotDisableTheCache)
{
    CacheBench b (std::chrono::milliseconds (20));
    std::atomic<int> calls { 0 };
    b.body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery&) -> bool {
        if (++calls == 1)
            throw std::bad_alloc();
        return CacheBench::writeKey (r, out);
    };

    b.registerCurrentKick();
    ASSERT_TRUE (waitFor ([&] {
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
    writeFile (b.source, audio::encode (audio::FileKind::wav, makeSine (440.0, 3.0, 48000.0), 48000.0));
    b.context.setReverse (true);

    b.registerCurrentKick();

    while (b.filesInProcessed() < 2 && (writing || b.renders == 0))
    {
        const auto answer = b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
        if (answer != b.source.getFullPathName())
        {
            // Whatever is handed out is a whole WAV.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (answer).createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, 3 * 48000);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    EXPECT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1 && ! b.cache->isWorkerRunning();
    },
                          20000));
}

TEST (ModifiedWavCache, TableEntriesTakeTheCurrentSamplesTempoAndKey)
{
    CacheBench b;
    b.context.gate = false;
    b.context.bpm = 97.0f;
    b.context.key = -1;

    b.cache->registerSample (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", -1.0f, -1, true);
    b.cache->setCurrentSample (CacheBench::ref ("kick"), 100.0f, 5, false);
    b.context.gate = true;
    b.cache->requestRenderForCurrentSample();

    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1;
    }));
    const auto text = b.processed().findChildFiles (juce::File::findFiles, false)[0].loadFileAsString();
    EXPECT_TRUE (text.contains ("|sourceBpm=100.000|sourceKeyIndex=5|sourceTonality=minor|")) << text;
}

TEST (ModifiedWavCache, SourcesOutsideTheLibraryNameNothing)
{
    CacheBench b;
    const auto outside = b.context.location.getParentDirectory().getParentDirectory().getChildFile ("secret.wav");
    writeFile (outside, audio::encode (audio::FileKind::wav, makeSine (440.0, 0.1, 48000.0), 48000.0));

    b.cache->setCurrentSample (CacheBench::ref ("x"), 120.0f, 0, true);
    for (const auto* folder : { "/PLOM/../..", "../..", "/etc" })
        b.cache->registerSample (CacheBench::ref ("x"), "", folder, "secret.wav", 120.0f, 0, true);

    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (b.renders, 0);
}

TEST (ModifiedWavCache, ConcurrentCallersWhileRendersRunAndDestructionReturns)
{
    auto b = std::make_unique<CacheBench> (std::chrono::milliseconds (5));
    b->body = [] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery& stop) {
        for (int i = 0; i < 20 && ! stop(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        return CacheBench::writeKey (r, out);
    };

    std::atomic<bool> done { false };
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
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    done = true;
    first.join();
    second.join();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    b.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
}
} // namespace plom::test

namespace plom::test
{
TEST (OfflineRenderOnAFullDisk, ACutWriteLeavesNoFile)
{
    const auto folder = makeTempFolder ("full");
    const auto source = writeFile (folder.getChildFile ("src.wav"), audio::encode (audio::FileKind::wav, makeSine (440.0, 2.0, 48000.0), 48000.0));
    const auto output = folder.getChildFile ("Processed").getChildFile ("src__plommod_0123456789ab.wav");

    for (const bool copy : { true, false })
    {
        const auto code = runWithFileSizeLimit (100000, [&] {
            engine::RenderSettings s;
            s.sourcePath = source.getFullPathName();
            s.reverse = ! copy; // the copy shortcut, or the float path
            engine::OfflineRenderer renderer;
            return renderer.renderToFile (s, output) ? 0 : 1;
        });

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
    CacheBench b (std::chrono::milliseconds (350));
    b.registerCurrentKick();

    const auto until = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    auto answer = b.source.getFullPathName();
    while (answer == b.source.getFullPathName() && juce::Time::getMillisecondCounterHiRes() < until)
    {
        answer = b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    EXPECT_NE (answer, b.source.getFullPathName());
    EXPECT_EQ (b.renders, 1);
}
} // namespace plom::test

//============================================================================== bounds
namespace plom::test
{
TEST (ModifiedWavCacheSupersede, NewerSettingsStopTheRunningRenderAndTheNewestFollows)
{
    CacheBench b (std::chrono::milliseconds (50));
    std::atomic<bool> inRender { false }, obsoleteStopped { false };
    b.body = [&] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery& stop) {
        if (! r.reverse)
        {
            // A render long enough to be superseded: it works until told to stop.
            inRender = true;
            for (int i = 0; i < 3000; ++i)
            {
                if (stop())
                {
                    obsoleteStopped = true;
                    return false;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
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
    b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (obsoleteStopped.load());

    b.context.setReverse (true);
    b.cache->requestRenderForCurrentSample();

    ASSERT_TRUE (waitFor ([&] {
        return b.filesInProcessed() == 1 && ! b.cache->isWorkerRunning();
    },
                          10000));
    EXPECT_TRUE (obsoleteStopped.load());
    EXPECT_EQ (b.renders, 2);
    const auto files = b.processed().findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].loadFileAsString().endsWith ("|reverse=1")) << "only the newest settings leave a file";
}

TEST (ModifiedWavCacheSampleTable, KeepsTheMostRecentSamplesAndAlwaysTheCurrentOne)
{
    CacheBench b;
    b.context.gate = false; // registering only
    constexpr auto limit = (int) ModifiedWavCache::maxKnownSamples;

    b.cache->setCurrentSample (CacheBench::ref ("current"), 120.0f, 0, true);
    b.registerKick ("current");

    struct Case
    {
        const char* what;
        std::function<juce::String (int)> idOf;
        int count;
    };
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
            const auto ref = id.containsOnly ("0123456789") ? "{\"sampleId\":" + id + "}" : CacheBench::ref (id);
            b.cache->registerSample (ref, "", "/PLOM/Samples", "kick.wav", 120.0f, 0, true);
        }

        EXPECT_LE (b.cache->getKnownSampleCount(), ModifiedWavCache::maxKnownSamples) << c.what;
        EXPECT_TRUE (b.cache->knowsSample ("current")) << c.what;
        EXPECT_TRUE (b.cache->knowsSample (c.idOf (c.count - 1))) << c.what << ": the newest is kept";
    }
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

    EXPECT_TRUE (copies::isCopyName (copies::fileName ("kick", "0123456789ab")));
}

TEST (RenderedCopies, SweepKeepsTheBudgetAndTouchesOnlyStaleFilesOfOurOwn)
{
    const auto folder = makeTempFolder ("sweep");
    const auto now = juce::Time::getCurrentTime();
    const auto hoursAgo = [now] (double hours) {
        return now - juce::RelativeTime::hours (hours);
    };
    const auto make = [&] (const juce::String& name, int bytes, juce::Time modified) {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (juce::MemoryBlock ((size_t) bytes, true).getData(), (size_t) bytes);
        file.setLastModificationTime (modified);
        return file;
    };

    // 20 copies of 1000 bytes, copy 0 the oldest; the budget holds 5.
    juce::Array<juce::File> copiesMade;
    for (int i = 0; i < 20; ++i)
        copiesMade.add (make (copies::fileName ("c" + juce::String (i), "0123456789ab"), 1000, hoursAgo (100 - i)));

    struct Kept
    {
        const char* what;
        juce::File file;
        bool kept;
    };
    const Kept others[] = {
        { "a user's download, old and large", make ("download.wav", 50000, hoursAgo (1000)), true },
        { "a download mid-way", make ("song.wav.part-12ab00000000", 5000, now), true },
        { "a killed download's temporary file", make ("song.wav.part-12ab00000001", 5000, hoursAgo (10)), false },
        { "another program's temporary file", make ("song.wav.part-12ab", 5000, hoursAgo (10)), true },
        { "a stale temporary file of ours", make (copies::fileName ("dead", "0123456789ab") + ".part-1f0000000000", 5000, hoursAgo (2)), false },
        { "a temporary file dated in the future", make (copies::fileName ("odd", "0123456789ab") + ".part-2e0000000000", 5000, now + juce::RelativeTime::hours (5)), false },
        { "a temporary file being written", make (copies::fileName ("live", "0123456789ab") + ".part-3d0000000000", 5000, now), true },
        { "a look-alike with upper-case hex", make ("x__plommod_0123456789AB.wav", 5000, hoursAgo (500)), true },
    };
    const auto nested = folder.getChildFile ("sub").getChildFile (copies::fileName ("deep", "0123456789ab"));
    nested.create();
    nested.setLastModificationTime (hoursAgo (900));

    // Copy 1, old on disk, was handed out a moment ago; copy 2 longer ago.
    copies::UseTimes used;
    used[copiesMade[1].getFullPathName()] = now - juce::RelativeTime::seconds (5);
    used[copiesMade[2].getFullPathName()] = hoursAgo (1);
    used[folder.getChildFile ("gone.wav").getFullPathName()] = now;

    const auto result = copies::sweep (folder, 5000, used, now);

    EXPECT_EQ (result.removedParts, 3);
    EXPECT_LE (result.bytesKept, 5000);
    EXPECT_TRUE (copiesMade[1].existsAsFile()) << "handed out within the minute";
    EXPECT_TRUE (copiesMade[2].existsAsFile()) << "used more recently than its date says";
    EXPECT_FALSE (copiesMade[0].existsAsFile());
    for (int i = 3; i < 20; ++i)
        EXPECT_EQ (copiesMade[i].existsAsFile(), i >= 17) << "copy " << i << ": the least recently used go first";
    for (const auto& o : others)
        EXPECT_EQ (o.file.existsAsFile(), o.kept) << o.what;
    EXPECT_TRUE (nested.existsAsFile()) << "only the folder itself";
    EXPECT_EQ (used.count (folder.getChildFile ("gone.wav").getFullPathName()), 0u);

    // Nothing to do within the budget; a missing folder is no error.
    EXPECT_EQ (copies::sweep (folder, 1 << 30, used, now).removedCopies, 0);
    EXPECT_EQ (copies::sweep (folder.getChildFile ("none"), 0, used, now).removedCopies, 0);
}

TEST (ModifiedWavCacheDiskBudget, ManyDistinctRendersStayWithinTheBudgetAndSpareWhatWasHandedOut)
{
    constexpr int copyBytes = 10000;
    ModifiedWavCache::Options options;
    CacheBench b (std::chrono::milliseconds (5));
    b.body = [] (const RenderRequest&, const juce::File& out, const ModifiedWavCache::StopQuery&) {
        out.getParentDirectory().createDirectory();
        return out.replaceWithData (juce::MemoryBlock (copyBytes, true).getData(), copyBytes);
    };
    // A cache with a budget of three copies, in place of the bench's own.
    b.cache.reset();
    options.debounce = std::chrono::milliseconds (5);
    options.render = [&b] (const RenderRequest& r, const juce::File& out, const ModifiedWavCache::StopQuery& stop) {
        ++b.renders;
        return b.body (r, out, stop);
    };
    options.renderedBytesBudget = 3 * copyBytes;

    // What a killed program left: a stale temporary file and a user's download.
    const auto stale = b.processed().getChildFile (library::renderedcopies::fileName ("kick", "00000000000a") + ".part-990000000000");
    const auto download = b.processed().getChildFile ("kick.wav");
    stale.getParentDirectory().createDirectory();
    stale.replaceWithText ("half a render");
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (3));
    download.replaceWithData (juce::MemoryBlock (100000, true).getData(), 100000);
    download.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (30));

    b.cache = std::make_unique<ModifiedWavCache> (b.context, options);
    b.registerCurrentKick();

    ASSERT_TRUE (waitFor ([&] {
        return b.renders == 1 && ! b.cache->isWorkerRunning();
    }));
    EXPECT_FALSE (stale.exists()) << "stale temporary files of ours go at the first run";

    const auto first = b.cache->getCachedFileOrRequest (CacheBench::ref ("kick"), "", "/PLOM/Samples", "kick.wav", b.source.getFullPathName());
    ASSERT_NE (first, b.source.getFullPathName());
    juce::File (first).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (1));

    for (int i = 1; i <= 8; ++i)
    {
        b.context.setShift ((float) i);
        b.cache->requestRenderForCurrentSample();
        ASSERT_TRUE (waitFor ([&] {
            return b.renders == i + 1 && ! b.cache->isWorkerRunning();
        })) << "render "
            << i;
    }

    juce::int64 copyBytesOnDisk = 0;
    int copyCount = 0;
    for (const auto& f : b.processed().findChildFiles (juce::File::findFiles, false))
        if (library::renderedcopies::isCopyName (f.getFileName()))
        {
            copyBytesOnDisk += f.getSize();
            ++copyCount;
        }

    EXPECT_LE (copyBytesOnDisk, 3 * copyBytes);
    EXPECT_EQ (copyCount, 3);
    EXPECT_TRUE (juce::File (first).existsAsFile()) << "handed out within the minute, though the oldest";
    EXPECT_TRUE (download.existsAsFile()) << "never a file the cache did not name";
}
} // namespace plom::test
