// libFuzzer target for everything a peer's bytes reach before any of our
// logic acts on them: the frame reader, the UTF-8 check, the envelope parser
// and every payload parser; and the guarded JSON reader on raw bytes, as the
// page's calls reach it.
//
// Input layout: the first byte picks the size of the pieces the stream is fed
// in (0 = all at once), so the reader's partial-header and partial-payload
// paths are exercised; the rest is the byte stream as a socket delivers it.

#include "ipc/FrameCodec.h"
#include "ipc/IPCPayloads.h"
#include "ipc/SafeJson.h"

#include <cstdint>
#include <stdexcept>

namespace
{
using namespace plom::ipc;

void readPayload (const IPCMessage& m)
{
    switch (m.type)
    {
        case MessageType::sampleLoad:
            SampleLoadMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::playbackControl:
            PlaybackControlMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::keyParams:
            KeyParamsMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::transposeParams:
            TransposeParamsMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::pitchParams:
            PitchParamsMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::timestretchParams:
            isUsableFactor (TimestrechParamsMessage::fromJSON (m.data).timestretchFactor);
            break;
        case MessageType::tonalityParams:
            TonalityParamsMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::reverseParams:
            ReverseParamsMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::fetchMP3s:
            FetchMP3sMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::serverControl:
            ServerControlMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::playheadSync:
            PlayheadSyncMessage::fromJSON (m.data).toJSON();
            break;
        case MessageType::status:
            isBridgeHello (m);
            break;
        case MessageType::connection:
        case MessageType::heartbeat:
        case MessageType::disconnect:
            break;
    }
}

void handlePayload (const juce::MemoryBlock& payload)
{
    if (! isValidUtf8 (payload.getData(), payload.getSize()))
        __builtin_trap(); // the reader must never hand on invalid UTF-8

    try
    {
        const auto message = IPCMessage::fromJSONString (payloadToText (payload));

        // What we read we can write, and read back as the same type.
        if (IPCMessage::fromJSONString (message.toJSONString()).type != message.type)
            __builtin_trap();

        readPayload (message);
    }
    catch (const std::runtime_error&)
    {
        // Dropped, as the link drops it.
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const size_t piece = data[0] == 0 ? size : data[0];
    ++data;
    --size;

    parseJsonSafely (reinterpret_cast<const char*> (data), size);

    FrameReader reader;

    for (size_t offset = 0; offset < size; offset += piece)
        if (! reader.feed (data + offset, std::min (piece, size - offset), handlePayload))
            break; // a protocol error closes the link

    return 0;
}
