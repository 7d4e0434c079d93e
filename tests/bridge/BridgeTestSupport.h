#pragma once

#include "bridge/BrellixAudioProcessor.h"
#include "ipc/IpcTestSupport.h"
#include "ipc/PlomIPCServer.h"
#include "support/FakePlayHead.h"
#include "support/TestEnvironment.h"

#include <memory>
#include <vector>

namespace plom::test
{
/** A bridge processor dialling a desktop-side server of the wire format
    (the ipc layer's PlomIPCServer) on a free loopback port, driven by a
    fake host. The test thread is the message thread and the audio thread. */
class BridgeLinkTest : public MessageLoopTest
{
protected:
    struct Received
    {
        plom::ipc::IPCMessage message;
    };

    void SetUp() override;
    void TearDown() override;

    /** The processor (dialling at once unless told otherwise). */
    bridge::BrellixAudioProcessor& makeBridge (bool connectOnStart = true);
    void startServer();
    void stopServer();
    /** Pumps the message loop while processing one host block per ~10 ms. */
    bool runWithAudioUntil (std::function<bool()> predicate, int timeoutMs = eventWaitMs);
    const juce::AudioBuffer<float>& block() { return driver->processOneBlock(); }

    /** Waits until the desktop side has handled every frame the bridge sent
        before the call. A frame still on its way when the loop last turned
        is not covered by any pause: a marker report goes out on the bridge's
        own link behind those frames (a link delivers in order), is waited
        for and taken out of what was received. Message thread. */
    bool handleEverythingTheBridgeSent();

    std::vector<plom::ipc::PlayheadSyncMessage> reports() const;
    /** The sender's own stamps of the playhead reports (ms since 1970): free of the pumped loop's delivery jitter. */
    std::vector<juce::int64> reportStamps() const;

    test::ipc::PortBlock ports;
    std::unique_ptr<plom::ipc::PlomIPCServer> server;
    std::vector<Received> received;
    bool serverSawLink = false;
    int markersSent = 0;
    std::unique_ptr<bridge::BrellixAudioProcessor> processor;
    std::unique_ptr<ProcessorDriver> driver;
};

/** Peak magnitude over all channels. */
float peak (const juce::AudioBuffer<float>& buffer);
} // namespace plom::test
