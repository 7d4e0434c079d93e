/*
 * Builds wire frames by hand, reads this process's memory figures from /proc, and provides
 * raw-socket peers that misbehave against the bridge server or pose as its desktop end. RawPeer is
 * the blocking client under Flooder and ReconnectingStrangers, which run on their own threads and
 * report through atomic counters; FullAcceptQueue fills a listener's backlog so dials hang, and
 * FloodingDesktop is a listener that pushes frames at whoever connects. Their long loops are
 * bounded by a stop flag, a give-up flag or a monotonic deadline, and the destructors set the flag
 * and join before the object goes away.
 */
#include "support/HostilePeers.h"
#include "support/TestWaits.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plom::test
{
// A steady clock, so deadlines computed from it are not moved by changes to wall-clock time.
juce::int64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

juce::MemoryBlock handFrame (const void* payload, size_t numBytes)
{
    // The first four bytes are the magic in little-endian order, the next four the payload length
    // in little-endian order; only the low 32 bits of numBytes are written.
    const uint8_t header[8] { 0x2c, 0x9e, 0xb4, 0xf2,
                              (uint8_t) (numBytes & 0xff), (uint8_t) ((numBytes >> 8) & 0xff),
                              (uint8_t) ((numBytes >> 16) & 0xff), (uint8_t) ((numBytes >> 24) & 0xff) };
    juce::MemoryBlock frame (header, sizeof (header));
    frame.append (payload, numBytes);
    return frame;
}

juce::MemoryBlock handFrame (const juce::String& text)
{
    // The length is the UTF-8 byte count, not the character count, so non-ASCII text gets a
    // correct header.
    return handFrame (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::MemoryBlock repeatedFrames (const juce::MemoryBlock& frame)
{
    juce::MemoryBlock chunk;

    // Appends whole copies until at least 64 KiB: a 1000-byte frame gives 66 copies, 66000 bytes.
    while (chunk.getSize() < 64 * 1024)
        chunk.append (frame.getData(), frame.getSize());

    return chunk;
}

juce::String helloEnvelope()
{
    return R"({"type":"status","data":{"status":"connected","message":"Bridge plugin connected"},"timestamp":1})";
}

juce::String playheadEnvelope (double position, size_t padToBytes)
{
    const auto head = R"({"type":"playhead_sync","data":{"position":)" + juce::String (position, 3) + R"(,"bpm":120.0,"playing":true,"recording":false)";
    const juce::String tail = "},\"timestamp\":1}";
    const juce::String padKey = ",\"pad\":\"";
    // Padding adds the key, a run of x and a closing quote. With a 100-byte bare envelope and
    // padToBytes 200, padLength is 200 - 100 - 8 - 1 = 91 and the result is exactly 200 bytes; a
    // target too small for at least one x returns the envelope unpadded.
    const auto bare = head.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8();

    if (padToBytes <= bare + padKey.getNumBytesAsUTF8() + 1)
        return head + tail;

    const auto padLength = padToBytes - bare - padKey.getNumBytesAsUTF8() - 1;
    return head + padKey + juce::String::repeatedString ("x", (int) padLength) + "\"" + tail;
}

namespace
{
juce::int64 statusField (const char* name)
{
    // The field's value is in kB, hence the factor 1024; a field that is not found parses as 0.
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf (name, false, false).trim().getLargeIntValue() * 1024;
}
} // namespace

juce::int64 residentBytes() { return statusField ("VmRSS:"); }
juce::int64 peakResidentBytes() { return statusField ("VmHWM:"); }

void resetPeakResident()
{
    // The peak starts again from now (Linux 4.0 and later).
    const auto fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);

    // If the file could not be opened nothing is reset, and peakResidentBytes keeps reporting the
    // older peak.
    if (fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, "5", 1);
        ::close (fd);
    }
}

//==============================================================================
bool RawPeer::connect (int port)
{
    // Any earlier link is dropped with RST before dialing again.
    abort();
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);

    // A short send time-out, so a sender blocked by back-pressure can look at its give-up flag.
    timeval timeout { 0, 100 * 1000 };
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

    if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0)
    {
        ::close (fd);
        // fd goes back to -1 on a failed dial, so isOpen reports false and later sends do nothing.
        fd = -1;
        return false;
    }

    eof = false;
    return true;
}

