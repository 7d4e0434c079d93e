/*
 * Runs the bridge's client end: it dials the server's port range either on the message thread or
 * on one attempt thread at a time, and dials again on a JUCE timer while auto-reconnect is on. A
 * background attempt reads host under connectMutex, dials, stores attemptSucceeded and then
 * attemptFinished, and wakes the message thread through completion. There,
 * onConnectAttemptFinished joins the thread and then either reports to a dialInBackground caller
 * or counts a failure and schedules the next tick. FrameConnection's connectionMade and
 * connectionLost end that cycle or start it again.
 */
#include "ipc/PlomIPCClient.h"

#include "ipc/EnvelopeFrames.h"

#include <utility>

namespace plom::ipc
{
namespace
{
// Used both for the hello frame and for the owner-only outage notice, which is never sent over the
// link.
IPCMessage statusMessage (ConnectionStatus status, const juce::String& text)
{
    return { MessageType::status, StatusMessage { status, text }.toJSON() };
}
} // namespace

PlomIPCClient::PlomIPCClient (std::function<void()> connectedCallback,
                              std::function<void()> disconnectedCallback,
                              std::function<void (const IPCMessage&)> messageCallback)
    : PlomIPCClient (std::move (connectedCallback), std::move (disconnectedCallback), std::move (messageCallback), Policy())
{
}

PlomIPCClient::PlomIPCClient (std::function<void()> connectedCallback,
                              std::function<void()> disconnectedCallback,
                              std::function<void (const IPCMessage&)> messageCallback,
                              Policy clientPolicy)
    : onConnected (std::move (connectedCallback)),
      onDisconnected (std::move (disconnectedCallback)),
      onMessage (std::move (messageCallback)),
      policy (clientPolicy)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    port = policy.firstPort;

    // The hello is the first frame of every link, ahead of anything connectionMade lets others send.
    sendGreetingFirst ([] {
        return encodeEnvelope (statusMessage (ConnectionStatus::connected, "Bridge plugin connected"));
    });

    // Runs on the message thread after the attempt thread calls triggerAsyncUpdate, so attempt
    // results are handled where the timer and the owner's callbacks live.
    completion.callback = [this] {
        onConnectAttemptFinished();
    };
}

PlomIPCClient::~PlomIPCClient()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    autoReconnect = false;
    // autoReconnect is cleared first so nothing restarts the timer. The attempt thread is then
    // joined before the link is torn down, so no dial is still running on this object.
    stopReconnecting();
    cancelCallbacks();

    {
        const std::lock_guard<std::mutex> lock (connectMutex);
        disconnect();
    }

    // Drops any update still queued, so handleAsyncUpdate cannot reach a destroyed client.
    completion.cancelPendingUpdate();
}

void PlomIPCClient::setAutoReconnect (bool enabled, int intervalMs)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    autoReconnect = enabled;
    reconnectIntervalMs = intervalMs;

    if (enabled)
        restartTimer (intervalMs);
    else
        stopReconnecting();
}

bool PlomIPCClient::connectToServer (const juce::String& hostToDial)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (connected)
        return true;

    stopReconnecting();

    // The attempt just joined may have linked; its connectionMade is still on
    // its way. Dialling again would tear that fresh link down.
    if (FrameConnection::isConnected())
        return true;

    const std::lock_guard<std::mutex> lock (connectMutex);
    host = hostToDial;
    port = policy.firstPort;
    // stopOnRequest is false because stopReconnecting just set stopRequested; with true, this dial
    // would end at once.
    const auto linked = dialServer (hostToDial, policy.dialTimeoutMs, false);

    if (linked)
        attempts = 0;

    if (autoReconnect)
        restartTimer (reconnectIntervalMs);

    return linked;
}

