#include "ipc/FrameConnection.h"

#include "ipc/FrameCodec.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace plom::ipc
{
FrameConnection::FrameConnection()
    : wake ([weakGate = std::weak_ptr<CallbackGate> (gate), this] {
          const auto g = weakGate.lock();

          if (g == nullptr)
              return;

          const std::lock_guard<std::recursive_mutex> lock (g->mutex);

          if (g->open)
              drainInbox();
      })
{
}

template <typename Callback>
void FrameConnection::post (Callback&& callback)
{
    std::vector<Entry> entries (1);
    entries.front().control = std::forward<Callback> (callback);
    postEntries (entries);
}

void FrameConnection::postEntries (std::vector<Entry>& entries)
{
    bool wakeLoop;

    {
        const std::lock_guard<std::mutex> lock (inbox.mutex);

        for (auto& e : entries)
            inbox.entries.push_back (std::move (e));

        wakeLoop = ! std::exchange (inbox.drainScheduled, true);
    }

    if (wakeLoop)
        wake.raise();
}

void FrameConnection::drainInbox()
{
    const auto clock = [this] {
        return sliceClock != nullptr ? sliceClock() : juce::Time::getMillisecondCounterHiRes();
    };

    // One slice per turn of the loop: the wake is served once per turn, so
    // leaving the rest to a raised wake lets every other source of the loop
    // (the host's window, timers, posted messages) run before the next slice.
    double usedMs = 0.0;

    for (;;)
    {
        // What the reader posted is taken over in one go, and handed over
        // one at a time from here: the reader never waits for the handling.
        if (taken.empty())
        {
            const std::lock_guard<std::mutex> lock (inbox.mutex);

            if (inbox.entries.empty())
            {
                inbox.drainScheduled = false;
                return;
            }

            taken.swap (inbox.entries);
        }

        if (usedMs >= sliceBudgetMs)
        {
            wake.raise();
            return;
        }

        auto next = std::move (taken.front());
        taken.pop_front();

        const auto callbackStarted = clock();
        ++callbackDepth;

        try
        {
            if (next.control != nullptr)
                next.control (*this);
            else
                messageReceived (next.frame);
        }
        catch (...)
        {
            // The message loop reports it; the rest still runs, on a later turn.
            --callbackDepth;
            next.giveBack();
            wake.raise();
            throw;
        }

        --callbackDepth;
        next.giveBack();
        usedMs += clock() - callbackStarted;

        if (! gate->open)
            return; // a callback cancelled the rest
    }
}

void FrameConnection::setSliceClock (std::function<double()> nowMs)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    sliceClock = std::move (nowMs);
}

void FrameConnection::Backlog::add (size_t n)
{
    const std::lock_guard<std::mutex> lock (mutex);
    bytes += n;
}

void FrameConnection::Backlog::release (size_t n)
{
    bool empty;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        bytes -= juce::jmin (bytes, n);
        empty = bytes == 0;
    }

    if (empty)
        changed.notify_all();
}

bool FrameConnection::Backlog::waitForRoom()
{
    std::unique_lock<std::mutex> lock (mutex);

    // Once full, wait until everything is handled, so the reader goes on in
    // large reads rather than a frame at a time as the handling frees room.
    if (bytes >= maxQueuedBytes)
        changed.wait (lock, [this] {
            return closing || bytes == 0;
        });

    return ! closing;
}

void FrameConnection::Backlog::close()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        closing = true;
    }

    changed.notify_all();
}

void FrameConnection::Entry::giveBack()
{
    if (backlog != nullptr)
        backlog->release (std::exchange (charge, 0));
}

void FrameConnection::postFrames (std::vector<juce::MemoryBlock> blocks, const std::shared_ptr<Backlog>& queue)
{
    // Each frame carries its share of the backlog until it is handled.
    std::vector<Entry> entries (blocks.size());
    size_t charges = 0;

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        entries[i].charge = blocks[i].getSize() + queuedFrameOverheadBytes;
        entries[i].backlog = queue;
        entries[i].frame = std::move (blocks[i]);
        charges += entries[i].charge;
    }

    queue->add (charges);
    postEntries (entries);
}

