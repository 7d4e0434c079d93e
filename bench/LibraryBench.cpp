// The library's file work side by side with the stock tools on the same
// files: sync downloads against curl (one process for the whole list, the
// same bytes from the same server), the unpack against `unzip -j -o -q`, the
// move against `cp -r`, and the parse and walk of a large index. Folders live
// on tmpfs (/dev/shm) or on disk (/tmp).

#include "LoopbackDownload.h"
#include "library/LibraryCopier.h"
#include "library/LibraryDownloader.h"
#include "library/ZipUnpacker.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPython.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using plom::library::SamplesDownloader;

juce::File scratchRoot (bool onTmpfs)
{
    const auto root = juce::File (onTmpfs ? "/dev/shm" : "/tmp").getChildFile ("plom-library-bench");
    root.createDirectory();
    return root;
}

/** Bytes that compress somewhat, like audio: a slow wave plus noise. */
juce::MemoryBlock audioLikeBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    auto* data = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        data[i] = (juce::uint8) (128 + 100 * std::sin ((double) i * 0.01) + random.nextInt (16));
    return block;
}

bool runCommand (const juce::StringArray& args)
{
    juce::ChildProcess process;
    return process.start (args, juce::ChildProcess::wantStdErr) && process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}

juce::var entry (const juce::String& folder, const juce::String& name, const juce::String& url)
{
    auto* e = new juce::DynamicObject();
    e->setProperty ("folder", folder);
    e->setProperty ("filename", name);
    e->setProperty ("url", url);
    return juce::var (e);
}

juce::var indexOf (const juce::Array<juce::var>& entries)
{
    auto* pack = new juce::DynamicObject();
    pack->setProperty ("id", 1);
    pack->setProperty ("title", "Pack");

    juce::Array<juce::var> items;
    for (const auto& e : entries)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("pack", juce::var (pack));
        item->setProperty ("title", "Item");
        item->setProperty ("urls", juce::Array<juce::var> { juce::var (juce::Array<juce::var> { e }) });
        items.add (juce::var (item));
    }

    auto* doc = new juce::DynamicObject();
    doc->setProperty ("data", items);
    return juce::var (doc);
}

//==============================================================================
/** The served library: numWav WAV-like files of wavMB and numZip stored
    archives of zipMB, each one file, served from tmpfs by a server on a CPU
    of its own. */
struct ServedLibrary
{
    juce::File served;
    plom::bench::SeparateCpus cpus;
    std::unique_ptr<plom::test::LoopbackHttpServer> server;
    juce::StringArray wavNames, zipNames;
    juce::int64 totalBytes = 0;

    ServedLibrary (int numWav, int wavMB, int numZip, int zipMB)
    {
        served = scratchRoot (true).getChildFile ("served");
        served.deleteRecursively();
        served.createDirectory();

        const auto serve = [this] (const juce::String& name, size_t size, int seed, juce::StringArray& names) {
            const auto bytes = audioLikeBytes (size, seed);
            served.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
            names.add (name);
            totalBytes += (juce::int64) bytes.getSize();
        };

        for (int i = 0; i < numWav; ++i)
            serve ("s" + juce::String (i) + ".wav", (size_t) wavMB << 20, i, wavNames);

        // Served as one-shot archives: stored as downloaded, not unpacked.
        for (int i = 0; i < numZip; ++i)
            serve ("z" + juce::String (i) + ".zip", (size_t) zipMB << 20, 1000 + i, zipNames);

        server = std::make_unique<plom::test::LoopbackHttpServer> (served, cpus.serverCpu());
    }
};

/** The bytes of every file below a folder: what a run fetched. */
juce::int64 bytesBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}

void syncArgs (benchmark::internal::Benchmark* b)
{
    // tmpfs or disk; 100 x 4 MiB WAVs and 10 x 40 MiB archives, as the library sees them.
    b->Args ({ 1, 100, 4, 10, 40 })->Args ({ 0, 100, 4, 10, 40 });
    b->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (2);
}

/** A one-shot sync of the served library against one curl process fetching
    the same files (both measured in each round, on the same CPU). The
    archives have a folder of their own: a folder that holds WAVs already
    never fetches an archive, and then the two would not fetch the same bytes. */
