// The server against peers that flood it or crowd it, on real sockets
// (127.0.0.1). The peers write their frames by hand (support/HostilePeers).

#include "IpcTestSupport.h"

#include "ipc/PlomIPCServer.h"
#include "support/HostilePeers.h"
#include "support/LoadGenerator.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <thread>

using namespace plom::ipc;
using namespace plom::test;
using namespace plom::test::ipc;

namespace
{
constexpr juce::int64 MiB = 1 << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitized = true;
#else
constexpr bool addressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool threadSanitized = true;
#else
constexpr bool threadSanitized = false;
#endif

// ASan keeps freed blocks in quarantine (256 MiB by default), and they count
// as resident; TSan keeps shadow memory for every byte touched.
constexpr juce::int64 allocatorSlack = addressSanitized || threadSanitized ? 256 * MiB : 0;
} // namespace

class HostilePeerTest : public MessageLoopTest
{
protected:
    void makeServer (int helloTimeoutMs = 2000)
    {
        server = std::make_unique<PlomIPCServer> (
            [this] {
            ++connects;
            },
            [this] {
            ++disconnects;
        },
        [this] (const IPCMessage& m) {
            if (m.type == MessageType::playheadSync)
                positions.add (PlayheadSyncMessage::fromJSON (m.data).position);
        },
            PlomIPCServer::Options { ports.first, ports.last, helloTimeoutMs });
        ASSERT_TRUE (server->start());
        port = server->getBoundPort();
    }

    /** Dials and says hello; true once the server counts this peer as its bridge. */
    bool bridgeGetsIn (RawPeer& bridge)
    {
        const auto before = connects;

        if (! bridge.connect (port) || ! bridge.send (handFrame (helloEnvelope())))
            return false;

        runUntil ([&] {
            return connects > before || bridge.closedByServer();
        });
        return connects > before;
    }

    /** A bridge that dials again every 50 ms while it is turned away; the time it got in, or -1. */
    juce::int64 bridgeRetriesUntilIn (RawPeer& bridge)
    {
        const auto deadline = monotonicMs() + plom::test::eventWaitMs;

        while (monotonicMs() < deadline)
        {
            if (bridgeGetsIn (bridge))
                return monotonicMs();

            bridge.abort();
            runFor (50);
        }

        return -1;
    }

    /** The bridge leaves and the server has heard of it. */
    void bridgeLeaves (RawPeer& bridge)
    {
        const auto before = disconnects;
        bridge.close();
        EXPECT_TRUE (runUntil ([&] {
            return disconnects > before;
        }));
    }

    PortBlock ports = findFreePorts (4);
    std::unique_ptr<PlomIPCServer> server;
    int port = 0;
    int connects = 0, disconnects = 0;
    juce::Array<double> positions;
};

//==============================================================================
TEST_F (HostilePeerTest, FloodAfterHelloKeepsMemoryBoundedAndFreesTheSlotSoonAfter)
{
    makeServer();

    struct Flood
    {
        const char* name;
        juce::MemoryBlock chunk;
    };

    const Flood floods[] {
        { "1 MiB envelopes", handFrame (playheadEnvelope (5.0, (size_t) MiB)) },
        { "1 MiB text that is no JSON", handFrame (juce::String::repeatedString ("x", (int) MiB)) },
        { "1 MiB of whitespace and one digit", handFrame (juce::String::repeatedString (" ", (int) MiB - 1) + "7") },
        { "small envelopes", repeatedFrames (handFrame (playheadEnvelope (5.0))) },
        { "empty objects", repeatedFrames (handFrame ("{}")) },
        { "zero-length frames", repeatedFrames (handFrame (juce::String())) },
    };

    for (const auto& flood : floods)
    {
        SCOPED_TRACE (flood.name);
        const auto connectsBefore = connects;
        const auto disconnectsBefore = disconnects;
        runFor (100);
        const auto baseline = residentBytes();
        resetPeakResident();

        Flooder flooder (port, flood.chunk, 2000);
        ASSERT_TRUE (runUntil ([&] {
            return flooder.finished.load();
        }));
        EXPECT_TRUE (flooder.connected);
        EXPECT_GT (flooder.bytesSent.load(), 4 * MiB); // it was a flood

        // Held back, not buffered: today's envelopes are a few hundred bytes,
        // so tens of MB would be a backlog, not a burst.
        EXPECT_LT (peakResidentBytes() - baseline, 64 * MiB + allocatorSlack);

        // The flooder leaves; a bridge that redials gets in once the server
        // has worked through what the flood left in the socket (seconds for
        // tiny frames, longer on a busy machine). How soon is measured by the
        // IpcHostile/FloodAfterHello benchmark; here only that it happens.
        RawPeer bridge;
        ASSERT_GE (bridgeRetriesUntilIn (bridge), 0);
        EXPECT_EQ (connects, connectsBefore + 2);
        EXPECT_EQ (disconnects, disconnectsBefore + 1);

        positions.clear();
        ASSERT_TRUE (bridge.send (handFrame (playheadEnvelope (42.0))));
        EXPECT_TRUE (runUntil ([&] {
            return positions.contains (42.0);
        }));
        bridgeLeaves (bridge);
        EXPECT_LT (residentBytes() - baseline, 64 * MiB + allocatorSlack); // nothing of the flood is still held
    }
}