FrameConnection::~FrameConnection()
{
    cancelCallbacks();
    disconnect (Notify::no);
}

void FrameConnection::cancelCallbacks()
{
    const std::lock_guard<std::recursive_mutex> lock (gate->mutex);
    gate->open = false;
}

void FrameConnection::requireGreeting (std::function<bool (const juce::MemoryBlock&)> check, int timeoutMs)
{
    greetingCheck = std::move (check);
    greetingTimeoutMs = timeoutMs;
}

void FrameConnection::sendGreetingFirst (std::function<juce::MemoryBlock()> make)
{
    openingFrame = std::move (make);
}

loopback::DialResult FrameConnection::connectTo (const juce::String& host, int port, int timeoutMs,
                                                 const std::atomic<bool>* abandon)
{
    disconnect();

    int fd = -1;
    const auto result = loopback::dial (host, port, timeoutMs, fd, abandon);

    if (result == loopback::DialResult::connected)
        attachSocket (fd);

    return result;
}

bool FrameConnection::connectToSocket (const juce::String& host, int port, int timeoutMs)
{
    return connectTo (host, port, timeoutMs) == loopback::DialResult::connected;
}

void FrameConnection::attachSocket (int fd)
{
    const std::lock_guard<std::mutex> lifecycle (lifecycleMutex);
    loopback::configureStream (fd, sendTimeoutMs);

    auto live = true;

    {
        const std::lock_guard<std::mutex> write (writeMutex);
        socketFd = fd;

        if (openingFrame != nullptr)
            live = sendOpeningFrame (fd);
    }

    notifyLost = true;
    greeted = greetingCheck == nullptr;
    heardFromPeer = false;
    judging = false;
    bytesTaken = false;
    socketLive = live; // a failed opening frame: the reader finds the socket shut and reports the loss
    backlog = std::make_shared<Backlog>();

    // Posted before the reader starts, so it always comes before the first message.
    post ([] (FrameConnection& c) {
        c.connectionMade();
    });

    try
    {
        reader = std::thread ([this, fd, queue = backlog] {
            readLoop (fd, queue);
        });
    }
    catch (const std::system_error&)
    {
        // No thread, no link: report it lost as a dead peer would be.
        socketLive = false;
        ::shutdown (fd, SHUT_RDWR);
        post ([] (FrameConnection& c) {
            c.connectionLost();
        });
    }
}

bool FrameConnection::sendOpeningFrame (int fd)
{
    try
    {
        const auto payload = openingFrame();

        if (payload.isEmpty())
            return true;

        if (payload.getSize() > wire::maxPayloadBytes)
            throw std::length_error ("opening frame too large");

        const auto frame = encodeFrame (payload.getData(), payload.getSize());

        if (loopback::sendAll (fd, frame.getData(), frame.getSize()))
            return true;
    }
    catch (const std::exception&)
    {
    }

    ::shutdown (fd, SHUT_RDWR);
    return false;
}

void FrameConnection::disconnect (Notify notify)
{
    const std::lock_guard<std::mutex> lifecycle (lifecycleMutex);

    int fd;
    {
        const std::lock_guard<std::mutex> write (writeMutex);
        fd = socketFd;
    }

    if (fd < 0)
        return;

    if (notify == Notify::no)
        notifyLost = false;

    if (backlog != nullptr)
        backlog->close(); // wakes a reader waiting for the message thread to catch up

    ::shutdown (fd, SHUT_RDWR); // wakes the reader (and any blocked writer)

    if (reader.joinable())
        reader.join();

    const std::lock_guard<std::mutex> write (writeMutex);
    ::close (socketFd);
    socketFd = -1;
    socketLive = false;
}

bool FrameConnection::sendMessage (const juce::MemoryBlock& payload)
{
    return sendMessage (payload.getData(), payload.getSize());
}

bool FrameConnection::sendMessage (const void* payload, size_t numBytes)
{
    if (numBytes > wire::maxPayloadBytes || ! socketLive)
        return false;

    const auto frame = encodeFrame (payload, numBytes);
    const std::lock_guard<std::mutex> write (writeMutex);

    if (socketFd < 0 || ! socketLive)
        return false;

    if (loopback::sendAll (socketFd, frame.getData(), frame.getSize()))
        return true;

    // Part of a frame may be on the wire now; the stream cannot go on.
    socketLive = false;
    ::shutdown (socketFd, SHUT_RDWR);
    return false;
}

