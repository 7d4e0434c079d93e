#pragma once

// The framed protocol between a WebView and its helper process.
//
// A frame is a 32-bit little-endian body length followed by the body:
//   u8 message type, u64 little-endian id, then the message's text fields,
//   each a 32-bit little-endian length followed by that many bytes (UTF-8).
// Every message type has a fixed number of fields. Standard C++ only: the
// helper executable, which has no JUCE, compiles this file too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plom::webview::wire
{
enum class MessageType : std::uint8_t
{
    // Host to helper
    start = 1,         // userAgent, allowedOrigin
    addInitScript = 2, // script
    bind = 3,          // name
    unbind = 4,        // name
    navigate = 5,      // url
    evaluate = 6,      // script; id 0 = no result wanted
    beginFileDrag = 7, // path

    // Helper to host
    ready = 64,             // window id (decimal text)
    startFailed = 65,       // reason
    bindingCall = 66,       // call as JSON: {"id", "name", "args"}
    evaluateResult = 67,    // error, result as JSON (empty = undefined)
    loadFinished = 68,      // url
    navigationBlocked = 69, // url
};

struct Frame
{
    MessageType type {};
    std::uint64_t id = 0;
    std::vector<std::string> fields;
};

/** Largest body a frame may have. Longer frames are skipped as bad frames. */
constexpr std::uint32_t maxBodyLength = 32u * 1024u * 1024u;

/** How many text fields a message of this type carries, or -1 for an unknown type. */
int fieldCountFor (MessageType type);

/** The frame as bytes ready to write. */
std::string encode (const Frame& frame);

/** Splits a byte stream into frames. Bytes may arrive in pieces of any size.
    A bad frame (too long, unknown type, wrong field layout) is reported and
    skipped; the frames after it are still read. Any thread, one at a time. */
class FrameReader
{
public:
    using FrameHandler = std::function<void (Frame&&)>;
    using ErrorHandler = std::function<void (const std::string& reason)>;

    FrameReader (FrameHandler onFrame, ErrorHandler onBadFrame);

    void feed (const char* data, std::size_t size);

private:
    void parseBody();

    FrameHandler onFrame;
    ErrorHandler onBadFrame;
    std::string pending;
    std::uint64_t bytesToSkip = 0;
};

/** Parses one frame body (without its length prefix). Returns false and sets
    the reason when the body is not a well-formed frame. */
bool decodeBody (const char* data, std::size_t size, Frame& frame, std::string& reason);
} // namespace plom::webview::wire
