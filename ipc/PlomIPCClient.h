#pragma once

#include "ipc/FrameConnection.h"
#include "ipc/IPCPayloads.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace plom::ipc
{
/** The bridge's end of the link: dials the desktop program on 127.0.0.1,
    says hello with a status "connected" message, and reconnects in the
    background while the program is not there.

    Dialling tries 12000 first and, when refused, the next ports up to 12100,
    so a server that had to fall back to a higher port is found.
    Reconnection never gives up for good: after the maximum number of failed
    attempts the owner gets one local "error" notice and the attempts go on.

    Threads: construction, destruction, connectToServer, setAutoReconnect,
    stopReconnecting and every callback on the message thread; sendMessage
    from any thread (the owner serialises senders).
*/
class PlomIPCClient : public FrameConnection,
                      private juce::Timer
{
public:
    /** Timings and limits; tests shrink them. */
    struct Policy
    {
        int maxAttempts = 1000;
        int neverConnectedPauseMs = 30000;
        int neverConnectedBaseMs = 2000;
        int everConnectedCapMs = 30000;
        int neverConnectedCapMs = 10000;
        int dialTimeoutMs = 3000;    // connectToServer
        int attemptTimeoutMs = 1000; // a background attempt
        int firstPort = 12000;
        int lastPort = 12100;
    };

    PlomIPCClient (std::function<void()> onConnected,
                   std::function<void()> onDisconnected,
                   std::function<void (const IPCMessage&)> onMessage);
    PlomIPCClient (std::function<void()> onConnected,
                   std::function<void()> onDisconnected,
                   std::function<void (const IPCMessage&)> onMessage,
                   Policy policy);
    ~PlomIPCClient() override;

    void setAutoReconnect (bool enabled, int intervalMs);
    /** Dials now on the calling thread, waiting up to the dial time-out; true
        when linked (also when it already was). */
    bool connectToServer (const juce::String& host);
    /** Dials on the attempt thread with the dial time-out and returns at once:
        true when already linked (then nothing follows), else false and
        onFinished (linked) runs on the message thread once the dial ends,
        unless stopReconnecting or another dial comes first. Never waits for
        the peer, so a plug-in host's thread is never held by it. */
    bool dialInBackground (const juce::String& host, std::function<void (bool linked)> onFinished = {});
    bool isConnected() const noexcept { return connected; }
    bool sendMessage (const IPCMessage& message);
    bool sendPlayheadSync (const PlayheadSyncMessage& message);
    /** Stops the timer and waits for a running attempt (at most its dial time-out). */
    void stopReconnecting();

    /** The port of the current or last link. */
    int getPort() const noexcept { return port; }

    /** Test hook: called on the attempt thread as each background attempt starts dialling. */
    void setAttemptObserver (std::function<void()> observer) { attemptObserver = std::move (observer); }
    /** Test hook: called on the message thread with the delay each time the
        reconnection timer is (re)started, just before it starts. */
    void setWaitObserver (std::function<void (int delayMs)> observer) { waitObserver = std::move (observer); }

private:
    void timerCallback() override;
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;

    /** Dials firstPort, then the next ports while refused, within one time-out.
        Caller holds connectMutex. */
    bool dialServer (const juce::String& hostToDial, int timeoutMs, bool stopOnRequest);
    /** Starts an attempt thread; false when no thread could be made. */
    bool startAttempt (int timeoutMs);
    void runConnectAttempt (int timeoutMs);
    void onConnectAttemptFinished();
    int nextAttemptDelayMs() const;
    void restartTimer (int ms);

    struct Completion : juce::AsyncUpdater
    {
        std::function<void()> callback;
        void handleAsyncUpdate() override { callback(); }
    };

    std::atomic<bool> connected { false };
    std::atomic<bool> autoReconnect { false };
    std::atomic<int> reconnectIntervalMs { 5000 };
    std::mutex connectMutex;
    juce::String host { "127.0.0.1" };
    std::atomic<int> port { 12000 };
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    std::function<void (const IPCMessage&)> onMessage;
    std::atomic<bool> hasEverConnected { false };
    std::atomic<int> attempts { 0 };
    std::thread attemptThread;
    std::atomic<bool> connecting { false };
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> attemptFinished { false };
    std::atomic<bool> attemptSucceeded { false };
    bool requestedDial = false;                       // message thread: the running attempt is a dialInBackground
    std::function<void (bool)> requestedDialFinished; // message thread
    Completion completion;

    const Policy policy;
    bool outageNoticeSent = false;
    std::function<void()> attemptObserver;
    std::function<void (int)> waitObserver;

    JUCE_DECLARE_NON_COPYABLE (PlomIPCClient)
};
} // namespace plom::ipc
