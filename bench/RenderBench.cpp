// Rendered copies: the offline render of a 60 s stereo WAV against the
// `rubberband` command-line tool on the same file (R3, the engine our offline
// render uses, and R2), the cost of a render-cache hit, one large single
// download against `curl -o` from the same loopback server (the server on a
// CPU of its own), the time from the last setting change to the rendered file
// of a 10 s loop, the peak memory of one render, the newest render after a
// supersede, the Processed folder after many renders, and the sample table
// after many ids.

#include "LoopbackDownload.h"
#include "engine/OfflineRender.h"
#include "library/ModifiedWavCache.h"
#include "library/RenderedCopies.h"
#include "library/SingleSampleDownloader.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSignals.h"

#include "ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

juce::File benchFolder()
{
    const auto folder = juce::File ("/tmp").getChildFile ("plom-render-bench");
    folder.createDirectory();
    return folder;
}

/** A sine chord with a slow tremolo: enough movement for the stretcher to work on. */
juce::File writeSourceWav (const juce::String& name, double seconds)
{
    const auto file = benchFolder().getChildFile (name);
    if (file.existsAsFile())
        return file;

    constexpr double rate = 48000.0;
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> sound (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / rate;
        const auto v = (float) (0.2 * std::sin (2 * juce::MathConstants<double>::pi * 220.0 * t) + 0.15 * std::sin (2 * juce::MathConstants<double>::pi * 331.0 * t)) * (float) (0.7 + 0.3 * std::sin (t * 3.0));
        sound.setSample (0, i, v);
        sound.setSample (1, i, v * 0.9f);
    }

    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (sound, 0, frames);
    return file;
}

double peakRssMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

bool runCommand (const juce::StringArray& args)
{
    juce::ChildProcess process;
    return process.start (args, juce::ChildProcess::wantStdErr) && process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}

// Range argument: 0 stretch 1.25, 1 pitch +3, 2 both, 3 the copy shortcut.
plom::engine::RenderSettings settingsFor (int which, const juce::File& source)
{
    plom::engine::RenderSettings s;
    s.sourcePath = source.getFullPathName();
    if (which == 0 || which == 2)
        s.timestretchFactor = 1.25f;
    if (which == 1 || which == 2)
    {
        s.pitchShift = true;
        s.transpose = 3.0f;
    }
    return s;
}

const char* const caseNames[] = { "stretch 1.25", "pitch +3", "stretch 1.25 + pitch +3", "copy" };

void BM_OfflineRender60sStereo (benchmark::State& state)
{
    const auto source = writeSourceWav ("source60.wav", 60.0);
    const auto output = benchFolder().getChildFile ("rendered.wav");
    plom::engine::OfflineRenderer renderer;
    const auto settings = settingsFor ((int) state.range (0), source);

    double seconds = 0.0;
    for (auto _ : state)
    {
        output.deleteFile();
        const auto started = Clock::now();
        if (! renderer.renderToFile (settings, output))
            state.SkipWithError ("render failed");
        seconds += std::chrono::duration<double> (Clock::now() - started).count();
    }

    state.SetLabel (caseNames[state.range (0)]);
    state.counters["xRealTime"] = 60.0 * (double) state.iterations() / seconds;
    state.counters["peakRssMB"] = peakRssMegabytes();
}
BENCHMARK (BM_OfflineRender60sStereo)->DenseRange (0, 3)->Iterations (2)->Unit (benchmark::kSecond)->UseRealTime();

// Range arguments: the case as above (0..2) and the engine (2 = R2, 3 = R3).
void BM_RubberbandTool60sStereo (benchmark::State& state)
{
    const auto source = writeSourceWav ("source60.wav", 60.0);
    const auto output = benchFolder().getChildFile ("tool.wav");
    const auto which = (int) state.range (0);

    juce::StringArray args ({ "rubberband", state.range (1) == 3 ? "-3" : "-2", "-q" });
    if (which == 0 || which == 2)
        args.addArray ({ "-t", "1.25" });
    if (which == 1 || which == 2)
        args.addArray ({ "-p", "3" });
    args.addArray ({ source.getFullPathName(), output.getFullPathName() });

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto started = Clock::now();
        if (! runCommand (args))
            state.SkipWithError ("rubberband failed or is not installed (Debian: rubberband-cli)");
        seconds += std::chrono::duration<double> (Clock::now() - started).count();
    }

    state.SetLabel ((juce::String (caseNames[which]) + (state.range (1) == 3 ? ", R3" : ", R2")).toStdString());
    state.counters["xRealTime"] = 60.0 * (double) state.iterations() / seconds;
}
BENCHMARK (BM_RubberbandTool60sStereo)->ArgsProduct ({ { 0, 1, 2 }, { 3, 2 } })->Iterations (2)->Unit (benchmark::kSecond)->UseRealTime();