bool RawPeer::send (const void* data, size_t numBytes, const std::atomic<bool>* giveUp)
{
    auto* p = static_cast<const char*> (data);

    while (numBytes > 0 && fd >= 0)
    {
        const auto sent = ::send (fd, p, numBytes, MSG_NOSIGNAL);

        if (sent < 0)
        {
            // With SO_SNDTIMEO set, EAGAIN means the send time-out ran out while the server took
            // nothing; the send is retried until giveUp is set, and indefinitely when no flag is
            // given.
            if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && (giveUp == nullptr || ! giveUp->load())))
                continue;

            return false;
        }

        p += sent;
        numBytes -= (size_t) sent;
    }

    return numBytes == 0;
}

bool RawPeer::send (const juce::MemoryBlock& block, const std::atomic<bool>* giveUp)
{
    return send (block.getData(), block.getSize(), giveUp);
}

bool RawPeer::closedByServer()
{
    if (fd < 0 || eof)
        return true;

    char sink[4096];

    for (;;)
    {
        // Everything readable is read and thrown away; EAGAIN means the link is open with nothing
        // left to read, while 0 or any other error counts as closed and is latched in eof, so
        // later calls return at once.
        const auto got = ::recv (fd, sink, sizeof (sink), MSG_DONTWAIT);

        if (got > 0)
            continue;

        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;

        if (got < 0 && errno == EINTR)
            continue;

        eof = true; // end of stream, or reset
        return true;
    }
}

bool RawPeer::waitForClose (int timeoutMs)
{
    const auto deadline = monotonicMs() + timeoutMs;

    while (! closedByServer())
    {
        const auto left = deadline - monotonicMs();

        if (left <= 0)
            return false;

        // Each wait lasts at most 50 ms, so the deadline is rechecked often; a 20 ms time-out is a
        // single wait of up to 20 ms. The poll result is ignored because closedByServer decides.
        pollfd p { fd, POLLIN, 0 };
        ::poll (&p, 1, (int) juce::jmin<juce::int64> (left, 50));
    }

    return true;
}

void RawPeer::close()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}

void RawPeer::abort()
{
    if (fd < 0)
        return;

    // Lingering on with a zero time-out makes close send RST and drop any unsent data.
    const linger hard { 1, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &hard, sizeof (hard));
    close();
}

//==============================================================================
Flooder::Flooder (int port, juce::MemoryBlock chunk, int durationMs, bool sayHello)
{
    // The thread owns the moved chunk; the counters and flags it writes are atomics read by the
    // test thread.
    thread = std::thread ([this, port, chunk = std::move (chunk), durationMs, sayHello] {
        RawPeer peer;

        if (peer.connect (port) && (! sayHello || peer.send (handFrame (helloEnvelope()), &abandon)))
        {
            // Set only after the hello, when asked for, has gone out in full.
            connected = true;
            const auto deadline = monotonicMs() + durationMs;

            // A chunk once begun is finished (unless abandoned), so the server
            // never sees a cut frame from the flood itself.
            while (monotonicMs() < deadline && ! abandon && peer.send (chunk, &abandon))
            {
                bytesSent += (juce::int64) chunk.getSize();
                ++chunksSent;
            }
        }

        // Taken before the socket is closed, so it marks when the last byte was handed over.
        endedAtMs = monotonicMs();
        peer.close();
        finished = true;
    });
}

Flooder::~Flooder()
{
    // A send blocked by back-pressure notices abandon after at most one send time-out, about 100
    // ms, so the join does not hang.
    abandon = true;
    thread.join();
}