TEST_F (HostilePeerTest, ABridgesFloodLeavesTheLoopItsTurnBetweenSlices)
{
    // Each frame holds its handler for a millisecond of the clock the link
    // counts its budget on and leaves the message thread work of its own, as
    // the page events of a playhead report do.
    constexpr int frames = 400;
    std::vector<int> order;
    FramesPerTurn turns (0.3);
    PlomIPCServer flooded (
        {}, {}, [&] (const IPCMessage& m) {
            if (m.type != MessageType::playheadSync)
                return;
            order.push_back ((int) PlayheadSyncMessage::fromJSON (m.data).position);
            busyFor (1.0);
            turns.frameHandled();
        },
        PlomIPCServer::Options { ports.first, ports.last, 2000 });
    ASSERT_TRUE (flooded.start());

    auto burst = handFrame (helloEnvelope());
    for (int i = 0; i < frames; ++i)
    {
        const auto frame = handFrame (playheadEnvelope ((double) i));
        burst.append (frame.getData(), frame.getSize());
    }

    RawPeer bridge;
    ASSERT_TRUE (bridge.connect (flooded.getBoundPort()));
    ASSERT_TRUE (bridge.send (burst));
    ASSERT_TRUE (runUntil ([&] {
        return order.size() == (size_t) frames;
    })) << order.size()
        << " of " << frames;

    for (int i = 0; i < frames; ++i)
        ASSERT_EQ (order[(size_t) i], i); // none lost, none out of order

    EXPECT_LE (turns.most(), (int) FrameConnection::sliceBudgetMs);
    EXPECT_GT (turns.most(), 1);
}

