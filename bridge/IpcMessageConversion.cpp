/*
 * Translates each link message into the page request that the sample loader's handlers expect, so
 * the bridge can reuse them. convert switches on the message type, decodes the typed payload and
 * builds an object holding eventType and optional data. ipcMessageToEvent turns any exception from
 * that decoding into a void var. Numbers that travel as text go through fixedSixDecimals, and loop
 * points go through formatTime.
 */
#include "bridge/IpcMessageConversion.h"

#include "ipc/IPCPayloads.h"

#include <charconv>
#include <cmath>
#include <exception>

namespace plom::bridge
{
namespace
{
using plom::ipc::MessageType;
using plom::ipc::PlaybackAction;

// "data" is left out when none is given, so the bare play, pause and stop requests carry only
// their eventType.
juce::var request (const char* eventType, const juce::var& data = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", eventType);
    if (! data.isVoid())
        object->setProperty ("data", data);
    return juce::var (object);
}

// A repeated key keeps its last value, because setProperty replaces an existing property.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty (key, value);
    return juce::var (o);
}

juce::var convert (const plom::ipc::IPCMessage& message)
{
    switch (message.type)
    {
        case MessageType::sampleLoad:
        {
            const auto m = plom::ipc::SampleLoadMessage::fromJSON (message.data);
            // bpm travels as six-decimal text, so 120.5 becomes "120.500000"; url, ID, key and
            // seek keep their own var types.
            auto data = object ({ { "url", m.url },
                                  { "ID", m.id },
                                  { "bpm", fixedSixDecimals (m.bpm) },
                                  { "key", m.key },
                                  { "seek", m.seekSeconds } });
            // Loop points are added only when present, as time texts: a loop from 1.5 s to 65.25 s
            // gives "00:01:500" and "01:05:250".
            if (m.loopPoints)
            {
                data.getDynamicObject()->setProperty ("loopStart", formatTime (m.loopPoints->first));
                data.getDynamicObject()->setProperty ("loopEnd", formatTime (m.loopPoints->second));
            }
            return request ("Plugin::playMP3", data);
        }

        case MessageType::playbackControl:
        {
            const auto m = plom::ipc::PlaybackControlMessage::fromJSON (message.data);
            switch (m.action)
            {
                case PlaybackAction::play:
                    return request ("Plugin::playMP3");
                case PlaybackAction::pause:
                    return request ("Plugin::pauseMP3");
                case PlaybackAction::stop:
                    return request ("Plugin::stopMP3");
                case PlaybackAction::seek:
                    return request ("Plugin::seek", m.value);
                case PlaybackAction::setLoop:
                    // The loop flag travels as a number, and only a value above 0.5 turns looping
                    // on, so 0.5 itself is false.
                    return request ("Plugin::setLoop", m.value > 0.5);
                case PlaybackAction::setVolume:
                    return request ("Plugin::setVol", fixedSixDecimals (m.value));
            }
            // An action value outside the six cases above gives a void var.
            return {};
        }

        case MessageType::keyParams:
            return request ("Plugin::setKey", object ({ { "key", plom::ipc::KeyParamsMessage::fromJSON (message.data).targetKey } }));

        case MessageType::transposeParams:
        {
            // Crossed on purpose: the bridge's setTranspose reads the key lock
            // as "enabled" and pitch shifting as "shouldPitchShift".
            const auto m = plom::ipc::TransposeParamsMessage::fromJSON (message.data);
            return request ("Plugin::setTranspose", object ({ { "enabled", m.lockKey }, { "shouldPitchShift", m.enabled } }));
        }

        case MessageType::pitchParams:
            return request ("Plugin::setPitch",
                            object ({ { "pitch", fixedSixDecimals (plom::ipc::PitchParamsMessage::fromJSON (message.data).pitch) } }));

        case MessageType::timestretchParams:
        {
            const auto m = plom::ipc::TimestrechParamsMessage::fromJSON (message.data);
            return request ("Plugin::setTimestretch",
                            object ({ { "state", m.shouldTimestretch }, { "factor", fixedSixDecimals (m.timestretchFactor) } }));
        }

        case MessageType::tonalityParams:
            return request ("Plugin::setTonality",
                            object ({ { "tonality", plom::ipc::TonalityParamsMessage::fromJSON (message.data).tonality } }));

        case MessageType::reverseParams:
            return request ("Plugin::setReverse",
                            object ({ { "reverse", plom::ipc::ReverseParamsMessage::fromJSON (message.data).shouldReverse } }));

        case MessageType::fetchMP3s:
        {
            juce::Array<juce::var> files;
            for (const auto& f : plom::ipc::FetchMP3sMessage::fromJSON (message.data).files)
                files.add (f);
            return request ("Plugin::fetchMP3s", object ({ { "files", files } }));
        }

        case MessageType::connection:
        case MessageType::serverControl:
        case MessageType::playheadSync:
        case MessageType::status:
        case MessageType::heartbeat:
        case MessageType::disconnect:
            break;
    }

    return {};
}
} // namespace

juce::var ipcMessageToEvent (const plom::ipc::IPCMessage& message)
{
    try
    {
        return convert (message);
    }
    catch (const std::exception&)
    {
        return {}; // a payload that fails its record check asks nothing
    }
}

juce::String formatTime (double seconds)
{
    // Negative, NaN and infinite seconds all give the short "00:00", which has no millisecond
    // part.
    if (! std::isfinite (seconds) || seconds < 0.0)
        return "00:00";

    // Whole milliseconds, rounded: 1.001 s is "00:01:001", not "00:01:000".
    const auto totalMs = (juce::int64) std::llround (juce::jmin (seconds, 1.0e12) * 1000.0);
    // For example, 3725.0049 s rounds to 3725005 ms: ms 5, whole 3725, hours 1, minutes 2, secs 5,
    // giving "1:02:05:005". The clamp to 1e12 s keeps the millisecond count within int64.
    const auto ms = totalMs % 1000;
    const auto whole = totalMs / 1000;
    const auto hours = whole / 3600;
    const auto minutes = (whole % 3600) / 60;
    const auto secs = whole % 60;

    auto pad = [] (juce::int64 v, int digits) {
        return juce::String (v).paddedLeft ('0', digits);
    };

    const auto tail = pad (minutes, 2) + ":" + pad (secs, 2) + ":" + pad (ms, 3);
    // Hours appear only when non-zero and are not padded, so any hour count is written in full.
    return hours > 0 ? juce::String (hours) + ":" + tail : tail;
}

juce::String fixedSixDecimals (double value)
{
    // The largest double has 309 integer digits, so with sign, point and six decimals its fixed
    // text needs 317 characters, which fits in 400.
    char text[400];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, 6);
    // Any conversion error falls back to zero with six decimals.
    if (result.ec != std::errc())
        return "0.000000";
    // to_chars writes no terminator, so the length comes from the returned end pointer.
    return juce::String (text, (size_t) (result.ptr - text));
}
} // namespace plom::bridge
