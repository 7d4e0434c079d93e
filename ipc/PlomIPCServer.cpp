#include "ipc/PlomIPCServer.h"

#include "ipc/EnvelopeFrames.h"

namespace plom::ipc
{
namespace
{
    /** Reading thread: is this frame the bridge's status "connected" hello? */
    bool isHelloPayload (const juce::MemoryBlock& payload)
    {
        try
        {
            return isBridgeHello (decodeEnvelope (payload));
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
} // namespace

PlomIPCConnection::PlomIPCConnection (PlomIPCServer& owner) : server (owner)
{
    requireGreeting (isHelloPayload, owner.options.helloTimeoutMs);
}

PlomIPCConnection::~PlomIPCConnection()
{
    cancelCallbacks();
    disconnect (Notify::no);
}

bool PlomIPCConnection::sendMessage (const IPCMessage& message)
{
    return connected && announced && sendEnvelope (*this, message);
}

void PlomIPCConnection::connectionMade()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    connected = true; // a bridge only once its hello arrives (messageReceived)
}

void PlomIPCConnection::connectionLost()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    connected = false;
    std::unique_ptr<PlomIPCConnection> self;

    {
        const juce::ScopedLock sl (server.lock);

        if (server.connection.get() == this)
            self = std::move (server.connection); // the slot is free for the next bridge
    }

    const auto wasBridge = announced.exchange (false);
    auto& owner = server;

    if (self != nullptr)
        PlomIPCServer::retire (std::move (self)); // destroyed after this callback returns

    if (wasBridge && owner.onClientDisconnected)
        owner.onClientDisconnected();
}

void PlomIPCConnection::messageReceived (const juce::MemoryBlock& payload)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        const auto message = decodeEnvelope (payload);

        if (! announced)
        {
            if (! isBridgeHello (message))
                return;

            announced = true;

            if (server.onClientConnected)
                server.onClientConnected();
        }

        if (server.onMessage)
            server.onMessage (message);
    }
    catch (const std::exception&)
    {
        // A frame whose envelope or payload cannot be read is dropped; the link stays up.
    }
}

//==============================================================================
PlomIPCServer::PlomIPCServer (std::function<void()> connectedCallback,
                              std::function<void()> disconnectedCallback,
                              std::function<void (const IPCMessage&)> messageCallback)
    : PlomIPCServer (std::move (connectedCallback), std::move (disconnectedCallback), std::move (messageCallback), Options())
{
}

PlomIPCServer::PlomIPCServer (std::function<void()> connectedCallback,
                              std::function<void()> disconnectedCallback,
                              std::function<void (const IPCMessage&)> messageCallback,
                              Options serverOptions)
    : onClientConnected (std::move (connectedCallback)),
      onClientDisconnected (std::move (disconnectedCallback)),
      onMessage (std::move (messageCallback)),
      options (serverOptions)
{
}

PlomIPCServer::~PlomIPCServer()
{
    stop();
    FrameListener::stop();
}

bool PlomIPCServer::start()
{
    if (running)
        return true;

    for (int port = options.firstPort; port <= options.lastPort; ++port)
    {
        if (beginWaitingForSocket (port))
        {
            running = true;
            return true;
        }
    }

    return false;
}

bool PlomIPCServer::stop()
{
    if (! running)
        return false;

    FrameListener::stop(); // no new connection from here on

    std::unique_ptr<PlomIPCConnection> old;

    {
        const juce::ScopedLock sl (lock);
        old = std::move (connection);
    }

    if (old != nullptr)
    {
        old->cancelCallbacks(); // the owner hears nothing more from this link
        old->disconnect (FrameConnection::Notify::no);
        retire (std::move (old));
    }

    running = false;
    return true;
}

void PlomIPCServer::retire (std::unique_ptr<PlomIPCConnection> old)
{
    old->disconnect (FrameConnection::Notify::no); // joins its reader; quick once the socket is shut

    if (! old->isInsideCallback())
        return; // destroyed here

    // Still on its own callback's stack: free it once that has returned. The
    // message owns it; nothing of the server is captured.
    std::shared_ptr<PlomIPCConnection> holder (old.release());
    juce::MessageManager::callAsync ([holder] {});
}

bool PlomIPCServer::isClientConnected() const
{
    const juce::ScopedLock sl (lock);
    return connection != nullptr && connection->isBridge();
}

FrameConnection* PlomIPCServer::createConnectionObject()
{
    const juce::ScopedLock sl (lock);

    if (connection != nullptr)
        return nullptr; // one bridge at a time

    connection = std::make_unique<PlomIPCConnection> (*this);
    return connection.get();
}

bool PlomIPCServer::sendMessage (const IPCMessage& message)
{
    const juce::ScopedLock sl (lock);
    return connection != nullptr && connection->sendMessage (message);
}

bool PlomIPCServer::sendSampleLoad (const SampleLoadMessage& m) { return sendMessage ({ MessageType::sampleLoad, m.toJSON() }); }
bool PlomIPCServer::sendPlaybackControl (const PlaybackControlMessage& m) { return sendMessage ({ MessageType::playbackControl, m.toJSON() }); }
bool PlomIPCServer::sendKeyParams (const juce::String& key) { return sendMessage (IPCMessage::createKeyParams (key)); }
bool PlomIPCServer::sendTransposeParams (const TransposeParamsMessage& m) { return sendMessage ({ MessageType::transposeParams, m.toJSON() }); }
bool PlomIPCServer::sendPitchParams (float pitch) { return sendMessage (IPCMessage::createPitchParams (pitch)); }
bool PlomIPCServer::sendTimestretchParams (const TimestrechParamsMessage& m) { return sendMessage ({ MessageType::timestretchParams, m.toJSON() }); }
bool PlomIPCServer::sendTonalityParams (const juce::String& tonality) { return sendMessage (IPCMessage::createTonalityParams (tonality)); }
bool PlomIPCServer::sendReverseParams (bool shouldReverse) { return sendMessage (IPCMessage::createReverseParams (shouldReverse)); }
bool PlomIPCServer::sendFetchMP3s (const FetchMP3sMessage& m) { return sendMessage ({ MessageType::fetchMP3s, m.toJSON() }); }
bool PlomIPCServer::sendServerControl (ServerAction action) { return sendMessage ({ MessageType::serverControl, ServerControlMessage { action }.toJSON() }); }
} // namespace plom::ipc
