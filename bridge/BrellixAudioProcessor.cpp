#include "bridge/BrellixAudioProcessor.h"

#include "bridge/BridgeEditor.h"
#include "bridge/BridgeIds.h"
#include "bridge/BridgeMessageHandler.h"
#include "bridge/PlayheadSyncThread.h"
#include "platform/PlatformPaths.h"

#include <cmath>
#include <optional>

namespace plom::bridge
{
namespace
{
/** The link's objects belong to the message thread. A plug-in host may
    construct and destroy the processor on a thread of its own: that thread
    then holds the message manager's lock while it makes or ends them. */
class MessageThreadAccess
{
public:
    MessageThreadAccess()
    {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager == nullptr || ! manager->isThisTheMessageThread())
            lock.emplace();
    }

private:
    std::optional<juce::MessageManagerLock> lock;
};
} // namespace

BrellixAudioProcessor::BrellixAudioProcessor()
    : BrellixAudioProcessor (Options())
{
}

BrellixAudioProcessor::BrellixAudioProcessor (Options optionsToUse)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      preview (parameterManager, effect, previewPolicy()),
      options (optionsToUse),
      preferences (getDataFolder().getChildFile ("settings.pref"))
{
    // Made now, on the constructing thread, so that no worker thread ever creates it.
    masterReference.getSharedPointer (this);

    initialiseDownloadLocation();
    preferences.getValueOrInitialise (prefkey::autoSync, false);

    fillParameterDefinitions();
    parameterManager.initialise (juce::Array<ParamData> (parameterDefinitions.data(), numParameters),
                                 *this,
                                 brellix::stateTreeType);
    parameterManager.addListener (paramid::isPlaying, this);

    presetManager = std::make_unique<brellix::PresetManager> (parameterManager, getPresetsFolder(), brellix::presetExtension);

    preview.restoreFromState();

    const MessageThreadAccess access;

    ipcClient = std::make_unique<plom::ipc::PlomIPCClient> (
        [this] {
        onIpcConnected();
        },
        [this] {
        onIpcDisconnected();
    },
    [this] (const plom::ipc::IPCMessage& m) {
        handleIpcMessage (m);
    },
        options.clientPolicy);

    messageHandler = std::make_unique<BridgeMessageHandler> (*this);

    ipcClient->setAutoReconnect (true, identity::reconnectIntervalMs);

    if (options.connectOnStart)
        connectToServer (identity::serverHost); // a failure is silent: the reconnect timer takes over
}

/** Constructing thread: where the bridge's preview differs from the sample
    loader's. It fetches web addresses only, and a sound follows the host
    transport only while stretching is on and no one-shot overrides it. */
engine::PreviewService::Policy BrellixAudioProcessor::previewPolicy()
{
    return { isFetchableAddress, [this] {
                return isTempoSynced();
            } };
}

BrellixAudioProcessor::~BrellixAudioProcessor()
{
    parameterManager.removeListener (paramid::isPlaying, this);

    const MessageThreadAccess access;

    // The socket goes first: a sync thread blocked in a send to a peer that
    // stopped reading is released by it. Only then is the thread stopped,
    // never by force, and deleted once it has ended.
    ipcClient->setAutoReconnect (false, identity::reconnectIntervalMs);
    ipcClient->cancelCallbacks();
    {
        const juce::ScopedLock sl (clientLock);
        ipcClient->disconnect (plom::ipc::FrameConnection::Notify::no);
    }
    connected = false;
    stopSyncThread();

    preview.shutdown();

    masterReference.clear(); // late decoding callbacks now find no processor

    messageHandler.reset();
    // No sender is left (the sync thread has ended); the lock still orders
    // this against the last one's use of the client. The client is deleted
    // outside it: its deletion waits for its callback gate, and a callback
    // holding that gate takes this lock to send.
    std::unique_ptr<plom::ipc::PlomIPCClient> client;
    {
        const juce::ScopedLock sl (clientLock);
        client = std::move (ipcClient);
    }
    client.reset();
    presetManager.reset();
}

const juce::String BrellixAudioProcessor::getName() const
{
    return identity::productName;
}

void BrellixAudioProcessor::initialiseDownloadLocation()
{
    // Set only when the key is missing: an existing value, even empty, stays.
    preferences.getValueOrInitialise (prefkey::downloadLocation, getDefaultDownloadFolder().getFullPathName());
}

juce::File BrellixAudioProcessor::getDataFolder()
{
    return plom::platform::PlatformPaths::dataFolder (identity::dataFolderName);
}

