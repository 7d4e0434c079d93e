#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace brellix
{
/** One HTTP(S) GET with explicit limits, that can be stopped from another
    thread and tells a complete body from a cut one.

    Only http and https addresses are fetched, redirects included. Characters
    curl refuses in an address (spaces, control bytes) are percent-encoded
    first; existing %XX escapes stay. The body arrives in chunks; between
    chunks, and every 100 ms while the server is silent, the fetch polls its
    stop conditions, so cancelling returns well within a second and no thread
    ever has to be killed. Only the body of a 200 answer reaches the sink.
    Never throws: every outcome, a throwing sink or predicate included, is a
    Result.

    Threads: fetch() runs on the calling worker thread (never the message or
    audio thread); cancel() may be called from any thread.
*/
class HttpFetch
{
public:
    struct Options
    {
        int connectionTimeoutMs = 15000;
        /** Connected, the transfer fails when no byte arrives for this long. */
        int stallTimeoutMs = 15000;
        int maxRedirects = 5;
        /** The whole fetch, connecting and redirects included, fails after
            this long; 0 sets no limit (a large file may take its time). */
        int overallTimeoutMs = 0;
        /** Connected, the transfer fails when fewer than minBytesPerSecond
            (headers and body) arrived over the last lowSpeedWindowMs; 0 sets
            no floor. A server that drips never stalls, so only this or the
            overall limit ends it. */
        int minBytesPerSecond = 0;
        int lowSpeedWindowMs = 15000;
        /** The body of the 200 answer may hold at most this many bytes; -1
            sets no cap. An announced length beyond it is refused before the
            first byte reaches the sink, a longer body as soon as its next
            chunk would pass the cap: the sink never sees more. */
        juce::int64 maxBodyBytes = -1;
    };

    enum class Outcome
    {
        complete,    // status 200 and every announced byte arrived
        cancelled,   // cancel() or the stop predicate ended it
        badAddress,  // not http/https, or not a valid address
        failed,      // no connection, a time-out, too slow, too many redirects, a cut body
        badStatus,   // an answer other than 200
        sinkRefused, // the sink or the body-start callback returned false (e.g. a write failed)
        tooLarge     // the announced length or the body passed maxBodyBytes
    };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        int statusCode = 0;
        juce::int64 bytesReceived = 0;
        juce::int64 expectedLength = -1; // Content-Length, -1 when unknown
        juce::String errorText;

        bool ok() const noexcept { return outcome == Outcome::complete; }
    };

    /** Receives the body in order; return false to stop the transfer. */
    using Sink = std::function<bool (const void* data, size_t numBytes)>;
    /** Polled while the transfer runs; return true to stop it. */
    using StopPredicate = std::function<bool()>;
    /** Bytes so far and the total (-1 when unknown). */
    using Progress = std::function<void (juce::int64 done, juce::int64 total)>;
    /** Called once, before the first body byte of the 200 answer reaches the
        sink, with the announced length (-1 when none); return false to refuse
        the body (e.g. no room on the disk for it). */
    using BodyStart = std::function<bool (juce::int64 announcedLength)>;

    HttpFetch();
    explicit HttpFetch (Options options);

    /** Worker thread: one fetch per object at a time. The sink, predicate and
        progress callbacks run on the calling thread. */
    Result fetch (const juce::URL& url, const Sink& sink,
                  const StopPredicate& shouldStop = {}, const Progress& progress = {},
                  const BodyStart& onBodyStart = {});

    /** Collects the body in memory. A body that grows beyond maxBytes ends the
        transfer as sinkRefused. On any outcome but complete, body is left empty. */
    Result fetchToMemory (const juce::URL& url, juce::MemoryBlock& body, size_t maxBytes,
                          const StopPredicate& shouldStop = {});

    /** Any thread: ends a running fetch, and every later one, as cancelled. */
    void cancel() noexcept { cancelled = true; }
    bool isCancelled() const noexcept { return cancelled; }

    /** True for http and https addresses with a host. */
    static bool isFetchableAddress (const juce::URL& url);

private:
    Options options;
    std::atomic<bool> cancelled { false };
};
} // namespace brellix
