#pragma once

#include <juce_core/juce_core.h>

namespace plom::ipc
{
/** The fifteen message types, in wire order (the value is the position). */
enum class MessageType
{
    sampleLoad = 0,
    playbackControl,
    keyParams,
    transposeParams,
    pitchParams,
    timestretchParams,
    tonalityParams,
    reverseParams,
    fetchMP3s,
    connection,
    serverControl,
    playheadSync,
    status,
    heartbeat,
    disconnect
};

enum class PlaybackAction
{
    play = 0,
    pause,
    stop,
    seek,
    setLoop,
    setVolume
};
enum class ServerAction
{
    pause = 0,
    resume
};
enum class ConnectionStatus
{
    connected = 0,
    disconnected,
    reconnecting,
    error
};

/** Wire names. A value outside its enumeration is written as "unknown". */
juce::String toWireName (MessageType);
juce::String toWireName (PlaybackAction);
juce::String toWireName (ServerAction);
juce::String toWireName (ConnectionStatus);

/** Exact, case-sensitive look-ups of wire names; false when none matches. */
bool messageTypeFromWireName (const juce::String& name, MessageType& result);
bool playbackActionFromWireName (const juce::String& name, PlaybackAction& result);
bool serverActionFromWireName (const juce::String& name, ServerAction& result);

/** The JSON envelope carried by one frame: {"type", "data", "timestamp"}.

    A plain value: built, copied and read on any thread.
*/
struct IPCMessage
{
    /** Copies the payload and stamps the message with the current time. */
    IPCMessage (MessageType type, const juce::var& data);

    /** The envelope as JSON text (the framework's default multi-line layout). */
    juce::String toJSONString() const;

    /** Reads an envelope of any JSON layout; throws std::runtime_error. */
    static IPCMessage fromJSONString (const juce::String& text);

    static IPCMessage createReverseParams (bool shouldReverse);
    static IPCMessage createPitchParams (float pitch);
    static IPCMessage createTonalityParams (const juce::String& tonality);
    static IPCMessage createKeyParams (const juce::String& targetKey);

    MessageType type;
    juce::var data;
    juce::int64 timestamp = 0; // ms since 1970-01-01 UTC; the sender's value on receipt
};
} // namespace plom::ipc
