#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace plom::test
{
/* Hostile peers of the bridge link on raw sockets (127.0.0.1 only). Frames are
   written by hand from the wire format (uint32 LE magic 0xF2B49E2C, uint32 LE
   length, payload), not with the link's own codec, so a fault shared by both
   ends cannot hide. */

/** One frame around the payload. */
juce::MemoryBlock handFrame (const void* payload, size_t numBytes);
juce::MemoryBlock handFrame (const juce::String& text);
/** Whole copies of one frame, repeated to about 64 KiB, for one send. */
juce::MemoryBlock repeatedFrames (const juce::MemoryBlock& frame);

/** The bridge's status "connected" hello. */
juce::String helloEnvelope();

/** A playhead_sync envelope; with padToBytes its JSON is padded (by an extra
    key) to exactly that many bytes. */
juce::String playheadEnvelope (double position, size_t padToBytes = 0);

/** Resident memory of this process, now and at its peak since the last reset. */
juce::int64 residentBytes();
juce::int64 peakResidentBytes();
void resetPeakResident();

/** A blocking TCP client socket. Any one thread at a time. */
class RawPeer
{
public:
    RawPeer() = default;
    ~RawPeer() { abort(); }

    bool connect (int port);
    bool isOpen() const noexcept { return fd >= 0; }

    /** Writes the whole buffer; false when the link failed. With a give-up
        flag, also false once it is set while the server takes nothing. */
    bool send (const void* data, size_t numBytes, const std::atomic<bool>* giveUp = nullptr);
    bool send (const juce::MemoryBlock& block, const std::atomic<bool>* giveUp = nullptr);

    /** The server has closed the link (anything it sent is read and dropped). Never blocks. */
    bool closedByServer();
    /** Waits up to timeoutMs for the server to close the link. */
    bool waitForClose (int timeoutMs);

    /** Closes with FIN: what is already sent still arrives. */
    void close();
    /** Closes with RST, so peers that churn leave no TIME_WAIT behind. */
    void abort();

private:
    int fd = -1;
    bool eof = false;
};

/** Says hello, then sends the chunk (whole frames) over and over as fast as
    the socket takes it, for durationMs; then closes with FIN. */
class Flooder
{
public:
    Flooder (int port, juce::MemoryBlock chunk, int durationMs, bool sayHello = true);
    ~Flooder();

    /** Waits for the flood to end (the socket closed). */
    bool waitUntilFinished (int timeoutMs);

    std::atomic<juce::int64> bytesSent { 0 };
    std::atomic<juce::int64> chunksSent { 0 };
    std::atomic<bool> connected { false };
    std::atomic<bool> finished { false };
    /** When the last byte was handed to the socket (nowMs clock). */
    std::atomic<juce::int64> endedAtMs { 0 };

private:
    std::atomic<bool> abandon { false };
    std::thread thread;
};

/** Peers that never say hello and dial again at once whenever they are dropped. */
class ReconnectingStrangers
{
public:
    enum class Kind
    {
        silent,     // says nothing
        chatty,     // playhead frames every 20 ms, never a hello
        halfHeader, // three bytes of a header, then nothing
        bigFrames,  // 1 MiB frames that are not a hello, as fast as taken
        http,       // a web page's request
    };

    ReconnectingStrangers (int port, Kind kind, int count);
    ~ReconnectingStrangers();

    std::atomic<int> connections { 0 };

private:
    void run (int port, Kind kind);

    std::atomic<bool> stopping { false };
    std::vector<std::thread> threads;
};

/** A listener on the port that never accepts, its accept queue filled by
    connections of its own: a dial then gets no answer at all, neither a link
    nor a refusal, until its own time-out. */
class FullAcceptQueue
{
public:
    explicit FullAcceptQueue (int port);
    ~FullAcceptQueue();
    /** A dial of the port hangs now. */
    bool isFull() const noexcept { return full; }

private:
    int listener = -1;
    std::vector<int> fillers;
    bool full = false;
};

/** A fake desktop program: listens on the port, takes the first peer that
    dials it and sends it every frame made by frameAt (0 .. count-1) as fast
    as the peer reads them, then keeps the link open. Gives up after the
    suite's hang bound. */
class FloodingDesktop
{
public:
    FloodingDesktop (int port, int count, std::function<juce::MemoryBlock (int index)> frameAt);
    ~FloodingDesktop();

    bool isListening() const noexcept { return listening; }
    std::atomic<int> framesSent { 0 };
    std::atomic<bool> linked { false };

private:
    int listener = -1;
    bool listening = false;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

/** Milliseconds on a monotonic clock. */
juce::int64 monotonicMs();
} // namespace plom::test