TEST_F (HostilePeerTest, StalledMessageThreadHoldsTheSenderBackAndNoFrameIsLost)
{
    makeServer();

    // A bridge that sends numbered playhead frames as fast as the socket takes
    // them. The numbers have a fixed width, so each frame is the template with
    // its digits written over: the sender is never the slow side.
    RawPeer bridge;
    ASSERT_TRUE (bridgeGetsIn (bridge));

    constexpr int firstNumber = 1000000;
    const auto templateFrame = handFrame (playheadEnvelope ((double) firstNumber));
    const auto digitsAt = std::string (static_cast<const char*> (templateFrame.getData()), templateFrame.getSize()).find (std::to_string (firstNumber));
    ASSERT_NE (digitsAt, std::string::npos);

    std::atomic<bool> stop { false }, abandon { false };
    std::atomic<int> framesSent { 0 };
    std::atomic<juce::int64> bytesSent { 0 };
    std::thread sender ([&] {
        const auto frameSize = templateFrame.getSize();
        const auto perChunk = (int) ((64 * 1024) / frameSize);
        juce::MemoryBlock chunk (frameSize * (size_t) perChunk);
        int next = firstNumber;

        while (! stop)
        {
            for (int i = 0; i < perChunk; ++i)
            {
                auto* frame = static_cast<char*> (chunk.getData()) + (size_t) i * frameSize;
                memcpy (frame, templateFrame.getData(), frameSize);
                const auto digits = std::to_string (next++);
                memcpy (frame + digitsAt, digits.data(), digits.size());
            }

            if (! bridge.send (chunk, &abandon))
                break;

            framesSent += perChunk;
            bytesSent += (juce::int64) chunk.getSize();
        }

        bridge.close();
    });

    struct JoinOnExit
    {
        std::thread& thread;
        std::atomic<bool>& giveUp;
        ~JoinOnExit()
        {
            giveUp = true;
            thread.join();
        }
    };

    // The message thread does nothing for a while: the link must not read on
    // into memory, so the sender stalls.
    const auto baseline = residentBytes();
    resetPeakResident();
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    const auto sentWhileStalled = bytesSent.load();
    const auto growth = peakResidentBytes() - baseline;
    stop = true;
    const JoinOnExit joinSender { sender, abandon }; // a failed check below still ends the sender

    ASSERT_LT (sentWhileStalled, 24 * MiB);
    ASSERT_LT (growth, 24 * MiB + allocatorSlack);

    // Every frame the sender finished arrives, once, in order.
    EXPECT_TRUE (runUntil ([&] {
        return disconnects == 1;
    }));
    ASSERT_EQ (positions.size(), framesSent.load());
    ASSERT_FALSE (positions.isEmpty());

    for (int i = 0; i < positions.size(); ++i)
        ASSERT_EQ (positions[i], (double) (firstNumber + i)) << "frame " << i;
}

//==============================================================================
TEST_F (HostilePeerTest, StrangersThatRedialAtOnceDoNotKeepTheBridgeOut)
{
    makeServer (2000);

    struct Crowd
    {
        const char* name;
        ReconnectingStrangers::Kind kind;
        int count;
    };

    using Kind = ReconnectingStrangers::Kind;
    const Crowd crowds[] {
        { "one silent", Kind::silent, 1 },
        { "six silent", Kind::silent, 6 },
        { "as many silent as may wait", Kind::silent, (int) PlomIPCServer::maxWaitingPeers },
        { "twice as many silent as may wait", Kind::silent, 2 * (int) PlomIPCServer::maxWaitingPeers },
        { "three chatty without hello", Kind::chatty, 3 },
        { "three half headers", Kind::halfHeader, 3 },
        { "two sending 1 MiB frames", Kind::bigFrames, 2 },
        { "three web pages", Kind::http, 3 },
    };

    for (const auto& crowd : crowds)
    {
        SCOPED_TRACE (crowd.name);
        ReconnectingStrangers strangers (port, crowd.kind, crowd.count);
        ASSERT_TRUE (runUntil ([&] {
            return strangers.connections >= crowd.count;
        }));
        runFor (300);

        for (int attempt = 0; attempt < 4; ++attempt)
        {
            SCOPED_TRACE (attempt);
            RawPeer bridge;
            ASSERT_TRUE (bridgeGetsIn (bridge));

            positions.clear();
            ASSERT_TRUE (bridge.send (handFrame (playheadEnvelope (attempt + 0.5))));
            EXPECT_TRUE (runUntil ([&] {
                return positions.contains (attempt + 0.5);
            }));
            EXPECT_TRUE (server->sendKeyParams ("F#"));

            bridgeLeaves (bridge);
            runFor (150); // the strangers crowd in again
        }
    }

    EXPECT_EQ (connects, disconnects);
}

