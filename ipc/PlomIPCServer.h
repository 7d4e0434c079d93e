#pragma once

#include "ipc/FrameListener.h"
#include "ipc/IPCPayloads.h"

#include <atomic>
#include <functional>
#include <memory>

namespace plom::ipc
{
class PlomIPCServer;

/** The one accepted bridge link of the server.

    A peer counts as the bridge only once its status "connected" hello has
    arrived; frames before it are dropped, and a peer that sends none within
    the server's hello time-out is closed. Callbacks run on the message thread.
*/
class PlomIPCConnection : public FrameConnection
{
public:
    explicit PlomIPCConnection (PlomIPCServer& owner);
    ~PlomIPCConnection() override;

    /** False until the hello, and after the link is lost. Any thread. */
    bool sendMessage (const IPCMessage& message);

    /** The hello has arrived and the link is up. Any thread. */
    bool isBridge() const noexcept { return announced && isConnected(); }

private:
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;

    PlomIPCServer& server;
    std::atomic<bool> connected { false };
    std::atomic<bool> announced { false };
};

/** The standalone program's end of the link: listens on the first free port
    of 12000..12100 on 127.0.0.1 and serves one bridge at a time.

    The three callbacks run on the message thread. Sends may come from any
    thread; nothing is queued. The owner serialises start() and stop().
*/
class PlomIPCServer : public FrameListener
{
public:
    struct Options
    {
        int firstPort = 12000;
        int lastPort = 12100;
        /** A peer that has not said hello by then is dropped. */
        int helloTimeoutMs = 2000;
    };

    PlomIPCServer (std::function<void()> onClientConnected,
                   std::function<void()> onClientDisconnected,
                   std::function<void (const IPCMessage&)> onMessage);
    PlomIPCServer (std::function<void()> onClientConnected,
                   std::function<void()> onClientDisconnected,
                   std::function<void (const IPCMessage&)> onMessage,
                   Options options);
    ~PlomIPCServer() override;

    /** Listens on the first free port; true when listening (also when it already was). */
    bool start();
    /** Stops listening and drops the bridge without a callback; false when not running. */
    bool stop();
    bool isRunning() const noexcept { return running; }
    /** A bridge has said hello and its link is up. */
    bool isClientConnected() const;

    bool sendMessage (const IPCMessage& message);
    bool sendSampleLoad (const SampleLoadMessage&);
    bool sendPlaybackControl (const PlaybackControlMessage&);
    bool sendKeyParams (const juce::String& key);
    bool sendTransposeParams (const TransposeParamsMessage&);
    bool sendPitchParams (float pitch);
    bool sendTimestretchParams (const TimestrechParamsMessage&);
    bool sendTonalityParams (const juce::String& tonality);
    bool sendReverseParams (bool shouldReverse);
    bool sendFetchMP3s (const FetchMP3sMessage&);
    bool sendServerControl (ServerAction action);

private:
    friend class PlomIPCConnection;

    FrameConnection* createConnectionObject() override;
    /** Ends a connection taken out of the slot; deferred when called from its own callback. */
    static void retire (std::unique_ptr<PlomIPCConnection> connection);

    std::atomic<bool> running { false };
    juce::CriticalSection lock; // guards connection
    std::unique_ptr<PlomIPCConnection> connection;
    std::function<void()> onClientConnected;
    std::function<void()> onClientDisconnected;
    std::function<void (const IPCMessage&)> onMessage;
    const Options options;

    JUCE_DECLARE_NON_COPYABLE (PlomIPCServer)
};
} // namespace plom::ipc
