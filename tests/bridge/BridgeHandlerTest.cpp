/*
 * Tests how the bridge processor handles messages from the desktop program and how it behaves at
 * teardown. BridgeHandlerTest hands messages straight to handleIpcMessage, with no socket, and
 * reads the results back as parameter values. deliver can parse raw JSON, so malformed and hostile
 * payloads go in as they would arrive. The link-fixture tests check two things. Destruction must
 * return within the wait bound while linked or while a send is blocked. The time stretcher must be
 * reset exactly once when the link drops.
 */
#include "BridgeTestSupport.h"

#include "bridge/BridgeIds.h"

namespace plom::test
{
namespace
{
namespace paramid = bridge::paramid;
using plom::ipc::IPCMessage;
using plom::ipc::MessageType;

class BridgeHandlerTest : public BridgeLinkTest
{
protected:
    // getValue throws std::out_of_range for an id that is not a parameter, as
    // ParametersAndIdentity expects.
    float param (const juce::String& id) { return processor->getParameterManager().getValue (id); }
    void deliver (const IPCMessage& m) { processor->handleIpcMessage (m); }
    // juce::JSON::parse gives a void var for text it cannot parse, and that var is delivered as it
    // is.
    void deliver (MessageType type, const char* json) { deliver ({ type, juce::JSON::parse (juce::String (json)) }); }
};
} // namespace

TEST_F (BridgeHandlerTest, ParametersAndIdentity)
{
    auto& bridge = makeBridge (false);
    EXPECT_EQ (bridge.getName(), "PLOM Bridge");
    EXPECT_EQ (param (paramid::shouldTimestretch), 0.0f);
    EXPECT_EQ (param (paramid::overrideBypassTimestretch), 0.0f);
    EXPECT_FALSE (bridge.getParameterManager().getDefinition (paramid::userSelectedKey).choices.isEmpty());
    // This id is not a parameter, so the manager throws rather than returning a default.
    EXPECT_THROW (bridge.getParameterManager().getValue ("is_connected_to_bridge"), std::out_of_range);
    EXPECT_TRUE (bridge.getDataFolder().getFullPathName().endsWith ("PLOM INC/PLOM Bridge"));
    EXPECT_TRUE (bridge.getDataFolder().getChildFile ("Presets").getChildFile ("User").isDirectory());
    EXPECT_TRUE (bridge.acceptsMidi());
    EXPECT_TRUE (bridge.producesMidi());
    EXPECT_EQ (bridge.getTailLengthSeconds(), 0.0);
}

TEST_F (BridgeHandlerTest, HandlerOutcomes)
{
    makeBridge (false);

    // An id such as x_oneshot_1 turns the bypass override on and a loop id turns it off again. The
    // match is case sensitive, so ONESHOT leaves it off.
    deliver (MessageType::sampleLoad, R"({"url":"http://127.0.0.1:1/a.wav","id":"x_oneshot_1","bpm":120,"key":"C","seekSeconds":0})");
    EXPECT_EQ (param (paramid::overrideBypassTimestretch), 1.0f);
    deliver (MessageType::sampleLoad, R"({"url":"http://127.0.0.1:1/b.wav","id":"loop_1","bpm":120,"key":"C","seekSeconds":0})");
    EXPECT_EQ (param (paramid::overrideBypassTimestretch), 0.0f);
    deliver (MessageType::sampleLoad, R"({"url":"http://127.0.0.1:1/c.wav","id":"ONESHOT","bpm":120,"key":"C","seekSeconds":0})");
    EXPECT_EQ (param (paramid::overrideBypassTimestretch), 0.0f); // case-sensitive

    // The desktop's transpose {enabled: true, lockKey: false}.
    deliver ({ MessageType::transposeParams, plom::ipc::TransposeParamsMessage { true, false }.toJSON() });
    EXPECT_EQ (param (paramid::shouldPitchShift), 1.0f);
    EXPECT_EQ (param (paramid::shouldLockKey), 0.0f);

    // The factor is stored inverted, so 2.0 becomes 1 / 2 = 0.5. The false flag leaves timestretch
    // off, and looping reads 0 afterwards.
    deliver ({ MessageType::timestretchParams, plom::ipc::TimestrechParamsMessage { false, 2.0 }.toJSON() });
    EXPECT_EQ (param (paramid::isLooping), 0.0f);
    EXPECT_EQ (param (paramid::shouldTimestretch), 0.0f);
    EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 0.5f);

    deliver (IPCMessage::createReverseParams (true));
    EXPECT_EQ (param (paramid::shouldReverse), 1.0f);

    plom::ipc::PlaybackControlMessage seek;
    seek.action = plom::ipc::PlaybackAction::seek;
    // A negative seek is clamped to position 0; a positive one is stored as given.
    seek.value = -3.0;
    deliver ({ MessageType::playbackControl, seek.toJSON() });
    EXPECT_EQ (param (paramid::position), 0.0f);
    seek.value = 2.5;
    deliver ({ MessageType::playbackControl, seek.toJSON() });
    EXPECT_FLOAT_EQ (param (paramid::position), 2.5f);
}

TEST_F (BridgeHandlerTest, BadFactorsAreIgnored)
{
    makeBridge (false);
    // 1.25 is stored as 1 / 1.25 = 0.8, the value each bad factor below must leave in place.
    deliver ({ MessageType::timestretchParams, plom::ipc::TimestrechParamsMessage { true, 1.25 }.toJSON() });
    ASSERT_FLOAT_EQ (param (paramid::timestretchFactor), 0.8f);

    const char* hostile[] = {
        R"({"shouldTimestretch":true})", // missing: reads 0
        R"({"shouldTimestretch":true,"timestretchFactor":0})",
        R"({"shouldTimestretch":true,"timestretchFactor":-2})",
        R"({"shouldTimestretch":true,"timestretchFactor":1e-9})", // prints as 0.000000
    };

    for (const auto* payload : hostile)
    {
        deliver (MessageType::timestretchParams, payload);
        EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 0.8f) << payload;
    }

    // Usable but extreme: held within the parameter's range, never 0 or infinite.
    deliver (MessageType::timestretchParams, R"({"shouldTimestretch":true,"timestretchFactor":1e308})");
    EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 0.5f);
    deliver (MessageType::timestretchParams, R"({"shouldTimestretch":true,"timestretchFactor":1e-5})");
    EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 2.0f);
}

