// The bridge link's conversions without a processor: the forward table of
// page requests, the state push, seconds from page values, the status object.

#include "webui/BridgeLinkMessages.h"
#include "JsonSame.h"
#include "ipc/IPCMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace plom::webui;
using plom::ipc::IPCMessage;
using plom::ipc::toWireName;
using plom::test::jsonText;
using plom::test::sameJson;

namespace
{
/** Settings that differ from every default, so a fallback shows where it came from. */
BridgeSoundSettings currentSettings()
{
    // Rows with empty data in the forward table read from these values. For example,
    // setTimestretch with {} sends true and 1.25, and setReverse with {} sends true. setKey and
    // setPitch instead fall back to "C" and 0, not to keyText or shift.
    BridgeSoundSettings s;
    s.shouldTimestretch = true;
    s.pageTimestretchFactor = 1.25;
    s.shouldPitchShift = true;
    s.shouldLockKey = false;
    s.keyText = "D";
    s.shift = 3.0f;
    s.shouldReverse = true;
    return s;
}

/** Any JSON value, as the page's data member holds it. */
juce::var parse (const char* json)
{
    // fromString accepts any JSON value, not only objects. Transport rows therefore pass bare
    // strings, booleans or null as the data.
    return juce::JSON::fromString (juce::String (json));
}

// A request name, its page data as JSON, and the expected wire type name and payload JSON.
struct ForwardRow
{
    const char* request;
    const char* data;
    const char* type; // nullptr: nothing is sent
    const char* payload;
};

// playMP3 rows show how fields are read. bpm and key are taken only from strings, so numbers fall
// back to -1 and "". seek is read from a double or numeric text, while an integer or unreadable
// text gives 0. loopPoints appears only when both ends parse: "0:01.5" gives 1.5 and "1:00:00:500"
// gives 3600.5.
const ForwardRow forwardRows[] = {
    // "Plugin::playMP3": required url and ID, the rest converted or defaulted.
    { "Plugin::playMP3", R"({"url":"http://127.0.0.1/a.mp3","ID":"s1","bpm":"128","key":"F#m","seek":2.5,"loopStart":"0:01.5","loopEnd":"0:03"})",
      "sample_load", R"({"url":"http://127.0.0.1/a.mp3","id":"s1","bpm":128.0,"key":"F#m","seekSeconds":2.5,"loopPoints":[1.5,3.0]})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i"})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","loopStart":"0:01.5"})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","loopStart":"0:01.5","loopEnd":""})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","loopStart":1,"loopEnd":2.5})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0,"loopPoints":[1.0,2.5]})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","loopStart":"1:00:00:500","loopEnd":"2:30"})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0,"loopPoints":[3600.5,150.0]})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","seek":"1.25"})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":1.25})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","seek":"abc"})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","seek":3})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","bpm":128,"key":5})", "sample_load", R"({"url":"u","id":"i","bpm":-1.0,"key":"","seekSeconds":0.0})" },
    // Sound settings: what the request leaves out comes from the current settings.
    { "Plugin::setKey", R"({"key":"G"})", "key_params", R"({"targetKey":"G"})" },
    { "Plugin::setKey", R"({})", "key_params", R"({"targetKey":"C"})" },
    { "Plugin::setTranspose", R"({"enabled":true})", "transpose_params", R"({"enabled":true,"lockKey":true})" },
    { "Plugin::setTranspose", R"({"enabled":false})", "transpose_params", R"({"enabled":true,"lockKey":false})" },
    { "Plugin::setTranspose", R"({})", "transpose_params", R"({"enabled":true,"lockKey":false})" },
    { "Plugin::setTonality", R"({"tonality":"minor"})", "tonality_params", R"({"tonality":"minor"})" },
    { "Plugin::setPitch", R"({"pitch":"+3"})", "pitch_params", R"({"pitch":3.0})" },
    { "Plugin::setPitch", R"({"pitch":"-2.5"})", "pitch_params", R"({"pitch":-2.5})" },
    { "Plugin::setPitch", R"({})", "pitch_params", R"({"pitch":0.0})" },
    { "Plugin::setTimestretch", R"({"state":false,"factor":"0.8"})", "timestretch_params", R"({"shouldTimestretch":false,"timestretchFactor":0.8})" },
    { "Plugin::setTimestretch", R"({})", "timestretch_params", R"({"shouldTimestretch":true,"timestretchFactor":1.25})" },
    { "Plugin::setReverse", R"({"reverse":false})", "reverse_params", R"({"shouldReverse":false})" },
    { "Plugin::setReverse", R"({})", "reverse_params", R"({"shouldReverse":true})" },
    { "Plugin::fetchMP3s", R"({"files":["http://a/1.mp3","http://a/2.mp3"]})", "fetch_mp3s", R"({"files":["http://a/1.mp3","http://a/2.mp3"]})" },
    { "Plugin::fetchMP3s", R"({"files":[]})", "fetch_mp3s", R"({"files":[]})" },
    // Transport: the data itself is the value.
    { "Plugin::pauseMP3", R"({})", "playback_control", R"({"action":"pause","value":0.0})" },
    { "Plugin::stopMP3", "null", "playback_control", R"({"action":"stop","value":0.0})" },
    { "Plugin::seek", R"("12.5")", "playback_control", R"({"action":"seek","value":12.5})" },
    { "Plugin::setLoop", "true", "playback_control", R"({"action":"set_loop","value":1.0})" },
    { "Plugin::setLoop", "false", "playback_control", R"({"action":"set_loop","value":0.0})" },
    { "Plugin::setLoop", R"("true")", "playback_control", R"({"action":"set_loop","value":0.0})" },
    { "Plugin::setVol", R"("0.5")", "playback_control", R"({"action":"set_volume","value":0.5})" },
    // Forwarded by the dispatch, but the link has no message for them.
    { "Plugin::setBPM", R"("120")", nullptr, nullptr },
    { "Plugin::init", R"({})", nullptr, nullptr },
    { "Plugin::getPluginState", R"({})", nullptr, nullptr },
    { "Plugin::setConnectedToBridge", "true", nullptr, nullptr },
};

// A request and page data whose conversion must throw.
struct RefusedRow
{
    const char* request;
    const char* data;
};

// Payloads of the wrong kind: the conversion throws and nothing is sent.
const RefusedRow refusedRows[] = {
    { "Plugin::playMP3", R"({"ID":"i"})" },
    { "Plugin::playMP3", R"({"url":5,"ID":"i"})" },
    { "Plugin::playMP3", R"({"url":"u","ID":7})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","bpm":"abc"})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","bpm":"1e999"})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","bpm":"nan"})" },
    { "Plugin::playMP3", R"({"url":"u","ID":"i","bpm":"inf"})" },
    { "Plugin::playMP3", "[1,2]" },
    { "Plugin::playMP3", "null" },
    { "Plugin::setKey", R"({"key":5})" },
    { "Plugin::setTranspose", R"({"enabled":"yes"})" },
    { "Plugin::setTranspose", R"({"enabled":1})" },
    { "Plugin::setTonality", R"({})" },
    { "Plugin::setTonality", R"({"tonality":1})" },
    { "Plugin::setPitch", R"({"pitch":"x"})" },
    { "Plugin::setPitch", R"({"pitch":3})" },
    { "Plugin::setPitch", R"({"pitch":"1e99"})" },
    { "Plugin::setTimestretch", R"({"factor":"0"})" },
    { "Plugin::setTimestretch", R"({"factor":"-1"})" },
    { "Plugin::setTimestretch", R"({"factor":"abc"})" },
    { "Plugin::setTimestretch", R"({"factor":"inf"})" },
    { "Plugin::setTimestretch", R"({"factor":1.5})" },
    { "Plugin::setTimestretch", R"({"state":"on"})" },
    { "Plugin::setReverse", R"({"reverse":1})" },
    { "Plugin::fetchMP3s", R"({})" },
    { "Plugin::fetchMP3s", R"({"files":"a.mp3"})" },
    { "Plugin::fetchMP3s", R"({"files":["a.mp3",1]})" },
    { "Plugin::seek", "5" },
    { "Plugin::seek", R"("abc")" },
    { "Plugin::seek", R"("1e999")" },
    { "Plugin::setVol", R"("loud")" },
    { "Plugin::setVol", "null" },
};
} // namespace

