#include "IpcTestSupport.h"

#include "ipc/PlomIPCClient.h"
#include "ipc/PlomIPCServer.h"

#include <gmock/gmock.h>

#include <thread>

using namespace plom::ipc;
using namespace plom::test::ipc;

namespace
{
juce::int64 residentKiB()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue();
}
} // namespace

class ServerTest : public plom::test::MessageLoopTest
{
protected:
    void makeServer (int helloTimeoutMs = 2000)
    {
        server = std::make_unique<PlomIPCServer> (
            [this] {
            ++connects;
            events.add ("connected");
            },
            [this] {
            ++disconnects;
            events.add ("disconnected");
        },
        [this] (const IPCMessage& m) {
            if (m.type == MessageType::playheadSync) // as the desktop program reads it
                positions.add (PlayheadSyncMessage::fromJSON (m.data).position);
        },
            PlomIPCServer::Options { ports.first, ports.last, helloTimeoutMs });
    }

    /** Runs the Python peer while the message loop turns; returns its output. */
    juce::StringArray runPeer (const juce::StringArray& steps)
    {
        juce::StringArray arguments { "session", juce::String (server->getBoundPort()) };
        arguments.addArray (steps);
        PythonPeer peer (arguments);
        EXPECT_TRUE (runUntil ([&] {
            return ! peer.isRunning();
        }));
        return peer.finish();
    }

    PortBlock ports = findFreePorts (4);
    std::unique_ptr<PlomIPCServer> server;
    int connects = 0, disconnects = 0;
    juce::StringArray events;
    juce::Array<double> positions;
};

TEST_F (ServerTest, ListensOnTheFirstFreeLoopbackPort)
{
    makeServer();
    const HeldPort foreign (ports.first, true);
    ASSERT_TRUE (foreign.isHeld());

    EXPECT_TRUE (server->start());
    EXPECT_TRUE (server->isRunning());
    EXPECT_EQ (server->getBoundPort(), ports.first + 1);
    EXPECT_TRUE (server->start()); // already running: same port
    EXPECT_EQ (server->getBoundPort(), ports.first + 1);
    EXPECT_TRUE (portsListenedOnByThisProcess().contains (ports.first + 1));

    EXPECT_TRUE (server->stop());
    EXPECT_FALSE (server->stop());
    EXPECT_FALSE (isListening (ports.first + 1));
}

TEST_F (ServerTest, StaysStoppedWhenEveryPortIsTaken)
{
    makeServer();
    std::vector<std::unique_ptr<HeldPort>> held;

    for (int p = ports.first; p <= ports.last; ++p)
        held.push_back (std::make_unique<HeldPort> (p, p % 2 == 0)); // listening or only bound

    EXPECT_FALSE (server->start());
    EXPECT_FALSE (server->isRunning());
    EXPECT_EQ (server->getBoundPort(), -1);
}

TEST_F (ServerTest, ServesOneBridgeAtATime)
{
    makeServer();
    ASSERT_TRUE (server->start());

    juce::StringArray received;
    PlomIPCClient first (
        {}, {}, [&] (const IPCMessage& m) {
            received.add (toWireName (m.type));
        },
        PlomIPCClient::Policy { 1000, 30000, 2000, 30000, 10000, 3000, 1000, ports.first, ports.last });
    ASSERT_TRUE (first.connectToServer ("127.0.0.1"));
    ASSERT_TRUE (runUntil ([&] {
        return connects == 1;
    }));
    EXPECT_TRUE (server->isClientConnected());

    // A second bridge is closed at once; the first keeps its frames.
    EXPECT_EQ (runPeer ({ "hello", "expect-eof" }), juce::StringArray ("eof"));
    EXPECT_TRUE (server->sendKeyParams ("F#"));
    EXPECT_TRUE (runUntil ([&] {
        return received.contains ("key_params");
    }));
    EXPECT_EQ (connects, 1);

    first.disconnect();
    ASSERT_TRUE (runUntil ([&] {
        return disconnects == 1;
    }));
    EXPECT_FALSE (server->isClientConnected());
    EXPECT_FALSE (server->sendKeyParams ("A"));

    EXPECT_EQ (runPeer ({ "hello", "valid:4.5", "close" }), juce::StringArray());
    ASSERT_TRUE (runUntil ([&] {
        return positions.contains (4.5);
    }));
    ASSERT_TRUE (runUntil ([&] {
        return disconnects == 2;
    }));
    EXPECT_EQ (events, (juce::StringArray { "connected", "disconnected", "connected", "disconnected" }));
}