bool Flooder::waitUntilFinished (int timeoutMs)
{
    const auto deadline = monotonicMs() + timeoutMs;

    // Polls every 5 ms up to the deadline, then reports whether the thread has finished.
    while (! finished && monotonicMs() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    return finished;
}

//==============================================================================
ReconnectingStrangers::ReconnectingStrangers (int port, Kind kind, int count)
{
    // count threads, each dialing in its own loop until the destructor sets stopping.
    for (int i = 0; i < count; ++i)
        threads.emplace_back ([this, port, kind] {
            run (port, kind);
        });
}

ReconnectingStrangers::~ReconnectingStrangers()
{
    stopping = true;

    for (auto& t : threads)
        t.join();
}

void ReconnectingStrangers::run (int port, Kind kind)
{
    const auto chatter = handFrame (playheadEnvelope (1.0));
    // Frames are built once, outside the dial loop; the big frame's payload is 1 MiB of x.
    const auto big = kind == Kind::bigFrames ? handFrame (juce::String::repeatedString ("x", 1 << 20)) : juce::MemoryBlock();
    const juce::String request ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    while (! stopping)
    {
        RawPeer peer;

        if (! peer.connect (port))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            continue;
        }

        ++connections;

        // halfHeader sends the first three bytes of a frame, all of them magic, and then nothing;
        // http sends its request once. Neither send result is checked.
        if (kind == Kind::halfHeader)
            peer.send (chatter.getData(), 3);
        else if (kind == Kind::http)
            peer.send (request.toRawUTF8(), request.getNumBytesAsUTF8());

        // Runs until the server drops the link or stopping is set.
        while (! stopping && ! peer.closedByServer())
        {
            if (kind == Kind::chatty)
            {
                peer.send (chatter, &stopping);
                peer.waitForClose (20);
            }
            else if (kind == Kind::bigFrames)
            {
                // A failed send, whether the link is gone or stopping was set while blocked, ends
                // this link at once.
                if (! peer.send (big, &stopping))
                    break;
            }
            else
            {
                peer.waitForClose (20);
            }
        }

        peer.abort();
        std::this_thread::sleep_for (std::chrono::milliseconds (1)); // and at once again
    }
}
//==============================================================================
FullAcceptQueue::FullAcceptQueue (int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);

    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A backlog of 0 asks for the shortest queue; if bind or listen fails, no filler is made and
    // isFull stays false.
    if (::bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (listener, 0) != 0)
        return;

    // Each filler is taken into the queue until it is full; the first one
    // left unanswered shows that it is.
    for (int i = 0; i < 64 && ! full; ++i)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back (fd);

        // A non-blocking connect that succeeds at once was queued; otherwise the dial is still in
        // progress.
        if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0)
            continue;

        pollfd p { fd, POLLOUT, 0 };
        // No writability within 300 ms means the handshake was never answered, so the queue is
        // full; at most 64 fillers are tried.
        full = ::poll (&p, 1, 300) == 0;
    }
}

FullAcceptQueue::~FullAcceptQueue()
{
    for (auto fd : fillers)
        ::close (fd);

    if (listener >= 0)
        ::close (listener);
}

//==============================================================================
FloodingDesktop::FloodingDesktop (int port, int count, std::function<juce::MemoryBlock (int)> frameAt)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);

    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets the port be bound again while an earlier link on it is still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    // listening records whether bind and listen both worked; the sending thread is started only
    // then.
    listening = ::bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0 && ::listen (listener, 4) == 0;

    if (! listening)
        return;

    thread = std::thread ([this, count, frameAt = std::move (frameAt)] {
        const auto deadline = monotonicMs() + eventWaitMs;
        int peer = -1;

        // Waits in 50 ms polls so stopping and the deadline are checked; only the first peer is
        // accepted.
        while (peer < 0 && ! stopping && monotonicMs() < deadline)
        {
            pollfd p { listener, POLLIN, 0 };
            if (::poll (&p, 1, 50) > 0)
                peer = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        }

        if (peer < 0)
            return;

        linked = true;

        for (int i = 0; i < count && ! stopping && monotonicMs() < deadline; ++i)
        {
            // Frames are made one at a time by frameAt, as each becomes due.
            const auto frame = frameAt (i);
            auto* data = static_cast<const char*> (frame.getData());
            auto left = frame.getSize();

            while (left > 0 && ! stopping && monotonicMs() < deadline)
            {
                pollfd p { peer, POLLOUT, 0 };
                if (::poll (&p, 1, 50) <= 0)
                    continue;

                // Sent without blocking only after poll reports room; EAGAIN and EINTR retry,
                // while 0 or any other error stops the whole run.
                const auto sent = ::send (peer, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (sent <= 0)
                {
                    stopping = true;
                    break;
                }

                data += sent;
                left -= (size_t) sent;
            }

            // Counts only frames sent in full; a frame cut off by stopping or the deadline is not
            // counted.
            if (left == 0)
                ++framesSent;
        }

        // The link stays open until the destructor or the deadline, so the peer is not dropped
        // right after the last frame.
        while (! stopping && monotonicMs() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        ::close (peer);
    });
}

FloodingDesktop::~FloodingDesktop()
{
    stopping = true;

    // The thread exists only when listening succeeded, hence the joinable check.
    if (thread.joinable())
        thread.join();

    if (listener >= 0)
        ::close (listener);
}
} // namespace plom::test
