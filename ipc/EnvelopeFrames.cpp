#include "ipc/EnvelopeFrames.h"

#include "ipc/FrameCodec.h"

namespace plom::ipc
{
bool sendEnvelope (FrameConnection& link, const IPCMessage& message)
{
    try
    {
        const auto text = message.toJSONString();
        return link.sendMessage (text.toRawUTF8(), text.getNumBytesAsUTF8());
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
