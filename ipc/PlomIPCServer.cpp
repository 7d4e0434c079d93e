#include "ipc/PlomIPCServer.h"

#include "ipc/EnvelopeFrames.h"

#include <algorithm>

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

PlomIPCConnection::PlomIPCConnection (PlomIPCServer& owner)
    : server (owner)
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
    auto self = server.release (*this); // its place is free for the next peer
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

            if (! server.admit (*this))
                return; // another bridge came first, or this peer had to make room: it is closed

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

    std::vector<std::unique_ptr<PlomIPCConnection>> old;

    {
        const juce::ScopedLock sl (lock);
        old = std::move (waiting);
        waiting.clear();

        if (connection != nullptr)
            old.push_back (std::move (connection));
    }

    for (auto& link : old)
    {
        link->cancelCallbacks(); // the owner hears nothing more from this link
        link->disconnect (FrameConnection::Notify::no);
        retire (std::move (link));
    }

    running = false;
    return true;
}

bool PlomIPCServer::admit (PlomIPCConnection& peer)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::vector<std::unique_ptr<PlomIPCConnection>> closed;
    bool admitted = false;

    {
        const juce::ScopedLock sl (lock);
        auto taken = takeWaiting (peer);

        if (taken == nullptr)
            return false; // made room for a newer peer meanwhile; whoever took it out ends it

        closed.push_back (std::move (taken));

        if (connection == nullptr)
        {
            connection = std::move (closed.back());
            closed.pop_back();
            admitted = true;

            // The others are closed. One the accept thread has not attached yet
            // is left: it is closed on its hello or its hello time-out.
            for (auto c = waiting.begin(); c != waiting.end();)
            {
                if ((*c)->isConnected())
                {
                    closed.push_back (std::move (*c));
                    c = waiting.erase (c);
                }
                else
                {
                    ++c;
                }
            }
        }
    }

    for (auto& link : closed)
    {
        link->cancelCallbacks();
        retire (std::move (link));
    }

    return admitted;
}

std::unique_ptr<PlomIPCConnection> PlomIPCServer::release (PlomIPCConnection& peer)
{
    const juce::ScopedLock sl (lock);

    if (connection.get() == &peer)
        return std::move (connection);

    return takeWaiting (peer);
}

std::unique_ptr<PlomIPCConnection> PlomIPCServer::takeWaiting (PlomIPCConnection& peer)
{
    const auto it = std::find_if (waiting.begin(), waiting.end(), [&peer] (const auto& c) {
        return c.get() == &peer;
    });

    if (it == waiting.end())
        return nullptr;

    auto taken = std::move (*it);
    waiting.erase (it);
    return taken;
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
    std::vector<std::unique_ptr<PlomIPCConnection>> leaving;
    FrameConnection* fresh = nullptr;

    {
        const juce::ScopedLock sl (lock);

        if (connection != nullptr)
            return nullptr; // one bridge at a time

        // Links that have already ended hold no place. Only the message
        // thread takes them out on its own, and under load it may come much
        // later: meanwhile a stranger that redials at once would pile them up
        // and push live peers (a bridge among them) out of the places.
        // Every waiting link was attached by this thread already, so one that
        // is not connected is one that has ended.
        for (auto c = waiting.begin(); c != waiting.end();)
        {
            if (! (*c)->isConnected())
            {
                leaving.push_back (std::move (*c));
                c = waiting.erase (c);
            }
            else
            {
                ++c;
            }
        }

        if (auto victim = findPeerToMakeRoom(); waiting.size() < maxWaitingPeers || victim != waiting.end())
        {
            if (waiting.size() >= maxWaitingPeers)
            {
                leaving.push_back (std::move (*victim));
                waiting.erase (victim);
            }

            waiting.push_back (std::make_unique<PlomIPCConnection> (*this));
            fresh = waiting.back().get();
        }
    }

    // Outside the lock: a destructor waits for a callback of its own that may
    // be running, and such a callback takes the lock.
    leaving.clear();
    return fresh; // nullptr: every place holds a peer whose hello is, or may be, on its way
}

std::vector<std::unique_ptr<PlomIPCConnection>>::iterator PlomIPCServer::findPeerToMakeRoom()
{
    if (waiting.size() < maxWaitingPeers)
        return waiting.end();

    // The peer that has stayed silent longest goes first. A bridge sends its
    // hello as soon as it has dialled, so even strangers that redial in a
    // tight loop cannot push it out before it is read.
    auto it = std::find_if (waiting.begin(), waiting.end(), [] (const auto& c) {
        return ! c->hasHeardFromPeer();
    });

    // Then the one that has talked longest without a hello. Never one whose
    // hello has been read, is being read, or waits unread in its socket: under
    // load its reading thread may not have run yet.
    if (it == waiting.end())
        it = std::find_if (waiting.begin(), waiting.end(), [] (const auto& c) {
            return ! c->hasGreetingOnItsWay();
        });

    return it;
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
