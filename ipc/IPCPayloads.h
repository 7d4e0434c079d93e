#pragma once

#include "ipc/IPCMessage.h"

#include <optional>
#include <utility>

namespace plom::ipc
{
/** Loop points in seconds: start, then end. */
using LoopPoints = std::optional<std::pair<double, double>>;

/* The payload records carried in an envelope's "data".

   toJSON() writes the keys in wire order. fromJSON() throws std::runtime_error
   when the payload is not an object or an action is unknown; a missing key
   reads as "", 0 or false. Consumers must check the values they act on (a
   missing factor reads 0).
*/

struct SampleLoadMessage
{
    juce::String url;
    juce::String id;
    double bpm = 0.0;
    juce::String key;
    LoopPoints loopPoints;
    double seekSeconds = 0.0;

    juce::var toJSON() const;
    static SampleLoadMessage fromJSON (const juce::var& data);
};

struct PlaybackControlMessage
{
    PlaybackAction action = PlaybackAction::play;
    double value = 0.0;
    LoopPoints loopPoints;

    juce::var toJSON() const;
    static PlaybackControlMessage fromJSON (const juce::var& data);
};

struct KeyParamsMessage
{
    juce::String targetKey;

    juce::var toJSON() const;
    static KeyParamsMessage fromJSON (const juce::var& data);
};

struct TransposeParamsMessage
{
    bool enabled = false;
    bool lockKey = false;

    juce::var toJSON() const;
    static TransposeParamsMessage fromJSON (const juce::var& data);
};

struct PitchParamsMessage
{
    float pitch = 0.0f;

    juce::var toJSON() const;
    static PitchParamsMessage fromJSON (const juce::var& data);
};

struct TimestrechParamsMessage
{
    bool shouldTimestretch = false;
    double timestretchFactor = 0.0;

    juce::var toJSON() const;
    static TimestrechParamsMessage fromJSON (const juce::var& data);
};

struct TonalityParamsMessage
{
    juce::String tonality;

    juce::var toJSON() const;
    static TonalityParamsMessage fromJSON (const juce::var& data);
};

struct ReverseParamsMessage
{
    bool shouldReverse = false;

    juce::var toJSON() const;
    static ReverseParamsMessage fromJSON (const juce::var& data);
};

struct FetchMP3sMessage
{
    juce::StringArray files;

    juce::var toJSON() const;
    static FetchMP3sMessage fromJSON (const juce::var& data);
};

struct ServerControlMessage
{
    ServerAction action = ServerAction::pause;

    juce::var toJSON() const;
    static ServerControlMessage fromJSON (const juce::var& data);
};

/** Written only (the bridge's hello, and the client's local give-up notice). */
struct StatusMessage
{
    ConnectionStatus status = ConnectionStatus::connected;
    juce::String message;

    juce::var toJSON() const;
};

struct PlayheadSyncMessage
{
    double position = 0.0;
    double bpm = 0.0;
    bool playing = false;
    bool recording = false;

    juce::var toJSON() const;
    static PlayheadSyncMessage fromJSON (const juce::var& data);
};

/** True for a finite, positive factor; a missing key reads 0, which is refused. */
bool isUsableFactor (double factor) noexcept;

/** The bridge's hello: a "status" message whose status is "connected". */
bool isBridgeHello (const IPCMessage& message);
} // namespace plom::ipc
