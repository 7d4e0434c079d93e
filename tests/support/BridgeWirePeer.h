#pragma once

#include "support/HostilePeers.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plom::test
{
/** A bridge as the desktop program meets it: a loopback TCP client that
    writes and reads frames by hand from the wire format (never with the
    link's own codec) and parses each received envelope with JUCE's JSON
    reader.

    Reads never wait: poll() takes whatever has arrived, so a test on the
    message thread can pump its loop and poll in turn. One thread at a time. */
class BridgeWirePeer
{
public:
    BridgeWirePeer() = default;
    ~BridgeWirePeer() { close(); }

    bool connect (int port);
    bool isOpen() const noexcept { return fd >= 0; }

    bool sendEnvelope (const juce::String& json);
    bool sayHello() { return sendEnvelope (helloEnvelope()); }
    bool sendPlayhead (double position, double bpm, bool playing);

    /** Reads every complete frame that has arrived; false once the link has
        closed or a frame broke the wire format. */
    bool poll();

    /** Received envelopes, oldest first; the wire's "type" of each. */
    const std::vector<juce::var>& frames() const noexcept { return received; }
    std::vector<juce::var> framesOfType (const juce::String& type) const;
    std::vector<juce::String> types() const;
    void clearFrames() { received.clear(); }
    /** A frame arrived with a bad magic or an overlong length. */
    bool sawBrokenFrame() const noexcept { return wireFormatBroken; }

    /** Closes with FIN: what was sent still arrives. */
    void close();

    /** The socket, for poll(2) in benchmarks; -1 when closed. */
    int socketFd() const noexcept { return fd; }

private:
    int fd = -1;
    juce::MemoryBlock pending;
    std::vector<juce::var> received;
    bool broken = false;
    bool wireFormatBroken = false;
};

/** The playhead_sync envelope a bridge sends. */
juce::String playheadSyncEnvelope (double position, double bpm, bool playing);
} // namespace plom::test