bool PlomIPCClient::dialInBackground (const juce::String& hostToDial, std::function<void (bool)> onFinished)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (connected)
        return true;

    stopReconnecting(); // quick: a running attempt abandons its dial

    if (FrameConnection::isConnected())
        return true; // the attempt just joined linked; its connectionMade is on its way

    {
        const std::lock_guard<std::mutex> lock (connectMutex);
        host = hostToDial;
        port = policy.firstPort;
    }

    // Returns false even when the attempt started; the outcome arrives through onFinished. A
    // thread that could not be made falls back to the timer.
    if (startAttempt (policy.dialTimeoutMs))
    {
        requestedDial = true;
        requestedDialFinished = std::move (onFinished);
    }
    else if (autoReconnect)
    {
        restartTimer (reconnectIntervalMs);
    }

    return false;
}

bool PlomIPCClient::dialServer (const juce::String& hostToDial, int timeoutMs, bool stopOnRequest)
{
    // One deadline covers the whole scan. For example, with 3000 ms, if 12000 refuses after 5 ms
    // then 12001 gets about 2995 ms. Only a refusal moves on to the next port; any other result
    // ends the scan.
    const auto deadline = loopback::nowMs() + timeoutMs;

    for (int p = policy.firstPort; p <= policy.lastPort; ++p)
    {
        if (stopOnRequest && stopRequested)
            return false;

        const auto remaining = (int) (deadline - loopback::nowMs());

        if (remaining <= 0)
            return false;

        const auto result = connectTo (hostToDial, p, remaining, stopOnRequest ? &stopRequested : nullptr);

        if (result == loopback::DialResult::connected)
        {
            port = p;
            return true;
        }

        if (result != loopback::DialResult::refused)
            return false;
    }

    return false;
}

bool PlomIPCClient::sendMessage (const IPCMessage& message)
{
    // connected is set only in connectionMade, so sends before it, including on a freshly dialled
    // link, return false.
    return connected && sendEnvelope (*this, message);
}

bool PlomIPCClient::sendPlayheadSync (const PlayheadSyncMessage& message)
{
    return sendMessage ({ MessageType::playheadSync, message.toJSON() });
}

void PlomIPCClient::restartTimer (int ms)
{
    if (waitObserver)
        waitObserver (ms);

    stopTimer();
    // jmax turns a zero or negative interval into a 1 ms tick.
    startTimer (juce::jmax (1, ms));
}

int PlomIPCClient::nextAttemptDelayMs() const
{
    const auto ever = hasEverConnected.load();
    const auto base = ever ? reconnectIntervalMs.load() : policy.neverConnectedBaseMs;
    const auto cap = ever ? policy.everConnectedCapMs : policy.neverConnectedCapMs;
    // The delay is fixed and does not grow with attempts. With no link yet it is min(2×2000,
    // 10000) = 4000 ms; after a link with a 5000 ms interval it is min(10000, 30000) = 10000 ms.
    return juce::jmin (2 * base, cap);
}

//==============================================================================
void PlomIPCClient::timerCallback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! autoReconnect)
    {
        stopReconnecting();
        return;
    }

    // connecting keeps attempts to one at a time. FrameConnection::isConnected covers a link whose
    // connectionMade is still queued.
    if (connected || connecting || FrameConnection::isConnected())
        return;

    if (attempts < policy.maxAttempts)
    {
        if (! startAttempt (policy.attemptTimeoutMs))
            restartTimer (reconnectIntervalMs); // a later tick tries again

        return;
    }

    // A full round of maxAttempts failures starts a new round. If no link was ever made, the next
    // round begins only after neverConnectedPauseMs.
    attempts = 0;

    if (! hasEverConnected)
    {
        restartTimer (policy.neverConnectedPauseMs);
        return;
    }

    // Never a permanent give-up: tell the owner once per outage, keep trying.
    restartTimer (nextAttemptDelayMs());

    if (! outageNoticeSent)
    {
        outageNoticeSent = true;

        if (onMessage)
            onMessage (statusMessage (ConnectionStatus::error, "Failed to reconnect after maximum attempts"));
    }
}

