/*
 * Converts each payload record to and from the JSON object held in an envelope's data. Writing
 * goes through PayloadWriter, which sets keys in call order and adds loopPoints only when present.
 * Reading starts with payloadObject, which throws when data is not an object, then uses text,
 * number and flag, which turn a missing key into "", 0 or false through the var conversions. Among
 * the readers, only the two action fields throw on an unknown name. Two helpers at the end test a
 * stretch factor and recognise the bridge's hello without throwing.
 */
#include "ipc/IPCPayloads.h"

#include <cmath>
#include <stdexcept>

namespace plom::ipc
{
namespace
{
/** A new payload object; the keys keep the order in which they are set. */
struct PayloadWriter
{
    // The Ptr keeps the object alive through the chained calls; done() wraps that same object in a
    // var.
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };

    PayloadWriter& set (const char* key, const juce::var& value)
    {
        object->setProperty (key, value);
        return *this;
    }

    PayloadWriter& setLoopPoints (const LoopPoints& points)
    {
        // Absent loop points leave the key out, and readLoopPoints then gives nullopt; points of
        // {2.0, 6.5} are written as "loopPoints": [2.0, 6.5].
        if (points.has_value())
            set ("loopPoints", juce::Array<juce::var> { points->first, points->second });

        return *this;
    }

    juce::var done() { return juce::var (object.get()); }
};

/** The payload object, or the record's format error. */
const juce::DynamicObject& payloadObject (const juce::var& data, const char* recordName)
{
    // Arrays, strings and a void var all fail here, with the record's name in the message.
    if (auto* object = data.getDynamicObject())
        return *object;

    throw std::runtime_error (std::string ("Invalid ") + recordName + " format");
}

juce::String text (const juce::DynamicObject& o, const char* key) { return o.getProperty (key).toString(); }
// A missing key is a void var, which converts to 0.0; flag converts it to false and text to "".
double number (const juce::DynamicObject& o, const char* key) { return static_cast<double> (o.getProperty (key)); }
bool flag (const juce::DynamicObject& o, const char* key) { return static_cast<bool> (o.getProperty (key)); }

LoopPoints readLoopPoints (const juce::DynamicObject& o)
{
    // Needs at least two elements and ignores any beyond them; a list of one element, or no list,
    // reads as nullopt.
    if (const auto* points = o.getProperty ("loopPoints").getArray(); points != nullptr && points->size() >= 2)
        return std::make_pair (static_cast<double> (points->getReference (0)),
                               static_cast<double> (points->getReference (1)));

    return std::nullopt;
}
} // namespace

//==============================================================================
juce::var SampleLoadMessage::toJSON() const
{
    // On the wire, seekSeconds comes before loopPoints; fromJSON reads them in the other order,
    // which is harmless because lookups go by key.
    return PayloadWriter()
        .set ("url", url)
        .set ("id", id)
        .set ("bpm", bpm)
        .set ("key", key)
        .set ("seekSeconds", seekSeconds)
        .setLoopPoints (loopPoints)
        .done();
}

SampleLoadMessage SampleLoadMessage::fromJSON (const juce::var& data)
{
    const auto& o = payloadObject (data, "SampleLoadMessage");
    SampleLoadMessage m;
    m.url = text (o, "url");
    m.id = text (o, "id");
    m.bpm = number (o, "bpm");
    m.key = text (o, "key");
    m.loopPoints = readLoopPoints (o);
    m.seekSeconds = number (o, "seekSeconds");
    return m;
}

juce::var PlaybackControlMessage::toJSON() const
{
    return PayloadWriter().set ("action", toWireName (action)).set ("value", value).setLoopPoints (loopPoints).done();
}

PlaybackControlMessage PlaybackControlMessage::fromJSON (const juce::var& data)
{
    const auto& o = payloadObject (data, "PlaybackControlMessage");
    PlaybackControlMessage m;
    const auto name = text (o, "action");

    // Unlike the other keys, a missing or unknown action has no default: it throws.
    if (! playbackActionFromWireName (name, m.action))
        throw std::runtime_error (("Unknown playback action: " + name).toStdString());

    m.value = number (o, "value");
    m.loopPoints = readLoopPoints (o);
    return m;
}

juce::var KeyParamsMessage::toJSON() const { return PayloadWriter().set ("targetKey", targetKey).done(); }

KeyParamsMessage KeyParamsMessage::fromJSON (const juce::var& data)
{
    return { text (payloadObject (data, "KeyParamsMessage"), "targetKey") };
}

