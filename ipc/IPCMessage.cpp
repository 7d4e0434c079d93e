/*
 * Maps the four enumerations to and from their wire names by position in fixed name tables, and
 * turns an IPCMessage into its JSON envelope and back. toJSONString builds an object with the keys
 * type, data and timestamp, in that order. fromJSONString parses with parseJsonSafely and needs an
 * object whose type is a known name. It keeps data as given and swaps the local timestamp for the
 * sender's. The create helpers wrap one payload record's toJSON under its message type.
 */
#include "ipc/IPCMessage.h"

#include "ipc/IPCPayloads.h"
#include "ipc/SafeJson.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace plom::ipc
{
namespace
{
// Order must match the MessageType values, because nameOf indexes by the value and valueOf casts
// the index back; for example, index 7 is "reverse_params" for reverseParams, and an inserted name
// would shift every later value.
constexpr std::array<const char*, 15> messageTypeNames {
    "sample_load", "playback_control", "key_params", "transpose_params", "pitch_params",
    "timestretch_params", "tonality_params", "reverse_params", "fetch_mp3s", "connection",
    "server_control", "playhead_sync", "status", "heartbeat", "disconnect"
};
constexpr std::array<const char*, 6> playbackActionNames { "play", "pause", "stop", "seek", "set_loop", "set_volume" };
constexpr std::array<const char*, 2> serverActionNames { "pause", "resume" };
constexpr std::array<const char*, 4> connectionStatusNames { "connected", "disconnected", "reconnecting", "error" };

template <typename Enum, size_t N>
juce::String nameOf (const std::array<const char*, N>& names, Enum value)
{
    const auto index = static_cast<int> (value);
    // A value outside the table, such as MessageType cast from 20, is written as "unknown", a name
    // no table holds, so valueOf can never read it back.
    return index >= 0 && index < (int) N ? juce::String (names[(size_t) index]) : juce::String ("unknown");
}

template <typename Enum, size_t N>
bool valueOf (const std::array<const char*, N>& names, const juce::String& name, Enum& result)
{
    // Linear, exact, case-sensitive scan; on no match, result is left untouched.
    for (size_t i = 0; i < N; ++i)
    {
        if (name == names[i])
        {
            result = static_cast<Enum> (i);
            return true;
        }
    }

    return false;
}

/** A timestamp of any JSON number (or numeric text); 0 when absent or out
        of the int64 range, where a plain cast would be undefined. */
juce::int64 readTimestamp (const juce::var& value)
{
    // A bool counts as a number here, so true reads as 1.
    if (value.isInt() || value.isInt64() || value.isBool())
        return static_cast<juce::int64> (value);

    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);
        // 9.2e18 lies just below the int64 maximum of about 9.223e18, so the cast is defined; NaN,
        // infinities and larger magnitudes give 0, while 1.7e12 gives 1700000000000.
        return std::isfinite (d) && std::abs (d) < 9.2e18 ? static_cast<juce::int64> (d) : 0;
    }

    if (value.isString())
        return std::strtoll (value.toString().toRawUTF8(), nullptr, 10); // saturates, never overflows

    return 0;
}
} // namespace

juce::String toWireName (MessageType v) { return nameOf (messageTypeNames, v); }
juce::String toWireName (PlaybackAction v) { return nameOf (playbackActionNames, v); }
juce::String toWireName (ServerAction v) { return nameOf (serverActionNames, v); }
juce::String toWireName (ConnectionStatus v) { return nameOf (connectionStatusNames, v); }

bool messageTypeFromWireName (const juce::String& name, MessageType& result) { return valueOf (messageTypeNames, name, result); }
bool playbackActionFromWireName (const juce::String& name, PlaybackAction& result) { return valueOf (playbackActionNames, name, result); }
bool serverActionFromWireName (const juce::String& name, ServerAction& result) { return valueOf (serverActionNames, name, result); }

//==============================================================================
IPCMessage::IPCMessage (MessageType t, const juce::var& d)
    : type (t),
      data (d),
      timestamp (juce::Time::currentTimeMillis())
{
}

juce::String IPCMessage::toJSONString() const
{
    // Ownership passes to the reference count of the var made at the return.
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("type", toWireName (type));
    envelope->setProperty ("data", data);
    envelope->setProperty ("timestamp", timestamp);
    return juce::JSON::toString (juce::var (envelope));
}

IPCMessage IPCMessage::fromJSONString (const juce::String& text)
{
    const auto parsed = parseJsonSafely (text);

    // Arrays, strings and an empty or failed parse all end here.
    if (! parsed.isObject())
        throw std::runtime_error ("Invalid JSON message format");

    auto* envelope = parsed.getDynamicObject();

    if (envelope == nullptr)
        throw std::runtime_error ("Invalid JSON object");

    const auto name = envelope->getProperty ("type").toString();
    MessageType type;

    if (! messageTypeFromWireName (name, type))
        throw std::runtime_error (("Unknown message type: " + name).toStdString());

    // The payload is not checked here; each record's fromJSON checks it when the type is handled.
    // The time stamped by the constructor is replaced on the next line.
    IPCMessage message (type, envelope->getProperty ("data"));
    // A missing or non-numeric timestamp reads 0.
    message.timestamp = readTimestamp (envelope->getProperty ("timestamp"));
    return message;
}

IPCMessage IPCMessage::createReverseParams (bool shouldReverse)
{
    // Each helper builds the record, writes it with toJSON, and wraps it under the matching type
    // with the current time.
    return { MessageType::reverseParams, ReverseParamsMessage { shouldReverse }.toJSON() };
}

IPCMessage IPCMessage::createPitchParams (float pitch)
{
    return { MessageType::pitchParams, PitchParamsMessage { pitch }.toJSON() };
}

IPCMessage IPCMessage::createTonalityParams (const juce::String& tonality)
{
    return { MessageType::tonalityParams, TonalityParamsMessage { tonality }.toJSON() };
}

IPCMessage IPCMessage::createKeyParams (const juce::String& targetKey)
{
    return { MessageType::keyParams, KeyParamsMessage { targetKey }.toJSON() };
}
} // namespace plom::ipc
