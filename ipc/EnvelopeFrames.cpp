/*
 * Converts an IPCMessage to and from the UTF-8 bytes of its JSON text; sendEnvelope sends them as
 * one frame and reports any thrown exception as false.
 */
#include "ipc/EnvelopeFrames.h"

#include "ipc/FrameCodec.h"

namespace plom::ipc
{
juce::MemoryBlock encodeEnvelope (const IPCMessage& message)
{
    const auto text = message.toJSONString();
    // Sized in UTF-8 bytes, not characters, so multi-byte text is not cut.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

bool sendEnvelope (FrameConnection& link, const IPCMessage& message)
{
    try
    {
        return link.sendMessage (encodeEnvelope (message));
    }
    catch (const std::exception&)
    {
        return false;
    }
}

IPCMessage decodeEnvelope (const juce::MemoryBlock& payload)
{
    return IPCMessage::fromJSONString (payloadToText (payload));
}
} // namespace plom::ipc
