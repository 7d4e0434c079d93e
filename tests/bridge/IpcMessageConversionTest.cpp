/*
 * Checks how the bridge converts wire messages into desktop events, and the time and number texts
 * it writes. The table test pairs each message with its expected event, written as JSON text, or
 * with nullptr where no event may come out, and passes both sides through the same serializer
 * before comparing. The other two tests pin formatTime's rounding and range handling and the width
 * of fixedSixDecimals' output.
 */
#include "bridge/IpcMessageConversion.h"
#include "ipc/IPCPayloads.h"

#include <gtest/gtest.h>

namespace plom::test
{
namespace
{
using bridge::formatTime;
using bridge::ipcMessageToEvent;
using plom::ipc::IPCMessage;
using plom::ipc::MessageType;
using plom::ipc::PlaybackAction;

juce::String json (const juce::var& v)
{
    // Both sides pass through this one-line serializer, so spacing in the expected text is
    // irrelevant. Property order still counts, because JUCE objects keep properties in the order
    // they were added.
    return juce::JSON::toString (v, true);
}

juce::var parse (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

IPCMessage playback (PlaybackAction action, double value)
{
    plom::ipc::PlaybackControlMessage m;
    m.action = action;
    m.value = value;
    return { MessageType::playbackControl, m.toJSON() };
}

struct Row
{
    const char* name;
    IPCMessage message;
    const char* expected; // JSON, or nullptr for void
};

std::vector<Row> rows()
{
    // Loop bounds of 65.5 s and 3725.25 s come out as loopStart 01:05:500 and loopEnd 1:02:05:250
    // (1 h 2 min 5 s 250 ms). The bpm goes out as six-decimal text, while seek stays a number.
    plom::ipc::SampleLoadMessage load { "http://h/a.wav", "loop_1", 120.0, "Am", std::make_pair (65.5, 3725.25), 1.5 };
    // With no loop bounds, the expected event has no loopStart or loopEnd keys at all.
    plom::ipc::SampleLoadMessage noLoop { "http://h/b.wav", "x_oneshot_1", 93.5, "C", std::nullopt, 0.0 };
    plom::ipc::FetchMP3sMessage fetch;
    fetch.files = { "http://h/1.mp3", "http://h/2.mp3" };

    // Rows worth tracing: play gives the same event type as a load, but with no data. setLoop
    // turns its value into a flag, with 0.75 on and 0.5 off. The transpose record built as {true,
    // false} comes out as shouldPitchShift true and enabled false. Volume and pitch go out as
    // six-decimal text. Status, heartbeat, connection, sync and server-control messages, payloads
    // that are not objects, and an unknown action all give void.
    return {
        { "sample_load with loop", { MessageType::sampleLoad, load.toJSON() }, R"({"eventType":"Plugin::playMP3","data":{"url":"http://h/a.wav","ID":"loop_1","bpm":"120.000000","key":"Am","seek":1.5,"loopStart":"01:05:500","loopEnd":"1:02:05:250"}})" },
        { "sample_load without loop", { MessageType::sampleLoad, noLoop.toJSON() }, R"({"eventType":"Plugin::playMP3","data":{"url":"http://h/b.wav","ID":"x_oneshot_1","bpm":"93.500000","key":"C","seek":0.0}})" },
        { "play", playback (PlaybackAction::play, 0), R"({"eventType":"Plugin::playMP3"})" },
        { "pause", playback (PlaybackAction::pause, 0), R"({"eventType":"Plugin::pauseMP3"})" },
        { "stop", playback (PlaybackAction::stop, 0), R"({"eventType":"Plugin::stopMP3"})" },
        { "seek", playback (PlaybackAction::seek, 2.25), R"({"eventType":"Plugin::seek","data":2.25})" },
        { "set_loop on", playback (PlaybackAction::setLoop, 0.75), R"({"eventType":"Plugin::setLoop","data":true})" },
        { "set_loop off", playback (PlaybackAction::setLoop, 0.5), R"({"eventType":"Plugin::setLoop","data":false})" },
        { "set_volume", playback (PlaybackAction::setVolume, 0.25), R"({"eventType":"Plugin::setVol","data":"0.250000"})" },
        { "key_params", IPCMessage::createKeyParams ("F#"), R"({"eventType":"Plugin::setKey","data":{"key":"F#"}})" },
        { "transpose crossed", { MessageType::transposeParams, plom::ipc::TransposeParamsMessage { true, false }.toJSON() }, R"({"eventType":"Plugin::setTranspose","data":{"enabled":false,"shouldPitchShift":true}})" },
        { "pitch", IPCMessage::createPitchParams (-3.5f), R"({"eventType":"Plugin::setPitch","data":{"pitch":"-3.500000"}})" },
        { "timestretch", { MessageType::timestretchParams, plom::ipc::TimestrechParamsMessage { true, 2.0 }.toJSON() }, R"({"eventType":"Plugin::setTimestretch","data":{"state":true,"factor":"2.000000"}})" },
        { "tonality", IPCMessage::createTonalityParams ("minor"), R"({"eventType":"Plugin::setTonality","data":{"tonality":"minor"}})" },
        { "reverse", IPCMessage::createReverseParams (true), R"({"eventType":"Plugin::setReverse","data":{"reverse":true}})" },
        { "fetch_mp3s", { MessageType::fetchMP3s, fetch.toJSON() }, R"({"eventType":"Plugin::fetchMP3s","data":{"files":["http://h/1.mp3","http://h/2.mp3"]}})" },
        { "status", { MessageType::status, plom::ipc::StatusMessage {}.toJSON() }, nullptr },
        { "heartbeat", { MessageType::heartbeat, juce::var() }, nullptr },
        { "connection", { MessageType::connection, juce::var() }, nullptr },
        { "disconnect", { MessageType::disconnect, juce::var() }, nullptr },
        { "playhead_sync", { MessageType::playheadSync, plom::ipc::PlayheadSyncMessage {}.toJSON() }, nullptr },
        { "server_control", { MessageType::serverControl, plom::ipc::ServerControlMessage {}.toJSON() }, nullptr },
        { "payload a text", { MessageType::sampleLoad, juce::var ("not an object") }, nullptr },
        { "payload an array", { MessageType::keyParams, juce::var (juce::Array<juce::var> { 1, 2 }) }, nullptr },
        { "unknown action", { MessageType::playbackControl, parse (R"({"action":"rewind","value":1})") }, nullptr },
        // The record reader takes a "files" that is no list as no files.
        { "fetch list not a list", { MessageType::fetchMP3s, parse (R"({"files":"x"})") }, R"({"eventType":"Plugin::fetchMP3s","data":{"files":[]}})" },
    };
}
} // namespace

TEST (IpcMessageConversion, EveryRowOfTheTable)
{
    for (const auto& row : rows())
    {
        SCOPED_TRACE (row.name);
        const auto event = ipcMessageToEvent (row.message);

        if (row.expected == nullptr)
            EXPECT_TRUE (event.isVoid()) << json (event);
        else
            EXPECT_EQ (json (event), json (parse (row.expected)));
    }
}

TEST (IpcMessageConversion, LoopTextsRoundToTheNearestMillisecond)
{
    struct Case
    {
        double seconds;
        const char* text;
    };

    // Time is rounded to whole milliseconds before it is split, so 0.0005 gives 1 ms and 59.9996
    // carries into a full minute. Minutes and seconds are two digits. The hours field appears only
    // from one hour up and is neither padded nor capped: 360000 s gives 100 hours. Negative, NaN
    // and infinite input all give the short 00:00, with no millisecond field.
    const Case cases[] = {
        { 0.0, "00:00:000" },
        { 65.5, "01:05:500" },
        { 3725.25, "1:02:05:250" },
        { 1.001, "00:01:001" },
        { 0.0004, "00:00:000" },
        { 0.0005, "00:00:001" },
        { 59.9996, "01:00:000" },
        { 3599.9999, "1:00:00:000" },
        { -0.001, "00:00" },
        { -1.0e9, "00:00" },
        { std::nan (""), "00:00" },
        { INFINITY, "00:00" },
        { 360000.0, "100:00:00:000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatTime (c.seconds), juce::String (c.text)) << c.seconds;
}

TEST (IpcMessageConversion, NumberTextsIgnoreTheLocale)
{
    // Always six decimals after a point: 1.0e-7 rounds to 0.000000. 1.0e300 is written out in
    // full, never in exponent form: 301 integer digits, the point and six decimals make 308
    // characters.
    EXPECT_EQ (bridge::fixedSixDecimals (120.0), "120.000000");
    EXPECT_EQ (bridge::fixedSixDecimals (-0.5), "-0.500000");
    EXPECT_EQ (bridge::fixedSixDecimals (1.0e-7), "0.000000");
    EXPECT_EQ (bridge::fixedSixDecimals (1.0e300).length(), 301 + 7);
}
} // namespace plom::test