TEST (BridgeForwardTable, EachRequestBecomesItsLinkMessage)
{
    const auto current = currentSettings();

    // Rows with a null type must yield an empty optional. All others must give the exact wire type
    // and a JSON-equal payload.
    for (const auto& row : forwardRows)
    {
        // Tags each failure with the row's request and data, since one test covers every row.
        SCOPED_TRACE (juce::String (row.request) + " " + row.data);
        const auto message = makeForwardMessage (row.request, parse (row.data), current);

        if (row.type == nullptr)
        {
            EXPECT_FALSE (message.has_value());
            continue;
        }

        ASSERT_TRUE (message.has_value());
        EXPECT_EQ (toWireName (message->type), row.type);
        EXPECT_TRUE (sameJson (message->data, juce::JSON::parse (row.payload))) << jsonText (message->data);
        // The timestamp is taken from the clock at conversion; 5 s of slack covers a slow run.
        EXPECT_NEAR ((double) message->timestamp, (double) juce::Time::currentTimeMillis(), 5000.0);
    }
}

// Only rows with a type count, so the four requests that yield no message cannot stand in for any
// of the thirteen.
TEST (BridgeForwardTable, EveryOneOfTheThirteenRequestsHasARow)
{
    const char* carried[] = { "Plugin::playMP3", "Plugin::setKey", "Plugin::setTranspose", "Plugin::setTonality",
                              "Plugin::setPitch", "Plugin::setTimestretch", "Plugin::setReverse", "Plugin::fetchMP3s",
                              "Plugin::pauseMP3", "Plugin::stopMP3", "Plugin::seek", "Plugin::setLoop", "Plugin::setVol" };

    for (const auto* request : carried)
    {
        bool covered = false;
        for (const auto& row : forwardRows)
            covered = covered || (juce::String (row.request) == request && row.type != nullptr);
        EXPECT_TRUE (covered) << request;
    }
}

