// The IPC link side by side with a raw TCP ping-pong and JUCE's
// InterprocessConnection, all on 127.0.0.1, plus the cost of the wire format,
// and the server against hostile peers (a flood after hello, strangers that
// redial at once).
//
// Both framed links deliver their callbacks on a real JUCE message thread
// (a dispatch loop on its own thread); the benchmark thread sends and waits.
// Round-trip percentiles are reported as counters p50_us / p99_us.

#include "ipc/FrameCodec.h"
#include "ipc/IPCPayloads.h"
#include "ipc/PlomIPCClient.h"
#include "ipc/PlomIPCServer.h"
#include "ipc/SafeJson.h"
#include "support/HostilePeers.h"
#include "support/MessageLoopStep.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
using namespace plom::ipc;
using Clock = std::chrono::steady_clock;

// Builds the envelope text once per benchmark; roundTrip and oneWay send this same string every
// iteration, so the encoding cost stays out of the timed loop, and frame_bytes is derived from its
// UTF-8 length.
juce::String playheadSyncJson()
{
    return IPCMessage (MessageType::playheadSync, PlayheadSyncMessage { 12.345, 128.0, true, false }.toJSON()).toJSONString();
}

// nextInt (12000) yields 0 to 11999, so bases fall in 20000 to 31999 and the servers' ranges of
// base to base + 100 end by 32099 at most. The base is random rather than fixed so that successive
// benchmarks in one run do not keep dialling a port a previous link may still hold; nothing checks
// that it is free.
int freePortBase()
{
    return 20000 + juce::Random::getSystemRandom().nextInt (12000); // below the ephemeral range
}

// Busy-waits with a yield between checks rather than sleeping, so the measured round trips are not
// stretched by a sleep's granularity. Returns true as soon as the predicate holds, or false once
// timeoutMs has passed without it; the predicate is checked once more before each deadline test,
// so a condition already true returns at once.
template <typename Predicate>
bool spinUntil (Predicate&& done, int timeoutMs = 5000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (Clock::now() > deadline)
            return false;

        std::this_thread::yield();
    }

    return true;
}

/** A JUCE message thread with its dispatch loop, for the life of one benchmark.
    JUCE's own dispatch loop cannot run twice in one process (its stop flag is
    never cleared and the message manager lives for the whole run), so this
    thread turns the loop itself until it is told to stop. */
class MessageThread
{
public:
    // The constructor returns only after the new thread has taken the message-thread role, so
    // callAsync posted by any later call() lands on this loop and not on a thread with no
    // dispatcher.
    MessageThread()
    {
        thread = std::thread ([this] {
            // The initialiser lives on the loop's own thread, so JUCE's GUI system is set up and
            // torn down there, for exactly the life of this object.
            juce::ScopedJuceInitialiser_GUI juce;
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            // Set only after setCurrentThreadAsMessageThread, which is what the constructor's spin
            // waits on.
            ready = true;

            while (! stopping)
                juce::dispatchNextMessageOnSystemQueue (false); // blocks until a message arrives
        });

        spinUntil ([this] {
            return ready.load();
        });
    }

    // The order matters: the flag must be set before the wake-up message is posted, or the loop
    // could dispatch that message, find the flag still clear and block again, leaving join waiting
    // for some other message.
    ~MessageThread()
    {
        stopping = true;
        juce::MessageManager::callAsync ([] {}); // wakes the loop to see the flag
        thread.join();
    }

    // Posts fn to the loop and spins, up to 10 s, until it has run; fn and done are captured by
    // reference because this frame waits while the message thread uses them. Everything the links
    // create or destroy on the message thread goes through here.
    template <typename Fn>
    void call (Fn&& fn)
    {
        std::atomic<bool> done { false };
        juce::MessageManager::callAsync ([&] {
            fn();
            done = true;
        });
        spinUntil ([&] {
            return done.load();
        },
                   10000);
    }

private:
    std::thread thread;
    std::atomic<bool> ready { false }, stopping { false };
};

