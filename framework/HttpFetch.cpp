/*
 * Downloads one http or https address with curl's multi interface, driven by a polling loop on the
 * calling thread. fetch() encodes the address and checks its scheme and host. It then sets up an
 * easy handle whose callbacks share one Transfer record, and loops through perform, message
 * draining and poll, checking cancel, the stop predicate, an overall deadline, a stall limit and a
 * minimum rate between polls. Only 200 bodies reach the caller's sink, under a byte cap, and the
 * flags set along the way are ranked into one Outcome. fetchToMemory() wraps fetch() with a sink
 * that appends to a memory block under its own cap.
 */
#include "framework/HttpFetch.h"

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace brellix
{
namespace
{
using Clock = std::chrono::steady_clock;

// How long the transfer loop waits for socket activity before it looks at the
// stop conditions again; bounds the reaction time to cancel() and the predicate.
constexpr int pollIntervalMs = 100;
// Requested from curl as CURLOPT_BUFFERSIZE for every transfer.
constexpr long receiveBufferBytes = 64 * 1024;
// How often the byte count is sampled for the minimum rate.
constexpr int rateSampleIntervalMs = 100;

// The static holds the first result, so a failed global init is never retried and every later
// fetch fails early.
bool initialiseCurlOnce()
{
    // Function-local static: initialised exactly once, thread-safe.
    static const bool ok = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// These let unique_ptr release the curl handles on every return path of fetch(), the early
// failures and the exception path included.
struct EasyDeleter
{
    void operator() (CURL* h) const noexcept { curl_easy_cleanup (h); }
};
struct MultiDeleter
{
    void operator() (CURLM* h) const noexcept { curl_multi_cleanup (h); }
};
struct UrlDeleter
{
    void operator() (CURLU* h) const noexcept { curl_url_cleanup (h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/** Percent-encodes what curl refuses in an address (spaces, control bytes) and
    non-ASCII bytes, after the host. A '%' that already starts an escape stays;
    a stray one becomes %25. Servers written for other HTTP stacks put raw spaces
    in their addresses, so this keeps those fetchable. */
std::string encodeForCurl (const juce::URL& url)
{
    // The text includes the GET parameters, so the query is escaped along with the path.
    const std::string text = url.toString (true).toStdString();

    const auto schemeEnd = text.find ("://");
    const auto pathStart = schemeEnd == std::string::npos ? std::string::npos
                                                          : text.find_first_of ("/?#", schemeEnd + 3);
    if (pathStart == std::string::npos)
        return text;

    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out (text, 0, pathStart);
    out.reserve (text.size() + 16);

    for (size_t i = pathStart; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        // A '%' counts as an escape only when two hex digits follow. A trailing "%4" fails the i +
        // 2 < size test and becomes "%254".
        const bool isEscape = c == '%' && i + 2 < text.size() && isHexDigit (text[i + 1]) && isHexDigit (text[i + 2]);

        // Each such byte becomes '%' and its high and low nibble in uppercase hex. A space (0x20)
        // gives "%20" and a byte 0xC3 gives "%C3"; DEL and every byte above it are escaped too.
        if (c <= 0x20 || c >= 0x7f || (c == '%' && ! isEscape))
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
        else
        {
            out += static_cast<char> (c);
        }
    }

    return out;
}

// Parses with curl's own URL parser, so what is accepted here is what curl will fetch. The address
// must have an http or https scheme in any letter case and a non-empty host.
bool isHttpAddress (const std::string& address)
{
    // A failed global init makes every address unfetchable, so isFetchableAddress() also reports
    // false.
    if (! initialiseCurlOnce())
        return false;

    UrlHandle parsed { curl_url() };
    if (parsed == nullptr || curl_url_set (parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return false;

    char* scheme = nullptr;
    char* host = nullptr;
    const bool hasScheme = curl_url_get (parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    const bool hasHost = curl_url_get (parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;

    const juce::String schemeText (hasScheme ? scheme : "");
    const bool ok = hasScheme && hasHost && host != nullptr && host[0] != '\0' && (schemeText.equalsIgnoreCase ("http") || schemeText.equalsIgnoreCase ("https"));

    curl_free (scheme);
    curl_free (host);
    return ok;
}

/** What the curl callbacks share with the transfer loop. Everything here is
    touched only by the fetching thread (curl runs its callbacks inside
    curl_multi_perform), except the object's atomic cancel flag. */
struct Transfer
{
    // The record holds references to the caller's callbacks and cancel flag. It lives on fetch()'s
    // stack, so they stay valid for the whole transfer.
    Transfer (const HttpFetch::Sink& s, const HttpFetch::StopPredicate& stop,
              const HttpFetch::Progress& p, const HttpFetch::BodyStart& start,
              juce::int64 maxBody, const std::atomic<bool>& cancelFlag, CURL* handle)
        : sink (s),
          shouldStop (stop),
          progress (p),
          bodyStart (start),
          maxBodyBytes (maxBody),
          cancelled (cancelFlag),
          easy (handle)
    {}

    const HttpFetch::Sink& sink;
    const HttpFetch::StopPredicate& shouldStop;
    const HttpFetch::Progress& progress;
    const HttpFetch::BodyStart& bodyStart;
    const juce::int64 maxBodyBytes; // -1: no cap
    const std::atomic<bool>& cancelled;
    CURL* const easy;

    // bytesReceived counts only body bytes the sink accepted. bytesSeen counts every header and
    // body byte and feeds the rate floor.
    juce::int64 bytesReceived = 0;
    juce::int64 bytesSeen = 0; // headers and bodies, redirects included
    // Moved on by header, body and request-ready callbacks; the loop ends the transfer when it is
    // older than the stall limit.
    Clock::time_point lastActivity = Clock::now();
    bool connecting = true; // the connect time-out rules until a request goes out

    // Each flag records one reason the transfer ended. fetch() ranks them when several are set.
    bool stopped = false;
    bool stalled = false;
    bool tooSlow = false;
    bool pastDeadline = false;
    bool refusedBySink = false;
    bool wrongStatus = false;
    bool bodyStarted = false;
    bool tooLarge = false;
    juce::String callbackError;

    // Latches: once it has returned true it keeps returning true. A throwing predicate counts as a
    // stop and leaves its reason in callbackError for the result text.
    bool stopRequested()
    {
        if (stopped || cancelled.load())
            return stopped = true;

        if (shouldStop)
        {
            try
            {
                if (shouldStop())
                    return stopped = true;
            }
            catch (...)
            {
                callbackError = "the stop predicate threw";
                return stopped = true;
            }
        }
        return false;
    }

    // Returns -1 when the server gave no length or curl cannot tell.
    juce::int64 announcedLength() const
    {
        curl_off_t length = -1;
        if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            return -1;
        return length < 0 ? -1 : static_cast<juce::int64> (length);
    }

    // Stays 0 when no response has arrived, as the getinfo result is not checked.
    long responseCode() const
    {
        long code = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // curl's item size is always 1, so numBytes is the byte count. Returning numBytes continues;
    // CURL_WRITEFUNC_ERROR aborts the transfer.
    static size_t onBody (char* data, size_t, size_t numBytes, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        t.lastActivity = Clock::now();
        t.bytesSeen += static_cast<juce::int64> (numBytes);

        // A zero-byte call returns 0, which equals numBytes, so curl takes it as handled.
        if (numBytes == 0)
            return 0;

        // Redirects are followed before any body is passed here, so this is the
        // final answer: only a 200 body reaches the sink.
        if (t.responseCode() != 200)
        {
            t.wrongStatus = true;
            return CURL_WRITEFUNC_ERROR;
        }

        try
        {
            // On the first chunk the announced length is checked against the cap before the sink
            // sees anything. With a cap of 1000 and a Content-Length of 5000, the transfer stops
            // as tooLarge with no bytes delivered.
            if (! t.bodyStarted)
            {
                t.bodyStarted = true;
                const auto announced = t.announcedLength();

                if (t.maxBodyBytes >= 0 && announced > t.maxBodyBytes)
                {
                    t.tooLarge = true;
                    return CURL_WRITEFUNC_ERROR;
                }

                if (t.bodyStart && ! t.bodyStart (announced))
                {
                    t.refusedBySink = true;
                    return CURL_WRITEFUNC_ERROR;
                }
            }

            // bytesReceived never passes the cap, so this cannot wrap.
            if (t.maxBodyBytes >= 0 && static_cast<juce::int64> (numBytes) > t.maxBodyBytes - t.bytesReceived)
            {
                t.tooLarge = true;
                return CURL_WRITEFUNC_ERROR;
            }

            if (! t.sink (data, numBytes))
            {
                t.refusedBySink = true;
                return CURL_WRITEFUNC_ERROR;
            }

            // Counted only after the sink accepts, so a refused chunk never shows in bytesReceived
            // or progress.
            t.bytesReceived += static_cast<juce::int64> (numBytes);

            if (t.progress)
                t.progress (t.bytesReceived, t.announcedLength());
        }
        catch (...)
        {
            t.refusedBySink = true;
            t.callbackError = "the body consumer threw";
            return CURL_WRITEFUNC_ERROR;
        }

        return numBytes;
    }

    // Headers count as activity, those of redirect responses included, so a slow stream of headers
    // does not trip the stall limit.
    static size_t onHeader (char*, size_t, size_t numBytes, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        t.lastActivity = Clock::now();
        t.bytesSeen += static_cast<juce::int64> (numBytes);
        return numBytes;
    }

    // Each new socket, such as one opened for a redirect, puts the loop back into the connecting
    // phase.
    static int onSocketOpened (void* user, curl_socket_t, curlsocktype)
    {
        auto& t = *static_cast<Transfer*> (user);
        t.connecting = true;
        return CURL_SOCKOPT_OK;
    }

    // Called just before a request goes out. Clearing connecting hands control to the stall check,
    // and refreshing lastActivity starts the stall window from the request.
    static int onRequestReady (void* user, char*, char*, int, int)
    {
        auto& t = *static_cast<Transfer*> (user);
        t.connecting = false;
        t.lastActivity = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    static int onTick (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // Non-zero aborts the transfer (CURLE_ABORTED_BY_CALLBACK).
        return static_cast<Transfer*> (user)->stopRequested() ? 1 : 0;
    }
};

/** Whether fewer than a floor of bytes arrived over the last window: the
    byte count sampled every rateSampleIntervalMs while connected, and only
    judged once the samples span a whole window. */
class RateFloor
{
public:
    // A non-positive window is taken as 1 ms. floorBytes is the rate times the window, so 1000 B/s
    // over 5000 ms needs 5000 bytes.
    RateFloor (int minBytesPerSecond, int windowMs)
        : window (std::chrono::milliseconds (juce::jmax (1, windowMs))),
          floorBytes (static_cast<juce::int64> (juce::jmax (0, minBytesPerSecond)) * juce::jmax (1, windowMs) / 1000),
          enabled (minBytesPerSecond > 0)
    {
    }

    /** A new connection starts a new window. */
    void restart() { samples.clear(); }

    // The sample is appended before pruning, so front() always exists. With a 5000 ms window and
    // samples every 100 ms from 0, at now = 5200 the samples at 0 and 100 are popped. The front is
    // then the sample at 200, exactly one window old, and it is judged.
    bool isBelow (Clock::time_point now, juce::int64 bytesSoFar)
    {
        if (! enabled)
            return false;

        if (samples.empty() || now - samples.back().first >= std::chrono::milliseconds (rateSampleIntervalMs))
            samples.emplace_back (now, bytesSoFar);

        // The front is kept as the newest sample at least a window old.
        while (samples.size() > 1 && now - samples[1].first >= window)
            samples.pop_front();

        return now - samples.front().first >= window && bytesSoFar - samples.front().second < floorBytes;
    }

private:
    const Clock::duration window;
    const juce::int64 floorBytes;
    const bool enabled;
    std::deque<std::pair<Clock::time_point, juce::int64>> samples;
};

// True only when curl reports CURLE_OK for the option.
template <typename Value>
bool setOption (CURL* easy, CURLoption option, Value value)
{
    return curl_easy_setopt (easy, option, value) == CURLE_OK;
}

// The && chain stops at the first option curl refuses, and fetch() reports that as "curl refused
// an option". Protocols and redirects are limited to http and https. Each callback is cast to the
// exact C function type, as curl's variadic setopt needs. NOPROGRESS 0 enables onTick, and
// errorBuffer must outlive the transfer.
bool configure (CURL* easy, Transfer& transfer, const std::string& address,
                const HttpFetch::Options& options, char* errorBuffer)
{
    using WriteFn = size_t (*) (char*, size_t, size_t, void*);
    using SockoptFn = int (*) (void*, curl_socket_t, curlsocktype);
    using PrereqFn = int (*) (void*, char*, char*, int, int);
    using XferinfoFn = int (*) (void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    return setOption (easy, CURLOPT_ERRORBUFFER, errorBuffer) && setOption (easy, CURLOPT_URL, address.c_str()) && setOption (easy, CURLOPT_PROTOCOLS_STR, "http,https") && setOption (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && setOption (easy, CURLOPT_FOLLOWLOCATION, 1L) && setOption (easy, CURLOPT_MAXREDIRS, static_cast<long> (juce::jmax (0, options.maxRedirects))) && setOption (easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (juce::jmax (1, options.connectionTimeoutMs))) && setOption (easy, CURLOPT_NOSIGNAL, 1L) && setOption (easy, CURLOPT_HTTPGET, 1L) && setOption (easy, CURLOPT_BUFFERSIZE, receiveBufferBytes) && setOption (easy, CURLOPT_WRITEFUNCTION, static_cast<WriteFn> (&Transfer::onBody)) && setOption (easy, CURLOPT_WRITEDATA, &transfer) && setOption (easy, CURLOPT_HEADERFUNCTION, static_cast<WriteFn> (&Transfer::onHeader)) && setOption (easy, CURLOPT_HEADERDATA, &transfer) && setOption (easy, CURLOPT_SOCKOPTFUNCTION, static_cast<SockoptFn> (&Transfer::onSocketOpened)) && setOption (easy, CURLOPT_SOCKOPTDATA, &transfer) && setOption (easy, CURLOPT_PREREQFUNCTION, static_cast<PrereqFn> (&Transfer::onRequestReady)) && setOption (easy, CURLOPT_PREREQDATA, &transfer) && setOption (easy, CURLOPT_XFERINFOFUNCTION, static_cast<XferinfoFn> (&Transfer::onTick)) && setOption (easy, CURLOPT_XFERINFODATA, &transfer) && setOption (easy, CURLOPT_NOPROGRESS, 0L);
}

// Fields not set here keep their defaults in Result.
HttpFetch::Result makeResult (HttpFetch::Outcome outcome, juce::String errorText)
{
    HttpFetch::Result r;
    r.outcome = outcome;
    r.errorText = std::move (errorText);
    return r;
}
} // namespace

HttpFetch::HttpFetch()
    : HttpFetch (Options {})
{}

HttpFetch::HttpFetch (Options opts)
    : options (opts)
{}

// Any exception from encoding or parsing makes the address count as not fetchable.
bool HttpFetch::isFetchableAddress (const juce::URL& url)
{
    try
    {
        return isHttpAddress (encodeForCurl (url));
    }
    catch (...)
    {
        return false;
    }
}

HttpFetch::Result HttpFetch::fetch (const juce::URL& url, const Sink& sink,
                                    const StopPredicate& shouldStop, const Progress& progress,
                                    const BodyStart& onBodyStart)
{
    try
    {
        // Taken before the checks and setup, so the overall deadline includes them.
        const auto started = Clock::now();
        if (cancelled)
            return makeResult (Outcome::cancelled, "cancelled");

        const auto address = encodeForCurl (url);
        if (! isHttpAddress (address))
            return makeResult (Outcome::badAddress, "not an http or https address");

        // A sink is required, as every 200 body is handed to it.
        if (! sink)
            return makeResult (Outcome::failed, "no body consumer");

        if (! initialiseCurlOnce())
            return makeResult (Outcome::failed, "curl could not be initialised");

        EasyHandle easy { curl_easy_init() };
        MultiHandle multi { curl_multi_init() };
        if (easy == nullptr || multi == nullptr)
            return makeResult (Outcome::failed, "curl handles could not be created");

        Transfer transfer (sink, shouldStop, progress, onBodyStart, options.maxBodyBytes, cancelled, easy.get());

        char errorBuffer[CURL_ERROR_SIZE] = {};
        if (! configure (easy.get(), transfer, address, options, errorBuffer))
            return makeResult (Outcome::failed, "curl refused an option");

        // A stop already due is reported before the handle joins the multi handle, so nothing goes
        // on the network.
        if (transfer.stopRequested())
            return makeResult (Outcome::cancelled, transfer.callbackError.isEmpty() ? "cancelled" : transfer.callbackError);

        if (curl_multi_add_handle (multi.get(), easy.get()) != CURLM_OK)
            return makeResult (Outcome::failed, "curl could not start the transfer");

        // Driving the transfer ourselves (rather than curl_easy_perform) lets the
        // stop conditions and the stall limit be checked every poll interval.
        bool finished = false;
        CURLcode code = CURLE_OK;
        // The stall limit is at least 1 ms. The deadline applies only when overallTimeoutMs is
        // positive.
        const auto stallLimit = std::chrono::milliseconds (juce::jmax (1, options.stallTimeoutMs));
        const auto deadline = started + std::chrono::milliseconds (options.overallTimeoutMs);
        RateFloor rateFloor (options.minBytesPerSecond, options.lowSpeedWindowMs);

        for (;;)
        {
            int running = 0;
            // A multi-interface failure has no easy result, so it is recorded as CURLE_FAILED_INIT
            // and reported through curl's text.
            if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
            {
                code = CURLE_FAILED_INIT;
                finished = true;
                break;
            }

            int queued = 0;
            // All queued messages are drained; a DONE message gives the final curl code.
            while (auto* message = curl_multi_info_read (multi.get(), &queued))
            {
                if (message->msg == CURLMSG_DONE)
                {
                    code = message->data.result;
                    finished = true;
                }
            }

            // A stop that onTick latched during perform also ends the loop here. It outranks the
            // curl code in the ranking below.
            if (finished || transfer.stopRequested())
                break;

            const auto now = Clock::now();
            if (options.overallTimeoutMs > 0 && now >= deadline)
            {
                transfer.pastDeadline = true;
                break;
            }

            // While connecting, the stall and rate checks are skipped and the rate window
            // restarts; curl's connect time-out governs this phase.
            if (transfer.connecting)
            {
                rateFloor.restart();
            }
            else if (now - transfer.lastActivity > stallLimit)
            {
                transfer.stalled = true;
                break;
            }
            else if (rateFloor.isBelow (now, transfer.bytesSeen))
            {
                transfer.tooSlow = true;
                break;
            }

            // Waits up to pollIntervalMs or until socket activity, which bounds how late a cancel
            // or deadline is noticed.
            curl_multi_poll (multi.get(), nullptr, 0, pollIntervalMs, nullptr);
        }

        Result result;
        // Status and lengths are read from the easy handle before it leaves the multi handle.
        result.statusCode = static_cast<int> (transfer.responseCode());
        result.bytesReceived = transfer.bytesReceived;
        result.expectedLength = transfer.announcedLength();

        curl_multi_remove_handle (multi.get(), easy.get());

        const auto curlText = [&] {
            return juce::String (errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror (code));
        };

        // The reasons are ranked as stop, size cap, sink, wrong status, stall, rate, deadline,
        // curl error, non-200 status, short body. A sink that throws is reported as sinkRefused
        // with the text it left.
        if (transfer.stopped)
        {
            result.outcome = Outcome::cancelled;
            result.errorText = transfer.callbackError.isEmpty() ? "cancelled" : transfer.callbackError;
        }
        else if (transfer.tooLarge)
        {
            result.outcome = Outcome::tooLarge;
            // The text tells a too-large announced length apart from a body that streamed past the
            // cap.
            result.errorText = result.expectedLength > options.maxBodyBytes
                                   ? "announced " + juce::String (result.expectedLength) + " bytes, more than " + juce::String (options.maxBodyBytes)
                                   : "the body is larger than " + juce::String (options.maxBodyBytes) + " bytes";
        }
        else if (transfer.refusedBySink)
        {
            result.outcome = Outcome::sinkRefused;
            result.errorText = transfer.callbackError.isEmpty() ? "the body consumer refused the data" : transfer.callbackError;
        }
        else if (transfer.wrongStatus)
        {
            result.outcome = Outcome::badStatus;
            result.errorText = "HTTP status " + juce::String (result.statusCode);
        }
        else if (transfer.stalled)
        {
            result.outcome = Outcome::failed;
            result.errorText = "no data for " + juce::String (options.stallTimeoutMs) + " ms";
        }
        else if (transfer.tooSlow)
        {
            result.outcome = Outcome::failed;
            result.errorText = "fewer than " + juce::String (options.minBytesPerSecond) + " bytes a second for " + juce::String (options.lowSpeedWindowMs) + " ms";
        }
        else if (transfer.pastDeadline)
        {
            result.outcome = Outcome::failed;
            result.errorText = "not complete within " + juce::String (options.overallTimeoutMs) + " ms";
        }
        else if (! finished || code != CURLE_OK)
        {
            result.outcome = Outcome::failed;
            result.errorText = curlText();
        }
        else if (result.statusCode != 200)
        {
            result.outcome = Outcome::badStatus;
            result.errorText = "HTTP status " + juce::String (result.statusCode);
        }
        else if (result.expectedLength >= 0 && result.bytesReceived != result.expectedLength)
        {
            // curl reports a short body itself; this is the last line of defence.
            result.outcome = Outcome::failed;
            result.errorText = "body ended after " + juce::String (result.bytesReceived) + " of " + juce::String (result.expectedLength) + " bytes";
        }
        else
        {
            result.outcome = Outcome::complete;
        }

        return result;
    }
    catch (...)
    {
        return makeResult (Outcome::failed, "unexpected error");
    }
}

// The memory cap applies on top of options.maxBodyBytes; progress and bodyStart keep their
// defaults. Unless the result is ok, body ends up empty, so a partial body is never returned.
HttpFetch::Result HttpFetch::fetchToMemory (const juce::URL& url, juce::MemoryBlock& body, size_t maxBytes,
                                            const StopPredicate& shouldStop)
{
    body.reset();
    bool tooLarge = false;

    auto result = fetch (
        url,
        [&] (const void* data, size_t numBytes) {
        // body never grows past maxBytes, so this cannot wrap
        if (numBytes > maxBytes - body.getSize())
        {
            tooLarge = true;
            return false;
        }
        body.append (data, numBytes);
        return true;
        },
        shouldStop);

    // The generic refusal text is replaced only when the memory cap was what refused the data.
    if (tooLarge && result.outcome == Outcome::sinkRefused)
        result.errorText = "the body is larger than " + juce::String ((juce::int64) maxBytes) + " bytes";

    if (! result.ok())
        body.reset();

    return result;
}
} // namespace brellix
