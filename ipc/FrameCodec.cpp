/*
 * Builds and parses the wire frame: an 8-byte header holding a little-endian magic and the payload
 * length, then the payload. FrameReader::consume is a two-phase state machine that fills the
 * header, then the payload. It returns how many bytes it took, so feed can loop over one socket
 * chunk that holds several frames. A bad magic, an oversized length or invalid UTF-8 sets an error
 * that stays set. isValidUtf8 and payloadToText screen what reaches the JSON layer.
 */
#include "ipc/FrameCodec.h"

#include <cstring>
#include <stdexcept>

namespace plom::ipc
{
namespace
{
// The byte order is fixed by shifts, so the wire format does not depend on the host's endianness.
void writeLE32 (uint8_t* p, uint32_t v) noexcept
{
    p[0] = (uint8_t) v;
    p[1] = (uint8_t) (v >> 8);
    p[2] = (uint8_t) (v >> 16);
    p[3] = (uint8_t) (v >> 24);
}

uint32_t readLE32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}
} // namespace

juce::MemoryBlock encodeFrame (const void* payload, size_t numBytes)
{
    juce::MemoryBlock frame (wire::headerSize + numBytes, false);
    auto* p = static_cast<uint8_t*> (frame.getData());
    writeLE32 (p, wire::magic);
    writeLE32 (p + 4, (uint32_t) numBytes);

    // A zero length may come with a null payload pointer, which memcpy must not be given.
    if (numBytes > 0)
        std::memcpy (p + wire::headerSize, payload, numBytes);

    return frame;
}

juce::MemoryBlock encodeFrame (const juce::String& utf8Text)
{
    return encodeFrame (utf8Text.toRawUTF8(), utf8Text.getNumBytesAsUTF8());
}

bool isValidUtf8 (const void* data, size_t numBytes) noexcept
{
    auto* p = static_cast<const uint8_t*> (data);
    const auto* end = p + numBytes;

    while (p < end)
    {
        const auto c = *p;

        if (c < 0x80)
        {
            ++p;
            continue;
        }

        size_t extra;
        uint32_t codePoint, minimum;

        if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            codePoint = c & 0x1fu;
            minimum = 0x80;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            codePoint = c & 0x0fu;
            minimum = 0x800;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            codePoint = c & 0x07u;
            minimum = 0x10000;
        }
        else
            return false;

        // Example: a lead byte 0xE2 with only two bytes left gives end - p = 2, which is not above
        // extra = 2, so the sequence is cut short.
        if ((size_t) (end - p) <= extra)
            return false; // cut short

        for (size_t i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (p[i] & 0x3fu);
        }

        // Overlong forms fail the minimum check: 0xC0 0x80 decodes to 0, which is below 0x80.
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        p += extra + 1;
    }

    return true;
}

juce::String payloadToText (const juce::MemoryBlock& payload)
{
    if (payload.isEmpty())
        return {};

    if (std::memchr (payload.getData(), 0, payload.getSize()) != nullptr)
        throw std::runtime_error ("Invalid JSON message format");

    return juce::String::fromUTF8 (static_cast<const char*> (payload.getData()), (int) payload.getSize());
}

//==============================================================================
size_t FrameReader::consume (const uint8_t* bytes, size_t numBytes)
{
    if (! inPayload)
    {
        const auto take = std::min (numBytes, wire::headerSize - headerFill);
        std::memcpy (header + headerFill, bytes, take);
        headerFill += take;

        if (headerFill < wire::headerSize)
            return take;

        // Reset before the checks, so headerFill is back to zero once a header is complete,
        // whatever the outcome.
        headerFill = 0;

        if (readLE32 (header) != wire::magic)
        {
            error = Error::badMagic;
            return take;
        }

        payloadLength = readLE32 (header + 4);

        if (payloadLength > wire::maxPayloadBytes)
        {
            error = Error::tooLong;
            return take;
        }

        // A zero length leaves inPayload false, so the next byte starts a new header.
        if (payloadLength > 0) // an empty frame delivers nothing
        {
            inPayload = true;
            payloadFill = 0;
            payload.setSize (payloadLength, false);
        }

        return take;
    }

    // Takes at most the payload's remaining bytes; the rest of the chunk is left to feed for the
    // next header.
    const auto take = std::min (numBytes, (size_t) payloadLength - payloadFill);
    std::memcpy (static_cast<uint8_t*> (payload.getData()) + payloadFill, bytes, take);
    payloadFill += take;

    if (payloadFill == payloadLength)
    {
        inPayload = false;

        // Checked only once the payload is complete, since a multi-byte sequence may span socket
        // reads.
        if (! isValidUtf8 (payload.getData(), payload.getSize()))
            error = Error::badUtf8;
        else
            payloadReady = true;
    }

    return take;
}
} // namespace plom::ipc
