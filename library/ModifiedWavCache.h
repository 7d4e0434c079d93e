#pragma once

#include "engine/OfflineRender.h"
#include "library/RenderedCopies.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace plom::library
{
/** What is known about one sample of the page. */
struct SampleInfo
{
    juce::String sampleId;
    juce::String url; // stored, not used
    juce::String folder;
    juce::String filename;
    juce::String sourcePath;
    float sourceBpm = -1.0f;
    int sourceKeyIndex = -1;
    bool sourceIsMajor = true;
};

/** One render to perform: a sample, the sound settings at the moment it was
    asked for, and the key and hash that name its output. */
struct RenderRequest
{
    juce::String sampleId;
    juce::String url;
    juce::String folder;
    juce::String filename;
    juce::String sourcePath;
    float sourceBpm = -1.0f;
    int sourceKeyIndex = -1;
    bool sourceIsMajor = true;

    juce::String cacheKey;
    juce::String cacheHash;
    float dawBpm = 120.0f;
    bool timestretch = false;
    float timestretchFactor = 1.0f;
    bool pitchShift = false;
    bool lockKey = false;
    int targetKeyIndex = 0;
    bool targetIsMinor = false;
    float transpose = 0.0f;
    bool reverse = false;

    /** What the offline render needs of it. */
    engine::RenderSettings toRenderSettings() const;
};

/** The processor's sound parameters as plain values, read at one moment. */
struct SoundParameters
{
    float bpm = 120.0f;
    float shouldTimestretch = 0.0f;
    float timestretchFactor = 1.0f;
    float shouldPitchShift = 0.0f;
    float shouldLockKey = 0.0f;
    float key = 0.0f;
    float userSelectedKeyIsMinor = 0.0f;
    float shift = 0.0f;
    float shouldReverse = 0.0f;
};

/** What the render cache reads of the program around it. The product's
    processor gives the real one; tests give their own.

    Threads: any; every call must be safe on the message thread, the render
    handler's task and the cache's worker at once.
*/
class RenderContext
{
public:
    virtual ~RenderContext() = default;

    /** Renders happen only while this holds (the standalone program in
        bridge mode with the bridge link up). */
    virtual bool isRenderGateOpen() = 0;
    virtual float getCurrentSampleBpm() = 0;
    virtual int getCurrentSampleKey() = 0;
    virtual bool getCurrentSampleIsMajor() = 0;
    /** The library folder (the preference "download_location"). */
    virtual juce::File getDownloadLocation() = 0;
    virtual SoundParameters readSoundParameters() = 0;
};

/** Keeps a tempo- and key-matched copy of the current sample ready in the
    library's "Processed" folder.

    Setting changes queue a render of the current sample; a debounced worker
    renders only the newest one, and a newer request stops a render under
    way at its next block. A rendered file is found again by its name,
    "<name>__plommod_<hash>.wav", where the hash is the MD5 of the render key
    (over its code points as 32-bit little-endian values). Renders are
    written under a temporary name and renamed only once complete, so a name
    that exists is always a finished render. The worker keeps the copies
    rendered and never handed out within their byte budget
    (renderedcopies::sweep) after each render and, at its first run, removes
    temporary files a killed program left. A copy is entered in the folder's
    record of handed-out copies before its path is answered, and from then on
    is never removed.

    Threads: the public calls on the message thread and on the render
    handler's task; the worker on a std::async task of its own. The lock is
    never held during a file check, the debounce wait or a render, nor while
    a worker is started. A hand-out may wait for the record's file lock, up
    to renderedcopies::recordLockTimeoutMs, while another instance writes it.
*/
class ModifiedWavCache
{
public:
    using StopQuery = std::function<bool()>;
    /** Renders one request to its output file; true when the file is in place. */
    using RenderFunction = std::function<bool (const RenderRequest&, const juce::File& output, const StopQuery&)>;

    struct Options
    {
        std::chrono::milliseconds debounce { 350 };
        /** Empty: the offline render. Tests count, slow down or fail renders here. */
        RenderFunction render;
        juce::int64 renderedBytesBudget = renderedcopies::byteBudget;
        /** Empty: the system clock. Tests move time here. */
        std::function<juce::Time()> clock;
    };

    /** The sample table keeps this many samples, the least recently used
        dropped first; the current sample is always kept. */
    static constexpr size_t maxKnownSamples = 1024;

    explicit ModifiedWavCache (RenderContext& context);
    ModifiedWavCache (RenderContext& context, Options options);
    /** Stops the worker (a render in progress stops at its next block) and waits for it. */
    ~ModifiedWavCache();

    void setCurrentSample (const juce::String& sampleRef, float bpm, int keyIndex, bool isMajor);
    void registerSample (const juce::String& sampleRef, const std::string& url, const std::string& folder,
                         const std::string& filename, float bpm, int keyIndex, bool isMajor);
    /** The rendered copy when it is ready, else `sourcePath` (and a render is
        asked for). A copy answered is first entered in the record of
        handed-out copies; when that fails the copy is still answered (the
        reason goes to the log), this cache never removes it and tries to
        record it again at each sweep. */
    juce::String getCachedFileOrRequest (const juce::String& sampleRef, const std::string& url, const std::string& folder,
                                         const std::string& filename, const juce::String& sourcePath);
    void requestRenderForCurrentSample();
    /** Called before any path leaves the program (a drag): when `file` is one
        of this cache's copies, it is entered in the record of handed-out
        copies, as getCachedFileOrRequest() does. Any thread. */
    void keepHandedOut (const juce::File& file);
    /** True when the sample's render from `sourcePath` would be refused as too
        large (while the gate is open); reads only the source's header. */
    bool refusesRender (const juce::String& sampleRef, const juce::String& sourcePath);

    /** True while a worker task runs (tests and diagnostics). */
    bool isWorkerRunning() const noexcept { return running; }
    /** The sample table's size and contents (tests and diagnostics). Any thread. */
    size_t getKnownSampleCount();
    bool knowsSample (const juce::String& sampleId);

    //============================================================================== pure helpers
    /** The 15 "name=value" pieces joined with "|", numbers in fixed notation. */
    static juce::String makeCacheKey (const RenderRequest& request);
    /** The first 12 lower-case hex digits of the MD5 over the key's code points (UTF-32 LE). */
    static juce::String makeCacheHash (const juce::String& cacheKey);
    /** "<library>/Processed/<name>__plommod_<hash>.wav". */
    static juce::File getOutputFile (const juce::File& downloadLocation, const RenderRequest& request);
    /** The source's name without extension, legal, trimmed, at most 80 characters, "sample" when empty. */
    static juce::String outputStem (const juce::String& sourcePath);
    /** The page's sample reference (JSON text) -> its "sampleId" (string or number), else "". */
    static juce::String sampleIdFrom (const juce::String& sampleRef);

    static constexpr int maxStemLength = 80;

private:
    void startWorkerIfNeeded();
    void processQueue();
    bool renderOnce (const RenderRequest& request, juce::uint64 generationOfRequest);
    void sweepRenderedCopies (const juce::File& justRendered);
    void handOut (const juce::File& copy);
    juce::File processedFolder();
    juce::Time now() const;
    SampleInfo* findSample (const juce::String& sampleId);
    void storeSample (SampleInfo info);
    std::optional<RenderRequest> makeRequest (const SampleInfo& info);
    std::optional<RenderRequest> makeRequestForSample (const juce::String& sampleId, const juce::String& sourcePath);
    std::optional<RenderRequest> makeRequestForCurrentSample();
    juce::File getOutputFile (const RenderRequest& request);
    juce::String resolveSourcePath (const juce::String& folder, const juce::String& filename);

    RenderContext& context;
    Options options;
    engine::OfflineRenderer renderer; // the worker's own format manager and stretcher

    std::mutex lock; // guards the members below up to the generation
    struct KnownSample
    {
        SampleInfo info;
        std::list<juce::String>::iterator use; // its place in sampleUse
    };
    std::unordered_map<juce::String, KnownSample> samples;
    std::list<juce::String> sampleUse; // most recently used first
    struct CurrentSample
    {
        juce::String sampleId;
        float bpm = -1.0f;
        int keyIndex = -1;
        bool isMajor = true;
    } current;
    RenderRequest pending;
    bool hasPending = false;
    std::set<juce::String> unrecorded; // paths of copies handed out whose record could not be written
    // Raised under the lock; read without it by a render asking whether it is still the newest.
    std::atomic<juce::uint64> generation { 0 };
    bool sweptAtStart = false; // the worker's only

    std::mutex workerLock; // guards only the swap of the worker's future
    std::future<void> worker;
    std::atomic<bool> running { false };
    std::atomic<bool> stop { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModifiedWavCache)
};
} // namespace plom::library