bool PlomIPCClient::startAttempt (int timeoutMs)
{
    // The timer is stopped so no tick starts a second attempt. The flags are reset before the
    // thread exists, so it never sees the previous attempt's values.
    stopTimer();
    stopRequested = false;
    attemptFinished = false;
    connecting = true;

    if (attemptThread.joinable())
        attemptThread.join(); // it has ended: connecting was clear

    try
    {
        attemptThread = std::thread ([this, timeoutMs] {
            runConnectAttempt (timeoutMs);
        });
    }
    catch (const std::system_error&)
    {
        connecting = false;
        return false;
    }

    return true;
}

void PlomIPCClient::runConnectAttempt (int timeoutMs)
{
    bool linked = false;

    try
    {
        juce::String hostToDial;

        {
            const std::lock_guard<std::mutex> lock (connectMutex);

            // An attempt stopped before it dials ends without setting attemptFinished or waking
            // the message thread.
            if (stopRequested)
            {
                connecting = false;
                return;
            }

            hostToDial = host;
        }

        if (attemptObserver)
            attemptObserver();

        // The mutex is held for the whole dial, so connectToServer and the destructor's disconnect
        // wait for it. Passing &stopRequested into connectTo lets stopReconnecting abandon it.
        const std::lock_guard<std::mutex> lock (connectMutex);

        if (! stopRequested)
            linked = dialServer (hostToDial, timeoutMs, true);
    }
    catch (const std::exception&)
    {
        linked = false;
    }

    // The result is stored before attemptFinished, so a message thread that sees the flag also
    // reads the matching result. connecting is cleared last.
    attemptSucceeded = linked;
    attemptFinished = true;
    connecting = false;

    // After a stop, no wake is sent: stopReconnecting resets the state itself.
    if (! stopRequested)
        completion.triggerAsyncUpdate();
}

void PlomIPCClient::onConnectAttemptFinished()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! attemptFinished.exchange (false))
        return;

    if (attemptThread.joinable())
        attemptThread.join();

    const auto linked = attemptSucceeded.load();

    if (std::exchange (requestedDial, false))
    {
        // Asked for by the owner: counted as connectToServer's dial is.
        auto finished = std::exchange (requestedDialFinished, {});

        if (linked)
            attempts = 0;

        if (autoReconnect)
            restartTimer (reconnectIntervalMs);

        if (finished)
            finished (linked);

        return;
    }

    if (! autoReconnect || linked)
        return; // a success goes on in connectionMade

    // Only background failures are counted here. A success leaves attempts alone until
    // connectionMade resets it.
    ++attempts;
    restartTimer (nextAttemptDelayMs());
}

void PlomIPCClient::stopReconnecting()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    stopTimer();
    // stopRequested is set before the join so the running dial sees it and returns quickly instead
    // of waiting out its time-out.
    stopRequested = true;
    completion.cancelPendingUpdate();

    if (attemptThread.joinable())
        attemptThread.join(); // its dial is abandoned within a few milliseconds

    connecting = false;
    attemptFinished = false;
    requestedDial = false;
    requestedDialFinished = {};
}

//==============================================================================
void PlomIPCClient::connectionMade()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    connected = true;
    hasEverConnected = true;
    attempts = 0;
    // Clearing outageNoticeSent lets the next outage send its single notice.
    outageNoticeSent = false;

    if (onConnected)
        onConnected();
}

void PlomIPCClient::connectionLost()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    connected = false;

    // A lost link retries at the plain interval; attempts is already 0 from connectionMade.
    if (autoReconnect)
        restartTimer (reconnectIntervalMs);

    if (onDisconnected)
        onDisconnected();
}

void PlomIPCClient::messageReceived (const juce::MemoryBlock& payload)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        // decodeEnvelope throws on an unreadable frame, which the handler below drops.
        const auto message = decodeEnvelope (payload);

        if (onMessage)
            onMessage (message);
    }
    catch (const std::exception&)
    {
        // A frame whose envelope or payload cannot be read is dropped; the link stays up.
    }
}
} // namespace plom::ipc