TEST (BridgeForwardTable, TransposeSendsThePitchSwitchAndThePagesKeyLock)
{
    // The bridge reads "enabled" as its pitch switch: switching the key lock
    // off on the desktop must not switch the bridge's pitch shifting off.
    auto current = currentSettings();

    // All four combinations show the two fields are independent. enabled always follows
    // current.shouldPitchShift, and lockKey always follows the page's enabled flag.
    for (const bool pitchShift : { false, true })
        for (const bool lockKey : { false, true })
        {
            current.shouldPitchShift = pitchShift;
            const auto message = makeForwardMessage ("Plugin::setTranspose",
                                                     parse (lockKey ? R"({"enabled":true})" : R"({"enabled":false})"), current);
            ASSERT_TRUE (message.has_value());
            EXPECT_EQ ((bool) message->data["enabled"], pitchShift);
            EXPECT_EQ ((bool) message->data["lockKey"], lockKey);
        }
}

TEST (BridgeForwardTable, PayloadsOfTheWrongKindThrowAndSendNothing)
{
    for (const auto& row : refusedRows)
    {
        SCOPED_TRACE (juce::String (row.request) + " " + row.data);
        // Each row gets fresh settings, and the check accepts any std::exception subclass.
        EXPECT_THROW (makeForwardMessage (row.request, parse (row.data), currentSettings()), std::exception);
    }
}

TEST (BridgeForwardTable, TimestretchFallbackIsThePageLevelFactor)
{
    // The processor keeps 1 / the page's factor; the bridge's own handler
    // takes the page's factor and keeps 1 / it again: both stretch alike.
    auto current = currentSettings();

    // For example, a processor factor of 0.8 is stored as a page factor of 1.25, and the message
    // carries 1.25.
    for (const double processorFactor : { 0.5, 0.8, 1.0, 2.0 })
    {
        current.pageTimestretchFactor = 1.0 / processorFactor;
        const auto message = makeForwardMessage ("Plugin::setTimestretch", parse (R"({"state":true})"), current);
        ASSERT_TRUE (message.has_value());
        EXPECT_DOUBLE_EQ ((double) message->data["timestretchFactor"], 1.0 / processorFactor);
    }

    // With infinity stored as the page factor, the fallback path throws instead of sending a
    // non-finite factor.
    current.pageTimestretchFactor = std::numeric_limits<double>::infinity(); // a factor of 0 stored
    EXPECT_THROW (makeForwardMessage ("Plugin::setTimestretch", parse ("{}"), current), std::exception);
}

