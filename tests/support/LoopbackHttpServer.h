#pragma once

#include "support/TestWaits.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <vector>

namespace plom::test
{
/** The loopback HTTP server of tests/fixtures/libserver.py, run as a child
    process on 127.0.0.1 and a free port, serving one folder.

    Routes (see the script): /f/<name>, /nolen/<name>, /chunked/<name>,
    /redir/<n>/<name>, /location/<encoded target>, /status/<code>, /cut/<name>,
    /stall/<k>/<name>, /slow/<Bps>/<name>, /drip/<ms>/<name>,
    /endless/<length, or "none" or 0>[/<any>], /dripheaders/<Bps>[/<any>],
    /delay/<ms>/<name>, /idx/<kind>.json
    (serves <folder>/<kind>.json). Files written into the folder at any time
    are served.

    Files under /f/ are streamed from disk as they are asked for. Routes that
    stall, drip or run without end keep on for holdMs, or until the client
    goes: far beyond any test's wait, so a fetch that ends has been ended by
    the client. The destructor ends the server by its own process id.
*/
class LoopbackHttpServer
{
public:
    /** onlyCpu >= 0 keeps the server on that CPU (a benchmark keeps it off
        its client's); -1 leaves it to the scheduler. */
    explicit LoopbackHttpServer (const juce::File& servedFolder, int onlyCpu = -1);
    ~LoopbackHttpServer();

    /** How long stalling, dripping and endless answers keep on. */
    static constexpr int holdMs = 3 * eventWaitMs;

    LoopbackHttpServer (const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator= (const LoopbackHttpServer&) = delete;

    /** False when the server could not be started; startError() says why. */
    bool isRunning() const noexcept { return port > 0; }
    const juce::String& startError() const noexcept { return error; }

    int getPort() const noexcept { return port; }
    const juce::File& folder() const noexcept { return root; }

    /** "http://127.0.0.1:<port>" + path; path starts with "/" and is used as given. */
    juce::String url (const juce::String& path) const;

    struct Request
    {
        juce::String method;
        juce::String path;  // as sent, still percent-encoded
        int activeRequests; // requests being served when it arrived, itself included
    };

    /** Every request so far, in arrival order. */
    std::vector<Request> requests() const;
    /** Requests whose path equals the given one. */
    int countRequests (const juce::String& path) const;
    /** The most requests served at the same time so far. */
    int maxActiveRequests() const;

private:
    void start();
    void stop();

    juce::File root;
    juce::File logFile;
    int cpu = -1;
    pid_t pid = -1;
    int port = 0;
    juce::String error;
};
} // namespace plom::test