/** One sender end and one receiving end that either echoes or counts. */
struct Link
{
    // Receivers run on other threads (message thread or a socket reader) while the benchmark
    // thread reads the counters, hence atomics. echo decides whether the receiving end answers;
    // echoes counts replies back at the sender, received counts frames at the receiver,
    // serverLinks counts connections the server side has accepted.
    virtual ~Link() = default;
    virtual bool send (const juce::String& json) = 0;
    /** Stops the server and starts it again; the client is told to dial at once. */
    virtual void restartServer() {}
    // Links that cannot dial again return false; reconnectAfterServerRestart ignores the result
    // and waits on serverLinks instead.
    virtual bool redial() { return false; }

    std::atomic<bool> echo { true };
    std::atomic<int> echoes { 0 };
    std::atomic<int> received { 0 };
    std::atomic<int> serverLinks { 0 };
};

//============================================================================== ours
struct OurLink : Link
{
    // Server and client are both made on the message thread, where their callbacks arrive. Both
    // take the same port range, so the client finds the server even when base itself is taken. The
    // constructor waits until the client reports itself connected and the server has counted the
    // link.
    explicit OurLink (MessageThread& mt)
        : messageThread (mt)
    {
        const auto base = freePortBase();
        messageThread.call ([&] {
            server = std::make_unique<PlomIPCServer> ([this] {
                ++serverLinks;
            },
                                                      [] {}, [this] (const IPCMessage& m) {
                                                          if (m.type != MessageType::playheadSync)
                                                              return; // the hello

                                                          ++received;
                                                          // Echoes the very message received, so the client's
                                                          // echoes counter rises once per round trip.
                                                          if (echo)
                                                              server->sendMessage (m);
                                                      },
                                                      PlomIPCServer::Options { base, base + 100, 2000 });
            server->start();

            PlomIPCClient::Policy policy;
            policy.firstPort = base;
            policy.lastPort = base + 100;
            client = std::make_unique<PlomIPCClient> ([] {}, [] {}, [this] (const IPCMessage&) {
                ++echoes;
            },
                                                      policy);
            client->connectToServer ("127.0.0.1");
        });

        spinUntil ([this] {
            return client->isConnected() && serverLinks > 0;
        });
    }

    // The client is dropped before the server, both on the message thread where they were made.
    ~OurLink() override
    {
        messageThread.call ([this] {
            client.reset();
            server.reset();
        });
    }

    bool send (const juce::String& json) override
    {
        // Sends already-encoded envelope text so the three links carry the same string.
        return sendEnvelopeText (json);
    }

    // Calls the FrameConnection base's sendMessage directly with the raw bytes, from the benchmark
    // thread; when the client is not connected it sends nothing and returns false, which oneWay
    // counts as unsent.
    bool sendEnvelopeText (const juce::String& json)
    {
        // What sendPlayheadSync does, minus building the record: the same bytes.
        return client->isConnected() && client->FrameConnection::sendMessage (json.toRawUTF8(), json.getNumBytesAsUTF8());
    }

    // Stop and start run on the message thread, then the benchmark thread waits until the client
    // has seen the drop, so the timed redial always starts from a disconnected client.
    void restartServer() override
    {
        messageThread.call ([this] {
            server->stop();
            server->start();
        });
        spinUntil ([this] {
            return ! client->isConnected();
        }); // the client has heard of the loss
    }

    // The dial itself runs on the message thread; its duration is what dial_us reports.
    bool redial() override
    {
        bool linked = false;
        messageThread.call ([&] {
            linked = client->connectToServer ("127.0.0.1");
        });
        return linked;
    }

    MessageThread& messageThread;
    std::unique_ptr<PlomIPCServer> server;
    std::unique_ptr<PlomIPCClient> client;
};

//============================================================================== JUCE
struct JuceConnection : juce::InterprocessConnection
{
    // onMessage is called unconditionally, so it must be set before any message can arrive; onMade
    // is optional.
    std::function<void (const juce::MemoryBlock&)> onMessage;
    std::function<void()> onMade;
    ~JuceConnection() override { disconnect(); }
    void connectionMade() override
    {
        if (onMade)
            onMade();
    }
    void connectionLost() override {}
    void messageReceived (const juce::MemoryBlock& block) override { onMessage (block); }
};

