/*
 * Keeps rendered, modified copies of library wav files and hands out their paths in place of the
 * source. Samples the page names go into a table bounded in size and ordered by recent use, kept
 * under `lock`. A request puts every setting into a cache key, and a prefix of its MD5 names the
 * output file, so equal settings share one path. One worker at a time, guarded by `running` and
 * held in `worker`, waits out a debounce and renders unless a newer generation came in. It then
 * sweeps copies never handed out down to a byte budget; hand-outs that could not be recorded are
 * retried from `unrecorded`.
 */
#include "library/ModifiedWavCache.h"

#include "framework/JsonText.h"
#include "framework/SharedConstants.h"
#include "ipc/SafeJson.h"
#include "library/LibraryPaths.h"
#include "library/Md5.h"

#include <cmath>
#include <thread>
#include <utility>

namespace plom::library
{
namespace
{
// Used when nothing legal is left of a source name, so the output still has a name.
const juce::String emptyStemName ("sample");
// Part of every cache key: a new value gives every setting a new hash, so no older copy is reused.
constexpr int renderVersion = 1;
// How often the debounce wait looks at the stop flag.
constexpr auto stopPollInterval = std::chrono::milliseconds (10);
const juce::String unrecordedLogText ("Render cache: the record of handed-out copies could not be written; kept and tried again later: ");

/** Fixed notation with `decimals` digits, independent of the C locale; -0 is written as 0. */
juce::String fixed (float value, int decimals)
{
    // The fixed decimals make tiny float differences share one key: 120.0004 and 120.0 both give
    // "120.000".
    return juce::String ((double) value + 0.0, decimals);
}

juce::String flag (bool value)
{
    return value ? "1" : "0";
}

juce::String withoutTrailingSpacesAndDots (const juce::String& text)
{
    // Strips the end only, for example "loop. ." becomes "loop"; a text made only of dots and
    // spaces becomes empty.
    auto end = text.length();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '.'))
        --end;
    return text.substring (0, end);
}
} // namespace

// Copies only the fields the renderer takes; sampleId, url, folder, filename and both tonality
// flags stay behind, and the tonalities count only in the cache key.
engine::RenderSettings RenderRequest::toRenderSettings() const
{
    engine::RenderSettings s;
    s.sourcePath = sourcePath;
    s.sourceBpm = sourceBpm;
    s.sourceKeyIndex = sourceKeyIndex;
    s.dawBpm = dawBpm;
    s.timestretch = timestretch;
    s.timestretchFactor = timestretchFactor;
    s.pitchShift = pitchShift;
    s.lockKey = lockKey;
    s.targetKeyIndex = targetKeyIndex;
    s.transpose = transpose;
    s.reverse = reverse;
    s.cacheKey = cacheKey;
    s.cacheHash = cacheHash;
    return s;
}

//==============================================================================
ModifiedWavCache::ModifiedWavCache (RenderContext& c)
    : ModifiedWavCache (c, Options {})
{
}

ModifiedWavCache::ModifiedWavCache (RenderContext& c, Options o)
    : context (c),
      options (std::move (o))
{
    // A render function given in the options takes the place of the built-in renderer; otherwise
    // the member renderer writes the file and polls shouldStop.
    if (! options.render)
        options.render = [this] (const RenderRequest& request, const juce::File& output, const StopQuery& shouldStop) {
            return renderer.renderToFile (request.toRenderSettings(), output, shouldStop);
        };
}

ModifiedWavCache::~ModifiedWavCache()
{
    // Set before waiting, so the worker's loops and the render's stop query end early and
    // startWorkerIfNeeded starts no new worker.
    stop = true;

    std::future<void> last;
    {
        // The future is taken out under workerLock so no starting worker can replace it meanwhile;
        // the wait itself happens outside the lock.
        const std::lock_guard<std::mutex> guard (workerLock);
        last = std::move (worker);
    }

    // A render in progress sees the stop flag at its next block.
    if (last.valid())
        last.wait();
}

