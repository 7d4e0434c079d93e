#include "IpcTestSupport.h"

#include "support/HostilePeers.h"
#include "support/MessagePump.h"

#include "ipc/PlomIPCClient.h"
#include "ipc/PlomIPCServer.h"

#include <gmock/gmock.h>

#include <mutex>
#include <optional>
#include <thread>

using namespace plom::ipc;
using namespace plom::test::ipc;

class ClientTest : public plom::test::MessageLoopTest
{
protected:
    PlomIPCClient::Policy policy (int intervalScale = 1) const
    {
        PlomIPCClient::Policy p;
        p.firstPort = ports.first;
        p.lastPort = ports.last;
        p.neverConnectedBaseMs = 2000 / intervalScale;
        p.neverConnectedCapMs = 10000 / intervalScale;
        p.everConnectedCapMs = 30000 / intervalScale;
        p.neverConnectedPauseMs = 30000 / intervalScale;
        return p;
    }

    std::unique_ptr<PlomIPCClient> makeClient (PlomIPCClient::Policy p)
    {
        auto c = std::make_unique<PlomIPCClient> (
            [this] {
            ++clientConnects;
            record ("linked");
            },
            [this] {
            ++clientDisconnects;
            record ("lost");
        },
             [this] (const IPCMessage& m) {
            clientMessages.push_back (m);
        },
            p);

        c->setAttemptObserver ([this] {
            record ("attempt");
        });
        c->setWaitObserver ([this] (int delayMs) {
            record ("wait " + std::to_string (delayMs));
        });

        return c;
    }

    /** Notes what the client did, on whichever thread it did it: the waits
        it sets (the timing under test, exact), its attempts, its links. */
    void record (const std::string& what)
    {
        const std::lock_guard<std::mutex> lock (eventMutex);
        events.push_back (what);
    }

    std::vector<std::string> eventsFrom (size_t first)
    {
        const std::lock_guard<std::mutex> lock (eventMutex);
        return { events.begin() + (std::ptrdiff_t) std::min (first, events.size()), events.end() };
    }

    size_t eventCount()
    {
        const std::lock_guard<std::mutex> lock (eventMutex);
        return events.size();
    }

    size_t attemptCount()
    {
        const std::lock_guard<std::mutex> lock (eventMutex);
        return (size_t) std::count (events.begin(), events.end(), "attempt");
    }

    void makeServer()
    {
        server = std::make_unique<PlomIPCServer> ([this] {
            ++serverConnects;
        },
                                                  [this] {
            ++serverDisconnects;
        },
                                                  [] (const IPCMessage&) {}, PlomIPCServer::Options { ports.first, ports.last, 2000 });
    }

    PortBlock ports = findFreePorts (4);
    std::unique_ptr<PlomIPCServer> server;
    int serverConnects = 0, serverDisconnects = 0;
    int clientConnects = 0, clientDisconnects = 0;
    std::vector<IPCMessage> clientMessages;
    std::mutex eventMutex;
    std::vector<std::string> events; // what the client did, in order
};

TEST_F (ClientTest, SaysHelloFirstAndDoesNotRedialWhileLinked)
{
    PythonPeer python ({ "serve", juce::String (ports.first), "read-frames:1" });
    ASSERT_TRUE (runUntil ([&] {
        return isListening (ports.first);
    }));

    auto client = makeClient (policy());
    ASSERT_TRUE (client->connectToServer ("127.0.0.1"));
    ASSERT_TRUE (runUntil ([&] {
        return clientConnects == 1;
    }));
    EXPECT_TRUE (client->isConnected());
    EXPECT_TRUE (client->connectToServer ("127.0.0.1")); // no second dial: Python accepts only once
    EXPECT_TRUE (client->sendPlayheadSync ({ 1.5, 120.0, true, false }));

    ASSERT_TRUE (runUntil ([&] {
        return ! python.isRunning();
    }));
    auto lines = python.finish();
    lines.removeString ("listening");
    ASSERT_GE (lines.size(), 2);
    ASSERT_TRUE (lines[0].startsWith ("first "));
    const auto hello = juce::JSON::parse (lines[0].fromFirstOccurrenceOf ("first ", false, false));
    EXPECT_EQ (hello["type"].toString(), "status");
    EXPECT_EQ (hello["data"]["status"].toString(), "connected");
    EXPECT_EQ (hello["data"]["message"].toString(), "Bridge plugin connected");
    EXPECT_EQ (hello["data"].getDynamicObject()->getProperties().size(), 2);
    EXPECT_NEAR ((double) (juce::int64) hello["timestamp"], (double) juce::Time::currentTimeMillis(), 5000.0);
    EXPECT_EQ (lines[1], "frame playhead_sync");
    EXPECT_TRUE (runUntil ([&] {
        return clientDisconnects == 1;
    }));
    EXPECT_FALSE (client->sendPlayheadSync ({}));
}

