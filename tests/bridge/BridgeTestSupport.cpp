/*
 * Builds the BridgeLinkTest fixture: a bridge processor dialling a block of free loopback ports
 * with short retry delays, a desktop-side server listening on the same block, and waits that pump
 * the message loop while feeding the processor host blocks. makeBridge has to come before block()
 * and anything that reads the processor, while startServer and stopServer can be repeated to drop
 * and restore the link. Every message the server gets lands in received, which reports() and
 * reportStamps() read and handleEverythingTheBridgeSent prunes.
 */
#include "BridgeTestSupport.h"

#include <algorithm>

namespace plom::test
{
void BridgeLinkTest::SetUp()
{
    ports = test::ipc::findFreePorts (1);
}

void BridgeLinkTest::TearDown()
{
    // The driver was built on a reference to the processor, so it is destroyed first.
    driver.reset();
    processor.reset();
    server.reset();
}

bridge::BrellixAudioProcessor& BridgeLinkTest::makeBridge (bool connectOnStart)
{
    bridge::BrellixAudioProcessor::Options options;
    options.clientPolicy.firstPort = ports.first;
    options.clientPolicy.lastPort = ports.last;
    // Short retry delays let the bridge find a server that is started, or restarted, later within
    // a test's waits.
    options.clientPolicy.neverConnectedBaseMs = 200;
    options.clientPolicy.neverConnectedCapMs = 400;
    options.clientPolicy.everConnectedCapMs = 400;
    options.connectOnStart = connectOnStart;
    processor = std::make_unique<bridge::BrellixAudioProcessor> (options);
    driver = std::make_unique<ProcessorDriver> (*processor, 48000.0, 512, 2);
    return *processor;
}

void BridgeLinkTest::startServer()
{
    // Cleared before the new server exists, so a true left from an earlier link cannot satisfy a
    // wait.
    serverSawLink = false;
    plom::ipc::PlomIPCServer::Options options;
    options.firstPort = ports.first;
    options.lastPort = ports.last;

    server = std::make_unique<plom::ipc::PlomIPCServer> (
        [this] {
        serverSawLink = true;
        },
        [this] {
        serverSawLink = false;
    },
    [this] (const plom::ipc::IPCMessage& m) {
        received.push_back ({ m });
    },
        options);
    ASSERT_TRUE (server->start());
}

void BridgeLinkTest::stopServer()
{
    server->stop(); // drops the bridge without a callback
    server.reset();
    // Cleared by hand because stop() fires no disconnect callback.
    serverSawLink = false;
}

bool BridgeLinkTest::runWithAudioUntil (std::function<bool()> predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // Each turn processes a block before testing the predicate, so predicates reading levels or
    // position see fresh audio. The final check after the deadline lets a condition met during the
    // last pause still count.
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (driver != nullptr)
            driver->processOneBlock();

        if (predicate())
            return true;

        runFor (10);
    }

    return predicate();
}

bool BridgeLinkTest::handleEverythingTheBridgeSent()
{
    // Reports never carry a negative position: one marks the marker.
    const auto markerPosition = -1.0 - markersSent++;
    const auto isMarker = [markerPosition] (const Received& r) {
        return r.message.type == plom::ipc::MessageType::playheadSync && plom::ipc::PlayheadSyncMessage::fromJSON (r.message.data).position == markerPosition;
    };

    if (processor == nullptr || ! processor->sendPlayheadSync ({ markerPosition, 0.0, false, false }))
        return false;

    if (! runUntil ([&] {
            return std::any_of (received.begin(), received.end(), isMarker);
        }))
        return false;

    received.erase (std::remove_if (received.begin(), received.end(), isMarker), received.end());
    return true;
}

std::vector<plom::ipc::PlayheadSyncMessage> BridgeLinkTest::reports() const
{
    std::vector<plom::ipc::PlayheadSyncMessage> result;
    // reportStamps() filters with the same test in the same order, so its entries line up index
    // for index with these.
    for (const auto& r : received)
        if (r.message.type == plom::ipc::MessageType::playheadSync)
            result.push_back (plom::ipc::PlayheadSyncMessage::fromJSON (r.message.data));
    return result;
}

std::vector<juce::int64> BridgeLinkTest::reportStamps() const
{
    std::vector<juce::int64> result;
    for (const auto& r : received)
        if (r.message.type == plom::ipc::MessageType::playheadSync)
            result.push_back (r.message.timestamp);
    return result;
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    float p = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        p = juce::jmax (p, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return p;
}
} // namespace plom::test