TEST_F (BridgeHandlerTest, MessagesThatAskNothingChangeNothing)
{
    auto& bridge = makeBridge (false);
    // The saved state before and after must match byte for byte, so none of these messages may
    // touch a parameter or any other saved value.
    juce::MemoryBlock before;
    bridge.getStateInformation (before);

    deliver (IPCMessage::createTonalityParams ("minor"));
    deliver ({ MessageType::status, plom::ipc::StatusMessage {}.toJSON() });
    deliver ({ MessageType::heartbeat, juce::var() });
    deliver ({ MessageType::connection, juce::var() });
    deliver ({ MessageType::playheadSync, plom::ipc::PlayheadSyncMessage { 1.0, 99.0, true, false }.toJSON() });
    deliver ({ MessageType::sampleLoad, juce::var ("text") });
    deliver (MessageType::playbackControl, R"({"action":"play"})"); // no url: no effect
    deliver (MessageType::keyParams, R"([1,2,3])");
    deliver (MessageType::serverControl, R"({"action":"explode"})"); // flags stay

    juce::MemoryBlock after;
    bridge.getStateInformation (after);
    EXPECT_EQ (before, after);
    EXPECT_FALSE (bridge.isSyncActive());
}

TEST_F (BridgeHandlerTest, OnlyWebAddressesAreFetched)
{
    auto& bridge = makeBridge (false);
    // Each of these addresses fails isFetchableAddress, and neither playing nor prefetching it may
    // start a download.
    const char* refused[] = { "file:///etc/passwd", "ftp://127.0.0.1/a.wav", "/etc/passwd", "", "http://", "javascript:alert(1)" };

    for (const auto* url : refused)
    {
        EXPECT_FALSE (bridge::BrellixAudioProcessor::isFetchableAddress (juce::URL (url))) << url;
        bridge.playSample (juce::URL (url), "loop_1", 120.0, std::nullopt, 0, 0.0);
        bridge.prefetchSamples ({ juce::URL (url) });
        EXPECT_FALSE (bridge.isDownloadInFlight (juce::URL (url))) << url;
    }

    EXPECT_TRUE (bridge::BrellixAudioProcessor::isFetchableAddress (juce::URL ("https://cdn.example/a.mp3")));
    // The scheme check ignores case, so an upper-case HTTP is accepted.
    EXPECT_TRUE (bridge::BrellixAudioProcessor::isFetchableAddress (juce::URL ("HTTP://127.0.0.1:8/a.wav")));
}