void BM_SyncDownload (benchmark::State& state)
{
    ServedLibrary lib ((int) state.range (1), (int) state.range (2), (int) state.range (3), (int) state.range (4));
    if (! lib.server->isRunning())
        return state.SkipWithError ("loopback server did not start");

    const auto base = scratchRoot (state.range (0) != 0);
    const auto root = base.getChildFile ("docs/PLOM");
    const auto curlFolder = base.getChildFile ("curl");

    juce::Array<juce::var> entries;
    std::vector<std::pair<juce::String, juce::File>> transfers;
    const auto add = [&] (const juce::StringArray& names, const juce::String& folder) {
        for (auto& name : names)
        {
            entries.add (entry (folder, name, lib.server->url ("/f/" + name)));
            transfers.emplace_back (lib.server->url ("/f/" + name), curlFolder.getChildFile (name));
        }
    };
    add (lib.wavNames, "/PLOM/OneShots/Bench");
    add (lib.zipNames, "/PLOM/OneShots/BenchArchives");
    const auto index = indexOf (entries);

    plom::bench::DownloadTally tally;
    for (auto _ : state)
    {
        root.getParentDirectory().deleteRecursively();
        root.createDirectory();

        const auto started = plom::bench::Clock::now();
        plom::library::OneshotsDownloader downloader ({}, root.getFullPathName(), {}, {}, {});
        downloader.processIndex (index);
        const auto seconds = plom::bench::secondsSince (started);
        state.SetIterationTime (seconds);

        const auto fetched = bytesBelow (root);
        if (downloader.getFailures().fileFailures != 0 || fetched != lib.totalBytes)
        {
            state.SkipWithError ("the sync did not fetch every served byte");
            break;
        }
        tally.addOurs (fetched, seconds);

        curlFolder.deleteRecursively();
        curlFolder.createDirectory();
        const auto curl = plom::bench::runCurl (transfers);
        if (! curl.ok || curl.bytes != lib.totalBytes)
        {
            state.SkipWithError ("curl did not fetch every served byte");
            break;
        }
        tally.addCurl (curl);
    }

    tally.report (state);
    state.SetLabel (state.range (0) != 0 ? "tmpfs" : "disk");
    root.getParentDirectory().deleteRecursively();
    curlFolder.deleteRecursively();
}
BENCHMARK (BM_SyncDownload)->Apply (syncArgs);

//==============================================================================
/** A 200 MB archive of 50 WAV-like entries, stored (0) or deflated (1), on tmpfs. */
juce::File benchArchive (bool deflated, juce::int64& uncompressed)
{
    const auto archive = scratchRoot (true).getChildFile (deflated ? "bench-deflated.zip" : "bench-stored.zip");
    uncompressed = 50LL * (4 << 20);

    if (! archive.existsAsFile())
    {
        const auto work = scratchRoot (true).getChildFile ("zip-src");
        work.createDirectory();
        for (int i = 0; i < 50; ++i)
        {
            const auto bytes = audioLikeBytes (4 << 20, i);
            work.getChildFile ("Kit/e" + juce::String (i) + ".wav").getParentDirectory().createDirectory();
            work.getChildFile ("Kit/e" + juce::String (i) + ".wav").replaceWithData (bytes.getData(), bytes.getSize());
        }
        runCommand ({ plom::test::pythonProgram, "-c",
                      "import sys, os, zipfile\n"
                      "m = zipfile.ZIP_DEFLATED if sys.argv[3] == '1' else zipfile.ZIP_STORED\n"
                      "with zipfile.ZipFile(sys.argv[2], 'w', m) as z:\n"
                      "    for n in sorted(os.listdir(sys.argv[1] + '/Kit')):\n"
                      "        z.write(sys.argv[1] + '/Kit/' + n, 'Kit/' + n)\n",
                      work.getFullPathName(), archive.getFullPathName(), deflated ? "1" : "0" });
        work.deleteRecursively();
    }

    return archive;
}

void BM_Unpack (benchmark::State& state)
{
    juce::int64 bytes = 0;
    const auto archive = benchArchive (state.range (0) != 0, bytes);
    const auto dest = scratchRoot (true).getChildFile ("unpack");
    const auto copy = scratchRoot (true).getChildFile ("unpack-src.zip");

    for (auto _ : state)
    {
        state.PauseTiming();
        dest.deleteRecursively();
        dest.createDirectory();
        archive.copyFileTo (copy); // the unpack deletes its archive
        state.ResumeTiming();

        if (! plom::library::extractWavFilesFromZip (copy, dest, {}).complete())
            state.SkipWithError ("unpack incomplete");
    }

    state.SetBytesProcessed (state.iterations() * bytes);
    state.SetLabel (state.range (0) != 0 ? "deflated" : "stored");
    dest.deleteRecursively();
}
BENCHMARK (BM_Unpack)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void BM_UnpackUnzip (benchmark::State& state)
{
    juce::int64 bytes = 0;
    const auto archive = benchArchive (state.range (0) != 0, bytes);
    const auto dest = scratchRoot (true).getChildFile ("unzip");

    for (auto _ : state)
    {
        state.PauseTiming();
        dest.deleteRecursively();
        dest.createDirectory();
        state.ResumeTiming();

        if (! runCommand ({ "unzip", "-j", "-o", "-q", archive.getFullPathName(), "-d", dest.getFullPathName() }))
            state.SkipWithError ("unzip failed");
    }

    state.SetBytesProcessed (state.iterations() * bytes);
    state.SetLabel (state.range (0) != 0 ? "deflated" : "stored");
    dest.deleteRecursively();
}
BENCHMARK (BM_UnpackUnzip)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

