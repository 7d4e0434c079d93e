/*
 * Checks the web view wire format end to end. Frames built with wire::encode are fed to a
 * FrameReader in pieces of several sizes and must come back whole. Hand-built malformed frames
 * must each raise exactly one error without losing the good frames around them. Collected owns the
 * vectors that the reader's two callbacks append to, while lengthPrefix and rawFrame build bytes
 * by hand so that each bad case breaks one rule.
 */
#include "webui/webview/WebViewWire.h"

#include <gtest/gtest.h>

#include <vector>

namespace wire = plom::webview::wire;

namespace
{
struct Collected
{
    std::vector<wire::Frame> frames;
    std::vector<std::string> errors;

    // Both callbacks capture this, so the Collected must outlive the reader it returns.
    wire::FrameReader makeReader()
    {
        return wire::FrameReader ([this] (wire::Frame&& f) {
            frames.push_back (std::move (f));
        },
                                  [this] (const std::string& e) {
            errors.push_back (e);
        });
    }
};

std::string lengthPrefix (std::uint32_t length)
{
    // Writes the length as four little-endian bytes, so 300 becomes 0x2c, 0x01, 0, 0.
    return { (char) (length & 0xff), (char) ((length >> 8) & 0xff), (char) ((length >> 16) & 0xff), (char) (length >> 24) };
}

std::string rawFrame (std::uint8_t type, const std::string& rest)
{
    // The body is the type byte, eight zero bytes, then the given bytes, and the whole is prefixed
    // with the body's length.
    std::string body (1, (char) type);
    body += std::string (8, '\0') + rest;
    return lengthPrefix ((std::uint32_t) body.size()) + body;
}
} // namespace

TEST (WebViewWire, FramesSurviveEncodingWhateverPiecesTheBytesArriveIn)
{
    // The frames cover an empty field, bytes past an embedded NUL kept by the explicit length,
    // control and multibyte UTF-8 bytes, an id that fills all eight bytes and a 200000-byte field.
    const std::vector<wire::Frame> sent {
        { wire::MessageType::start, 0, { "Plom/Plugin", "" } },
        { wire::MessageType::evaluate, 0xfedcba9876543210ull, { std::string ("a\0b\n\"\xe2\x80\xa8\xf0\x9f\x8e\xb9", 10) } },
        { wire::MessageType::evaluateResult, 7, { "", std::string (200000, 'x') } },
        { wire::MessageType::navigate, 1, { "" } },
    };

    std::string stream;
    for (auto& f : sent)
        stream += wire::encode (f);

    // Pieces of 1 and 3 bytes split the four-byte length prefixes across feed calls, 4096 cuts the
    // large field into many parts, and the full size delivers everything in one call.
    for (std::size_t pieceSize : { std::size_t (1), std::size_t (3), std::size_t (4096), stream.size() })
    {
        Collected got;
        auto reader = got.makeReader();

        for (std::size_t pos = 0; pos < stream.size(); pos += pieceSize)
            reader.feed (stream.data() + pos, std::min (pieceSize, stream.size() - pos));

        ASSERT_EQ (got.frames.size(), sent.size()) << "piece size " << pieceSize;
        EXPECT_TRUE (got.errors.empty());

        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ (got.frames[i].type, sent[i].type);
            EXPECT_EQ (got.frames[i].id, sent[i].id);
            EXPECT_EQ (got.frames[i].fields, sent[i].fields);
        }
    }
}

TEST (WebViewWire, BadFramesAreDroppedWithAReasonAndTheStreamGoesOn)
{
    const auto good = wire::encode ({ wire::MessageType::loadFinished, 3, { "file:///page.html" } });
    const auto field = [] (const std::string& text) {
        return lengthPrefix ((std::uint32_t) text.size()) + text;
    };

    // Each case breaks one rule: the type byte, the field count for the type, a field length
    // beyond the body, a length cut to two of its four bytes, a zero-length body, or a body longer
    // than wire::maxBodyLength whose bytes still follow.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* reasonPart;
    } cases[] = {
        { "unknown type", rawFrame (200, field ("x")), "unknown message type 200" },
        { "too few fields", rawFrame ((std::uint8_t) wire::MessageType::evaluateResult, field ("")), "needs 2 fields" },
        { "too many fields", rawFrame ((std::uint8_t) wire::MessageType::navigate, field ("a") + field ("b")), "needs 1 fields" },
        { "field past the end", rawFrame ((std::uint8_t) wire::MessageType::navigate, lengthPrefix (50) + "abc"), "longer than the frame" },
        { "cut field length", rawFrame ((std::uint8_t) wire::MessageType::navigate, "\x01\x00"), "truncated field length" },
        { "empty body", lengthPrefix (0), "shorter than its header" },
        { "over the limit", lengthPrefix (wire::maxBodyLength + 1) + std::string (wire::maxBodyLength + 1, 'z'), "over the limit" },
    };

    for (auto& c : cases)
    {
        Collected got;
        auto reader = got.makeReader();
        // Each bad frame sits between two good ones, so the reader must resynchronize after
        // dropping it rather than swallow the frame that follows.
        const auto stream = good + c.bytes + good;

        // Slices of 65536 bytes make the over-the-limit body arrive over several calls, so it must
        // be skipped across feeds.
        for (std::size_t pos = 0; pos < stream.size(); pos += 65536)
            reader.feed (stream.data() + pos, std::min<std::size_t> (65536, stream.size() - pos));

        ASSERT_EQ (got.errors.size(), 1u) << c.name;
        EXPECT_NE (got.errors[0].find (c.reasonPart), std::string::npos) << c.name << ": " << got.errors[0];
        ASSERT_EQ (got.frames.size(), 2u) << c.name;
        EXPECT_EQ (got.frames[1].fields[0], "file:///page.html") << c.name;
    }
}