TEST_F (BridgeHandlerTest, TheDestructorReturnsWhileLinked)
{
    startServer();
    auto& bridge = makeBridge();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected();
    }));

    // The driver goes first, then the processor, whose destructor has to close the live link
    // within the bound.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    driver.reset();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, eventWaitMs); // returns, never hangs
}
} // namespace plom::test

namespace plom::test
{
TEST_F (BridgeLinkTest, TheDestructorReturnsWhileASendIsStuckOnAPeerThatStoppedReading)
{
    // A peer that completes the handshake but never reads a byte.
    test::ipc::HeldPort peer (ports.first, true);
    ASSERT_TRUE (peer.isHeld());

    auto& bridge = makeBridge();
    ASSERT_TRUE (runUntil ([&] {
        return bridge.isConnected();
    }));

    // Fill the socket until a send blocks (under the processor's client lock),
    // as the sync thread's would with a frozen desktop program.
    std::atomic<double> sendStartedMs { 0.0 };
    std::atomic<bool> done { false }, giveUp { false };
    std::thread sender ([&] {
        plom::ipc::PlayheadSyncMessage report { 1.0, 120.0, true, false };
        while (! giveUp)
        {
            sendStartedMs = juce::Time::getMillisecondCounterHiRes();
            if (! bridge.sendPlayheadSync (report))
                break;
        }
        done = true;
    });

    const auto stuck = [&] {
        const auto started = sendStartedMs.load();
        return started > 0.0 && juce::Time::getMillisecondCounterHiRes() - started > 300.0;
    };
    // If no send ever blocks, the sender is stopped and joined before failing, so no thread
    // outlives the test.
    if (! runUntil (stuck))
    {
        giveUp = true;
        sender.join();
        FAIL() << "no send ever blocked";
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    driver.reset();
    processor.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    // The thread is joined after timing the teardown. giveUp was never set, so the loop ended only
    // when sendPlayheadSync failed; done therefore shows that the teardown released the blocked
    // send.
    sender.join();

    EXPECT_TRUE (done);
    EXPECT_LT (took, eventWaitMs); // the send time-out at most, never an abort or a hang
}
} // namespace plom::test

namespace plom::test
{
TEST_F (BridgeLinkTest, TheStretcherIsResetOnceWhenTheLinkGoes)
{
    auto& bridge = makeBridge();
    for (int i = 0; i < 50; ++i)
        block();
    // Unlinked blocks may reset the stretcher once; another 50 blocks must not raise the count.
    const auto unlinkedResets = bridge.getTimeStretcher().getResetCount();
    for (int i = 0; i < 50; ++i)
        block();
    EXPECT_EQ (bridge.getTimeStretcher().getResetCount(), unlinkedResets); // not on every unlinked block

    startServer();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected();
    }));
    const auto linkedResets = bridge.getTimeStretcher().getResetCount();

    stopServer();
    ASSERT_TRUE (runUntil ([&] {
        return ! bridge.isConnected();
    }));
    // Once the link drops, every block is silent and the stretcher has been reset exactly once
    // more.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (peak (block()), 0.0f);
    EXPECT_EQ (bridge.getTimeStretcher().getResetCount(), linkedResets + 1);
}
} // namespace plom::test
