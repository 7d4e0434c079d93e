/*
 * A test client for the bridge link: it dials a loopback port, writes envelopes wrapped by
 * handFrame, and reads the server's frames without blocking. poll() drains the socket into a
 * pending buffer, then cuts complete frames off its front and appends each parsed envelope to the
 * received list; a partial frame waits in pending for the next poll. A bad header or a closed link
 * latches broken, after which poll() returns false until connect() is called again.
 */
#include "support/BridgeWirePeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plom::test
{
namespace
{
constexpr uint32_t frameMagic = 0xf2b49e2cu;
constexpr size_t headerBytes = 8;
constexpr uint32_t longestPayload = 1u << 20;

uint32_t readLittleEndian32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}
} // namespace

// The DynamicObjects are owned by the vars that wrap them; the JSON is written on one line,
// "recording" is always false, and the timestamp is the current time in milliseconds.
juce::String playheadSyncEnvelope (double position, double bpm, bool playing)
{
    auto* data = new juce::DynamicObject();
    data->setProperty ("position", position);
    data->setProperty ("bpm", bpm);
    data->setProperty ("playing", playing);
    data->setProperty ("recording", false);

    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("type", "playhead_sync");
    envelope->setProperty ("data", juce::var (data));
    envelope->setProperty ("timestamp", juce::Time::currentTimeMillis());
    return juce::JSON::toString (juce::var (envelope), true);
}

bool BridgeWirePeer::connect (int port)
{
    // Any earlier socket is closed first, so calling connect twice does not leak a descriptor.
    close();
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0)
    {
        close();
        return false;
    }

    // Nagle's algorithm is turned off so small envelopes go out at once instead of waiting to be
    // merged.
    const int noDelay = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof (noDelay));
    broken = false;
    pending.reset();
    return true;
}

bool BridgeWirePeer::sendEnvelope (const juce::String& json)
{
    // send may take only part of the frame, so the loop advances past what was written;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and EINTR retries.
    // With no socket the loop never runs and false is returned.
    const auto frame = handFrame (json);
    auto* p = static_cast<const char*> (frame.getData());
    auto left = frame.getSize();

    while (left > 0 && fd >= 0)
    {
        const auto sent = ::send (fd, p, left, MSG_NOSIGNAL);

        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }

        p += sent;
        left -= (size_t) sent;
    }

    return left == 0;
}

bool BridgeWirePeer::sendPlayhead (double position, double bpm, bool playing)
{
    return sendEnvelope (playheadSyncEnvelope (position, bpm, playing));
}

bool BridgeWirePeer::poll()
{
    if (fd < 0 || broken)
        return false;

    char buffer[65536];

    for (;;)
    {
        // Each recv takes up to 64 KiB without waiting; the loop repeats until the socket has
        // nothing more to give.
        const auto got = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (got > 0)
        {
            pending.append (buffer, (size_t) got);
            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        // A return of 0 means the server closed; any error other than "nothing available now" also
        // ends the link, while EAGAIN alone just stops reading.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            broken = true; // closed by the server, or failed

        break;
    }

    while (pending.getSize() >= headerBytes)
    {
        const auto* bytes = static_cast<const uint8_t*> (pending.getData());

        // The header is checked before waiting for the payload, so a garbage header stops parsing
        // at once rather than waiting for a huge length; its bytes are left in pending. A length
        // of exactly 1 MiB is still accepted.
        if (readLittleEndian32 (bytes) != frameMagic || readLittleEndian32 (bytes + 4) > longestPayload)
        {
            wireFormatBroken = true;
            broken = true;
            break;
        }

        const auto length = (size_t) readLittleEndian32 (bytes + 4);

        // The payload has not fully arrived; it stays in pending for the next poll.
        if (pending.getSize() < headerBytes + length)
            break;

        // length is at most 1 MiB here, so the cast to int cannot overflow.
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + headerBytes), (int) length);
        received.push_back (juce::JSON::parse (text));
        pending.removeSection (0, headerBytes + length);
    }

    return ! broken;
}

std::vector<juce::var> BridgeWirePeer::framesOfType (const juce::String& type) const
{
    std::vector<juce::var> result;

    // A frame with no "type" gives an empty string and matches only an empty type.
    for (const auto& frame : received)
        if (frame["type"].toString() == type)
            result.push_back (frame);

    return result;
}

std::vector<juce::String> BridgeWirePeer::types() const
{
    std::vector<juce::String> result;

    for (const auto& frame : received)
        result.push_back (frame["type"].toString());

    return result;
}

void BridgeWirePeer::close()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}
} // namespace plom::test
