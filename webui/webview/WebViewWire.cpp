/*
 * Turns frames into bytes and a byte stream back into frames. encode writes a 4-byte body length
 * and then the body: type, id, and each field with its own 4-byte length. FrameReader keeps
 * partial input in pending until a whole body has arrived, then passes it to decodeBody, which
 * checks its field count against fieldCountFor. A body over maxBodyLength is never buffered:
 * bytesToSkip discards it as it streams past.
 */
#include "webui/webview/WebViewWire.h"

#include <algorithm>

namespace plom::webview::wire
{
namespace
{
// Writes the low `bytes` bytes, least significant first: 258 with 4 bytes gives 02 01 00 00.
void appendUInt (std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xff));
}

// The caller must have checked that `bytes` bytes are readable at data.
std::uint64_t readUInt (const char* data, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= (std::uint64_t) (unsigned char) data[i] << (8 * i);
    return value;
}

constexpr std::size_t headerLength = 1 + 8; // type, id
} // namespace

// The value -1 is reached only for a byte that names no enumerator, which decodeBody reports as an
// unknown type.
int fieldCountFor (MessageType type)
{
    switch (type)
    {
        case MessageType::start:
            return 2;
        case MessageType::addInitScript:
            return 1;
        case MessageType::bind:
            return 1;
        case MessageType::unbind:
            return 1;
        case MessageType::navigate:
            return 1;
        case MessageType::evaluate:
            return 1;
        case MessageType::beginFileDrag:
            return 1;
        case MessageType::ready:
            return 1;
        case MessageType::startFailed:
            return 1;
        case MessageType::bindingCall:
            return 1;
        case MessageType::evaluateResult:
            return 2;
        case MessageType::loadFinished:
            return 1;
        case MessageType::navigationBlocked:
            return 1;
    }

    return -1;
}

std::string encode (const Frame& frame)
{
    std::string body;
    body.push_back ((char) frame.type);
    appendUInt (body, frame.id, 8);

    for (auto& field : frame.fields)
    {
        appendUInt (body, field.size(), 4);
        body += field;
    }

    std::string out;
    out.reserve (4 + body.size());
    // The prefix counts only the body, not its own 4 bytes.
    appendUInt (out, body.size(), 4);
    return out + body;
}

bool decodeBody (const char* data, std::size_t size, Frame& frame, std::string& reason)
{
    if (size < headerLength)
    {
        reason = "frame shorter than its header";
        return false;
    }

    frame.type = (MessageType) (unsigned char) data[0];
    frame.id = readUInt (data + 1, 8);
    frame.fields.clear();

    const auto expected = fieldCountFor (frame.type);

    if (expected < 0)
    {
        reason = "unknown message type " + std::to_string ((int) (unsigned char) data[0]);
        return false;
    }

    std::size_t pos = headerLength;

    // Fields must fill the body exactly; 1 to 3 leftover bytes fail as a truncated length.
    while (pos < size)
    {
        if (size - pos < 4)
        {
            reason = "truncated field length";
            return false;
        }

        const auto length = readUInt (data + pos, 4);
        pos += 4;

        // Comparing with the bytes left, rather than pos + length, keeps a huge length from
        // overflowing.
        if (length > size - pos)
        {
            reason = "field longer than the frame";
            return false;
        }

        frame.fields.emplace_back (data + pos, (std::size_t) length);
        pos += (std::size_t) length;
    }

    // The count is checked after the whole body is read, so both extra and missing fields fail
    // here.
    if ((int) frame.fields.size() != expected)
    {
        reason = "message type " + std::to_string ((int) frame.type) + " needs " + std::to_string (expected) + " fields, got " + std::to_string (frame.fields.size());
        return false;
    }

    return true;
}

FrameReader::FrameReader (FrameHandler frameHandler, ErrorHandler errorHandler)
    : onFrame (std::move (frameHandler)),
      onBadFrame (std::move (errorHandler))
{
}

void FrameReader::feed (const char* data, std::size_t size)
{
    while (size > 0)
    {
        // Skipping can span many feed calls, since bytesToSkip carries over between them.
        if (bytesToSkip > 0)
        {
            const auto skipped = (std::size_t) std::min<std::uint64_t> (bytesToSkip, size);
            bytesToSkip -= skipped;
            data += skipped;
            size -= skipped;
            continue;
        }

        // Take what the current frame still needs: its length, then its body.
        std::size_t wanted = 4;
        // Once the prefix is in, the target is the whole frame: a prefix of 10 gives wanted = 14.
        if (pending.size() >= 4)
            wanted = 4 + (std::size_t) readUInt (pending.data(), 4);

        const auto take = std::min (wanted - pending.size(), size);
        pending.append (data, take);
        data += take;
        size -= take;

        // The limit is checked once, as the prefix completes and before any body byte is buffered.
        if (pending.size() == 4)
        {
            const auto length = readUInt (pending.data(), 4);

            if (length > maxBodyLength)
            {
                pending.clear();
                bytesToSkip = length;
                onBadFrame ("frame of " + std::to_string (length) + " bytes is over the limit of " + std::to_string (maxBodyLength) + "; skipped");
                continue;
            }
        }

        // A body of length 0 completes as soon as its prefix is in, and decodeBody then rejects it
        // as shorter than the header.
        if (pending.size() >= 4 && pending.size() == 4 + (std::size_t) readUInt (pending.data(), 4))
            parseBody();
    }
}

void FrameReader::parseBody()
{
    Frame frame;
    std::string reason;
    const bool ok = decodeBody (pending.data() + 4, pending.size() - 4, frame, reason);
    // Cleared before either handler runs, so the next bytes start a new frame whatever the
    // outcome.
    pending.clear();

    if (ok)
        onFrame (std::move (frame));
    else
        onBadFrame ("bad frame dropped: " + reason);
}
} // namespace plom::webview::wire
