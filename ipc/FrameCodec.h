#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace plom::ipc
{
/** The frame: uint32 LE magic, uint32 LE payload length, then the payload. */
namespace wire
{
constexpr uint32_t magic = 0xf2b49e2cu;
constexpr size_t headerSize = 8;
/** Longest payload accepted; real envelopes are a few hundred bytes. */
constexpr uint32_t maxPayloadBytes = 1u << 20;
} // namespace wire

/** One complete frame (header + payload) in a single buffer, ready for one send. */
juce::MemoryBlock encodeFrame (const void* payload, size_t numBytes);
juce::MemoryBlock encodeFrame (const juce::String& utf8Text);

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence. */
bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

/** A payload as text. Throws std::runtime_error("Invalid JSON message format")
    when it holds a zero byte, which no JSON text can contain. */
juce::String payloadToText (const juce::MemoryBlock& payload);

/** Splits a byte stream into frame payloads.

    Feed it whatever the socket returned; each complete, valid payload is
    handed on. A bad magic, a length above the cap or a payload that is not
    valid UTF-8 puts it into the failed state for good: the caller must then
    close the link. Zero-length frames deliver nothing.

    Threads: one reader thread owns it.
*/
class FrameReader
{
public:
    enum class Error
    {
        none,
        badMagic,
        tooLong,
        badUtf8
    };

    /** Consumes all bytes, calling onPayload (juce::MemoryBlock&) for each
        complete frame; the callback may move the block away. Returns false
        once the stream is broken. */
    template <typename PayloadCallback>
    bool feed (const void* data, size_t numBytes, PayloadCallback&& onPayload)
    {
        auto* bytes = static_cast<const uint8_t*> (data);

        while (numBytes > 0 && error == Error::none)
        {
            const auto used = consume (bytes, numBytes);
            bytes += used;
            numBytes -= used;

            if (payloadReady)
            {
                payloadReady = false;
                onPayload (payload);

                if (payload.getData() == nullptr)
                    payload.reset(); // moved away: JUCE leaves the old size behind
            }
        }

        return error == Error::none;
    }

    Error getError() const noexcept { return error; }

    /** True between frames: no header or payload byte is pending. A stream
        that ends while this is false was cut short. */
    bool isAtFrameBoundary() const noexcept { return headerFill == 0 && ! inPayload; }

private:
    size_t consume (const uint8_t* bytes, size_t numBytes);

    uint8_t header[wire::headerSize] {};
    size_t headerFill = 0;
    bool inPayload = false;
    bool payloadReady = false;
    uint32_t payloadLength = 0;
    size_t payloadFill = 0;
    juce::MemoryBlock payload;
    Error error = Error::none;
};
} // namespace plom::ipc
