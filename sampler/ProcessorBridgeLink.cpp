// The desktop side of the bridge link: the server's callbacks, the state
// push, bridge mode on and off, and the forward of page requests. Everything
// here runs on the message thread (the server posts its callbacks there),
// except isServerRunning.

#include "ipc/IPCPayloads.h"
#include "ipc/PlomIPCServer.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"
#include "webui/BridgeLinkMessages.h"
#include "webui/PageMessageNames.h"
#include "webui/WebGUIComponent.h"

namespace plom::sampler
{
namespace
{
using ipc::IPCMessage;
using ipc::MessageType;

IPCMessage serverControl (ipc::ServerAction action)
{
    return { MessageType::serverControl, ipc::ServerControlMessage { action }.toJSON() };
}

juce::var sampleIdObject (const juce::String& sampleId)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ID", sampleId);
    return juce::var (object);
}
} // namespace

//============================================================================== server
bool BrellixAudioProcessor::startServer()
{
    const juce::ScopedLock sl (serverLock);
    return ipcServer != nullptr && ipcServer->start();
}

void BrellixAudioProcessor::stopServer()
{
    plom::ipc::PlomIPCServer* server = nullptr;
    {
        const juce::ScopedLock sl (serverLock);
        server = ipcServer.get();
    }

    // Stopped outside the lock: stopping waits for the link's callbacks, which
    // may be sending under it. The server itself lives as long as the processor.
    if (server != nullptr)
        server->stop();
}

bool BrellixAudioProcessor::isServerRunning() const
{
    const juce::ScopedLock sl (serverLock);
    return ipcServer != nullptr && ipcServer->isRunning();
}

bool BrellixAudioProcessor::hasServer() const
{
    const juce::ScopedLock sl (serverLock);
    return ipcServer != nullptr;
}

/** Message thread. Sent at once; false when no bridge took it (nothing is queued or retried). */
bool BrellixAudioProcessor::sendToBridge (const IPCMessage& message)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const juce::ScopedLock sl (serverLock);
    return ipcServer != nullptr && ipcServer->sendMessage (message);
}

/** Message thread. Through the page host this processor holds; dropped without one. */
void BrellixAudioProcessor::sendToPage (const juce::String& eventType, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (webGUIComponent != nullptr)
        webGUIComponent->sendMessageToWeb (eventType, data);
}

//============================================================================== link callbacks
void BrellixAudioProcessor::onBridgeConnected()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    tellPageOfBridgeReports(); // what the bridge reported comes first
    playheadFollower.reset();  // a new bridge reports its tempo and playing state afresh
    bridgeMode = true;
    bridgeLinkUp = true;
    sendStateToBridge();
    parameterManager.setValue (paramid::isConnectedToBridge, 1.0f);
    sendToPage (webui::pageevent::onBridgeStatus, webui::makeBridgeStatus (true, true, true));
}

void BrellixAudioProcessor::onBridgeDisconnected()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    tellPageOfBridgeReports(); // what the bridge reported comes first
    playheadFollower.reset();
    bridgeMode = false;
    bridgeLinkUp = false;
    stopPlayback();
    parameterManager.setValue (paramid::isConnectedToBridge, 0.0f);
    sendToPage (webui::pageevent::onBridgeStatus, webui::makeBridgeStatus (false, true, false));
}

void BrellixAudioProcessor::onBridgeMessage (const IPCMessage& message)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! bridgeMode || message.type != MessageType::playheadSync)
        return;

    ipc::PlayheadSyncMessage report;

    try
    {
        report = ipc::PlayheadSyncMessage::fromJSON (message.data);
    }
    catch (const std::exception&)
    {
        return; // not a report: dropped, the link stays up
    }

    const webui::PlayheadFollower::LocalSound local { getSampleLengthSeconds(), currentSampleId };
    const auto outcome = playheadFollower.follow (report, local, webGUIComponent != nullptr);

    if (outcome.tempoTaken)
        parameterManager.setValue (paramid::bpm, *outcome.tempoTaken);

    // The page hears of the reports once this turn of the loop has handled
    // them: a bridge reports twenty times a second, each on a turn of its
    // own, but a flood would otherwise ask the page for an event per frame.
    bridgeReportEvents.add (outcome.events);

    if (! bridgeReportEvents.isEmpty())
        triggerAsyncUpdate();
}

void BrellixAudioProcessor::tellPageOfBridgeReports()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    for (const auto& event : bridgeReportEvents.take())
        sendToPage (event.eventType, event.data);
}

//============================================================================== state and mode
void BrellixAudioProcessor::sendStateToBridge()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! bridgeLinkUp)
        return;

    for (const auto& message : webui::makeStateMessages (webui::readBridgeSoundSettings (parameterManager)))
        sendToBridge (message);
}

void BrellixAudioProcessor::connectToBridge()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    tellPageOfBridgeReports(); // what the bridge reported comes first
    bridgeMode = true;         // muted from the next block, bridge or not

    if (! hasServer())
        return;

    if (ipcServer->isClientConnected())
    {
        parameterManager.setValue (paramid::isConnectedToBridge, 1.0f);
        sendToBridge (serverControl (ipc::ServerAction::resume));
        pausePlayback();
        sendToPage (webui::pageevent::onSeekChanged, 0);
        sendToPage (webui::pageevent::onStop, sampleIdObject (currentSampleId));
        sendToPage (webui::pageevent::onBridgeStatus, webui::makeBridgeStatus (true, true, true));
        sendStateToBridge();
        return;
    }

    sendToPage (webui::pageevent::onBridgeStatus, webui::makeBridgeStatus (false, isServerRunning(), false));
}

void BrellixAudioProcessor::disconnectFromBridge()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    tellPageOfBridgeReports(); // what the bridge reported comes first
    bridgeMode = false;

    if (! hasServer())
        return;

    pausePlayback();

    if (ipcServer->isClientConnected())
    {
        parameterManager.setValue (paramid::isConnectedToBridge, 0.0f);
        sendToBridge (serverControl (ipc::ServerAction::pause));
        sendToPage (webui::pageevent::onSeekChanged, 0);
        sendToPage (webui::pageevent::onStop, sampleIdObject (currentSampleId));
        sendToPage (webui::pageevent::onBridgeStatus, webui::makeBridgeStatus (true, true, false));
        return;
    }

    sendToPage (webui::pageevent::onBridgeStatus, webui::makeBridgeStatus (false, isServerRunning(), false));
    sendToPage (webui::pageevent::onSeekChanged, 0);
    sendToPage (webui::pageevent::onStop, sampleIdObject (currentSampleId));
}

void BrellixAudioProcessor::forwardToBridge (const std::string& eventType, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! bridgeMode || ! bridgeLinkUp)
        return;

    for (const auto& message : webui::makeForwardMessages (eventType, data, webui::readBridgeSoundSettings (parameterManager)))
        sendToBridge (message);
}
} // namespace plom::sampler