//============================================================================== pure helpers
juce::String ModifiedWavCache::makeCacheKey (const RenderRequest& r)
{
    // Every setting that changes the audio goes in as name=value, joined by "|", so the key alone
    // identifies a copy, e.g. "...|dawBpm=120.000|timestretch=0|...".
    juce::StringArray pieces;
    pieces.add ("renderVersion=" + juce::String (renderVersion));
    pieces.add ("sampleId=" + r.sampleId);
    pieces.add ("sourcePath=" + r.sourcePath);
    pieces.add ("sourceBpm=" + fixed (r.sourceBpm, 3));
    pieces.add ("sourceKeyIndex=" + juce::String (r.sourceKeyIndex));
    pieces.add ("sourceTonality=" + juce::String (r.sourceIsMajor ? "major" : "minor"));
    pieces.add ("dawBpm=" + fixed (r.dawBpm, 3));
    pieces.add ("timestretch=" + flag (r.timestretch));
    pieces.add ("timestretchFactor=" + fixed (r.timestretchFactor, 6));
    pieces.add ("pitchShift=" + flag (r.pitchShift));
    pieces.add ("lockKey=" + flag (r.lockKey));
    pieces.add ("targetKeyIndex=" + juce::String (r.targetKeyIndex));
    pieces.add ("targetTonality=" + juce::String (r.targetIsMinor ? "minor" : "major"));
    pieces.add ("transpose=" + fixed (r.transpose, 3));
    pieces.add ("reverse=" + flag (r.reverse));
    return pieces.joinIntoString ("|");
}

juce::String ModifiedWavCache::makeCacheHash (const juce::String& cacheKey)
{
    // Cut to renderedcopies::hashDigits hex digits, the hash part of a copy's file name.
    return md5HexOfUtf32 (cacheKey).substring (0, renderedcopies::hashDigits);
}

juce::String ModifiedWavCache::outputStem (const juce::String& sourcePath)
{
    // Takes the last part after "/" and drops the extension only when the dot is not the first
    // character: "kick.wav" gives "kick", while ".wav" keeps ".wav" as its stem.
    const auto name = sourcePath.fromLastOccurrenceOf ("/", false, false);
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;

    auto legal = withoutTrailingSpacesAndDots (juce::File::createLegalFileName (stem));
    if (legal.isEmpty())
        return emptyStemName;

    // The cut can end on a space or dot, so it is trimmed again, and the fixed stem is used if
    // nothing is left.
    if (legal.length() > maxStemLength)
        legal = withoutTrailingSpacesAndDots (legal.substring (0, maxStemLength));

    return legal.isEmpty() ? emptyStemName : legal;
}

juce::File ModifiedWavCache::getOutputFile (const juce::File& downloadLocation, const RenderRequest& request)
{
    if (downloadLocation == juce::File())
        return {};

    // Copies sit directly in the processed folder under the download location, named by stem and
    // hash, so one source with one setting always gives one path.
    return downloadLocation.getChildFile (brellix::processedFolderName)
        .getChildFile (renderedcopies::fileName (outputStem (request.sourcePath), request.cacheHash));
}

juce::String ModifiedWavCache::sampleIdFrom (const juce::String& sampleRef)
{
    if (sampleRef.isEmpty())
        return {};

    // The reference is JSON text; only an object whose sampleId is a string or a number yields an
    // id, and callers treat the empty result as no sample.
    const auto parsed = ipc::parseJsonSafely (sampleRef);
    if (! brellix::isJsonObject (parsed))
        return {};

    const auto& id = parsed["sampleId"];
    if (id.isString() || id.isInt() || id.isInt64() || id.isDouble())
        return brellix::textOf (id);

    return {};
}

//============================================================================== requests
juce::File ModifiedWavCache::getOutputFile (const RenderRequest& request)
{
    return getOutputFile (context.getDownloadLocation(), request);
}

juce::String ModifiedWavCache::resolveSourcePath (const juce::String& folder, const juce::String& filename)
{
    const auto location = context.getDownloadLocation();
    if (location == juce::File())
        return {};

    // Read against the parent of the download location, since the page's folder texts begin with
    // its name; a result outside that parent gives an empty path.
    const auto file = LibraryPaths::resolveFile (location.getParentDirectory(), folder, filename);
    return file == juce::File() ? juce::String() : file.getFullPathName();
}