struct JuceLink : Link
{
    // Keeps only the latest accepted connection: each createConnectionObject replaces the previous
    // one in connection and hands JUCE a raw pointer to the new object.
    struct Server : juce::InterprocessConnectionServer
    {
        JuceLink& owner;
        std::unique_ptr<JuceConnection> connection;
        explicit Server (JuceLink& o)
            : owner (o)
        {}
        ~Server() override { stop(); }

        juce::InterprocessConnection* createConnectionObject() override
        {
            connection = std::make_unique<JuceConnection>();
            auto* c = connection.get();
            c->onMade = [this] {
                ++owner.serverLinks;
            };
            // The echo is re-encoded from the parsed message rather than sent back as received, so
            // this side pays both a parse and a serialisation per frame.
            c->onMessage = [this, c] (const juce::MemoryBlock& block) {
                // The same work as our server: parse the envelope, then answer.
                const auto m = IPCMessage::fromJSONString (block.toString());
                ++owner.received;
                if (owner.echo)
                {
                    const auto text = m.toJSONString();
                    c->sendMessage (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
                }
            };
            return c;
        }
    };

    // Unlike OurLink this is set up on the benchmark thread, on one random port with no fallback
    // range; the connect gives up after 1000 ms, and the constructor then waits until the server
    // side has counted the connection.
    explicit JuceLink (MessageThread& mt)
        : messageThread (mt),
          server (*this)
    {
        port = freePortBase();
        server.beginWaitingForSocket (port, "127.0.0.1");
        // The reply is parsed and discarded so the sender pays the same decoding work as OurLink's
        // client.
        client.onMessage = [this] (const juce::MemoryBlock& block) {
            IPCMessage::fromJSONString (block.toString());
            ++echoes;
        };
        client.connectToSocket ("127.0.0.1", port, 1000);
        spinUntil ([this] {
            return serverLinks > 0;
        });
    }

    // Tear-down runs on the message thread, the client first, then the listener, then the server's
    // accepted connection.
    ~JuceLink() override
    {
        messageThread.call ([this] {
            client.disconnect();
            server.stop();
            server.connection.reset();
        });
    }

    bool send (const juce::String& json) override
    {
        return client.sendMessage (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
    }

    // Unlike OurLink, the client is disconnected here directly instead of waiting for it to
    // notice; the server reopens on the same port so redial can reach it.
    void restartServer() override
    {
        messageThread.call ([this] {
            client.disconnect();
            server.stop();
            server.connection.reset();
            server.beginWaitingForSocket (port, "127.0.0.1");
        });
    }

    // Gives the dial up to 3000 ms; the result is what connectToSocket reports.
    bool redial() override
    {
        bool linked = false;
        messageThread.call ([&] {
            linked = client.connectToSocket ("127.0.0.1", port, 3000);
        });
        return linked;
    }

    MessageThread& messageThread;
    Server server;
    JuceConnection client;
    int port = 0;
};

//============================================================================== raw TCP
struct RawLink : Link
{
    // The value-initialised address has port 0, so bind lets the kernel choose a free port, which
    // getsockname then writes back into a for the client's connect. The listener's backlog is 1
    // because exactly one client ever dials.
    RawLink()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        ::listen (listener, 1);
        socklen_t len = sizeof (a);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&a), &len);

        // The peer thread accepts the one connection and then reads frames as an 8-byte header
        // whose second 32-bit word, in host order, is the payload length.
        peer = std::thread ([this] {
            const auto s = ::accept (listener, nullptr, nullptr);
            noDelay (s);
            std::vector<char> payload;
            uint32_t header[2];

            // Ends when the client shuts its socket down or any read comes up short.
            while (readAll (s, header, 8))
            {
                payload.resize (header[1]);
                if (! readAll (s, payload.data(), payload.size()))
                    break;

                // Counted before echoing, so oneWay can compare received with sent frames.
                ++received;
                if (echo)
                {
                    ::send (s, header, 8, MSG_NOSIGNAL | MSG_MORE);
                    ::send (s, payload.data(), payload.size(), MSG_NOSIGNAL);
                }
            }

            ::close (s);
        });