juce::File BrellixAudioProcessor::getPresetsFolder()
{
    auto folder = getDataFolder().getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::File BrellixAudioProcessor::getDefaultDownloadFolder()
{
    auto folder = plom::platform::PlatformPaths::documentsFolder().getChildFile (identity::downloadFolderName);
    folder.createDirectory();
    return folder;
}

juce::AudioProcessorParameter* BrellixAudioProcessor::getBypassParameter() const
{
    return parameterManager.getParameter (paramid::hostBypass);
}

juce::AudioProcessorEditor* BrellixAudioProcessor::createEditor()
{
    return new BrellixAudioProcessorEditor (*this);
}

void BrellixAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    parameterManager.getStateToMemory (destData);
}

void BrellixAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    parameterManager.setStateFromMemory (data, sizeInBytes);

    const auto position = parameterManager.getValue (paramid::position);
    if (! std::isfinite (position) || position < 0.0f)
        parameterManager.setValue (paramid::position, 0.0f);
}

bool BrellixAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.getMainInputChannelSet().isDisabled())
        return false;

    const auto& out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//============================================================================== the link

/** Message thread. */
bool BrellixAudioProcessor::connectToServer (const juce::String& host, std::function<void (bool)> onFinished)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const juce::ScopedLock sl (clientLock);
    return ipcClient != nullptr && ipcClient->dialInBackground (host, std::move (onFinished));
}

/** Message thread. */
void BrellixAudioProcessor::enableAutoReconnect()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (ipcClient != nullptr)
        ipcClient->setAutoReconnect (true, identity::reconnectIntervalMs);
}

/** Any thread but the audio thread. */
bool BrellixAudioProcessor::sendPlayheadSync (const plom::ipc::PlayheadSyncMessage& message)
{
    const juce::ScopedLock sl (clientLock);
    return ipcClient != nullptr && ipcClient->isConnected() && ipcClient->sendPlayheadSync (message);
}

int BrellixAudioProcessor::getLinkPort() const
{
    return ipcClient != nullptr ? ipcClient->getPort() : 0;
}

bool BrellixAudioProcessor::isSyncThreadRunning()
{
    const juce::ScopedLock sl (playheadSyncLock);
    return playheadSyncThread != nullptr && playheadSyncThread->isThreadRunning();
}

/** Message thread. Asks the thread to end and waits until it has, without a
    limit: by now the link is closed, so its sends fail at once and it ends
    within one pass. It is deleted only after it has ended. */
void BrellixAudioProcessor::stopSyncThread()
{
    const juce::ScopedLock sl (playheadSyncLock);

    if (playheadSyncThread == nullptr)
        return;

    playheadSyncThread->requestStop();
    playheadSyncThread->waitForThreadToExit (-1);
    playheadSyncThread.reset();
}

/** Message thread. */
void BrellixAudioProcessor::onIpcConnected()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    connected = true;
    syncActive = true;

    plom::ipc::PlayheadSyncMessage report;
    report.position = getPreviewPositionSeconds();
    report.bpm = parameterManager.getValue (paramid::bpm);
    report.playing = isPreviewPlaying();
    report.recording = false;
    sendPlayheadSync (report);

    stopSyncThread();

    const juce::ScopedLock sl (playheadSyncLock);
    auto thread = std::make_unique<PlayheadSyncThread> (*this, identity::syncIntervalMs);

    if (thread->startThread())
        playheadSyncThread = std::move (thread);
}

/** Message thread. */
void BrellixAudioProcessor::onIpcDisconnected()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    connected = false;
    stopPlayback();
    currentUrl = juce::URL(); // the same address next time is loaded anew
    syncActive = false;
    stopSyncThread();
}

/** Message thread. */
void BrellixAudioProcessor::handleIpcMessage (const plom::ipc::IPCMessage& message)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (message.type == plom::ipc::MessageType::serverControl)
    {
        plom::ipc::ServerControlMessage control;

        try
        {
            control = plom::ipc::ServerControlMessage::fromJSON (message.data);
        }
        catch (const std::exception&)
        {
            return; // a payload error drops the message; the flags stay
        }

        syncActive = control.action == plom::ipc::ServerAction::resume;
        pausePlayback();
        return;
    }

    if (messageHandler != nullptr)
        messageHandler->handleIpcMessage (message);
}

/** Any thread, the audio thread included: only signals the wake event. */
void BrellixAudioProcessor::parameterChanged (const juce::String& id, float)
{
    if (id == paramid::isPlaying)
        syncWake.signal();
}
} // namespace plom::bridge