// Every core busy and the message thread lagging (as on a loaded machine): a
// bridge that dials and says hello right after strangers (a web page's
// request, a silent peer, either once or redialling at once) is linked and
// stays linked past the strangers' hello time-out; it is never the one dropped.
TEST_F (HostilePeerTest, ABridgeThatSaysHelloInTimeIsNeverDroppedUnderLoad)
{
    makeServer (2000);

    struct Crowd
    {
        const char* name;
        int redialingWebPages;
        int redialingSilent;
    };

    const Crowd crowds[] {
        { "one web page and one silent peer, once", 0, 0 },
        { "a web page and a silent peer that redial", 1, 1 },
        { "eight web pages and a silent peer that redial", 8, 1 },
    };

    const BusyCores load (2 * std::max (1u, std::thread::hardware_concurrency()));

    for (const auto& crowd : crowds)
    {
        SCOPED_TRACE (crowd.name);
        using Kind = ReconnectingStrangers::Kind;
        const ReconnectingStrangers webPages (port, Kind::http, crowd.redialingWebPages);
        const ReconnectingStrangers silentPeers (port, Kind::silent, crowd.redialingSilent);

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            SCOPED_TRACE (attempt);
            RawPeer webPage, silent, bridge;
            ASSERT_TRUE (webPage.connect (port));
            const juce::String request ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            webPage.send (request.toRawUTF8(), request.getNumBytesAsUTF8());
            ASSERT_TRUE (silent.connect (port));

            const auto before = connects;
            ASSERT_TRUE (bridge.connect (port));
            ASSERT_TRUE (bridge.send (handFrame (helloEnvelope())));

            // The message thread is busy elsewhere for a while, as under load.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            ASSERT_TRUE (runUntil ([&] {
                return connects > before || bridge.closedByServer();
            }));
            ASSERT_EQ (connects, before + 1) << "the bridge was turned away";

            // Past the strangers' time-out, the bridge is still linked and heard.
            runFor (2300);
            EXPECT_FALSE (bridge.closedByServer());
            EXPECT_TRUE (server->isClientConnected());
            positions.clear();
            ASSERT_TRUE (bridge.send (handFrame (playheadEnvelope (attempt + 0.25))));
            EXPECT_TRUE (runUntil ([&] {
                return positions.contains (attempt + 0.25);
            }));
            EXPECT_EQ (disconnects, before);

            bridgeLeaves (bridge);
        }
    }

    EXPECT_EQ (connects, disconnects);
}

// Links that have ended hold no place, even before the message thread has
// heard of their end: under load it can lag far behind the accepting thread,
// and a stranger that redials at once would otherwise fill every place with
// ended links and push the live peers out. Here the message loop does not run
// at all until the bridge comes.
TEST_F (HostilePeerTest, EndedLinksHoldNoPlaceWhileTheMessageThreadLags)
{
    makeServer (plom::test::eventWaitMs); // nobody leaves by time-out
    const auto bound = (int) PlomIPCServer::maxWaitingPeers;
    const juce::String request ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    for (int i = 0; i < 2 * bound; ++i)
    {
        RawPeer webPage;
        ASSERT_TRUE (webPage.connect (port));
        ASSERT_TRUE (webPage.send (request.toRawUTF8(), request.getNumBytesAsUTF8()));
        ASSERT_TRUE (webPage.waitForClose (plom::test::eventWaitMs)); // turned away by its reading thread
    }

    std::vector<std::unique_ptr<RawPeer>> waiting;

    for (int i = 0; i < bound; ++i)
    {
        waiting.push_back (std::make_unique<RawPeer>());
        ASSERT_TRUE (waiting.back()->connect (port));
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_FALSE (waiting[i]->closedByServer()) << "peer " << i;

    RawPeer bridge;
    ASSERT_TRUE (bridgeGetsIn (bridge));

    for (auto& peer : waiting)
        EXPECT_TRUE (peer->waitForClose (plom::test::eventWaitMs));

    bridgeLeaves (bridge);
    EXPECT_EQ (connects, 1);
}

TEST_F (HostilePeerTest, FirstHelloTakesTheSlotAndTheOtherWaitingPeersAreClosed)
{
    makeServer (plom::test::eventWaitMs); // nobody leaves by time-out

    std::vector<std::unique_ptr<RawPeer>> silent;

    for (int i = 0; i < 4; ++i)
    {
        silent.push_back (std::make_unique<RawPeer>());
        ASSERT_TRUE (silent.back()->connect (port));
    }

    RawPeer early, late;
    ASSERT_TRUE (early.connect (port));
    ASSERT_TRUE (late.connect (port));
    runFor (300);

    for (auto& peer : silent)
        EXPECT_FALSE (peer->closedByServer()); // all of them may wait at once

    // The one that connected last says hello: it is the bridge, and every
    // other waiting peer is closed at once, long before its time-out.
    ASSERT_TRUE (late.send (handFrame (helloEnvelope())));
    ASSERT_TRUE (runUntil ([&] {
        return connects == 1;
    }));
    EXPECT_TRUE (early.waitForClose (plom::test::eventWaitMs));

    for (auto& peer : silent)
        EXPECT_TRUE (peer->waitForClose (plom::test::eventWaitMs));

    EXPECT_FALSE (late.closedByServer());
    ASSERT_TRUE (late.send (handFrame (playheadEnvelope (3.0))));
    EXPECT_TRUE (runUntil ([&] {
        return positions.contains (3.0);
    }));
    EXPECT_TRUE (server->isClientConnected());

    // A newcomer is closed at once while the bridge is linked, hello or not.
    RawPeer newcomer;
    EXPECT_FALSE (bridgeGetsIn (newcomer));
    EXPECT_TRUE (newcomer.closedByServer());
    runFor (100);
    EXPECT_EQ (connects, 1);
    EXPECT_EQ (disconnects, 0);
    bridgeLeaves (late);

    // Two hellos at the same moment: one is the bridge, the other is closed.
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        const auto before = connects;
        RawPeer a, b;
        ASSERT_TRUE (a.connect (port));
        ASSERT_TRUE (b.connect (port));
        ASSERT_TRUE (a.send (handFrame (helloEnvelope())));
        ASSERT_TRUE (b.send (handFrame (helloEnvelope())));
        ASSERT_TRUE (runUntil ([&] {
            return connects == before + 1;
        }));
        ASSERT_TRUE (runUntil ([&] {
            return a.closedByServer() || b.closedByServer();
        }));
        runFor (100);
        EXPECT_NE (a.closedByServer(), b.closedByServer());
        EXPECT_EQ (connects, before + 1);
        bridgeLeaves (a.closedByServer() ? b : a);
    }

    EXPECT_EQ (connects, disconnects);
}