        // The client connects after the peer thread exists; if accept has not run yet, the backlog
        // holds the connection until it does.
        client = ::socket (AF_INET, SOCK_STREAM, 0);
        ::connect (client, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        noDelay (client);

        // Counts each complete echoed frame; stops when the socket is shut down.
        reader = std::thread ([this] {
            std::vector<char> payload;
            uint32_t header[2];

            while (readAll (client, header, 8))
            {
                payload.resize (header[1]);
                if (! readAll (client, payload.data(), payload.size()))
                    break;
                ++echoes;
            }
        });
    }

    // Shutting the client both ways makes the reader's recv return 0 and the peer see end of
    // stream, so both threads finish and the joins return; the descriptors are closed only after
    // that.
    ~RawLink() override
    {
        ::shutdown (client, SHUT_RDWR);
        reader.join();
        peer.join();
        ::close (client);
        ::close (listener);
    }

    // encodeFrame builds header and payload in one block, and a send counts as done only if that
    // block went out whole in a single call.
    bool send (const juce::String& json) override
    {
        const auto frame = encodeFrame (json);
        return ::send (client, frame.getData(), frame.getSize(), MSG_NOSIGNAL) == (ssize_t) frame.getSize();
    }

    // Disables Nagle's algorithm; without it small frames can be held back while waiting for an
    // acknowledgement, inflating each round trip.
    static void noDelay (int s)
    {
        const int yes = 1;
        ::setsockopt (s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
    }

    // recv may return fewer bytes than asked, so this loops until n bytes have arrived; it returns
    // false on end of stream (0) or an error (negative).
    static bool readAll (int s, void* data, size_t n)
    {
        auto* p = static_cast<char*> (data);

        while (n > 0)
        {
            const auto got = ::recv (s, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= (size_t) got;
        }

        return true;
    }

    int listener = -1, client = -1;
    std::thread peer, reader;
};

//==============================================================================
/** A link of the given kind, with the message thread it needs (if any). */
template <typename LinkType, bool needsMessageThread>
struct LinkUnderTest
{
    // Declared before link, so it is destroyed after it: the link's destructor still posts work to
    // this message thread.
    std::unique_ptr<MessageThread> messageThread;
    std::unique_ptr<Link> link;

    LinkUnderTest()
    {
        if constexpr (needsMessageThread)
        {
            messageThread = std::make_unique<MessageThread>();
            link = std::make_unique<LinkType> (*messageThread);
        }
        else
        {
            link = std::make_unique<LinkType>();
        }
    }
};

// Each iteration sends one frame and spins until echoes rises past its value before the send; that
// interval becomes the manual iteration time and a sample in microseconds. With 20000 samples
// sorted, p50 is samples[10000] and p99 is samples[19800]; the min keeps the p99 index inside the
// vector for small counts.
template <typename LinkType, bool needsMessageThread>
void roundTrip (benchmark::State& state)
{
    LinkUnderTest<LinkType, needsMessageThread> underTest;
    auto& link = underTest.link;

    const auto json = playheadSyncJson();
    std::vector<double> samples;
    samples.reserve (100000);

    for (auto _ : state)
    {
        const auto before = link->echoes.load();
        const auto start = Clock::now();
        link->send (json);

        if (! spinUntil ([&] {
                return link->echoes.load() > before;
            }))
        {
            // Reached when no echo came back within spinUntil's default 5 s.
            state.SkipWithError ("no echo");
            break;
        }

        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        samples.push_back (seconds * 1e6);
    }

    if (! samples.empty())
    {
        std::sort (samples.begin(), samples.end());
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min (samples.size() - 1, samples.size() * 99 / 100)];
    }

    // The wire size of one frame: the envelope's UTF-8 bytes plus the frame header.
    state.counters["frame_bytes"] = (double) (json.getNumBytesAsUTF8() + wire::headerSize);
    link.reset();
}

template <typename LinkType, bool needsMessageThread>
void oneWay (benchmark::State& state)
{
    LinkUnderTest<LinkType, needsMessageThread> underTest;
    auto& link = underTest.link;

    // With echo off the receiver only counts, so the sender measures pure one-way throughput.
    link->echo = false;
    const auto json = playheadSyncJson();
    constexpr int batch = 1000;
    // Cumulative across iterations, and compared with the receiver's cumulative received count;
    // only sends that reported success are counted.
    int sent = 0;

    // Wall time from the first send of a batch until the receiver has handled
    // its last frame on the message thread.
    for (auto _ : state)
    {
        const auto start = Clock::now();

        for (int i = 0; i < batch; ++i)
            sent += link->send (json) ? 1 : 0;

        if (! spinUntil ([&] {
                return link->received.load() >= sent;
            },
                         30000))
        {
            state.SkipWithError ("frames lost");
            break;
        }

        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }

    // Items are the frames sent in total, e.g. 100 iterations of 1000 give 100000.
    state.SetItemsProcessed (sent);
    link.reset();
}

template <typename LinkType>
void reconnectAfterServerRestart (benchmark::State& state)
{
    MessageThread messageThread;
    LinkType link (messageThread);

    double dialSeconds = 0.0;

    for (auto _ : state)
    {
        const auto linksBefore = link.serverLinks.load();
        // The restart is outside the timed span, which starts at the dial and ends when the server
        // has counted the new link.
        link.restartServer();
        const auto start = Clock::now();
        link.redial();
        dialSeconds += std::chrono::duration<double> (Clock::now() - start).count();

        if (! spinUntil ([&] {
                return link.serverLinks.load() > linksBefore;
            }))
        {
            state.SkipWithError ("no relink");
            break;
        }

        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }

    // The part spent in the dial call itself, on the message thread.
    state.counters["dial_us"] = state.iterations() > 0 ? dialSeconds * 1e6 / (double) state.iterations() : 0.0;
}

/** A bridge waiting for a desktop program that is not there, with the
    product's timings (a 4 s slot between attempts): process CPU per second. */
void waitingClientCpu (benchmark::State& state)
{
    MessageThread messageThread;
    std::unique_ptr<PlomIPCClient> client;
    PlomIPCClient::Policy policy;
    policy.firstPort = policy.lastPort = freePortBase(); // nothing listens there

    messageThread.call ([&] {
        client = std::make_unique<PlomIPCClient> ([] {}, [] {}, [] (const IPCMessage&) {}, policy);
        client->setAutoReconnect (true, 2000);
        client->connectToServer ("127.0.0.1");
    });

    auto cpuSeconds = [] {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        // The seconds and microseconds fields of user and system time are summed separately, and
        // the microseconds are scaled afterwards.
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1e-6;
    };

    double cpu = 0.0, wall = 0.0;

    for (auto _ : state)
    {
        const auto cpuBefore = cpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for (std::chrono::seconds (5));
        cpu += cpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double> (Clock::now() - start).count();
    }

    state.counters["cpu_ms_per_s"] = wall > 0.0 ? cpu * 1000.0 / wall : 0.0;
    messageThread.call ([&] {
        client.reset();
    });
}

//============================================================================== hostile peers
/** The server alone on a message thread, counting bridges in and out. */
struct ServerUnderAttack
{
    // links counts bridges the server has admitted and losses counts their departures. port is
    // read back from the server after start, because the server picks it within the range, and raw
    // peers dial it.
    explicit ServerUnderAttack (MessageThread& mt)
        : messageThread (mt)
    {
        const auto base = freePortBase();
        messageThread.call ([&] {
            server = std::make_unique<PlomIPCServer> ([this] {
                ++links;
            },
                                                      [this] {
                ++losses;
            },
                                                      [] (const IPCMessage&) {}, PlomIPCServer::Options { base, base + 100, 2000 });
            server->start();
            port = server->getBoundPort();
        });
    }