std::optional<RenderRequest> ModifiedWavCache::makeRequest (const SampleInfo& info)
{
    // A relative or missing path, or a file without a .wav suffix, gives no request.
    const juce::File source (juce::File::isAbsolutePath (info.sourcePath) ? juce::File (info.sourcePath) : juce::File());
    if (source == juce::File() || ! source.existsAsFile() || ! hasWavExtension (source.getFileName()))
        return std::nullopt;

    RenderRequest r;
    r.sampleId = info.sampleId;
    r.url = info.url;
    r.folder = info.folder;
    r.filename = info.filename;
    r.sourcePath = info.sourcePath;
    // A bpm of zero or less falls back to the context's current sample bpm.
    r.sourceBpm = info.sourceBpm > 0.0f ? info.sourceBpm : context.getCurrentSampleBpm();
    // A sample without a key keeps -1: the render then leaves it unshifted
    // by the key lock, as the preview does.
    r.sourceKeyIndex = info.sourceKeyIndex >= 0 ? info.sourceKeyIndex : context.getCurrentSampleKey();
    r.sourceIsMajor = info.sourceIsMajor;

    // The parameters are floats: switches count as on above 0.5, and the key is rounded, with a
    // key that is not finite becoming 0.
    const auto p = context.readSoundParameters();
    r.dawBpm = p.bpm;
    r.timestretch = p.shouldTimestretch > 0.5f;
    r.timestretchFactor = p.timestretchFactor;
    r.pitchShift = p.shouldPitchShift > 0.5f;
    r.lockKey = p.shouldLockKey > 0.5f;
    r.targetKeyIndex = std::isfinite (p.key) ? juce::roundToInt (p.key) : 0;
    r.targetIsMinor = p.userSelectedKeyIsMinor > 0.5f;
    r.transpose = p.shift;
    r.reverse = p.shouldReverse > 0.5f;

    // Key and hash are filled in last, so they cover every field set above.
    r.cacheKey = makeCacheKey (r);
    r.cacheHash = makeCacheHash (r.cacheKey);
    return r;
}

std::optional<RenderRequest> ModifiedWavCache::makeRequestForSample (const juce::String& sampleId, const juce::String& sourcePath)
{
    // Cheap checks come before the lock is taken.
    if (sampleId.isEmpty() || ! juce::File::isAbsolutePath (sourcePath) || ! juce::File (sourcePath).existsAsFile())
        return std::nullopt;

    SampleInfo info;
    {
        // Copied out under the lock, so makeRequest, which reads the disk and the context, runs
        // without holding it.
        const std::lock_guard<std::mutex> guard (lock);
        const auto* found = findSample (sampleId);
        if (found == nullptr)
            return std::nullopt;
        info = *found;
    }

    // The path the caller passes is the one rendered, in place of the path found at registration.
    info.sourcePath = sourcePath;
    return makeRequest (info);
}

std::optional<RenderRequest> ModifiedWavCache::makeRequestForCurrentSample()
{
    SampleInfo info;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (current.sampleId.isEmpty())
            return std::nullopt;

        const auto* found = findSample (current.sampleId);
        if (found == nullptr)
            return std::nullopt;
        info = *found;
    }

    return makeRequest (info);
}

//============================================================================== sample table
/** Under the lock: the entry, now the most recently used, or null. */
SampleInfo* ModifiedWavCache::findSample (const juce::String& sampleId)
{
    // Each table entry keeps an iterator into sampleUse; splice relinks that node to the front, so
    // the stored iterator stays valid and the entry becomes the most recent.
    const auto found = samples.find (sampleId);
    if (found == samples.end())
        return nullptr;

    sampleUse.splice (sampleUse.begin(), sampleUse, found->second.use);
    return &found->second.info;
}

/** Under the lock: stores or replaces the entry as the most recently used,
    then drops the least recently used beyond the table's size, never the
    current sample. */
void ModifiedWavCache::storeSample (SampleInfo info)
{
    const auto id = info.sampleId;

    // A known id is updated in place: findSample has already moved it to the front, and the whole
    // entry, source path included, is replaced.
    if (auto* existing = findSample (id))
    {
        *existing = std::move (info);
        return;
    }

    sampleUse.push_front (id);
    samples[id] = { std::move (info), sampleUse.begin() };

    // With a limit of 2, adding C to [B, A] where A is current gives [C, B, A]; the oldest, A, is
    // skipped as current, so B is dropped.
    while (samples.size() > maxKnownSamples)
    {
        auto oldest = std::prev (sampleUse.end());
        if (*oldest == current.sampleId)
            --oldest; // the table holds more than one entry here

        samples.erase (*oldest);
        sampleUse.erase (oldest);
    }
}

