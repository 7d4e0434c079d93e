#pragma once

// What the loopback download benchmarks share: the client (our downloader,
// or curl as its child) and the test server each on a CPU of their own, and
// curl's own account of the same transfers to compare against.

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <utility>
#include <vector>

namespace plom::bench
{
/** Pins the calling thread to the CPU it runs on and names another one for
    the server, so the server never competes with the client it serves.
    Children started meanwhile (curl) inherit the client's CPU. The thread's
    CPUs come back when it goes. Both CPUs stay -1 when only one is allowed. */
class SeparateCpus
{
public:
    SeparateCpus()
    {
        CPU_ZERO (&allowed);
        if (::sched_getaffinity (0, sizeof (allowed), &allowed) != 0 || CPU_COUNT (&allowed) < 2)
            return;

        const int current = ::sched_getcpu();
        for (int step = 0; step < CPU_SETSIZE && server < 0; ++step)
        {
            const int cpu = ((current >= 0 ? current : 0) + step) % CPU_SETSIZE;
            if (CPU_ISSET ((size_t) cpu, &allowed))
                (client < 0 ? client : server) = cpu;
        }

        cpu_set_t only;
        CPU_ZERO (&only);
        CPU_SET ((size_t) client, &only);
        pinned = ::sched_setaffinity (0, sizeof (only), &only) == 0;
    }

    ~SeparateCpus()
    {
        if (pinned)
            ::sched_setaffinity (0, sizeof (allowed), &allowed);
    }

    SeparateCpus (const SeparateCpus&) = delete;
    SeparateCpus& operator= (const SeparateCpus&) = delete;

    int clientCpu() const noexcept { return client; }
    int serverCpu() const noexcept { return server; }

private:
    cpu_set_t allowed;
    int client = -1;
    int server = -1;
    bool pinned = false;
};

using Clock = std::chrono::steady_clock;

inline double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** One curl run, timed from start to exit, with curl's own count. */
struct CurlRun
{
    bool ok = false;
    double seconds = 0;
    juce::int64 bytes = 0;           // body bytes curl received
    double meanFirstByteSeconds = 0; // request sent to first body byte, per file
    double worstFirstByteSeconds = 0;
};

/** One curl process fetching each address into its file with -o, as a user
    would; its per-transfer report gives the bytes and the time to first byte. */
inline CurlRun runCurl (const std::vector<std::pair<juce::String, juce::File>>& transfers)
{
    juce::StringArray args { "curl", "-sS", "--fail", "-w", "%{time_starttransfer} %{size_download}\\n" };
    for (const auto& [url, file] : transfers)
        args.addArray ({ "-o", file.getFullPathName(), url });

    CurlRun run;
    const auto started = Clock::now();
    juce::ChildProcess curl;
    if (! curl.start (args, juce::ChildProcess::wantStdOut))
        return run;
    const auto report = curl.readAllProcessOutput();
    run.ok = curl.waitForProcessToFinish (600000) && curl.getExitCode() == 0;
    run.seconds = secondsSince (started);

    juce::StringArray lines;
    lines.addLines (report.trim());
    for (const auto& line : lines)
    {
        const auto firstByte = line.upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        run.bytes += line.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();
        run.meanFirstByteSeconds += firstByte / (double) transfers.size();
        run.worstFirstByteSeconds = juce::jmax (run.worstFirstByteSeconds, firstByte);
    }
    run.ok = run.ok && lines.size() == (int) transfers.size();
    return run;
}

/** Sums what each side fetched and reports both rates in MiB/s, their ratio
    (above 1: ours is faster) and curl's time to first byte. */
class DownloadTally
{
public:
    void addOurs (juce::int64 bytes, double seconds)
    {
        ourBytes += bytes;
        ourSeconds += seconds;
    }

    void addCurl (const CurlRun& run)
    {
        curlBytes += run.bytes;
        curlSeconds += run.seconds;
        firstByteSum += run.meanFirstByteSeconds;
        worstFirstByte = juce::jmax (worstFirstByte, run.worstFirstByteSeconds);
        ++curlRuns;
    }

    void report (benchmark::State& state) const
    {
        constexpr double mebibyte = 1024.0 * 1024.0;
        const double ours = ourSeconds > 0 ? (double) ourBytes / mebibyte / ourSeconds : 0;
        const double curl = curlSeconds > 0 ? (double) curlBytes / mebibyte / curlSeconds : 0;

        state.SetBytesProcessed (ourBytes);
        state.counters["ours_MiBps"] = ours;
        state.counters["curl_MiBps"] = curl;
        state.counters["vs_curl"] = curl > 0 ? ours / curl : 0;
        state.counters["curl_ttfb_ms"] = curlRuns > 0 ? 1000.0 * firstByteSum / curlRuns : 0;
        state.counters["curl_ttfb_max_ms"] = 1000.0 * worstFirstByte;
    }

private:
    juce::int64 ourBytes = 0, curlBytes = 0;
    double ourSeconds = 0, curlSeconds = 0;
    double firstByteSum = 0, worstFirstByte = 0;
    int curlRuns = 0;
};
} // namespace plom::bench
