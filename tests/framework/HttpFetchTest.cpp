/*
 * Runs HttpFetch against a loopback HTTP server that serves files from a temporary folder, with
 * path prefixes such as /f/, /chunked/, /redir/N/, /stall/N/ or /slow/N/ choosing how it answers.
 * The fixture writes a fixed random body into the folder before each test. Each case then builds
 * its own HttpFetch from hangBoundOptions, so a limit that fails to act ends the fetch rather than
 * hanging the suite. Tests check the Result's outcome, status, byte counts and error text against
 * what reached the sink. They use the server's request log to show which requests were or were not
 * made.
 */
#include "framework/HttpFetch.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

using brellix::HttpFetch;
using Outcome = HttpFetch::Outcome;

namespace
{
constexpr size_t bodySize = 300 * 1000 + 7;

juce::MemoryBlock makeBody()
{
    juce::MemoryBlock block (bodySize);
    // A fixed seed gives the same bytes every run, and random content makes a lost, doubled or
    // reordered piece show in the comparison with the served file.
    juce::Random random (1234);
    for (size_t i = 0; i < bodySize; ++i)
        static_cast<char*> (block.getData())[i] = static_cast<char> (random.nextInt (256));
    return block;
}

/** Limits that end only a hang; each test sets the one it is about. */
HttpFetch::Options hangBoundOptions()
{
    HttpFetch::Options o;
    o.connectionTimeoutMs = plom::test::eventWaitMs;
    o.stallTimeoutMs = plom::test::eventWaitMs;
    return o;
}

class HttpFetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a running server every fetch would fail for the wrong reason, so the test stops
        // here with the server's start error.
        ASSERT_TRUE (server.isRunning()) << server.startError();
        ASSERT_TRUE (folder.getChildFile ("body.bin").replaceWithData (body.getData(), body.getSize()));
        // A second copy under a name with a space backs the address-escaping cases.
        ASSERT_TRUE (folder.getChildFile ("with space.bin").replaceWithData (body.getData(), body.getSize()));
    }

    /** Fetches into memory through the sink, so the received bytes can be compared. */
    HttpFetch::Result fetchPath (HttpFetch& fetcher, const juce::String& path, juce::MemoryBlock& received,
                                 const HttpFetch::StopPredicate& stop = {})
    {
        return fetcher.fetch (
            juce::URL (server.url (path)),
            [&] (const void* data, size_t n) {
            received.append (data, n);
            return true;
            },
            stop);
    }

    const juce::MemoryBlock body = makeBody();
    juce::File folder = plom::test::makeTempFolder ("served");
    // Members initialise in declaration order, so the folder exists before the server built on it.
    plom::test::LoopbackHttpServer server { folder };
};

struct BodyCase
{
    const char* path;
    juce::int64 expectedLength;
};

TEST_F (HttpFetchTest, CompleteBodiesArriveWhole)
{
    const juce::int64 size = (juce::int64) bodySize;
    // An expected length of -1 marks bodies sent without an announced length; /redir/5/ reaches
    // the file through a chain of redirects.
    const BodyCase cases[] = {
        { "/f/body.bin", size },
        { "/nolen/body.bin", -1 },
        { "/chunked/body.bin", -1 },
        { "/redir/5/body.bin", size },
        { "/f/with space.bin", size },
        { "/f/with%20space.bin", size },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        HttpFetch fetcher (hangBoundOptions());
        juce::MemoryBlock received;
        juce::int64 lastDone = 0;

        const auto result = fetcher.fetch (
            juce::URL (server.url (c.path)),
            [&] (const void* data, size_t n) {
            received.append (data, n);
            return true;
            },
            {},
            [&] (juce::int64 done, juce::int64) {
            // Progress reports must end at the full size, even when no length was announced.
            lastDone = done;
        });

        EXPECT_EQ (result.outcome, Outcome::complete) << result.errorText;
        EXPECT_TRUE (result.ok());
        EXPECT_EQ (result.statusCode, 200);
        EXPECT_EQ (result.bytesReceived, size);
        EXPECT_EQ (result.expectedLength, c.expectedLength);
        EXPECT_EQ (lastDone, size);
        EXPECT_TRUE (received == body);
    }

    // The raw space and the %20 form reach the server as the same escaped path, once each.
    EXPECT_EQ (server.countRequests ("/f/with%20space.bin"), 2);
    // The five-redirect chain ends at /redir/0/ exactly once.
    EXPECT_EQ (server.countRequests ("/redir/0/body.bin"), 1);
}

