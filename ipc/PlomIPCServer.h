#pragma once

#include "ipc/FrameListener.h"
#include "ipc/IPCPayloads.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace plom::ipc
{
class PlomIPCServer;

/** One accepted link of the server: waiting for its hello, or the bridge.

    A peer counts as the bridge only once its status "connected" hello has
    arrived and it has taken the server's one bridge slot; frames before it
    are dropped, and a peer that sends none within the server's hello
    time-out is closed. Callbacks run on the message thread.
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

    While no bridge is linked, up to maxWaitingPeers accepted peers may wait
    for their hello at once, so silent strangers cannot keep the bridge out.
    Peers whose link has already ended hold no place. When more arrive, room
    is made by the longest-waiting peer that has sent nothing at all, else by
    the longest-waiting one whose bytes held no hello; a peer whose hello has
    arrived (read or not yet read) is never pushed out, and when only such
    peers wait the newcomer is closed. The first hello handled takes the
    bridge slot and the other waiting peers are closed. While a bridge is
    linked, new peers are closed at once.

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

    /** Accepted peers that may wait for their hello at once. */
    static constexpr size_t maxWaitingPeers = 8;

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
    /** Message thread, from the hello's callback: moves a waiting peer into the
        bridge slot and closes the other waiting peers. False when the slot is
        taken (the peer is then closed) or the peer no longer waits (whoever
        took it out closes it). */
    bool admit (PlomIPCConnection& peer);
    /** Accept thread, lock held: the waiting peer that makes room for a new
        one when every place is taken, or waiting.end() (there is room, or no
        peer may be pushed out). */
    std::vector<std::unique_ptr<PlomIPCConnection>>::iterator findPeerToMakeRoom();
    /** Takes a link out of the slot or the waiting peers; nullptr when it is in neither. */
    std::unique_ptr<PlomIPCConnection> release (PlomIPCConnection& peer);
    /** Takes a peer out of the waiting ones; nullptr when it is not there. Call with lock held. */
    std::unique_ptr<PlomIPCConnection> takeWaiting (PlomIPCConnection& peer);
    /** Ends a connection taken out of the server; deferred when called from its own callback. */
    static void retire (std::unique_ptr<PlomIPCConnection> connection);

    std::atomic<bool> running { false };
    juce::CriticalSection lock;                              // guards connection and waiting
    std::unique_ptr<PlomIPCConnection> connection;           // the bridge, once admitted
    std::vector<std::unique_ptr<PlomIPCConnection>> waiting; // oldest first
    std::function<void()> onClientConnected;
    std::function<void()> onClientDisconnected;
    std::function<void (const IPCMessage&)> onMessage;
    const Options options;

    JUCE_DECLARE_NON_COPYABLE (PlomIPCServer)
};
} // namespace plom::ipc