TEST_F (ServerTest, MalformedInputIsDroppedOrEndsTheLinkAndTheSlotIsFreedAgain)
{
    makeServer();
    ASSERT_TRUE (server->start());
    const auto rssBefore = residentKiB();

    struct Case
    {
        const char* name;
        bool linkSurvives;
    };

    const Case cases[] {
        { "bad_json", true },
        { "non_object", true },
        { "empty_object", true },
        { "unknown_type", true },
        { "data_not_object", true },
        { "no_data", true },
        { "deep_nesting", true },
        { "zero_length", true },
        { "embedded_nul", true },
        { "bad_magic", false },
        { "short_header", false },
        { "huge_length", false },
        { "negative_length", false },
        { "truncated", false },
        { "utf8_lead_at_end", false },
        { "overlong_utf8", false },
        { "surrogate_chatter", true },
        { "many_keys", true },
        { "many_small_objects", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        positions.clear();
        const auto connectsBefore = connects;
        const auto disconnectsBefore = disconnects;
        const juce::String bad = juce::String ("case:") + c.name;

        if (c.linkSurvives)
        {
            EXPECT_EQ (runPeer ({ "hello", "valid:1", bad, "valid:2", "expect-eof:300", "close" }), juce::StringArray ("open"));
            EXPECT_TRUE (runUntil ([&] {
                return positions.size() == 2;
            }));
            EXPECT_EQ (positions, (juce::Array<double> { 1.0, 2.0 }));
        }
        else if (juce::String (c.name) == "short_header" || juce::String (c.name) == "truncated")
        {
            runPeer ({ "hello", "valid:1", bad, "close" }); // cut short by the peer itself
        }
        else
        {
            EXPECT_EQ (runPeer ({ "hello", "valid:1", bad, "expect-eof" }), juce::StringArray ("eof"));
        }

        EXPECT_TRUE (runUntil ([&] {
            return disconnects == disconnectsBefore + 1;
        }));
        EXPECT_EQ (connects, connectsBefore + 1);
        EXPECT_TRUE (positions.contains (1.0));
        EXPECT_FALSE (positions.contains (9.0)); // a cut frame is never delivered

        // The slot is free: the next bridge is accepted and heard.
        positions.clear();
        runPeer ({ "hello", "valid:3", "close" });
        EXPECT_TRUE (runUntil ([&] {
            return positions.contains (3.0) && disconnects == disconnectsBefore + 2;
        }));
    }

    EXPECT_LT (residentKiB() - rssBefore, 64 * 1024); // no 2 GiB claimed length was honoured
}

TEST_F (ServerTest, PeersThatNeverSayHelloNeverCountAsTheBridge)
{
    makeServer (2000);
    ASSERT_TRUE (server->start());

    // A web page fetching http://127.0.0.1:port/ is refused at once.
    EXPECT_EQ (runPeer ({ "case:bad_magic", "expect-eof" }), juce::StringArray ("eof"));

    // Silent, or talking without a hello: dropped at the hello deadline, never delivered.
    EXPECT_EQ (runPeer ({ "expect-eof" }), juce::StringArray ("eof"));
    EXPECT_EQ (runPeer ({ "valid:7", "expect-eof" }), juce::StringArray ("eof"));

    runFor (50);
    EXPECT_EQ (connects, 0);
    EXPECT_EQ (disconnects, 0);
    EXPECT_TRUE (positions.isEmpty());
    EXPECT_FALSE (server->isClientConnected());

    // A real bridge is served right after.
    runPeer ({ "hello", "valid:8", "close" });
    EXPECT_TRUE (runUntil ([&] {
        return positions.contains (8.0) && disconnects == 1;
    }));
    EXPECT_EQ (connects, 1);
}

TEST_F (ServerTest, FramesFullOfSurrogateEscapesKeepTheHelloDeadline)
{
    makeServer (2000);
    ASSERT_TRUE (server->start());

    // Frames of the longest size, each a megabyte of lone surrogate escapes,
    // sent without end and never a hello: the reading thread still drops
    // the peer at its deadline, while it is sending.
    EXPECT_EQ (runPeer ({ "chatter:surrogate_chatter" }), juce::StringArray ("eof"));

    runFor (50);
    EXPECT_EQ (connects, 0);
    EXPECT_FALSE (server->isClientConnected());

    // Such a frame that is a hello is read well inside the deadline, and the
    // link goes on.
    EXPECT_EQ (runPeer ({ "case:surrogate_hello", "valid:3", "expect-eof:300", "close" }), juce::StringArray ("open"));
    EXPECT_TRUE (runUntil ([&] {
        return positions.contains (3.0) && disconnects == 1;
    }));
    EXPECT_EQ (connects, 1);
}

TEST_F (ServerTest, PeerResetDuringABurstOfSendsIsSurvived)
{
    makeServer();
    ASSERT_TRUE (server->start());

    PythonPeer peer ({ "session", juce::String (server->getBoundPort()), "hello", "sleep:100", "rst" });
    ASSERT_TRUE (runUntil ([&] {
        return connects == 1;
    }));

    // Sends go on until a good number of them have met the reset.
    std::atomic<int> failedSends { 0 };
    const auto end = juce::Time::getMillisecondCounterHiRes() + plom::test::eventWaitMs;
    auto burst = [&] {
        for (int i = 0; failedSends < 100 && juce::Time::getMillisecondCounterHiRes() < end; ++i)
        {
            if (! server->sendSampleLoad ({ "http://127.0.0.1/a.wav", "id_" + juce::String (i), 120.0, "Am", {}, 0.0 }))
                ++failedSends;

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    };

    std::thread second (burst);
    burst(); // the message thread is busy sending meanwhile, like the page forwarding requests
    second.join();

    ASSERT_TRUE (runUntil ([&] {
        return ! peer.isRunning() && disconnects == 1;
    }));
    peer.finish();
    EXPECT_GT (failedSends.load(), 0);
    EXPECT_FALSE (server->sendKeyParams ("A"));
    runFor (200);
    EXPECT_EQ (disconnects, 1);
}

TEST_F (ServerTest, StopWhileLinkedReturnsPromptlyAndCallsNothingMore)
{
    makeServer();
    ASSERT_TRUE (server->start());

    // A stop that waited for the peer would outlast its wait for the end.
    PythonPeer peer ({ "session", juce::String (server->getBoundPort()), "hello", "expect-eof" });
    ASSERT_TRUE (runUntil ([&] {
        return connects == 1;
    }));

    EXPECT_TRUE (server->stop());
    EXPECT_EQ (peer.finish(), juce::StringArray ("eof"));

    runFor (200);
    EXPECT_EQ (disconnects, 0);
    EXPECT_FALSE (server->isClientConnected());

    EXPECT_TRUE (server->start()); // and it can listen again
    server.reset();                // the destructor stops it
    EXPECT_FALSE (isListening (ports.first));
}