size_t ModifiedWavCache::getKnownSampleCount()
{
    const std::lock_guard<std::mutex> guard (lock);
    return samples.size();
}

bool ModifiedWavCache::knowsSample (const juce::String& sampleId)
{
    const std::lock_guard<std::mutex> guard (lock);
    return samples.find (sampleId) != samples.end();
}

//============================================================================== public calls
void ModifiedWavCache::setCurrentSample (const juce::String& sampleRef, float bpm, int keyIndex, bool isMajor)
{
    // A reference without a usable sampleId is ignored, and the current sample stays as it was.
    const auto id = sampleIdFrom (sampleRef);
    if (id.isEmpty())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // The current values are kept even for an id not yet known, so a later registerSample can
        // take its bpm and key from them.
        current = { id, bpm, keyIndex, isMajor };

        if (auto* found = findSample (id))
        {
            auto& entry = *found;
            // Only missing values are filled in: a bpm or key already registered wins, while the
            // tonality always follows the latest call.
            if (entry.sourceBpm <= 0.0f && bpm > 0.0f)
                entry.sourceBpm = bpm;
            if (entry.sourceKeyIndex < 0 && keyIndex >= 0)
                entry.sourceKeyIndex = keyIndex;
            entry.sourceIsMajor = isMajor;
        }
    }

    // Called outside the lock, since it takes the lock itself.
    requestRenderForCurrentSample();
}

void ModifiedWavCache::registerSample (const juce::String& sampleRef, const std::string& url, const std::string& folder,
                                       const std::string& filename, float bpm, int keyIndex, bool isMajor)
{
    const auto id = sampleIdFrom (sampleRef);
    // An empty filename is refused; an empty folder is allowed.
    if (id.isEmpty() || filename.empty())
        return;

    SampleInfo info;
    info.sampleId = id;
    info.url = juce::String::fromUTF8 (url.c_str());
    info.folder = juce::String::fromUTF8 (folder.c_str());
    info.filename = juce::String::fromUTF8 (filename.c_str());
    // Resolved before the lock is taken, since resolving reads the file system.
    info.sourcePath = resolveSourcePath (info.folder, info.filename);
    info.sourceBpm = bpm;
    info.sourceKeyIndex = keyIndex;
    info.sourceIsMajor = isMajor;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // The same fill-in rule as in setCurrentSample, so the result is the same whichever of the
        // two calls comes first.
        if (id == current.sampleId)
        {
            if (info.sourceBpm <= 0.0f)
                info.sourceBpm = current.bpm;
            if (info.sourceKeyIndex < 0)
                info.sourceKeyIndex = current.keyIndex;
            info.sourceIsMajor = current.isMajor;
        }

        storeSample (std::move (info));
    }

    requestRenderForCurrentSample();
}

juce::String ModifiedWavCache::getCachedFileOrRequest (const juce::String& sampleRef, const std::string& url,
                                                       const std::string& folder, const std::string& filename,
                                                       const juce::String& sourcePath)
{
    // Registered with the context's current sample values, so the sample is known even when no
    // copy is handed out.
    registerSample (sampleRef, url, folder, filename, context.getCurrentSampleBpm(), context.getCurrentSampleKey(),
                    context.getCurrentSampleIsMajor());

    // With the gate closed the source path goes back unchanged and nothing is rendered.
    if (! context.isRenderGateOpen())
        return sourcePath;

    const auto request = makeRequestForSample (sampleIdFrom (sampleRef), sourcePath);
    if (! request.has_value())
        return sourcePath;

    const auto output = getOutputFile (*request);
    if (output != juce::File() && output.existsAsFile())
    {
        // Recorded before the path leaves: from now on the copy is the user's.
        handOut (output);

        // Another instance's sweep may have taken it just before the record held it.
        if (output.existsAsFile())
            return output.getFullPathName();
    }

    // The source is used this time; the render is queued for the current sample's settings, and a
    // later call finds the copy.
    requestRenderForCurrentSample();
    return sourcePath;
}