//==============================================================================
struct OpenContext : plom::library::RenderContext
{
    juce::File location;
    std::atomic<float> dawBpm { 100.0f };
    bool isRenderGateOpen() override { return true; }
    float getCurrentSampleBpm() override { return 120.0f; }
    int getCurrentSampleKey() override { return 0; }
    bool getCurrentSampleIsMajor() override { return true; }
    juce::File getDownloadLocation() override { return location; }
    plom::library::SoundParameters readSoundParameters() override
    {
        plom::library::SoundParameters p;
        p.shouldTimestretch = 1.0f;
        p.bpm = dawBpm;
        return p;
    }
};

juce::File makeLibraryWithLoop (OpenContext& context, double seconds)
{
    context.location = benchFolder().getChildFile ("base").getChildFile ("PLOM");
    const auto loop = context.location.getChildFile ("Samples").getChildFile ("loop.wav");
    loop.getParentDirectory().createDirectory();
    writeSourceWav ("loop-" + juce::String (seconds, 1) + "s.wav", seconds).copyFileTo (loop);
    context.location.getChildFile ("Processed").deleteRecursively();
    return loop;
}

/** A loop in a fresh library, registered with its own cache as the current sample. */
struct CachedLoop
{
    CachedLoop (double seconds, float currentSampleBpm)
        : loop (makeLibraryWithLoop (context, seconds))
    {
        cache.setCurrentSample (ref, currentSampleBpm, 0, true);
        cache.registerSample (ref, "", "/PLOM/Samples", "loop.wav", 120.0f, 0, true);
    }

    /** The rendered copy, or the loop itself while there is none. */
    juce::String cachedFile() { return cache.getCachedFileOrRequest (ref, "", "/PLOM/Samples", "loop.wav", loop.getFullPathName()); }

    /** Polls every `interval` until a rendered copy is handed out, or `until` passes. */
    void waitForRenderedCopy (std::chrono::milliseconds interval, Clock::time_point until = Clock::time_point::max())
    {
        while (cachedFile() == loop.getFullPathName() && Clock::now() < until)
            std::this_thread::sleep_for (interval);
    }

    OpenContext context;
    const juce::File loop;
    plom::library::ModifiedWavCache cache { context };
    const juce::String ref { "{\"sampleId\":\"loop\"}" };
};

void BM_RenderCacheHit (benchmark::State& state)
{
    CachedLoop loop (1.0, 120.0f);

    // Wait for the one render, so every call below is a hit.
    loop.waitForRenderedCopy (std::chrono::milliseconds (20), Clock::now() + std::chrono::seconds (60));

    for (auto _ : state)
        benchmark::DoNotOptimize (loop.cachedFile());
}
BENCHMARK (BM_RenderCacheHit)->Unit (benchmark::kMicrosecond);

// Range argument: the names the record of handed-out copies holds. What a
// hit costs beyond the file check: the copy is recorded already, so the
// record is read and nothing written.
void BM_HandOutOfARecordedCopy (benchmark::State& state)
{
    namespace copies = plom::library::renderedcopies;
    const auto folder = benchFolder().getChildFile ("handed-out");
    folder.deleteRecursively();
    folder.createDirectory();

    juce::File last;
    copies::Record record;
    for (int i = 0; i < (int) state.range (0); ++i)
    {
        last = folder.getChildFile (copies::fileName ("a rendered loop " + juce::String (i), "0123456789ab"));
        last.create();
        record.names.insert (last.getFileName());
    }
    const auto text = copies::recordText (record);
    folder.getChildFile (copies::recordFileName).replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (auto _ : state)
        benchmark::DoNotOptimize (copies::recordHandedOut (last));
}
BENCHMARK (BM_HandOutOfARecordedCopy)->Arg (1)->Arg (100)->Arg (2000)->Unit (benchmark::kMicrosecond);

