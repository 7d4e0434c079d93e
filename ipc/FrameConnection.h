#pragma once

#include "ipc/LoopbackSocket.h"
#include "ipc/MessageLoopWake.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
      it is joined;
    - what is received but not yet handled on the message thread is bounded:
      past maxQueuedBytes the reading thread stops reading until the message
      thread has caught up, so a flooding peer is held back by TCP itself;
    - the message thread handles the link's frames for at most sliceBudgetMs
      per turn of its loop and leaves the rest for the next turn, after the
      loop's other sources, so a flood never holds the loop (a plug-in
      host's UI) for long.

    connectionMade, messageReceived and connectionLost run on the message
    thread, in that order, and never after the object is destroyed.
    Subclasses call cancelCallbacks() and then disconnect() first in their
    own destructors.
*/
class FrameConnection
{
public:
    enum class Notify
    {
        no,
        yes
    };

    FrameConnection();
    virtual ~FrameConnection();

    /** Closes any current link, then dials host:port (loopback only).
        Any thread but the reading thread. */
    loopback::DialResult connectTo (const juce::String& host, int port, int timeoutMs,
                                    const std::atomic<bool>* abandon = nullptr);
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

    /** Received payload bytes that may wait for the message thread per link;
        past this the reading thread stops reading until all of them are
        handled. Each frame also counts queuedFrameOverheadBytes for its
        handling, so floods of tiny frames are bounded by work as well. */
    static constexpr size_t maxQueuedBytes = 2u << 20;
    static constexpr size_t queuedFrameOverheadBytes = 1024;

    /** The message thread's work on one link per turn of its loop: once
        the time spent handling its frames reaches this, the rest waits for
        the next turn, which comes once the loop has served its other
        sources. The link wakes the loop through its wake descriptor
        (MessageLoopWake), never through a posted message, so its frames are
        handled the moment they arrive and never wait for a timer. */
    static constexpr double sliceBudgetMs = 8.0;

    /** Replaces the clock the handling budget is counted on (milliseconds),
        so a test can give each frame a cost of its own. Message thread. */
    void setSliceClock (std::function<double()> nowMs);

    /** The greeting check has passed on this link (always true without one). Any thread. */
    bool hasBeenGreeted() const noexcept { return greeted.load(); }

    /** The peer has sent at least one byte on this link: read already, being
        read, or waiting in the socket. Any thread but the reading thread. */
    bool hasHeardFromPeer();

    /** The greeting check has passed, or may be about to: the reading thread
        is reading the peer's bytes right now, or the bytes waiting unread in
        the socket begin with a frame that passes the check (looked at without
        taking them). False for a link whose reader has taken bytes that held
        no greeting. Any thread but the reading thread. */
    bool hasGreetingOnItsWay();

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;

    /** Until a frame passes the check (run on the reading thread), frames are
        dropped; when none passes within timeoutMs the link is closed. Set it
        before the socket is attached. */
    void requireGreeting (std::function<bool (const juce::MemoryBlock&)> check, int timeoutMs);

    /** The frame this side sends first on every link it attaches: written
        before connectionMade is posted, so no other frame can go out ahead of
        it, whichever thread dialled. Made on the attaching thread; an empty
        block sends nothing. Set it before the socket is attached. */
    void sendGreetingFirst (std::function<juce::MemoryBlock()> make);

private:
    friend class FrameListener;
    struct Backlog;

    /** Takes over a connected socket: posts connectionMade, starts reading. */
    void attachSocket (int fd);
    bool sendOpeningFrame (int fd); // under writeMutex, before the reader starts
    void readLoop (int fd, std::shared_ptr<Backlog> queue);
    bool waitForGreeting (int fd, juce::int64 deadline);
    /** Queues callback (FrameConnection&) for the message thread, after every
        one queued before it. Any thread. */
    template <typename Callback>
    void post (Callback&& callback);
    /** Message thread, gate held: runs queued callbacks for one slice. */
    void drainInbox();

    struct CallbackGate
    {
        std::recursive_mutex mutex;
        bool open = true;
    };

    /** What one link's reader has posted and the message thread not yet
        handled; a link's frames give their bytes back as each is handled. */
    struct Backlog
    {
        std::mutex mutex;
        std::condition_variable changed;
        size_t bytes = 0;
        bool closing = false;

        void add (size_t n);
        void release (size_t n);
        /** Reading thread: once the backlog is full, blocks until it is empty;
            false once the link closes. */
        bool waitForRoom();
        /** Wakes a reader waiting for room; it then ends. */
        void close();
    };

    /** One callback for the message thread: a received frame with its share
        of its link's backlog, or a link event (control). */
    struct Entry
    {
        juce::MemoryBlock frame;
        std::function<void (FrameConnection&)> control;
        std::shared_ptr<Backlog> backlog;
        size_t charge = 0;

        Entry() = default;
        Entry (Entry&&) = default;
        Entry& operator= (Entry&&) = default;
        ~Entry() { giveBack(); } // dropped unrun, it still gives its share back

        /** Releases the frame's share of its backlog (once). */
        void giveBack();
    };

    /** Queues the entries for the message thread, after every one queued
        before them. Any thread. */
    void postEntries (std::vector<Entry>& entries);
    void postFrames (std::vector<juce::MemoryBlock> blocks, const std::shared_ptr<Backlog>& queue);

    /** The callbacks waiting for the message thread, oldest first, and
        whether the loop has been woken to run them. */
    struct Inbox
    {
        std::mutex mutex;
        std::deque<Entry> entries;
        bool drainScheduled = false;
    };

    std::shared_ptr<CallbackGate> gate { std::make_shared<CallbackGate>() };
    Inbox inbox;
    MessageLoopWake wake;               // runs drainInbox on the message thread, once per turn of its loop
    std::deque<Entry> taken;            // message thread: taken from the inbox, not yet handled
    std::function<double()> sliceClock; // message thread; none: the real clock
    std::mutex lifecycleMutex;          // connect and disconnect
    std::mutex writeMutex;              // whole frames, and the descriptor's lifetime
    int socketFd = -1;
    std::thread reader;
    std::shared_ptr<Backlog> backlog; // the current link's; replaced by attachSocket
    std::atomic<bool> socketLive { false };
    std::atomic<bool> notifyLost { true };
    std::atomic<bool> greeted { true };
    std::atomic<bool> heardFromPeer { false };
    std::atomic<bool> judging { false };    // the reader is taking bytes before the greeting
    std::atomic<bool> bytesTaken { false }; // the reader has taken bytes from this link's socket
    std::function<bool (const juce::MemoryBlock&)> greetingCheck;
    int greetingTimeoutMs = 0;
    std::function<juce::MemoryBlock()> openingFrame;
    int callbackDepth = 0;

    JUCE_DECLARE_NON_COPYABLE (FrameConnection)
};
} // namespace plom::ipc