struct FailureCase
{
    const char* path;
    Outcome outcome;
    int statusCode;
};

TEST_F (HttpFetchTest, FailuresAreNeverComplete)
{
    // /redir/6/ fails with the chain's last 302 where /redir/5/ succeeded, so six redirects are
    // one too many. Only a 200 is accepted, so 204 fails as well. /cut/ answers 200 and then ends
    // the body early.
    const FailureCase cases[] = {
        { "/redir/6/body.bin", Outcome::failed, 302 },
        { "/status/404", Outcome::badStatus, 404 },
        { "/status/500", Outcome::badStatus, 500 },
        { "/status/204", Outcome::badStatus, 204 },
        { "/status/302", Outcome::badStatus, 302 }, // a redirect without a target
        { "/f/missing.bin", Outcome::badStatus, 404 },
        { "/cut/body.bin", Outcome::failed, 200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        HttpFetch fetcher (hangBoundOptions());
        juce::MemoryBlock received;

        const auto result = fetchPath (fetcher, c.path, received);

        EXPECT_EQ (result.outcome, c.outcome) << result.errorText;
        EXPECT_FALSE (result.ok());
        EXPECT_EQ (result.statusCode, c.statusCode);
        EXPECT_FALSE (result.errorText.isEmpty());

        if (c.outcome == Outcome::badStatus)
        {
            // An error status must end the fetch before any of the server's error page is passed
            // on.
            EXPECT_EQ (received.getSize(), 0u) << "an error page must not reach the sink";
        }
    }

    // No case reached the end of a redirect chain, so the sixth redirect is not followed.
    EXPECT_EQ (server.countRequests ("/redir/0/body.bin"), 0);
}

TEST_F (HttpFetchTest, CutBodyReportsWhatArrived)
{
    HttpFetch fetcher (hangBoundOptions());
    juce::MemoryBlock received;

    const auto result = fetchPath (fetcher, "/cut/body.bin", received);

    EXPECT_EQ (result.outcome, Outcome::failed);
    // The full length was announced, so the shortfall is measurable; the count must match what the
    // sink holds.
    EXPECT_EQ (result.expectedLength, (juce::int64) bodySize);
    EXPECT_LT (result.bytesReceived, (juce::int64) bodySize);
    EXPECT_EQ ((juce::int64) received.getSize(), result.bytesReceived);
}

TEST_F (HttpFetchTest, RefusedConnectionFails)
{
    // A port bound but not listening refuses connections, and stays ours for
    // the whole test: a closed port could be taken by a parallel test's server.
    const int holder = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (holder, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    ASSERT_EQ (::bind (holder, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    socklen_t length = sizeof (address);
    ASSERT_EQ (::getsockname (holder, reinterpret_cast<sockaddr*> (&address), &length), 0);
    const int closedPort = ntohs (address.sin_port);

    HttpFetch fetcher (hangBoundOptions());
    juce::MemoryBlock received;
    const auto result = fetcher.fetchToMemory (
        juce::URL ("http://127.0.0.1:" + juce::String (closedPort) + "/f/body.bin"), received, bodySize);

    // statusCode stays 0 because no HTTP answer ever arrived.
    EXPECT_EQ (result.outcome, Outcome::failed);
    EXPECT_EQ (result.statusCode, 0);
    EXPECT_EQ (received.getSize(), 0u);
    ::close (holder);
}

TEST_F (HttpFetchTest, OnlyHttpAddressesAreFetched)
{
    const juce::String port (server.getPort());
    // These are non-HTTP schemes, a missing scheme, an empty host and an empty string. The ftp and
    // gopher ones point at the live server, so a stray request would show in its log.
    const juce::String addresses[] = {
        "file://" + folder.getChildFile ("body.bin").getFullPathName(),
        "ftp://127.0.0.1:" + port + "/f/body.bin",
        "javascript:alert(1)",
        "gopher://127.0.0.1:" + port + "/f/body.bin",
        "127.0.0.1:" + port + "/f/body.bin",
        "http://",
        "",
    };

    for (const auto& address : addresses)
    {
        SCOPED_TRACE (address);
        EXPECT_FALSE (HttpFetch::isFetchableAddress (juce::URL (address)));

        HttpFetch fetcher (hangBoundOptions());
        bool sinkCalled = false;
        const auto result = fetcher.fetch (juce::URL (address),
                                           [&] (const void*, size_t) {
            return sinkCalled = true;
        });
        // fetch refuses these on its own as well, with badAddress and no sink call.
        EXPECT_EQ (result.outcome, Outcome::badAddress);
        EXPECT_FALSE (sinkCalled);
    }

    EXPECT_TRUE (HttpFetch::isFetchableAddress (juce::URL (server.url ("/f/body.bin"))));
    // The scheme check ignores case, and a raw space does not disqualify an address; this check
    // makes no request.
    EXPECT_TRUE (HttpFetch::isFetchableAddress (juce::URL ("HTTPS://example.org/a b.wav")));
    // Rejection happens before any connection, so the server must have seen nothing.
    for (const auto& r : server.requests())
        ADD_FAILURE() << "unexpected request: " << r.method << " " << r.path;
}

TEST_F (HttpFetchTest, RedirectsLeaveHttpNever)
{
    const juce::String target = "file://" + folder.getChildFile ("body.bin").getFullPathName();
    // The server answers /location/ with a redirect to the unescaped rest of the path, here a file
    // address.
    const juce::String path = "/location/" + juce::URL::addEscapeChars (target, false);

    HttpFetch fetcher (hangBoundOptions());
    juce::MemoryBlock received;
    const auto result = fetchPath (fetcher, path, received);

    EXPECT_EQ (result.outcome, Outcome::failed);
    EXPECT_EQ (received.getSize(), 0u);
    // Only the first request was made: the file target was refused, not read.
    EXPECT_EQ (server.requests().size(), 1u);
}

/** Starts a fetch of a stalled body on a worker, then stops it from this thread. */
struct StopCase
{
    const char* name;
    bool usePredicate;
};

TEST_F (HttpFetchTest, AStalledFetchEndsAtItsStopNotItsStallLimit)
{
    // The fetch is stopped once by cancel from this thread and once by its stop predicate.
    for (const auto c : { StopCase { "cancel", false }, StopCase { "predicate", true } })
    {
        SCOPED_TRACE (c.name);
        // The server stays silent far longer than the stall limit, which lies
        // at the hang bound: only the stop can end the fetch as cancelled.
        HttpFetch::Options options = hangBoundOptions();
        options.stallTimeoutMs = plom::test::eventWaitMs;
        HttpFetch fetcher (options);
        std::atomic<bool> stopFlag { false };
        HttpFetch::Result result;
        juce::MemoryBlock received;
        juce::WaitableEvent firstBytes;

        // /stall/100/ sends 100 bytes and then goes silent, so the worker blocks mid-body.
        std::thread worker ([&] {
            result = fetcher.fetch (
                juce::URL (server.url ("/stall/100/body.bin")),
                [&] (const void* data, size_t n) {
                received.append (data, n);
                firstBytes.signal();
                return true;
                },
                [&] {
                // In the cancel case the predicate never asks to stop, so only cancel can end the
                // fetch.
                return c.usePredicate && stopFlag.load();
            });
        });

        // Waiting for the first bytes puts the stop inside the stall rather than before the
        // request.
        const bool sawBytes = firstBytes.wait (plom::test::eventWaitMs);
        if (c.usePredicate)
            stopFlag = true;
        else
            fetcher.cancel();
        // Stop and join come before the assertion. An ASSERT that returned with the worker still
        // joinable would end the program when the std::thread is destroyed.
        worker.join();

        ASSERT_TRUE (sawBytes);
        EXPECT_EQ (result.outcome, Outcome::cancelled) << result.errorText;
        EXPECT_EQ (result.bytesReceived, 100);
        EXPECT_EQ (received.getSize(), 100u);
    }
}

TEST_F (HttpFetchTest, CancelIsFinal)
{
    HttpFetch fetcher (hangBoundOptions());
    fetcher.cancel();
    // The flag is set before any fetch and stays set.
    EXPECT_TRUE (fetcher.isCancelled());

    juce::MemoryBlock received;
    // A fetch on a cancelled fetcher ends at once; the empty request log shows it never connected.
    EXPECT_EQ (fetchPath (fetcher, "/f/body.bin", received).outcome, Outcome::cancelled);
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (HttpFetchTest, SilenceLongerThanTheStallLimitFails)
{
    HttpFetch::Options options = hangBoundOptions();
    options.stallTimeoutMs = 400;
    HttpFetch fetcher (options);
    juce::MemoryBlock received;

    // The server keeps the connection open far beyond any wait of the suite.
    const auto result = fetchPath (fetcher, "/stall/10/body.bin", received);

    EXPECT_EQ (result.outcome, Outcome::failed);
    // Ten bytes arrive, then the silence passes 400 ms and the fetch fails with this exact text.
    EXPECT_EQ (result.errorText, "no data for 400 ms");
    EXPECT_EQ (result.bytesReceived, 10);
}

TEST_F (HttpFetchTest, SlowButSteadyBodyIsNotAStall)
{
    // small.bin holds the first 6000 bytes of the body.
    ASSERT_TRUE (folder.getChildFile ("small.bin").replaceWithData (body.getData(), 6000));
    HttpFetch::Options options = hangBoundOptions();
    options.stallTimeoutMs = 1500;
    HttpFetch fetcher (options);
    juce::MemoryBlock received;

    // 30 pieces of 200 bytes, one every 100 ms: the whole body takes twice
    // the stall limit, no gap comes near it.
    const auto result = fetchPath (fetcher, "/slow/2000/small.bin", received);

    EXPECT_EQ (result.outcome, Outcome::complete) << result.errorText;
    EXPECT_EQ (result.bytesReceived, 6000);
}

struct LimitCase
{
    const char* name;
    juce::String path;
    // The rate floor is in bytes a second, measured over its window, and the deadline is overall.
    // The cases use 0 where no floor or no deadline is wanted.
    int minBytesPerSecond;
    int lowSpeedWindowMs;
    int overallTimeoutMs;
    const char* errorStart; // nullptr: the body must arrive whole
};

HttpFetch::Options withLimits (const LimitCase& c)
{
    // Starting from the hang-bound options keeps the connection and stall limits in place to end
    // any hang.
    auto options = hangBoundOptions();
    options.minBytesPerSecond = c.minBytesPerSecond;
    options.lowSpeedWindowMs = c.lowSpeedWindowMs;
    options.overallTimeoutMs = c.overallTimeoutMs;
    return options;
}

TEST_F (HttpFetchTest, DrippingAndEndlessServersEndByTheirLimits)
{
    ASSERT_TRUE (folder.getChildFile ("drip.bin").replaceWithData (body.getData(), 20000));

    // Each of these would hold its fetch far beyond the hang bound, and no
    // byte-less gap comes near the stall limit: only the limit named in the
    // error ends it. A floor case that misses its floor ends at the hang
    // bound instead, with the other text.
    const juce::String hold (plom::test::LoopbackHttpServer::holdMs);
    const auto bound = plom::test::eventWaitMs;
    // A 1024 B/s floor over 1000 ms ends slow bodies, slow headers, a body that goes silent after
    // 100 bytes and a server that never answers. Header bytes and the wait before the first byte
    // count against the floor too. With the floor off or out of reach, the 1200 or 1500 ms
    // deadline ends the fetch instead.
    const LimitCase cases[] = {
        { "body at 20 B/s", "/slow/20/drip.bin", 1024, 1000, bound, "fewer than 1024 bytes a second" },
        { "headers at 20 B/s", "/dripheaders/20", 1024, 1000, bound, "fewer than 1024 bytes a second" },
        { "headers at 700 B/s", "/dripheaders/700", 1024, 1000, bound, "fewer than 1024 bytes a second" },
        { "100 bytes, then silence", "/stall/100/body.bin", 1024, 1000, bound, "fewer than 1024 bytes a second" },
        { "no answer for longer than the window", "/delay/" + hold + "/body.bin", 1024, 1000, bound, "fewer than 1024 bytes a second" },
        // The window is longer than the deadline: the floor cannot come first.
        { "4 KB/s for 75 s, above the floor", "/slow/4000/body.bin", 1024, bound, 1500, "not complete within 1500 ms" },
        { "an answer that never starts", "/delay/" + hold + "/body.bin", 0, 1000, 1200, "not complete within 1200 ms" },
        { "headers without end, no floor", "/dripheaders/300", 0, 1000, 1200, "not complete within 1200 ms" },
        { "the body of a redirect at 20 B/s", "/location/%2Fslow%2F20%2Fdrip.bin", 1024, 1000, bound, "fewer than 1024 bytes a second" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HttpFetch fetcher (withLimits (c));
        juce::MemoryBlock received;

        const auto result = fetchPath (fetcher, c.path, received);

        EXPECT_EQ (result.outcome, Outcome::failed) << result.errorText;
        EXPECT_TRUE (result.errorText.startsWith (c.errorStart)) << result.errorText;
        // Whatever arrived before the limit ended the fetch must be counted exactly.
        EXPECT_EQ ((juce::int64) received.getSize(), result.bytesReceived);
    }
}

TEST_F (HttpFetchTest, BodiesAboveTheFloorAndWithinTheDeadlineArriveWhole)
{
    ASSERT_TRUE (folder.getChildFile ("small.bin").replaceWithData (body.getData(), 6000));

    // Each rate lies far above its floor, so no pause of a busy server comes
    // near a limit; the windows outlast the whole body.
    const auto bound = plom::test::eventWaitMs;
    // 6000 bytes at 2000 B/s take 3 s, well above a 256 B/s floor, and a deadline of 0 leaves that
    // case without one.
    const LimitCase cases[] = {
        { "6 KB at 2 KB/s, floor 256 B/s over 1 s", "/slow/2000/small.bin", 256, 1000, 0, nullptr },
        { "an answer later than nothing but within the window", "/delay/700/body.bin", 1024, 3000, 0, nullptr },
        { "five redirects under both limits", "/redir/5/body.bin", 1024, 3000, bound, nullptr },
        { "6 KB at 3 KB/s under a floor and a deadline", "/slow/3000/small.bin", 256, 1000, bound, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HttpFetch fetcher (withLimits (c));
        juce::MemoryBlock received;
        const auto result = fetchPath (fetcher, c.path, received);
        EXPECT_EQ (result.outcome, Outcome::complete) << result.errorText;
        // small.bin cases compare only the first 6000 bytes of the body.
        const auto expected = juce::String (c.path).contains ("small") ? (size_t) 6000 : bodySize;
        ASSERT_EQ (received.getSize(), expected);
        EXPECT_EQ (std::memcmp (received.getData(), body.getData(), expected), 0);
    }
}

TEST_F (HttpFetchTest, SinkCanStopTheTransfer)
{
    HttpFetch fetcher (hangBoundOptions());
    size_t accepted = 0;
    const auto result = fetcher.fetch (juce::URL (server.url ("/f/body.bin")),
                                       [&] (const void*, size_t n) {
        // The first piece is accepted and any later one refused.
        if (accepted > 0)
            return false;
        accepted += n;
        return true;
    });

    EXPECT_EQ (result.outcome, Outcome::sinkRefused);
    // bytesReceived counts only the piece the sink accepted, not the refused one.
    EXPECT_EQ (result.bytesReceived, (juce::int64) accepted);

    HttpFetch throwing (hangBoundOptions());
    const auto thrown = throwing.fetch (juce::URL (server.url ("/f/body.bin")),
                                        [] (const void*, size_t) -> bool {
                                            throw std::runtime_error ("disk");
                                        });
    // An exception from the sink is caught and reported as a refusal, not passed on to the caller.
    EXPECT_EQ (thrown.outcome, Outcome::sinkRefused);
}

TEST_F (HttpFetchTest, BodiesBeyondTheCapAreRefusedAndTheSinkNeverSeesMore)
{
    // A cap of 1 MiB, 1048576 bytes.
    constexpr juce::int64 cap = 1 << 20;

    struct Case
    {
        const char* name;
        juce::String path;
        juce::int64 maxBodyBytes;
        Outcome outcome;
        bool refusedBeforeTheBody;
    };
    // A too-large announced length is refused before the body; without one, the cap is checked
    // while bytes arrive. A body of exactly maxBodyBytes completes, so the cap is inclusive, and a
    // redirect does not reset it.
    const Case cases[] = {
        { "an endless body announcing 10^12 bytes", "/endless/1000000000000", cap, Outcome::tooLarge, true },
        { "an endless body announcing nothing", "/endless/none", cap, Outcome::tooLarge, false },
        { "an announced length one byte over", "/f/body.bin", (juce::int64) bodySize - 1, Outcome::tooLarge, true },
        { "a chunked body one byte over", "/chunked/body.bin", (juce::int64) bodySize - 1, Outcome::tooLarge, false },
        { "a body without length one byte over", "/nolen/body.bin", (juce::int64) bodySize - 1, Outcome::tooLarge, false },
        { "a body of exactly the cap", "/f/body.bin", (juce::int64) bodySize, Outcome::complete, false },
        { "a chunked body of exactly the cap", "/chunked/body.bin", (juce::int64) bodySize, Outcome::complete, false },
        { "a redirect to an endless body", "/location/%2Fendless%2Fnone", cap, Outcome::tooLarge, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto options = hangBoundOptions();
        options.maxBodyBytes = c.maxBodyBytes;
        HttpFetch fetcher (options);
        juce::MemoryBlock received;

        const auto result = fetchPath (fetcher, c.path, received);

        EXPECT_EQ (result.outcome, c.outcome) << result.errorText;
        // The sink may never hold more than the cap, however the body was framed.
        EXPECT_LE ((juce::int64) received.getSize(), c.maxBodyBytes);
        EXPECT_EQ ((juce::int64) received.getSize(), result.bytesReceived);
        if (c.refusedBeforeTheBody)
        {
            EXPECT_EQ (received.getSize(), 0u);
        }
    }
}

TEST_F (HttpFetchTest, BodyStartSeesTheAnnouncedLengthAndCanRefuseTheBody)
{
    struct Case
    {
        const char* path;
        juce::int64 announced;
    };
    const Case cases[] = { { "/f/body.bin", (juce::int64) bodySize }, { "/nolen/body.bin", -1 }, { "/chunked/body.bin", -1 } };

    for (const auto& c : cases)
    {
        for (const bool accept : { true, false })
        {
            SCOPED_TRACE (juce::String (c.path) + (accept ? " accepted" : " refused"));
            HttpFetch fetcher (hangBoundOptions());
            std::vector<juce::int64> starts;
            size_t delivered = 0;

            // The fifth argument is called once with the announced length, or -1 when there is
            // none. Returning false ends the fetch as sinkRefused before any byte reaches the
            // sink.
            const auto result = fetcher.fetch (
                juce::URL (server.url (c.path)),
                [&] (const void*, size_t n) {
                delivered += n;
                return true;
                },
                {}, {}, [&] (juce::int64 announced) {
                    starts.push_back (announced);
                    return accept;
                });

            EXPECT_EQ (starts, std::vector<juce::int64> { c.announced });
            EXPECT_EQ (result.outcome, accept ? Outcome::complete : Outcome::sinkRefused) << result.errorText;
            EXPECT_EQ (delivered, accept ? bodySize : 0u);
        }
    }

    // Never called for an answer other than 200.
    HttpFetch fetcher (hangBoundOptions());
    bool called = false;
    const auto result = fetcher.fetch (
        juce::URL (server.url ("/status/404")), [] (const void*, size_t) {
            return true;
        },
        {}, {}, [&] (juce::int64) {
            called = true;
            return true;
        });
    EXPECT_EQ (result.outcome, Outcome::badStatus);
    EXPECT_FALSE (called);
}

TEST_F (HttpFetchTest, FetchToMemoryHonoursItsLimit)
{
    {
        HttpFetch fetcher (hangBoundOptions());
        juce::MemoryBlock received;
        // A limit equal to the body size is enough.
        const auto result = fetcher.fetchToMemory (juce::URL (server.url ("/f/body.bin")), received, bodySize);
        EXPECT_TRUE (result.ok()) << result.errorText;
        EXPECT_TRUE (received == body);
    }
    for (const auto* path : { "/f/body.bin", "/chunked/body.bin" })
    {
        SCOPED_TRACE (path);
        HttpFetch fetcher (hangBoundOptions());
        juce::MemoryBlock received ("stale", 5);
        // One byte under the body size ends as sinkRefused, not tooLarge, and leaves the block
        // empty, its earlier contents included.
        const auto result = fetcher.fetchToMemory (juce::URL (server.url (path)), received, bodySize - 1);
        EXPECT_EQ (result.outcome, Outcome::sinkRefused);
        EXPECT_EQ (received.getSize(), 0u);
    }
    {
        HttpFetch fetcher (hangBoundOptions());
        juce::MemoryBlock received;
        const auto result = fetcher.fetchToMemory (juce::URL (server.url ("/status/404")), received, bodySize);
        EXPECT_EQ (result.outcome, Outcome::badStatus);
        // An error status leaves the block empty.
        EXPECT_EQ (received.getSize(), 0u);
    }
}

TEST_F (HttpFetchTest, ServerServesIndexDocumentsAndCountsConcurrency)
{
    ASSERT_TRUE (folder.getChildFile ("samples.json").replaceWithText ("{\"data\":[]}"));

    HttpFetch fetcher (hangBoundOptions());
    juce::MemoryBlock received;
    // /idx/samples.json returns the file's text as written.
    EXPECT_TRUE (fetcher.fetchToMemory (juce::URL (server.url ("/idx/samples.json")), received, 1000).ok());
    EXPECT_EQ (received.toString(), "{\"data\":[]}");

    std::vector<std::thread> workers;
    // Three threads fetch a response the server holds for 300 ms, so their requests overlap on the
    // server.
    for (int i = 0; i < 3; ++i)
        workers.emplace_back ([&] {
            HttpFetch f (hangBoundOptions());
            juce::MemoryBlock b;
            f.fetchToMemory (juce::URL (server.url ("/delay/300/body.bin")), b, bodySize);
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (server.countRequests ("/delay/300/body.bin"), 3);
    // Three requests held 300 ms each overlap (all three unless the machine is very busy).
    EXPECT_GE (server.maxActiveRequests(), 2);
    EXPECT_LE (server.maxActiveRequests(), 3);
    EXPECT_EQ (server.requests().front().method, "GET");
}
} // namespace