    ~ServerUnderAttack()
    {
        messageThread.call ([this] {
            server.reset();
        });
    }

    /** Dials, says hello and waits up to timeoutMs; true when counted as the bridge. */
    bool bridgeGetsIn (plom::test::RawPeer& bridge, int timeoutMs)
    {
        // Returns false at once if the dial or the hello fails; otherwise waits until the server
        // counts the bridge or closes it, and decides by the links count alone.
        const auto before = links.load();

        if (! bridge.connect (port) || ! bridge.send (plom::test::handFrame (plom::test::helloEnvelope())))
            return false;

        spinUntil ([&] {
            return links.load() > before || bridge.closedByServer();
        },
                   timeoutMs);
        return links.load() > before;
    }

    /** The bridge leaves and the server has heard of it. */
    void bridgeLeaves (plom::test::RawPeer& bridge)
    {
        // Waits for the loss to be counted, so the next attempt does not begin while this bridge
        // is still held.
        const auto before = losses.load();
        bridge.close();
        spinUntil ([&] {
            return losses.load() > before;
        });
    }

    MessageThread& messageThread;
    std::unique_ptr<PlomIPCServer> server;
    std::atomic<int> links { 0 }, losses { 0 };
    int port = -1;
};

/** A peer says hello, then sends frames as fast as it can for range(0)
    seconds: 1 MiB envelopes (range(1) 0) or empty objects of a few bytes each,
    the most frames per byte (range(1) 1). Counters: peak and remaining RSS growth (MiB), MiB
    flooded, and the time from the flood's end until a bridge that redials
    every 20 ms is in. */
void floodAfterHello (benchmark::State& state)
{
    using namespace plom::test;
    // A fresh message thread and server each iteration, with the resident-size baseline and peak
    // reset just before the flood, so the growth counters reflect this flood alone.
    const auto seconds = (int) state.range (0);

    for (auto _ : state)
    {
        MessageThread messageThread;
        ServerUnderAttack target (messageThread);
        const auto baseline = residentBytes();
        resetPeakResident();

        juce::int64 flooded = 0, endedAt = 0;

        {
            // range(1) picks the payload: 1 MiB envelopes, or a run of frames carrying only an
            // empty object.
            const auto frames = state.range (1) == 0 ? handFrame (playheadEnvelope (5.0, 1 << 20))
                                                     : repeatedFrames (handFrame ("{}"));
            // The flooder lives in this block, so its connection is gone before bridges start
            // dialling.
            Flooder flooder (target.port, frames, seconds * 1000);

            if (! flooder.waitUntilFinished (seconds * 1000 + 60000) || ! flooder.connected)
            {
                state.SkipWithError ("the flood did not run");
                break;
            }

            flooded = flooder.bytesSent;
            endedAt = flooder.endedAtMs;
        }

        const auto peak = peakResidentBytes() - baseline;
        juce::int64 admittedAt = -1;
        RawPeer bridge;

        // Bridges redial for up to 60 s after the flood's end, each attempt waiting up to 1 s,
        // with an abort and a 20 ms pause between attempts.
        while (monotonicMs() < endedAt + 60000)
        {
            if (target.bridgeGetsIn (bridge, 1000))
            {
                admittedAt = monotonicMs();
                break;
            }

            bridge.abort();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        if (admittedAt < 0)
        {
            state.SkipWithError ("no bridge got in");
            break;
        }

        target.bridgeLeaves (bridge);
        constexpr double mib = 1 << 20;
        state.counters["peak_rss_growth_MiB"] = (double) peak / mib;
        state.counters["rss_growth_after_MiB"] = (double) (residentBytes() - baseline) / mib;
        state.counters["flooded_MiB"] = (double) flooded / mib;
        // Milliseconds from the flood's end until a bridge was counted in.
        state.counters["bridge_in_ms_after_flood"] = (double) (admittedAt - endedAt);
    }
}

/** range(0) silent strangers redial the moment they are dropped; for 10 s (at
    most 100 attempts) a bridge dials, says hello, and leaves once it is in.
    Counters: the share of attempts that got in, and the mean time to get in. */
void bridgeAdmissionAmongStrangers (benchmark::State& state)
{
    using namespace plom::test;

    for (auto _ : state)
    {
        MessageThread messageThread;
        ServerUnderAttack target (messageThread);
        // range(0) strangers are started, waited on until all have connected, then given 300 ms to
        // settle before bridges try.
        ReconnectingStrangers strangers (target.port, ReconnectingStrangers::Kind::silent, (int) state.range (0));
        spinUntil ([&] {
            return strangers.connections.load() >= state.range (0);
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

        int attempts = 0, admitted = 0;
        double admitMs = 0.0;
        const auto deadline = monotonicMs() + 10000;

        // At most 100 attempts in 10 s, each waiting up to 1 s, plus a 100 ms pause; e.g. 97
        // admitted out of 100 gives admitted_ratio 0.97, and admit_ms_mean is averaged over
        // admitted attempts only.
        while (monotonicMs() < deadline && attempts < 100)
        {
            ++attempts;
            RawPeer bridge;
            const auto start = Clock::now();

            if (target.bridgeGetsIn (bridge, 1000))
            {
                ++admitted;
                admitMs += std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                target.bridgeLeaves (bridge);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        state.counters["attempts"] = attempts;
        state.counters["admitted_ratio"] = attempts > 0 ? (double) admitted / attempts : 0.0;
        state.counters["admit_ms_mean"] = admitted > 0 ? admitMs / admitted : 0.0;
    }
}

//============================================================================== wire format
void encodeDecode (benchmark::State& state, const IPCMessage& message)
{
    // A new FrameReader each iteration, so no partial bytes carry over; the whole frame is fed at
    // once, and the callback decodes the payload back into an envelope.
    size_t bytes = 0;

    for (auto _ : state)
    {
        const auto frame = encodeFrame (message.toJSONString());
        bytes = frame.getSize();
        FrameReader reader;
        reader.feed (frame.getData(), frame.getSize(), [] (const juce::MemoryBlock& payload) {
            benchmark::DoNotOptimize (IPCMessage::fromJSONString (payloadToText (payload)));
        });
    }

    state.SetItemsProcessed (state.iterations());
    state.counters["frame_bytes"] = (double) bytes;
}

/** One frame of the longest size whose text is a run of lone surrogate
    escapes, read as the link reads it: text, guarded parse, envelope. */
void decodeSurrogateFrame (benchmark::State& state)
{
    const juce::String head ("{\"type\":\"heartbeat\",\"data\":{\"message\":\"");
    const juce::String tail ("\"},\"timestamp\":5}");
    // head is 39 characters and tail 17, all ASCII, so each six-character escape is fitted into
    // the space left: count = (maxPayloadBytes - 56) / 6, keeping the text within the payload
    // limit.
    const auto count = ((int) wire::maxPayloadBytes - head.length() - tail.length()) / 6;
    const auto text = head + juce::String::repeatedString ("\\ud800", count) + tail;
    const juce::MemoryBlock payload (text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (auto _ : state)
    {
        const auto message = IPCMessage::fromJSONString (payloadToText (payload));

        // The check expects exactly one character per escape in the decoded message.
        if (message.data["message"].toString().length() != count)
        {
            state.SkipWithError ("the frame was not read");
            break;
        }
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) payload.getSize());
    state.counters["frame_bytes"] = (double) payload.getSize();
}

/** The guarded parse turning away text JUCE's parser cannot take safely:
    too deep, too many members or keys. */
void refuseHostileJson (benchmark::State& state, const juce::String& text)
{
    for (auto _ : state)
    {
        // Passes only while the guarded parse returns void for the text; any accepted result stops
        // the run.
        if (! parseJsonSafely (text).isVoid())
        {
            state.SkipWithError ("the text was taken");
            break;
        }
    }

    state.counters["text_bytes"] = (double) text.getNumBytesAsUTF8();
}

// Builds an array of objects, each holding up to perObject members "kN":N. For example, count 5
// and perObject 2 give [{"k0":0,"k1":1},{"k2":2,"k3":3},{"k4":4}]; count 0 gives "[]".
juce::String membersOf (int count, int perObject)
{
    juce::StringArray objects, members;

    for (int i = 0; i < count; ++i)
    {
        members.add ("\"k" + juce::String (i) + "\":" + juce::String (i));

        if (members.size() == perObject || i == count - 1)
        {
            objects.add ("{" + members.joinIntoString (",") + "}");
            members.clear();
        }
    }

    return "[" + objects.joinIntoString (",") + "]";
}
} // namespace

// Each round trip is timed by hand, 20000 per link; the raw TCP link alone needs no message
// thread.
BENCHMARK_TEMPLATE (roundTrip, RawLink, false)->Name ("IpcRoundTrip/RawTcp")->UseManualTime()->Iterations (20000);
BENCHMARK_TEMPLATE (roundTrip, JuceLink, true)->Name ("IpcRoundTrip/JuceInterprocessConnection")->UseManualTime()->Iterations (20000);
BENCHMARK_TEMPLATE (roundTrip, OurLink, true)->Name ("IpcRoundTrip/PlomLink")->UseManualTime()->Iterations (20000);

// 100 batches of 1000 frames per link.
BENCHMARK_TEMPLATE (oneWay, RawLink, false)->Name ("IpcOneWay/RawTcp")->UseManualTime()->Iterations (100);
BENCHMARK_TEMPLATE (oneWay, JuceLink, true)->Name ("IpcOneWay/JuceInterprocessConnection")->UseManualTime()->Iterations (100);
BENCHMARK_TEMPLATE (oneWay, OurLink, true)->Name ("IpcOneWay/PlomLink")->UseManualTime()->Iterations (100);

// Raw TCP is absent because its link has no server restart.
BENCHMARK_TEMPLATE (reconnectAfterServerRestart, JuceLink)->Name ("IpcReconnect/JuceInterprocessConnection")->UseManualTime()->Iterations (200);
BENCHMARK_TEMPLATE (reconnectAfterServerRestart, OurLink)->Name ("IpcReconnect/PlomLink")->UseManualTime()->Iterations (200);

// One iteration of the 5 s wait.
BENCHMARK (waitingClientCpu)->Name ("IpcWaitingClient/Cpu")->Iterations (1)->Unit (benchmark::kSecond);

// Ten seconds of flood each, with 1 MiB envelopes and then with tiny frames.
BENCHMARK (floodAfterHello)->Name ("IpcHostile/FloodAfterHello")->Args ({ 10, 0 })->Args ({ 10, 1 })->Iterations (1)->Unit (benchmark::kSecond);
// One stranger, then 16.
BENCHMARK (bridgeAdmissionAmongStrangers)->Name ("IpcHostile/BridgeAdmission/SilentStrangers")->Arg (1)->Arg (16)->Iterations (1)->Unit (benchmark::kSecond);

// Encode and decode a sample-load envelope, the larger of the two messages measured.
BENCHMARK_CAPTURE (encodeDecode, SampleLoad,
                   IPCMessage (MessageType::sampleLoad,
                               SampleLoadMessage { "http://127.0.0.1:8765/loop_120_Am.wav", "loop_1", 120.0, "Am", std::make_pair (1.5, 3.0), 0.0 }.toJSON()))
    ->Name ("IpcWire/EncodeDecode/sample_load");
BENCHMARK_CAPTURE (encodeDecode, PlayheadSync,
                   IPCMessage (MessageType::playheadSync, PlayheadSyncMessage { 1.234, 128.0, true, false }.toJSON()))
    ->Name ("IpcWire/EncodeDecode/playhead_sync");
// A million opening brackets and nothing else, refused for depth.
BENCHMARK_CAPTURE (refuseHostileJson, AMillionOpenArrays, juce::String::repeatedString ("[", 1000000))
    ->Name ("IpcWire/Refuse/AMillionOpenArrays")
    ->Unit (benchmark::kMillisecond);
// 50000 members in a single object.
BENCHMARK_CAPTURE (refuseHostileJson, FiftyThousandKeysInOneObject, membersOf (50000, 50000))
    ->Name ("IpcWire/Refuse/50000KeysInOneObject")
    ->Unit (benchmark::kMillisecond);
// The same 50000 members spread over 25000 objects of two.
BENCHMARK_CAPTURE (refuseHostileJson, FiftyThousandKeysInSmallObjects, membersOf (50000, 2))
    ->Name ("IpcWire/Refuse/50000KeysInSmallObjects")
    ->Unit (benchmark::kMillisecond);
BENCHMARK (decodeSurrogateFrame)->Name ("IpcWire/Decode/1MiBOfLoneSurrogates")->Unit (benchmark::kMillisecond);