void BM_LastChangeToRenderedFile10sLoop (benchmark::State& state)
{
    CachedLoop loop (10.0, 0.0f);

    for (auto _ : state)
    {
        // A new DAW tempo is a new key: each round renders afresh.
        loop.context.dawBpm = loop.context.dawBpm + 1.0f;
        const auto started = Clock::now();
        loop.cache.requestRenderForCurrentSample();
        loop.waitForRenderedCopy (std::chrono::milliseconds (2));

        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - started).count());
    }
    state.SetLabel ("350 ms debounce + render of a 10 s stereo loop, tempo matched");
}
BENCHMARK (BM_LastChangeToRenderedFile10sLoop)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
/** A line of /proc/self/status in MiB ("VmRSS", "VmHWM"). */
double statusMiB (const char* field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (juce::String (field) + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    return 0.0;
}

/** The peak resident size starts again from the current one (Linux 4.0 on). */
void resetPeakRss()
{
    // Written in place: /proc takes no temporary file and rename.
    if (auto* file = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", file);
        std::fclose (file);
    }
}

// Range argument: 0 a 40 s stereo source (11 MB) at stretch 8, 1 a 2 min
// stereo source (33 MB) at stretch 1.25, 2 the largest stereo source accepted
// at stretch 8, 3 the largest stereo source accepted at stretch 1 (pitch +3).
void BM_OneRenderPeakMemory (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    plom::engine::RenderSettings s;
    s.timestretchFactor = which == 1 ? 1.25f : (which == 3 ? 1.0f : 8.0f);
    s.pitchShift = which == 3;
    s.transpose = which == 3 ? 3.0f : 0.0f;

    double seconds = which == 0 ? 40.0 : 120.0;
    if (which >= 2)
    {
        juce::int64 frames = 0;
        for (auto step = juce::int64 (1) << 30; step > 0; step /= 2)
            if (plom::engine::samplesHeldByRender (frames + step, 2, s) <= plom::engine::OfflineRenderer::maxRenderSamples)
                frames += step;
        seconds = (double) frames / 48000.0;
    }

    const auto source = writeSourceWav ("peak" + juce::String (which) + ".wav", seconds);
    s.sourcePath = source.getFullPathName();
    const auto output = benchFolder().getChildFile ("peak-out.wav");
    plom::engine::OfflineRenderer renderer;

    double growth = 0.0;
    for (auto _ : state)
    {
        output.deleteFile();
        resetPeakRss();
        const auto before = statusMiB ("VmRSS");
        if (! renderer.renderToFile (s, output))
            state.SkipWithError ("render failed");
        growth = juce::jmax (growth, statusMiB ("VmHWM") - before);
    }

    const char* const names[] = { "40 s stereo at stretch 8", "2 min stereo at stretch 1.25", "largest at stretch 8", "largest at stretch 1, pitch +3" };
    state.SetLabel (names[which]);
    state.counters["sourceMB"] = (double) source.getSize() / 1e6;
    state.counters["sourceMinutes"] = seconds / 60.0;
    state.counters["peakRssGrowthMiB"] = growth;
}
BENCHMARK (BM_OneRenderPeakMemory)->DenseRange (0, 3)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

void BM_NewestRenderAfterASupersede2MinSource (benchmark::State& state)
{
    CachedLoop loop (120.0, 120.0f);
    auto& context = loop.context;
    const auto processed = context.location.getChildFile ("Processed");

    int obsoleteFiles = 0;
    double plainSeconds = 0.0;
    for (auto _ : state)
    {
        // The first settings render; 0.5 s into that render new ones arrive.
        context.dawBpm = context.dawBpm + 7.0f;
        loop.cache.requestRenderForCurrentSample();
        std::this_thread::sleep_for (std::chrono::milliseconds (350 + 500));

        context.dawBpm = context.dawBpm + 1.0f;
        const auto started = Clock::now();
        loop.cache.requestRenderForCurrentSample();
        loop.waitForRenderedCopy (std::chrono::milliseconds (5));
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - started).count());

        obsoleteFiles += processed.getNumberOfChildFiles (juce::File::findFiles) - 1;
        processed.deleteRecursively();

        // For comparison, the same render with nothing before it.
        state.PauseTiming();
        context.dawBpm = context.dawBpm + 1.0f;
        const auto plainStarted = Clock::now();
        loop.cache.requestRenderForCurrentSample();
        loop.waitForRenderedCopy (std::chrono::milliseconds (5));
        plainSeconds += std::chrono::duration<double> (Clock::now() - plainStarted).count();
        processed.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetLabel ("from the new settings to the newest file");
    state.counters["obsoleteFilesLeft"] = obsoleteFiles;
    state.counters["plainRenderSeconds"] = plainSeconds / (double) state.iterations();
}
BENCHMARK (BM_NewestRenderAfterASupersede2MinSource)->Iterations (2)->UseManualTime()->Unit (benchmark::kSecond);