TEST_F (ClientTest, ReconnectsAfterAServerRestartAtTheIntervalThenEveryTwoIntervals)
{
    makeServer();
    ASSERT_TRUE (server->start());

    auto client = makeClient (policy (10));
    client->setAutoReconnect (true, 200); // the bridge's 2000 ms, scaled by 1/10
    ASSERT_TRUE (client->connectToServer ("127.0.0.1"));
    ASSERT_TRUE (runUntil ([&] {
        return clientConnects == 1 && serverConnects == 1;
    }));

    // Back before the client has even seen the loss: the first attempt, one
    // interval after it, links.
    auto from = eventCount();
    server->stop();
    ASSERT_TRUE (server->start());
    ASSERT_TRUE (runUntil ([&] {
        return clientConnects == 2 && serverConnects == 2;
    }));
    EXPECT_THAT (eventsFrom (from), testing::ElementsAre ("wait 200", "lost", "attempt", "linked"));

    // Back only after a failed attempt: the next one comes two intervals
    // later. The server starts as soon as the client has set that wait, on
    // the message thread, so before its timer can fire.
    from = eventCount();
    server->stop();
    ASSERT_TRUE (runUntil ([&] {
        return eventsFrom (from).size() >= 4; // lost, and the first attempt failed
    }));
    ASSERT_TRUE (server->start());
    ASSERT_TRUE (runUntil ([&] {
        return clientConnects == 3;
    }));
    EXPECT_THAT (eventsFrom (from), testing::ElementsAre ("wait 200", "lost", "attempt", "wait 400", "attempt", "linked"));
    EXPECT_TRUE (runUntil ([&] {
        return serverConnects == 3;
    }));
}

TEST_F (ClientTest, NeverGivesUpForGoodAfterTheMaximumAttempts)
{
    makeServer();
    ASSERT_TRUE (server->start());

    auto p = policy (100); // 20 ms base, 300 ms pause
    p.maxAttempts = 3;
    auto client = makeClient (p);
    client->setAutoReconnect (true, 20);
    ASSERT_TRUE (client->connectToServer ("127.0.0.1"));
    ASSERT_TRUE (runUntil ([&] {
        return clientConnects == 1;
    }));

    server->stop();
    auto errorNotices = [&] {
        return std::count_if (clientMessages.begin(), clientMessages.end(), [] (const IPCMessage& m) {
            return m.type == MessageType::status && m.data["status"] == "error" && m.data["message"] == "Failed to reconnect after maximum attempts";
        });
    };

    ASSERT_TRUE (runUntil ([&] {
        return errorNotices() == 1;
    }));
    const auto attemptsAtNotice = attemptCount();
    EXPECT_EQ (attemptsAtNotice, 3u);
    ASSERT_TRUE (runUntil ([&] {
        return attemptCount() >= attemptsAtNotice + 5;
    }));                           // still trying
    EXPECT_EQ (errorNotices(), 1); // told once

    ASSERT_TRUE (server->start());
    EXPECT_TRUE (runUntil ([&] {
        return clientConnects == 2;
    }));
}