void ModifiedWavCache::keepHandedOut (const juce::File& file)
{
    // The page's resolver may name the folder through its real path.
    const auto folder = processedFolder();
    // A file is recorded only when its name has the shape of a copy and its parent, with links
    // resolved, is the processed folder; any other file is ignored.
    if (folder != juce::File() && renderedcopies::isCopyName (file.getFileName()) && LibraryPaths::realPath (file.getParentDirectory()) == LibraryPaths::realPath (folder))
        handOut (file);
}

void ModifiedWavCache::handOut (const juce::File& copy)
{
    // Success returns at once; on failure the path is logged and kept in `unrecorded` for the next
    // sweep.
    if (renderedcopies::recordHandedOut (copy))
        return;

    // The drag still gets its copy: nothing of this cache removes it, and
    // each sweep tries to record it again.
    juce::Logger::writeToLog (unrecordedLogText + copy.getFullPathName());
    const std::lock_guard<std::mutex> guard (lock);
    unrecorded.insert (copy.getFullPathName());
}

juce::File ModifiedWavCache::processedFolder()
{
    const auto location = context.getDownloadLocation();
    return location == juce::File() ? juce::File() : location.getChildFile (brellix::processedFolderName);
}

juce::Time ModifiedWavCache::now() const
{
    // A clock in the options gives the sweep a controlled time; otherwise the system time is used.
    return options.clock ? options.clock() : juce::Time::getCurrentTime();
}

bool ModifiedWavCache::refusesRender (const juce::String& sampleRef, const juce::String& sourcePath)
{
    // With the gate closed nothing is rendered, so nothing is refused.
    if (! context.isRenderGateOpen())
        return false;

    const auto request = makeRequestForSample (sampleIdFrom (sampleRef), sourcePath);
    // No request (unknown sample, missing source) means no refusal; size is judged from the same
    // settings a render would use.
    return request.has_value() && engine::OfflineRenderer::isTooLarge (request->toRenderSettings());
}

void ModifiedWavCache::requestRenderForCurrentSample()
{
    // Checking stop first means no request is queued once destruction has begun.
    if (stop || ! context.isRenderGateOpen())
        return;

    const auto request = makeRequestForCurrentSample();
    if (! request.has_value())
        return;

    const auto output = getOutputFile (*request);
    // An existing copy needs no render, and a missing download location gives no output file, so
    // nothing is queued either.
    if (output == juce::File() || output.existsAsFile())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // The same render asked for again is already queued: raising the
        // generation would restart its debounce, and a caller asking faster
        // than that would keep it from ever rendering.
        if (! hasPending || pending.cacheKey != request->cacheKey)
        {
            pending = *request;
            hasPending = true;
            // A new generation tells the debounce wait and any running render that their request
            // is out of date.
            ++generation;
        }
    }

    startWorkerIfNeeded();
}

//============================================================================== worker
void ModifiedWavCache::startWorkerIfNeeded()
{
    bool expected = false;
    // Only one caller can turn `running` from false to true; any other finds a worker already
    // running.
    if (stop || ! running.compare_exchange_strong (expected, true))
        return;

    std::future<void> previous;
    {
        const std::lock_guard<std::mutex> guard (workerLock);
        // std::async's future blocks in its destructor, so the old one is kept in `previous` and
        // destroyed at the end of this function, after workerLock is released.
        previous = std::exchange (worker, std::async (std::launch::async, [this] {
                                      processQueue();
                                  }));
    }
    // The previous worker has cleared the running flag, so it is ending: its
    // future is waited for here, outside both locks.
}

bool ModifiedWavCache::renderOnce (const RenderRequest& request, juce::uint64 generationOfRequest)
{
    const auto output = getOutputFile (request);
    if (output == juce::File())
        return false;

    // An output that already exists counts as done without rendering again.
    if (output.existsAsFile())
        return true;

    // A render that throws (no memory, a failing engine) is a failed render:
    // the next request for the same settings tries again.
    try
    {
        // A newer request makes this render obsolete: it stops at its next block.
        const auto rendered = options.render (request, output, [this, generationOfRequest] {
            // The render calls this during its work; generation and stop are atomics, so no lock
            // is taken here.
            return stop.load() || generation.load() != generationOfRequest;
        });

        // The sweep runs on the worker thread, and only after a render succeeds.
        if (rendered)
            sweepRenderedCopies (output);

        return rendered;
    }
    catch (...)
    {
        return false;
    }
}