TEST_F (HostilePeerTest, WaitingPeersAreBoundedAndTheLongestSilentMakesRoom)
{
    makeServer (plom::test::eventWaitMs); // nobody leaves by time-out
    const auto bound = (int) PlomIPCServer::maxWaitingPeers;

    struct Crowd
    {
        const char* name;
        int count;
    };

    const Crowd crowds[] { { "exactly the bound", bound }, { "one more", bound + 1 }, { "far more", 5 * bound } };

    for (const auto& crowd : crowds)
    {
        SCOPED_TRACE (crowd.name);
        std::vector<std::unique_ptr<RawPeer>> peers;

        for (int i = 0; i < crowd.count; ++i)
        {
            peers.push_back (std::make_unique<RawPeer>());
            ASSERT_TRUE (peers.back()->connect (port));
        }

        runFor (500);

        // The oldest are closed, the newest wait.
        for (int i = 0; i < crowd.count; ++i)
            EXPECT_EQ (peers[(size_t) i]->waitForClose (i < crowd.count - bound ? plom::test::eventWaitMs : 0), i < crowd.count - bound) << "peer " << i;

        // A bridge still gets in, and the waiting strangers are closed.
        RawPeer bridge;
        ASSERT_TRUE (bridgeGetsIn (bridge));

        for (auto& peer : peers)
            EXPECT_TRUE (peer->waitForClose (plom::test::eventWaitMs));

        bridgeLeaves (bridge);
    }

    // A peer that has sent something outlasts silent ones that came after it.
    RawPeer talker;
    ASSERT_TRUE (talker.connect (port));
    ASSERT_TRUE (talker.send (handFrame (playheadEnvelope (1.0))));
    runFor (100);

    std::vector<std::unique_ptr<RawPeer>> silent;

    for (int i = 0; i < bound; ++i)
    {
        silent.push_back (std::make_unique<RawPeer>());
        ASSERT_TRUE (silent.back()->connect (port));
    }

    runFor (300);
    EXPECT_FALSE (talker.closedByServer());
    EXPECT_TRUE (silent.front()->waitForClose (plom::test::eventWaitMs));

    for (size_t i = 1; i < silent.size(); ++i)
        EXPECT_FALSE (silent[i]->closedByServer()) << "peer " << i;

    EXPECT_TRUE (positions.isEmpty()); // never delivered without a hello
}