//==============================================================================
/** 1000 files of 1 MB in 10 folders, on tmpfs (1) or disk (0). */
juce::File moveSource (bool onTmpfs)
{
    const auto source = scratchRoot (onTmpfs).getChildFile ("move-src/PLOM");
    if (! source.isDirectory())
        for (int i = 0; i < 1000; ++i)
        {
            const auto bytes = audioLikeBytes (1 << 20, i);
            const auto file = source.getChildFile ("Samples/P" + juce::String (i % 10) + "/s" + juce::String (i) + ".wav");
            file.getParentDirectory().createDirectory();
            file.replaceWithData (bytes.getData(), bytes.getSize());
        }
    return source;
}

void BM_Move (benchmark::State& state)
{
    const auto source = moveSource (state.range (0) != 0);
    const auto dest = source.getParentDirectory().getSiblingFile ("move-dst/PLOM");

    for (auto _ : state)
    {
        state.PauseTiming();
        dest.getParentDirectory().deleteRecursively();
        state.ResumeTiming();

        // The copy and the check before a delete; the source stays for the next round.
        plom::library::LibraryCopier copier (source, dest, {});
        plom::library::LibraryCopier::Counts counts;
        counts.total = copier.countFiles (source);
        copier.copyFiles (counts);
        if (counts.failed != 0 || ! copier.destinationHoldsEverything())
            state.SkipWithError ("copy failed");
    }

    state.SetBytesProcessed (state.iterations() * 1000LL * (1 << 20));
    state.SetLabel (state.range (0) != 0 ? "tmpfs" : "disk");
    dest.getParentDirectory().deleteRecursively();
}
BENCHMARK (BM_Move)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void BM_MoveCpR (benchmark::State& state)
{
    const auto source = moveSource (state.range (0) != 0);
    const auto dest = source.getParentDirectory().getSiblingFile ("cp-dst");

    for (auto _ : state)
    {
        state.PauseTiming();
        dest.deleteRecursively();
        state.ResumeTiming();

        if (! runCommand ({ "cp", "-r", source.getFullPathName(), dest.getFullPathName() }))
            state.SkipWithError ("cp failed");
    }

    state.SetBytesProcessed (state.iterations() * 1000LL * (1 << 20));
    state.SetLabel (state.range (0) != 0 ? "tmpfs" : "disk");
    dest.deleteRecursively();
}
BENCHMARK (BM_MoveCpR)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

//==============================================================================
/** JSON parse and walk of a 10 000-item index whose files are all on disk
    already (the common case of a sync with nothing new). */
void BM_IndexParseAndWalk (benchmark::State& state)
{
    const auto root = scratchRoot (true).getChildFile ("walk/PLOM");
    juce::Array<juce::var> entries;

    for (int i = 0; i < 10000; ++i)
    {
        const auto folder = "/PLOM/Samples/P" + juce::String (i % 100);
        const auto name = "s" + juce::String (i) + ".wav";
        const auto file = root.getParentDirectory().getChildFile (folder.substring (1) + "/" + name);
        if (! file.existsAsFile())
        {
            file.getParentDirectory().createDirectory();
            file.create();
        }
        entries.add (entry (folder, name, "http://127.0.0.1:9/" + name));
    }

    const auto text = juce::JSON::toString (indexOf (entries), true);

    for (auto _ : state)
    {
        SamplesDownloader downloader ({}, root.getFullPathName(), {}, {}, {});
        downloader.processIndex (juce::JSON::parse (text));
        benchmark::DoNotOptimize (downloader.getSyncedCount());
    }

    state.SetItemsProcessed (state.iterations() * 10000);
    state.counters["index_MB"] = (double) text.getNumBytesAsUTF8() / 1e6;
}
BENCHMARK (BM_IndexParseAndWalk)->Unit (benchmark::kMillisecond);
} // namespace