TEST_F (ClientTest, NeverLinkedPausesAfterTheMaximumAttemptsThenTriesAgain)
{
    auto p = policy (100); // 20 ms base, 40 ms between attempts, 300 ms pause
    p.maxAttempts = 3;
    auto client = makeClient (p);
    client->setAutoReconnect (true, 20);

    ASSERT_TRUE (runUntil ([&] {
        return eventCount() >= 10;
    }));
    auto firstTen = eventsFrom (0);
    firstTen.resize (10); // the attempts go on meanwhile
    EXPECT_THAT (firstTen, testing::ElementsAre ("wait 20", "attempt", "wait 40", "attempt", "wait 40", "attempt", "wait 40",
                                                 "wait 300", // the pause after the third failure
                                                 "attempt", "wait 40"));
    EXPECT_TRUE (clientMessages.empty()); // no notice without a link ever made
}

TEST_F (ClientTest, FindsAServerOnTheFallbackPort)
{
    const HeldPort taken (ports.first, false); // bound, not listening: dials to it are refused
    ASSERT_TRUE (taken.isHeld());
    makeServer();
    ASSERT_TRUE (server->start());
    ASSERT_EQ (server->getBoundPort(), ports.first + 1);

    auto client = makeClient (policy());
    ASSERT_TRUE (client->connectToServer ("127.0.0.1"));
    EXPECT_EQ (client->getPort(), ports.first + 1);
    EXPECT_TRUE (runUntil ([&] {
        return serverConnects == 1 && clientConnects == 1;
    }));
    EXPECT_TRUE (server->isClientConnected());
}