TEST (BridgeForwardTable, ALongFileListKeepsItsOrder)
{
    juce::Array<juce::var> files;
    for (int i = 0; i < 5000; ++i)
        files.add ("http://127.0.0.1/" + juce::String (i) + ".mp3");

    // The var takes shared ownership of the DynamicObject by reference count, so the raw new needs
    // no delete.
    auto* data = new juce::DynamicObject();
    data->setProperty ("files", files);

    const auto message = makeForwardMessage ("Plugin::fetchMP3s", juce::var (data), currentSettings());
    ASSERT_TRUE (message.has_value());
    const auto* sent = message->data["files"].getArray();
    ASSERT_NE (sent, nullptr);
    // The size and both ends are checked, so dropped, duplicated or reordered entries among 5000
    // would show.
    ASSERT_EQ (sent->size(), 5000);
    EXPECT_EQ (sent->getReference (0).toString(), "http://127.0.0.1/0.mp3");
    EXPECT_EQ (sent->getReference (4999).toString(), "http://127.0.0.1/4999.mp3");
}

//==============================================================================
TEST (BridgeForwardTable, PitchRequestsCarryWhatThePitchSwitchNeeds)
{
    // One request can yield several messages; the payloads are listed in the order they are sent.
    struct Row
    {
        const char* request;
        const char* data;
        bool pitchShift;                   // the desktop's switch after its own handler ran
        std::vector<const char*> payloads; // one per message, in sending order
    };

    // For setKey, the pitch sent is current.shift (3), never the request's "shift" of 4. It is
    // sent only while the switch is on. With the switch off, only the key and the switches go out,
    // and enabled is false.
    const Row rows[] = {
        // A pitch request switches pitch shift on: the key goes first.
        { "Plugin::setPitch", R"({"pitch":"-7"})", true, { R"({"targetKey":"D"})", R"({"pitch":-7.0})" } },
        // A key request with the transpose or the switch: then the pitch (while on) and the switches.
        { "Plugin::setKey", R"({"key":"Eb","shift":"4","state":true})", true, { R"({"targetKey":"Eb"})", R"({"pitch":3.0})", R"({"enabled":true,"lockKey":false})" } },
        { "Plugin::setKey", R"({"key":"Eb","state":true})", true, { R"({"targetKey":"Eb"})", R"({"pitch":3.0})", R"({"enabled":true,"lockKey":false})" } },
        { "Plugin::setKey", R"({"key":"Eb","shift":"4","state":false})", false, { R"({"targetKey":"Eb"})", R"({"enabled":false,"lockKey":false})" } },
        // Nothing else gains a message.
        { "Plugin::setKey", R"({"key":"Eb"})", true, { R"({"targetKey":"Eb"})" } },
        { "Plugin::setTranspose", R"({"enabled":true})", true, { R"({"enabled":true,"lockKey":true})" } },
        { "Plugin::setBPM", R"("120")", true, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.request) + " " + row.data);
        // Fresh settings each row, with only the pitch switch replaced by the row's value.
        auto current = currentSettings(); // shift 3, key "D", lock off
        current.shouldPitchShift = row.pitchShift;

        const auto messages = makeForwardMessages (row.request, parse (row.data), current);
        // The count is asserted first, so the loop below never indexes past the messages sent.
        ASSERT_EQ (messages.size(), row.payloads.size());

        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_TRUE (sameJson (messages[i].data, juce::JSON::parse (row.payloads[i]))) << jsonText (messages[i].data);
    }

    // The multi-message form throws on bad data just as the single form does.
    EXPECT_THROW (makeForwardMessages ("Plugin::setPitch", parse (R"({"pitch":"x"})"), currentSettings()), std::exception);
}

