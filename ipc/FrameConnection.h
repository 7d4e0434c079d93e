#pragma once

#include "ipc/LoopbackSocket.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plom::ipc
{
/** One framed TCP link on the loopback interface, in the shape of
    juce::InterprocessConnection (same bytes on the wire) but safe against
    any peer:

    - a bad magic, a short header, a payload above 1 MiB, a cut payload or
      invalid UTF-8 closes the socket and runs the normal connection-lost path;
    - only complete payloads are delivered;
    - sends write a whole frame under a mutex with MSG_NOSIGNAL (no SIGPIPE),
      and time out if the peer stops reading;
    - the reading thread is never killed: closing the socket unblocks it, then
      it is joined.

    connectionMade, messageReceived and connectionLost run on the message
    thread, in that order, and never after the object is destroyed.
    Subclasses call cancelCallbacks() and then disconnect() first in their
    own destructors.
*/
class FrameConnection
{
public:
    enum class Notify { no, yes };

    FrameConnection();
    virtual ~FrameConnection();

    /** Closes any current link, then dials host:port (loopback only).
        Any thread but the reading thread. */
    loopback::DialResult connectTo (const juce::String& host, int port, int timeoutMs);
    bool connectToSocket (const juce::String& host, int port, int timeoutMs);

    /** Closes the socket, waits for the reading thread to end and, with
        Notify::yes, lets connectionLost follow (once per link). Any thread but
        the reading thread. */
    void disconnect (Notify notify = Notify::yes);

    /** The socket is open and being read. Any thread. */
    bool isConnected() const noexcept { return socketLive.load(); }

    /** Sends one frame; false when not connected or the write fails (a failed
        write also closes the link). Any thread. */
    bool sendMessage (const juce::MemoryBlock& payload);
    bool sendMessage (const void* payload, size_t numBytes);

    /** True while one of this object's callbacks runs (they run on the message thread). */
    bool isInsideCallback() const noexcept { return callbackDepth > 0; }

    /** Drops every callback not yet run, waiting for a running one to return.
        Call first in a subclass destructor that may run off the message thread. */
    void cancelCallbacks();

    /** Send time-out; a peer that accepts nothing for this long loses the link. */
    static constexpr int sendTimeoutMs = 2000;

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;

    /** Until a frame passes the check (run on the reading thread), frames are
        dropped; when none passes within timeoutMs the link is closed. Set it
        before the socket is attached. */
    void requireGreeting (std::function<bool (const juce::MemoryBlock&)> check, int timeoutMs);

private:
    friend class FrameListener;

    /** Takes over a connected socket: posts connectionMade, starts reading. */
    void attachSocket (int fd);
    void readLoop (int fd);
    bool waitForGreeting (int fd, juce::int64 deadline);
    template <typename Callback>
    void post (Callback&& callback); // runs callback (FrameConnection&) on the message thread

    struct CallbackGate
    {
        std::recursive_mutex mutex;
        bool open = true;
    };

    std::shared_ptr<CallbackGate> gate { std::make_shared<CallbackGate>() };
    std::mutex lifecycleMutex;  // connect and disconnect
    std::mutex writeMutex;      // whole frames, and the descriptor's lifetime
    int socketFd = -1;
    std::thread reader;
    std::atomic<bool> socketLive { false };
    std::atomic<bool> notifyLost { true };
    std::atomic<bool> greeted { true };
    std::function<bool (const juce::MemoryBlock&)> greetingCheck;
    int greetingTimeoutMs = 0;
    int callbackDepth = 0;

    JUCE_DECLARE_NON_COPYABLE (FrameConnection)
};
} // namespace plom::ipc