TEST_F (ClientTest, TurningReconnectionOffDuringAnAttemptAbandonsItsDial)
{
    // The dial hangs, and its own time-out lies beyond the suite's hang
    // bound: a stop that waited for it would be seen as a hang.
    auto p = policy (100);
    p.lastPort = p.firstPort;
    p.attemptTimeoutMs = 2 * plom::test::eventWaitMs;
    const plom::test::FullAcceptQueue silent (ports.first);
    ASSERT_TRUE (silent.isFull());

    auto client = makeClient (p);
    std::atomic<bool> inAttempt { false };
    client->setAttemptObserver ([&] {
        inAttempt = true;
    });

    client->setAutoReconnect (true, 20);
    ASSERT_TRUE (runUntil ([&] {
        return inAttempt.load();
    }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    client->setAutoReconnect (false, 20);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, plom::test::eventWaitMs);

    inAttempt = false;
    runFor (300);
    EXPECT_FALSE (inAttempt.load()); // no attempt after that
    EXPECT_FALSE (client->isConnected());
}

TEST_F (ClientTest, ConnectToServerRightAfterABackgroundSuccessKeepsThatLink)
{
    makeServer();
    ASSERT_TRUE (server->start());

    // The attempt dials only once the message loop has stopped turning, and
    // links on its thread; dial again before its connectionMade has run.
    auto client = makeClient (policy (100));
    std::atomic<bool> attemptStarted { false }, dial { false };
    client->setAttemptObserver ([&] {
        attemptStarted = true;
        const auto end = juce::Time::getMillisecondCounterHiRes() + plom::test::eventWaitMs;
        while (! dial && juce::Time::getMillisecondCounterHiRes() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    client->setAutoReconnect (true, 20);
    ASSERT_TRUE (runUntil ([&] {
        return attemptStarted.load();
    }));

    dial = true;
    const auto end = juce::Time::getMillisecondCounterHiRes() + plom::test::eventWaitMs;
    while (! client->FrameConnection::isConnected() && juce::Time::getMillisecondCounterHiRes() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (client->FrameConnection::isConnected());
    ASSERT_EQ (clientConnects, 0);

    EXPECT_TRUE (client->connectToServer ("127.0.0.1"));
    ASSERT_TRUE (runUntil ([&] {
        return clientConnects == 1 && serverConnects == 1;
    }));
    runFor (300);
    EXPECT_EQ (clientDisconnects, 0);
    EXPECT_EQ (clientConnects, 1);
    EXPECT_EQ (serverConnects, 1);
}

TEST_F (ClientTest, WhatConnectedSendsAtOnceFollowsTheHelloOnBackgroundLinks)
{
    // A background attempt attaches the socket on its own thread while the
    // message thread may already run connectionMade: a report sent from there
    // must never overtake the hello, or the server drops it as a stranger's.
    std::vector<MessageType> seen;
    server = std::make_unique<PlomIPCServer> ([] {}, [] {}, [&seen] (const IPCMessage& m) {
        seen.push_back (m.type);
    },
                                              PlomIPCServer::Options { ports.first, ports.last, 2000 });
    ASSERT_TRUE (server->start());

    for (int round = 0; round < 20; ++round)
    {
        seen.clear();
        std::unique_ptr<PlomIPCClient> client;
        client = std::make_unique<PlomIPCClient> (
            [&client] {
            client->sendPlayheadSync ({ 1.0, 120.0, false, false });
            },
            [] {}, [] (const IPCMessage&) {}, policy (100));
        client->setAutoReconnect (true, 1);

        ASSERT_TRUE (runUntil ([&] {
            return seen.size() >= 2;
        })) << "round "
            << round;
        EXPECT_EQ (seen, (std::vector<MessageType> { MessageType::status, MessageType::playheadSync })) << "round " << round;

        client.reset();
        ASSERT_TRUE (runUntil ([&] {
            return ! server->isClientConnected();
        }));
    }
}

TEST_F (ClientTest, MalformedFramesFromTheServer)
{
    auto client = makeClient (policy());

    // Bad envelopes are dropped and the link stays up; a good frame still arrives.
    {
        PythonPeer python ({ "serve", juce::String (ports.first), "case:bad_json", "case:unknown_type", "case:zero_length",
                             "case:deep_nesting", "valid:5", "expect-eof" });
        ASSERT_TRUE (runUntil ([&] {
            return isListening (ports.first);
        }));
        ASSERT_TRUE (client->connectToServer ("127.0.0.1"));
        ASSERT_TRUE (runUntil ([&] {
            return clientMessages.size() == 1;
        }));
        EXPECT_EQ (clientMessages[0].type, MessageType::playheadSync);
        EXPECT_EQ (clientDisconnects, 0);
        client->disconnect();
        ASSERT_TRUE (runUntil ([&] {
            return ! python.isRunning();
        }));
        EXPECT_EQ (python.finish().joinIntoString ("|").fromLastOccurrenceOf ("|", false, false), "eof"); // the peer kept the link
        ASSERT_TRUE (runUntil ([&] {
            return clientDisconnects == 1;
        }));
    }

    // A foreign program on the port that answers with bytes of its own: the link is lost, not half-dead.
    {
        PythonPeer python ({ "serve", juce::String (ports.first), "case:bad_magic", "expect-eof" });
        ASSERT_TRUE (runUntil ([&] {
            return isListening (ports.first);
        }));
        ASSERT_TRUE (client->connectToServer ("127.0.0.1"));
        ASSERT_TRUE (runUntil ([&] {
            return ! python.isRunning();
        }));
        EXPECT_EQ (python.finish().joinIntoString ("|").fromLastOccurrenceOf ("|", false, false), "eof");
        EXPECT_TRUE (runUntil ([&] {
            return clientDisconnects == 2;
        }));
        EXPECT_FALSE (client->isConnected());
        EXPECT_FALSE (client->sendPlayheadSync ({}));
    }
}

TEST_F (ClientTest, TwoBridgesAgainstOneServer)
{
    makeServer();
    ASSERT_TRUE (server->start());

    int firstMessages = 0, secondConnects = 0, secondDisconnects = 0, firstDisconnects = 0;
    PlomIPCClient first (
        {}, [&] {
            ++firstDisconnects;
        },
        [&] (const IPCMessage&) {
        ++firstMessages;
        },
        policy (10));
    PlomIPCClient second ([&] {
        ++secondConnects;
    },
                          [&] {
        ++secondDisconnects;
    },
                          {}, policy (10));
    first.setAutoReconnect (true, 50);
    second.setAutoReconnect (true, 50);
    ASSERT_TRUE (first.connectToServer ("127.0.0.1"));
    ASSERT_TRUE (runUntil ([&] {
        return serverConnects == 1;
    }));
    second.connectToServer ("127.0.0.1");

    for (int i = 0; i < 100; ++i) // about 1.5 s of traffic while the second keeps knocking
    {
        EXPECT_TRUE (server->sendReverseParams (i % 2 == 0));
        first.sendPlayheadSync ({ (double) i, 120.0, true, false });
        second.sendPlayheadSync ({ (double) i, 120.0, true, false });
        runFor (15);
    }

    EXPECT_TRUE (runUntil ([&] {
        return firstMessages == 100;
    }));
    EXPECT_EQ (firstDisconnects, 0);
    EXPECT_EQ (serverConnects, 1);
    EXPECT_GE (secondDisconnects, 2); // refused again and again, never served
    EXPECT_TRUE (first.isConnected());
}

TEST_F (ClientTest, ABackgroundDialNeverHoldsTheCallerWhateverThePortDoes)
{
    // The dial time-out lies beyond the suite's hang bound, so a dial on the
    // caller's thread would be seen as a hang.
    auto p = policy();
    p.lastPort = p.firstPort; // only the port under test
    p.dialTimeoutMs = 2 * plom::test::eventWaitMs;
    p.attemptTimeoutMs = 2 * plom::test::eventWaitMs;

    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<void> (int port)> occupy;
        bool links;
    };
    const Case cases[] = {
        { "nothing listens (refused)", [] (int) {
             return std::shared_ptr<void>();
         },
          false },
        { "accept queue full (no answer)", [] (int port) {
             auto q = std::make_shared<plom::test::FullAcceptQueue> (port);
             EXPECT_TRUE (q->isFull());
             return std::static_pointer_cast<void> (q);
         },
          false },
        { "a server", [this] (int) {
             makeServer();
             EXPECT_TRUE (server->start());
             return std::shared_ptr<void>();
         },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto occupied = c.occupy (ports.first);
        auto client = makeClient (p);
        client->setAutoReconnect (true, 2000);

        std::optional<bool> result;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (client->dialInBackground ("127.0.0.1", [&] (bool linked) {
            result = linked;
        }));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, plom::test::eventWaitMs);

        if (c.links)
        {
            ASSERT_TRUE (runUntil ([&] {
                return result.has_value();
            }));
            EXPECT_TRUE (*result);
            EXPECT_TRUE (runUntil ([&] {
                return client->isConnected();
            }));
        }
        else
        {
            runFor (300);
            EXPECT_TRUE (! result.has_value() || ! *result);
        }

        // Ending it, even while its dial still waits for an answer, abandons the dial.
        const auto stopStart = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stopStart, plom::test::eventWaitMs);
        server.reset();
    }
}

TEST_F (ClientTest, AFloodNeverHoldsTheMessageLoopLongAndLosesNoFrame)
{
    // Each frame costs its handler a fixed time on the clock the link counts
    // its budget on, as a sample load would on a real one, and leaves the
    // message thread work of its own, as a sample load's download does.
    constexpr int frames = 6000;
    constexpr double handlingMs = 1.0;

    plom::test::FloodingDesktop desktop (ports.first, frames, [] (int i) {
        return plom::test::handFrame (plom::test::playheadEnvelope ((double) i));
    });
    ASSERT_TRUE (desktop.isListening());

    double handlingClockMs = 0.0;
    std::vector<int> positions;
    FramesPerTurn turns (0.3);
    PlomIPCClient client (
        {}, {}, [&] (const IPCMessage& m) {
            if (m.type != MessageType::playheadSync)
                return;
            positions.push_back ((int) PlayheadSyncMessage::fromJSON (m.data).position);
            handlingClockMs += handlingMs;
            turns.frameHandled();
        },
        policy());
    client.setSliceClock ([&] {
        return handlingClockMs;
    });
    ASSERT_TRUE (client.connectToServer ("127.0.0.1"));

    ASSERT_TRUE (runUntil ([&] {
        return positions.size() == (size_t) frames;
    })) << positions.size()
        << " of " << frames;

    for (int i = 0; i < frames; ++i)
        ASSERT_EQ (positions[(size_t) i], i); // none lost, none out of order

    // No more than the budget's worth of work in a turn, however far behind
    // the loop is: the loop gets back to its other sources between slices.
    EXPECT_LE (turns.most(), (int) (FrameConnection::sliceBudgetMs / handlingMs));
    EXPECT_GT (turns.most(), 1); // the budget is spent on frames, not on one each
    EXPECT_TRUE (client.isConnected());
}