/** Worker: keeps the copies never handed out within their budget, sparing
    the one just rendered and those whose hand-out could not be recorded. */
void ModifiedWavCache::sweepRenderedCopies (const juce::File& justRendered)
{
    const auto folder = processedFolder();
    if (folder == juce::File())
        return;

    // Copied under the lock, so the file checks and recording below run without holding it.
    std::set<juce::String> notYetRecorded;
    {
        const std::lock_guard<std::mutex> guard (lock);
        notYetRecorded = unrecorded;
    }

    std::set<juce::String> spared;
    for (const auto& path : notYetRecorded)
    {
        const juce::File copy (path);
        // A copy gone from disk or now recorded leaves the retry set; one still unrecorded is
        // spared only when it sits directly in the processed folder, with paths compared without
        // resolving links.
        if (! copy.existsAsFile() || renderedcopies::recordHandedOut (copy))
        {
            const std::lock_guard<std::mutex> guard (lock);
            unrecorded.erase (path);
        }
        else if (copy.getParentDirectory() == folder)
        {
            spared.insert (copy.getFileName());
        }
    }

    // The newest copy is spared this once: it is about to be asked for.
    if (justRendered != juce::File())
        spared.insert (justRendered.getFileName());

    // The sweep chooses what to remove to stay within renderedBytesBudget, given the names to
    // spare and the current time.
    renderedcopies::sweep (folder, options.renderedBytesBudget, spared, now());
}

void ModifiedWavCache::processQueue()
{
    // The outer loop lets the worker take over a request that arrives while it is ending, instead
    // of leaving it without a worker.
    for (;;)
    {
        try
        {
            // The first run also clears what a killed program left behind.
            if (! std::exchange (sweptAtStart, true))
            {
                // The record is made before the first render, so that render
                // is not taken for a copy an earlier program handed out.
                if (const auto folder = processedFolder(); folder != juce::File())
                    folder.createDirectory();
                // An empty File: no copy is spared as just rendered.
                sweepRenderedCopies ({});
            }

            for (;;)
            {
                if (stop)
                    break;

                // The request and its generation are read together, so any later change can be
                // seen by comparing generations.
                RenderRequest request;
                juce::uint64 noted = 0;
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    // No pending request ends the inner loop, and the worker then finishes.
                    if (! hasPending)
                        break;
                    request = pending;
                    noted = generation;
                }

                // The debounce: later changes in this time replace the request.
                const auto until = std::chrono::steady_clock::now() + options.debounce;
                // Sleeps in slices of at most stopPollInterval, or one millisecond more than the
                // time left: with 25 ms left it sleeps 10, 10, then 6, so a stop is seen quickly.
                while (! stop && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for (juce::jmin (stopPollInterval, std::chrono::duration_cast<std::chrono::milliseconds> (until - std::chrono::steady_clock::now()) + std::chrono::milliseconds (1)));

                if (stop)
                    break;

                {
                    const std::lock_guard<std::mutex> guard (lock);
                    // A change during the wait restarts the loop with the newer request and a
                    // fresh debounce.
                    if (generation != noted)
                        continue;
                }

                // The result is not used: after a failure the copy is still missing, so a later
                // request tries again.
                renderOnce (request, noted);

                const std::lock_guard<std::mutex> guard (lock);
                // Cleared only if nothing new arrived during the render; otherwise the loop takes
                // the newer request.
                if (generation == noted)
                {
                    hasPending = false;
                    break;
                }
            }
        }
        catch (...)
        {
            // Whatever happened, the flag below is cleared and later requests render.
        }

        // Cleared before checking for more work, so a request that arrives after this line can
        // start a worker itself.
        running = false;

        {
            const std::lock_guard<std::mutex> guard (lock);
            // A request queued while `running` was still true started no worker, so it is caught
            // here.
            if (! hasPending || stop)
                return;
        }

        bool expected = false;
        // Takes the flag back; if another caller has already started a worker, this one ends and
        // leaves the request to it.
        if (! running.compare_exchange_strong (expected, true))
            return;
    }
}
} // namespace plom::library