juce::var TransposeParamsMessage::toJSON() const
{
    return PayloadWriter().set ("enabled", enabled).set ("lockKey", lockKey).done();
}

TransposeParamsMessage TransposeParamsMessage::fromJSON (const juce::var& data)
{
    const auto& o = payloadObject (data, "TransposeParamsMessage");
    return { flag (o, "enabled"), flag (o, "lockKey") };
}

// The float is widened to double for the var; fromJSON narrows it back, so every float value
// round-trips unchanged.
juce::var PitchParamsMessage::toJSON() const { return PayloadWriter().set ("pitch", (double) pitch).done(); }

PitchParamsMessage PitchParamsMessage::fromJSON (const juce::var& data)
{
    return { (float) number (payloadObject (data, "PitchParamsMessage"), "pitch") };
}

juce::var TimestrechParamsMessage::toJSON() const
{
    return PayloadWriter().set ("shouldTimestretch", shouldTimestretch).set ("timestretchFactor", timestretchFactor).done();
}

TimestrechParamsMessage TimestrechParamsMessage::fromJSON (const juce::var& data)
{
    const auto& o = payloadObject (data, "TimestrechParamsMessage");
    // The factor is not checked here; a missing key gives 0, which isUsableFactor refuses.
    return { flag (o, "shouldTimestretch"), number (o, "timestretchFactor") };
}

juce::var TonalityParamsMessage::toJSON() const { return PayloadWriter().set ("tonality", tonality).done(); }

TonalityParamsMessage TonalityParamsMessage::fromJSON (const juce::var& data)
{
    return { text (payloadObject (data, "TonalityParamsMessage"), "tonality") };
}

juce::var ReverseParamsMessage::toJSON() const { return PayloadWriter().set ("shouldReverse", shouldReverse).done(); }

ReverseParamsMessage ReverseParamsMessage::fromJSON (const juce::var& data)
{
    return { flag (payloadObject (data, "ReverseParamsMessage"), "shouldReverse") };
}

juce::var FetchMP3sMessage::toJSON() const
{
    juce::Array<juce::var> list;

    for (const auto& file : files)
        list.add (file);

    return PayloadWriter().set ("files", list).done(); // an empty list is written as []
}

FetchMP3sMessage FetchMP3sMessage::fromJSON (const juce::var& data)
{
    const auto& o = payloadObject (data, "FetchMP3sMessage");
    FetchMP3sMessage m;

    // A missing or non-array "files" gives an empty list; elements that are not strings are
    // converted with toString.
    if (const auto* list = o.getProperty ("files").getArray())
        for (const auto& file : *list)
            m.files.add (file.toString());

    return m;
}

juce::var ServerControlMessage::toJSON() const { return PayloadWriter().set ("action", toWireName (action)).done(); }

ServerControlMessage ServerControlMessage::fromJSON (const juce::var& data)
{
    const auto name = text (payloadObject (data, "ServerControlMessage"), "action");
    ServerControlMessage m;

    // A missing action reads as "" and throws like any other unknown name.
    if (! serverActionFromWireName (name, m.action))
        throw std::runtime_error (("Unknown server action: " + name).toStdString());

    return m;
}

// StatusMessage has no reader; isBridgeHello reads the status key straight from the data.
juce::var StatusMessage::toJSON() const
{
    return PayloadWriter().set ("status", toWireName (status)).set ("message", message).done();
}

juce::var PlayheadSyncMessage::toJSON() const
{
    return PayloadWriter()
        .set ("position", position)
        .set ("bpm", bpm)
        .set ("playing", playing)
        .set ("recording", recording)
        .done();
}

PlayheadSyncMessage PlayheadSyncMessage::fromJSON (const juce::var& data)
{
    const auto& o = payloadObject (data, "PlayheadSyncMessage");
    // Brace initialisation follows member order: position, bpm, playing, recording.
    return { number (o, "position"), number (o, "bpm"), flag (o, "playing"), flag (o, "recording") };
}

//==============================================================================
bool isUsableFactor (double factor) noexcept
{
    // NaN and infinities fail isfinite; 0, including a missing key, and negative values fail the
    // second test; 1.25 passes.
    return std::isfinite (factor) && factor > 0.0;
}

bool isBridgeHello (const IPCMessage& message)
{
    if (message.type != MessageType::status)
        return false;

    const auto* o = message.data.getDynamicObject();
    // Non-object data gives false rather than throwing, so any status message can be tested.
    return o != nullptr && o->getProperty ("status").toString() == toWireName (ConnectionStatus::connected);
}
} // namespace plom::ipc