bool FrameConnection::hasHeardFromPeer()
{
    if (heardFromPeer)
        return true;

    int pending = 0;

    {
        const std::lock_guard<std::mutex> write (writeMutex); // keeps the descriptor open

        if (socketFd >= 0 && ::ioctl (socketFd, FIONREAD, &pending) == 0 && pending > 0)
            return true;
    }

    // Asked after the socket: bytes the reader took meanwhile were marked
    // (judging before the read, heard after it).
    return judging || heardFromPeer;
}

bool FrameConnection::hasGreetingOnItsWay()
{
    if (greeted || judging)
        return true;

    bool found = false;

    {
        const std::lock_guard<std::mutex> write (writeMutex); // keeps the descriptor open

        // Only a stream the reader has not started on begins at a frame.
        if (socketFd >= 0 && ! bytesTaken && greetingCheck != nullptr)
        {
            std::vector<char> bytes (64 * 1024);
            const auto peeked = ::recv (socketFd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);

            if (peeked > 0)
            {
                FrameReader frames;
                frames.feed (bytes.data(), (size_t) peeked, [this, &found] (juce::MemoryBlock& payload) {
                    found = found || greetingCheck (payload);
                });
            }
        }
    }

    // Asked again after the look: the reader may have taken the bytes meanwhile.
    return found || greeted || judging;
}

bool FrameConnection::waitForGreeting (int fd, juce::int64 deadline)
{
    const auto remaining = deadline - loopback::nowMs();

    if (remaining <= 0)
        return false;

    pollfd p { fd, POLLIN, 0 };
    const auto ready = ::poll (&p, 1, (int) remaining);
    return ready > 0 || (ready < 0 && errno == EINTR);
}

void FrameConnection::readLoop (int fd, std::shared_ptr<Backlog> queue)
{
    pthread_setname_np (pthread_self(), "IPC connection");

    try
    {
        FrameReader frames;
        juce::HeapBlock<char> buffer (64 * 1024);
        const auto greetingDeadline = loopback::nowMs() + greetingTimeoutMs;

        for (;;)
        {
            if (! greeted && ! waitForGreeting (fd, greetingDeadline))
                break; // silent or unknown peer

            // Until the greeting, what is being read may be it: the server
            // must not take this link for a silent or a wrong one meanwhile.
            judging = ! greeted;
            const auto received = ::recv (fd, buffer.get(), 64 * 1024, 0);

            if (received < 0 && errno == EINTR)
            {
                judging = false;
                continue;
            }

            if (received <= 0)
                break; // closed, reset, or shut down by disconnect(); a cut frame is never delivered

            bytesTaken = true;
            heardFromPeer = true;

            // Every frame completed by this read goes over in one posted message.
            std::vector<juce::MemoryBlock> batch;
            const auto ok = frames.feed (buffer.get(), (size_t) received, [this, &batch] (juce::MemoryBlock& payload) {
                if (! greeted)
                {
                    if (! greetingCheck (payload))
                        return;

                    greeted = true;
                }

                batch.push_back (std::move (payload));
            });

            judging = false; // judged: greeted, or not by these bytes

            if (! batch.empty())
                postFrames (std::move (batch), queue);

            if (! ok)
                break; // protocol error: the link is closed

            // Back-pressure: read no more while the message thread is behind.
            if (! queue->waitForRoom())
                break; // disconnect()
        }
    }
    catch (const std::exception&)
    {
        // Out of memory or a failed post: the link ends like any other.
    }

    // Ended before the peer can see it: a peer that redials the moment its
    // link closes must find this one holding no place.
    socketLive = false;
    judging = false;
    ::shutdown (fd, SHUT_RDWR); // writers fail fast from here on; the descriptor is closed by disconnect()

    if (notifyLost)
        post ([] (FrameConnection& c) {
            c.connectionLost();
        });
}
} // namespace plom::ipc