// Range argument: the byte budget in MiB.
void BM_ProcessedFolderAfter40Tempos (benchmark::State& state)
{
    OpenContext context;
    makeLibraryWithLoop (context, 2.7); // 0.77 MB
    plom::library::ModifiedWavCache::Options options;
    options.renderedBytesBudget = state.range (0) << 20;
    const auto processed = context.location.getChildFile ("Processed");
    const juce::String ref ("{\"sampleId\":\"loop\"}");

    int files = 0;
    juce::int64 bytes = 0;
    for (auto _ : state)
    {
        processed.deleteRecursively();
        plom::library::ModifiedWavCache cache (context, options);
        cache.setCurrentSample (ref, 120.0f, 0, true);
        cache.registerSample (ref, "", "/PLOM/Samples", "loop.wav", 120.0f, 0, true);

        // Nothing is handed out, so every copy counts against the budget: each render is waited for.
        for (int tempo = 0; tempo < 40; ++tempo)
        {
            context.dawBpm = 80.0f + (float) tempo;
            cache.requestRenderForCurrentSample();
            while (cache.isWorkerRunning())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        files = 0;
        bytes = 0;
        for (const auto& f : processed.findChildFiles (juce::File::findFiles, false))
        {
            if (! plom::library::renderedcopies::isCopyName (f.getFileName()))
                continue;
            ++files;
            bytes += f.getSize();
        }
    }
    state.counters["files"] = files;
    state.counters["MiB"] = (double) bytes / (1 << 20);
    state.counters["budgetMiB"] = (double) state.range (0);
}
BENCHMARK (BM_ProcessedFolderAfter40Tempos)->Arg (8)->Arg (plom::library::renderedcopies::byteBudget >> 20)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

void BM_SampleTable200kIds (benchmark::State& state)
{
    OpenContext context;
    makeLibraryWithLoop (context, 1.0);
    double growth = 0.0;
    size_t known = 0;

    for (auto _ : state)
    {
        struct Closed : OpenContext
        {
            bool isRenderGateOpen() override { return false; }
        } closed;
        closed.location = context.location;
        plom::library::ModifiedWavCache cache (closed);

        const auto before = statusMiB ("VmRSS");
        for (int i = 0; i < 200000; ++i)
            cache.registerSample ("{\"sampleId\":\"id-" + juce::String (i) + "\"}", "https://example.org/sounds/" + std::to_string (i) + ".wav",
                                  "/PLOM/Samples/Some Pack", "sound " + std::to_string (i) + ".wav", 120.0f, 3, true);
        growth = statusMiB ("VmRSS") - before;
        known = cache.getKnownSampleCount();
    }
    state.counters["rssGrowthMiB"] = growth;
    state.counters["samplesKept"] = (double) known;
}
BENCHMARK (BM_SampleTable200kIds)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

//==============================================================================
constexpr juce::int64 downloadBytes = 500 * 1024 * 1024;

/** One 500 MiB file served from disk by a server on a CPU of its own. */
struct DownloadServer
{
    DownloadServer()
        : served (benchFolder().getChildFile ("served"))
    {
        served.createDirectory();
        const auto file = served.getChildFile ("big.wav");
        if (file.getSize() != downloadBytes)
        {
            juce::FileOutputStream out (file);
            out.setPosition (0);
            out.truncate();
            juce::MemoryBlock block (1 << 20);
            juce::Random random (1);
            random.fillBitsRandomly (block.getData(), block.getSize());
            for (juce::int64 written = 0; written < downloadBytes; written += (juce::int64) block.getSize())
                out.write (block.getData(), block.getSize());
        }
        server = std::make_unique<plom::test::LoopbackHttpServer> (served, cpus.serverCpu());
    }

    juce::File served;
    plom::bench::SeparateCpus cpus;
    std::unique_ptr<plom::test::LoopbackHttpServer> server;
};

/** The single-file download against `curl -o` on the same address, both
    measured in each round on the same CPU. */
void BM_SingleDownload500MB (benchmark::State& state)
{
    DownloadServer s;
    const auto url = s.server->url ("/f/big.wav");
    const auto base = benchFolder().getChildFile ("dl");
    const auto folder = base.getChildFile ("PLOM").getChildFile ("Samples");
    const auto curlTarget = benchFolder().getChildFile ("curl.wav");

    plom::bench::DownloadTally tally;
    for (auto _ : state)
    {
        folder.deleteRecursively();
        const auto started = plom::bench::Clock::now();
        plom::library::SingleSampleDownloader downloader (url, base, folder.getFullPathName(), "big.wav",
                                                          {}, {}, false, [] (const juce::File&) {});
        const auto result = downloader.download();
        const auto seconds = plom::bench::secondsSince (started);
        state.SetIterationTime (seconds);

        if (result.statusCode != 0 || folder.getChildFile ("big.wav").getSize() != downloadBytes)
        {
            state.SkipWithError ("download failed");
            break;
        }
        tally.addOurs (downloadBytes, seconds);

        curlTarget.deleteFile();
        const auto curl = plom::bench::runCurl ({ { url, curlTarget } });
        if (! curl.ok || curl.bytes != downloadBytes)
        {
            state.SkipWithError ("curl failed");
            break;
        }
        tally.addCurl (curl);
    }
    tally.report (state);
    curlTarget.deleteFile();
}
BENCHMARK (BM_SingleDownload500MB)->Iterations (2)->Unit (benchmark::kSecond)->UseManualTime();
} // namespace
