#pragma once

#include "ipc/FrameConnection.h"
#include "ipc/IPCMessage.h"

namespace plom::ipc
{
/** Sends the envelope's UTF-8 JSON as one frame; false when not connected or
    on any failure. Any thread. */
bool sendEnvelope (FrameConnection& link, const IPCMessage& message);

/** The envelope's UTF-8 JSON as one frame's payload; throws on a message that cannot be written. Any thread. */
juce::MemoryBlock encodeEnvelope (const IPCMessage& message);

/** Reads a received payload as an envelope; throws std::runtime_error. Any thread. */
IPCMessage decodeEnvelope (const juce::MemoryBlock& payload);
} // namespace plom::ipc