TEST (ValueToOptionalDouble, ReadsNumbersAndTimeTexts)
{
    struct Row
    {
        juce::var value;
        std::optional<double> seconds;
    };

    // The rows cover the forms the reader accepts. Numbers of any width pass through, and numeric
    // text may have leading spaces. Two colon parts are m:s, three are m:s:ms ("1:02:500" gives
    // 62.5), and four are h:m:s:ms. Empty parts, five parts, non-finite results, booleans, void
    // and arrays give nothing.
    const Row rows[] = {
        { 2.5, 2.5 },
        { 3, 3.0 },
        { (juce::int64) 7200, 7200.0 },
        { "2.5", 2.5 },
        { " 4", 4.0 },
        { "0:01.5", 1.5 },
        { "0:03", 3.0 },
        { "2:30", 150.0 },
        { "1:02:500", 62.5 },
        { "1:00:00:250", 3600.25 },
        { "", std::nullopt },
        { "abc", std::nullopt },
        { "a:01", std::nullopt },
        { "1:", std::nullopt },
        { ":5", std::nullopt },
        { "1::2", std::nullopt },
        { "1:2:3:4:5", std::nullopt },
        { "1e999", std::nullopt },
        { "nan", std::nullopt },
        { "1e308:0", std::nullopt }, // overflows to infinity
        { true, std::nullopt },
        { juce::var(), std::nullopt },
        { juce::Array<juce::var> { 1, 2 }, std::nullopt },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (jsonText (row.value));
        const auto seconds = valueToOptionalDouble (row.value);

        // Presence is asserted first, so the dereference below only runs when both sides hold a
        // value.
        ASSERT_EQ (seconds.has_value(), row.seconds.has_value());
        if (seconds)
        {
            EXPECT_DOUBLE_EQ (*seconds, *row.seconds);
        }
    }
}

//==============================================================================
TEST (BridgeStatePush, OrderAndPayloadsFollowThePitchSwitch)
{
    auto settings = currentSettings();
    // With pitch shift on, the state push sends five messages: timestretch, transpose, key, pitch,
    // reverse.
    auto messages = makeStateMessages (settings);

    std::vector<juce::String> types;
    for (const auto& m : messages)
        types.push_back (toWireName (m.type));

    EXPECT_EQ (types, (std::vector<juce::String> { "timestretch_params", "transpose_params", "key_params", "pitch_params", "reverse_params" }));
    EXPECT_TRUE (sameJson (messages[0].data, juce::JSON::parse (R"({"shouldTimestretch":true,"timestretchFactor":1.25})")));
    EXPECT_TRUE (sameJson (messages[1].data, juce::JSON::parse (R"({"enabled":true,"lockKey":false})")));
    EXPECT_TRUE (sameJson (messages[2].data, juce::JSON::parse (R"({"targetKey":"D"})")));
    EXPECT_TRUE (sameJson (messages[3].data, juce::JSON::parse (R"({"pitch":3.0})")));
    EXPECT_TRUE (sameJson (messages[4].data, juce::JSON::parse (R"({"shouldReverse":true})")));

    // With pitch shift off, the key and pitch messages are left out, and transpose reports enabled
    // false with the key lock on.
    settings.shouldPitchShift = false;
    settings.shouldLockKey = true;
    messages = makeStateMessages (settings);

    types.clear();
    for (const auto& m : messages)
        types.push_back (toWireName (m.type));

    EXPECT_EQ (types, (std::vector<juce::String> { "timestretch_params", "transpose_params", "reverse_params" }));
    EXPECT_TRUE (sameJson (messages[1].data, juce::JSON::parse (R"({"enabled":false,"lockKey":true})")));
}

TEST (BridgeStatus, ThreeFlagsInThePagesOrder)
{
    // The three arguments map, in order, to the bridge-plugin, server and connected flags.
    const auto status = makeBridgeStatus (true, false, true);
    EXPECT_TRUE (sameJson (status, juce::JSON::parse (R"({"isBridgePluginRunning":true,"isServerRunning":false,"isConnectedToBridge":true})")))
        << jsonText (status);
}
