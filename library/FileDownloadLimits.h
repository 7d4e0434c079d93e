#pragma once

#include "framework/HttpFetch.h"

namespace plom::library
{
/** What a server can make one page-started download (a file into
    "Processed", a render's source) write or wait for.

    A file beyond maxFileBytes is refused: by its announced length before a
    byte is written, else as soon as its body passes the cap. The overall
    deadline and the minimum rate end a server that drips: without them one
    source download holds the render (and every later render request) as
    long as the server likes. 10 minutes let 1 GiB arrive at 1.8 MB/s; the
    floor of 4 KiB/s over 15 s is far below any line that plays audio. */
struct FileDownloadLimits
{
    static constexpr juce::int64 maxFileBytes = juce::int64 (1) << 30; // 1 GiB
    static constexpr int overallTimeoutMs = 10 * 60 * 1000;
    static constexpr int minBytesPerSecond = 4096;

    /** The fetch options that hold these limits; the connection time-out,
        the redirects and the rate's window are the fetch's own (15 s, 5, 15 s). */
    static brellix::HttpFetch::Options fetchOptions()
    {
        brellix::HttpFetch::Options o;
        o.overallTimeoutMs = overallTimeoutMs;
        o.minBytesPerSecond = minBytesPerSecond;
        o.maxBodyBytes = maxFileBytes;
        return o;
    }
};
} // namespace plom::library
