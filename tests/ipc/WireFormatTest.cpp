/*
 * Checks the IPC wire format from both ends: frames made by encodeFrame (an eight-byte header,
 * then the UTF-8 payload), the JSON envelope of IPCMessage with its type, data and timestamp, the
 * toJSON/fromJSON pairs of each payload record, and FrameReader's splitting of a byte stream back
 * into payloads. Where agreement with another language matters, a Python peer builds a golden
 * header, writes frames for this side to parse, or reads frames this side wrote. The error tests
 * compare exact runtime_error texts, so any change to that wording must be matched here.
 */
#include "IpcTestSupport.h"

#include "ipc/EnvelopeFrames.h"
#include "ipc/FrameCodec.h"
#include "ipc/IPCPayloads.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using namespace plom::ipc;
using plom::test::ipc::PythonPeer;

namespace
{
// Renders only the first numBytes of the block as hex with no separators, so header bytes can be
// compared with a fixed string or with the peer's output.
juce::String hexOf (const juce::MemoryBlock& block, size_t numBytes)
{
    return juce::String::toHexString (block.getData(), (int) numBytes, 0);
}

// Runs f and returns the what() text of a std::runtime_error it throws, or the marker "(no error)"
// if it returns normally; other exception types propagate and fail the test.
std::string errorOf (std::function<void()> f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }

    return "(no error)";
}

// Serialises the message to envelope text and parses it back, so each record test goes through
// both directions of IPCMessage.
IPCMessage roundTrip (const IPCMessage& m)
{
    return IPCMessage::fromJSONString (m.toJSONString());
}

// Parses raw UTF-8 JSON into a var that can be fed straight to a record's fromJSON, without an
// envelope around it.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}
} // namespace

//==============================================================================
TEST (WireFormat, FrameHeaderMatchesAnIndependentEncoder)
{
    // The payload holds non-ASCII bytes, so its UTF-8 byte count, which the header must carry, is
    // larger than its character count.
    const juce::String payload (juce::CharPointer_UTF8 ("{\"type\":\"heartbeat\",\"k\":\"\xc3\xa9\"}"));
    const auto frame = encodeFrame (payload);
    const auto n = (int) payload.getNumBytesAsUTF8();

    ASSERT_EQ (frame.getSize(), (size_t) n + 8);
    // The peer builds the eight-byte header on its own from n alone; matching its hex pins both
    // the field order and the byte order.
    EXPECT_EQ (hexOf (frame, 8), PythonPeer::run ({ "golden-header", juce::String (n) })[0]);
    // The first four bytes are the fixed magic, pinned here by a literal as well as by the peer.
    EXPECT_EQ (hexOf (frame, 4), "2c9eb4f2");
    // The payload bytes follow the header verbatim, with no terminator and no extra escaping.
    EXPECT_EQ (std::memcmp (static_cast<const char*> (frame.getData()) + 8, payload.toRawUTF8(), (size_t) n), 0);
}

TEST (WireFormat, EnvelopeKeepsKeyOrderTypeNameAndTimestamp)
{
    auto message = IPCMessage::createReverseParams (true);
    // A timestamp set by hand, with distinctive digits, so its exact text can be found in the
    // output.
    message.timestamp = 1718000000013;

    const auto text = message.toJSONString();
    // Comparing the positions of the keys proves they are written in the order type, data,
    // timestamp.
    EXPECT_LT (text.indexOf ("\"type\""), text.indexOf ("\"data\""));
    EXPECT_LT (text.indexOf ("\"data\""), text.indexOf ("\"timestamp\""));
    EXPECT_TRUE (text.contains ("\"reverse_params\""));
    EXPECT_TRUE (text.contains ("1718000000013"));

    // A newly built message stamps itself with the current wall-clock milliseconds; one second of
    // slack covers the time between the two reads.
    const auto now = juce::Time::currentTimeMillis();
    EXPECT_NEAR ((double) IPCMessage (MessageType::heartbeat, {}).timestamp, (double) now, 1000.0);
}

TEST (WireFormat, EveryTypeNameRoundTrips)
{
    // Values 0 through 14 are the types expected to have wire names; each must come back from
    // roundTrip as the same type.
    for (int i = 0; i <= 14; ++i)
    {
        const auto type = static_cast<MessageType> (i);
        EXPECT_EQ (roundTrip ({ type, {} }).type, type) << toWireName (type);
    }

    // Values outside each enum map to "unknown" instead of failing, for each of the enums
    // toWireName covers.
    EXPECT_EQ (toWireName (static_cast<MessageType> (15)), "unknown");
    EXPECT_EQ (toWireName (static_cast<PlaybackAction> (-1)), "unknown");
    EXPECT_EQ (toWireName (static_cast<ServerAction> (2)), "unknown");
    EXPECT_EQ (toWireName (ConnectionStatus::reconnecting), "reconnecting");
}

TEST (WireFormat, EveryRecordRoundTripsThroughTheEnvelope)
{
    // The id mixes raw non-ASCII bytes with a literal backslash sequence, so escaping on write and
    // unescaping on read must be exact inverses.
    const SampleLoadMessage load { "http://127.0.0.1:8765/loop_120_Am.wav", juce::String (juce::CharPointer_UTF8 ("loop \xf0\x9f\x8e\xb9 \\ud83c")), 120.0, "Am", std::make_pair (1.5, 3.0), 2.25 };
    const auto l = SampleLoadMessage::fromJSON (roundTrip ({ MessageType::sampleLoad, load.toJSON() }).data);
    EXPECT_EQ (l.url, load.url);
    EXPECT_EQ (l.id, load.id);
    EXPECT_EQ (l.bpm, 120.0);
    EXPECT_EQ (l.key, "Am");
    EXPECT_EQ (l.loopPoints, load.loopPoints);
    EXPECT_EQ (l.seekSeconds, 2.25);
    // A record built with no loop points comes back with none, so an absent pair is never turned
    // into a default pair.
    EXPECT_FALSE (SampleLoadMessage::fromJSON (SampleLoadMessage { "u", "i", -1.0, "", {}, 0.0 }.toJSON()).loopPoints);

    const PlaybackControlMessage seek { PlaybackAction::seek, 12.5, std::make_pair (0.5, 1.0) };
    const auto s = PlaybackControlMessage::fromJSON (roundTrip ({ MessageType::playbackControl, seek.toJSON() }).data);
    EXPECT_EQ (s.action, PlaybackAction::seek);
    EXPECT_EQ (s.value, 12.5);
    EXPECT_EQ (s.loopPoints, seek.loopPoints);

    EXPECT_EQ (KeyParamsMessage::fromJSON (roundTrip (IPCMessage::createKeyParams ("F#")).data).targetKey, "F#");

    const auto t = TransposeParamsMessage::fromJSON (roundTrip ({ MessageType::transposeParams, TransposeParamsMessage { true, false }.toJSON() }).data);
    EXPECT_TRUE (t.enabled);
    EXPECT_FALSE (t.lockKey);

    EXPECT_FLOAT_EQ (PitchParamsMessage::fromJSON (roundTrip (IPCMessage::createPitchParams (-3.5f)).data).pitch, -3.5f);

    const auto ts = TimestrechParamsMessage::fromJSON (roundTrip ({ MessageType::timestretchParams, TimestrechParamsMessage { true, 2.0 }.toJSON() }).data);
    EXPECT_TRUE (ts.shouldTimestretch);
    EXPECT_EQ (ts.timestretchFactor, 2.0);

    EXPECT_EQ (TonalityParamsMessage::fromJSON (roundTrip (IPCMessage::createTonalityParams ("minor")).data).tonality, "minor");
    EXPECT_TRUE (ReverseParamsMessage::fromJSON (roundTrip (IPCMessage::createReverseParams (true)).data).shouldReverse);

    const FetchMP3sMessage fetch { juce::StringArray { "http://127.0.0.1/a.wav", "http://127.0.0.1/b.wav" } };
    EXPECT_EQ (FetchMP3sMessage::fromJSON (roundTrip ({ MessageType::fetchMP3s, fetch.toJSON() }).data).files, fetch.files);
    // An empty file list is still written as an array, not as void.
    EXPECT_TRUE (FetchMP3sMessage {}.toJSON()["files"].isArray());

    // serverControl goes through the whole envelope, so the timestamp must also survive the round
    // trip unchanged.
    const auto pause = IPCMessage (MessageType::serverControl, ServerControlMessage { ServerAction::pause }.toJSON());
    const auto back = roundTrip (pause);
    EXPECT_EQ (back.type, MessageType::serverControl);
    EXPECT_EQ (back.timestamp, pause.timestamp);
    EXPECT_EQ (ServerControlMessage::fromJSON (back.data).action, ServerAction::pause);

    const auto status = roundTrip ({ MessageType::status, StatusMessage { ConnectionStatus::connected, "Bridge plugin connected" }.toJSON() });
    // A status record with ConnectionStatus::connected is what isBridgeHello accepts; the rejected
    // shapes are in PayloadEdgeCases.
    EXPECT_TRUE (isBridgeHello (status));
    EXPECT_EQ (status.data["message"].toString(), "Bridge plugin connected");

    const auto p = PlayheadSyncMessage::fromJSON (roundTrip ({ MessageType::playheadSync, PlayheadSyncMessage { 1.234, 128.0, true, false }.toJSON() }).data);
    EXPECT_EQ (p.position, 1.234);
    EXPECT_EQ (p.bpm, 128.0);
    EXPECT_TRUE (p.playing);
    EXPECT_FALSE (p.recording);

    // Types built with void data must come back with void data, not with an empty object.
    for (auto type : { MessageType::connection, MessageType::heartbeat, MessageType::disconnect })
        EXPECT_TRUE (roundTrip ({ type, {} }).data.isVoid());
}

TEST (WireFormat, BadEnvelopesGiveTheirExactErrors)
{
    // An absent type yields the prefix with an empty name, and "Sample_Load" fails, so type names
    // are matched case-sensitively.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "[1]", "Invalid JSON object" }, // an array is a var object without a DynamicObject
        { "", "Invalid JSON message format" },
        { "{\"type\": \"playhead_sync\", \"data\": {", "Invalid JSON message format" },
        { "{}", "Unknown message type: " },
        { "{\"type\":\"Sample_Load\"}", "Unknown message type: Sample_Load" },
    };

    for (const auto& [text, error] : cases)
        EXPECT_EQ (errorOf ([&] {
                       IPCMessage::fromJSONString (juce::String::fromUTF8 (text));
                   }),
                   error)
            << text;

    // Timestamp cases: an absent or non-numeric field reads 0, an in-range double converts, and
    // 1718000000e10 (about 1.7e19, above the int64 maximum of about 9.2e18) reads 0, as does
    // -1e300; a negative numeric string beyond int64 gives INT64_MIN.
    const std::vector<std::pair<const char*, juce::int64>> stamps {
        { "", 0 },
        { ",\"timestamp\":1718000000018", 1718000000018 },
        { ",\"timestamp\":1.5e12", 1500000000000 },
        { ",\"timestamp\":1718000000e10", 0 },
        { ",\"timestamp\":-1e300", 0 },
        { ",\"timestamp\":\"-99999999999999999999\"", INT64_MIN },
        { ",\"timestamp\":{}", 0 },
    };

    for (const auto& [stamp, expected] : stamps) // absent → 0; never an undefined conversion
        EXPECT_EQ (IPCMessage::fromJSONString ("{\"type\":\"sample_load\",\"data\":{}" + juce::String (stamp) + "}").timestamp, expected) << stamp;

    // An envelope without data still parses and leaves data void; only the record decoder then
    // rejects it.
    const auto noData = IPCMessage::fromJSONString ("{\"type\":\"sample_load\",\"timestamp\":5}");
    EXPECT_TRUE (noData.data.isVoid());
    EXPECT_EQ (errorOf ([&] {
                   SampleLoadMessage::fromJSON (noData.data);
               }),
               "Invalid SampleLoadMessage format");

    // What JUCE's parser cannot take safely is refused: a deep nest (stack
    // overflow, also after a '"' inside a single-quoted string), an integer
    // part of 19 digits or more and an exponent of 10 significant digits or
    // more (signed overflow), and a '-' that is not followed by a digit.
    const auto deep = "{\"type\":\"heartbeat\",\"data\":" + juce::String::repeatedString ("[", 200000) + "}";
    // 200000 unclosed brackets must give the same generic text as JSON that cannot be parsed at
    // all.
    EXPECT_EQ (errorOf ([&] {
                   IPCMessage::fromJSONString (deep);
               }),
               "Invalid JSON message format");

    // Each entry hits one refused shape: 19 integer digits, 20 digits inside an array, exponents
    // of 10 or more significant digits, a '-' before '.', '"' or a letter, and a nest after a '"'
    // inside a single-quoted string.
    for (const auto& number : std::initializer_list<juce::String> { "8888888888888888888", "-1234567890123456789.5", "[1,99999999999999999999]", "1e1777777777", "2.5E-00012345678901", "-.3333333333333333333333",
                                                                    "-\"99999999999999999999\"", "-x", "['\"', " + juce::String::repeatedString ("[", 1000) + "]" })
        EXPECT_EQ (errorOf ([&] {
                       IPCMessage::fromJSONString ("{\"type\":\"heartbeat\",\"data\":" + juce::String (number) + "}");
                   }),
                   "Invalid JSON message format")
            << number;

    // Each stays just inside the limits: 18 integer digits, a 9-digit exponent, an exponent whose
    // leading zeros leave a single significant digit, a long fraction behind "-0", and brackets
    // that sit inside a string.
    for (const auto& number : std::initializer_list<juce::String> { "888888888888888888", "1.00000000000000000000001", "1e-0000000000000000000001", "1e+999999999", "-0.3333333333333333333333", "- 5", "[1e-5,-2]", "'it\\'s [[['",
                                                                    "\"99999999999999999999\"" })
        EXPECT_NO_THROW (IPCMessage::fromJSONString ("{\"type\":\"heartbeat\",\"data\":" + juce::String (number) + "}")) << number;
    // Brackets inside a double-quoted string are text, not nesting, so a long run of them is
    // accepted.
    EXPECT_NO_THROW (IPCMessage::fromJSONString ("{\"type\":\"heartbeat\",\"data\":{\"a\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"}}"));
}

TEST (WireFormat, PayloadFormatErrorsNameTheRecord)
{
    const juce::var notAnObject ("x");
    // Each record's fromJSON names itself in its format error when given a non-object or void; an
    // unknown action name is echoed, and a missing action gives the bare prefix.
    const std::vector<std::pair<std::function<void()>, std::string>> cases {
        { [&] {
             SampleLoadMessage::fromJSON (notAnObject);
         },
          "Invalid SampleLoadMessage format" },
        { [&] {
             PlaybackControlMessage::fromJSON (notAnObject);
         },
          "Invalid PlaybackControlMessage format" },
        { [&] {
             KeyParamsMessage::fromJSON (notAnObject);
         },
          "Invalid KeyParamsMessage format" },
        { [&] {
             TransposeParamsMessage::fromJSON (notAnObject);
         },
          "Invalid TransposeParamsMessage format" },
        { [&] {
             PitchParamsMessage::fromJSON (notAnObject);
         },
          "Invalid PitchParamsMessage format" },
        { [&] {
             TimestrechParamsMessage::fromJSON (notAnObject);
         },
          "Invalid TimestrechParamsMessage format" },
        { [&] {
             TonalityParamsMessage::fromJSON (notAnObject);
         },
          "Invalid TonalityParamsMessage format" },
        { [&] {
             ReverseParamsMessage::fromJSON (notAnObject);
         },
          "Invalid ReverseParamsMessage format" },
        { [&] {
             FetchMP3sMessage::fromJSON (notAnObject);
         },
          "Invalid FetchMP3sMessage format" },
        { [&] {
             ServerControlMessage::fromJSON (notAnObject);
         },
          "Invalid ServerControlMessage format" },
        { [&] {
             PlayheadSyncMessage::fromJSON (juce::var());
         },
          "Invalid PlayheadSyncMessage format" },
        { [&] {
             PlaybackControlMessage::fromJSON (parse ("{\"action\":\"resume\"}"));
         },
          "Unknown playback action: resume" },
        { [&] {
             PlaybackControlMessage::fromJSON (parse ("{\"value\":1}"));
         },
          "Unknown playback action: " },
        { [&] {
             ServerControlMessage::fromJSON (parse ("{\"action\":\"stop\"}"));
         },
          "Unknown server action: stop" },
    };

    for (const auto& [call, error] : cases)
        EXPECT_EQ (errorOf (call), error);
}

TEST (WireFormat, PayloadEdgeCases)
{
    // Loop points need an array of at least two elements; a one-element array or a string gives
    // none, and elements past the second are ignored.
    EXPECT_FALSE (SampleLoadMessage::fromJSON (parse ("{\"loopPoints\":[2.5]}")).loopPoints);
    EXPECT_FALSE (SampleLoadMessage::fromJSON (parse ("{\"loopPoints\":\"1,3\"}")).loopPoints);
    EXPECT_EQ (SampleLoadMessage::fromJSON (parse ("{\"loopPoints\":[1.0,3.0,5.0]}")).loopPoints, std::make_optional (std::make_pair (1.0, 3.0)));

    // Missing fields fall back to 0 and the empty string instead of throwing, as long as data is
    // an object.
    const auto bare = SampleLoadMessage::fromJSON (parse ("{\"url\":\"u\"}"));
    EXPECT_EQ (bare.bpm, 0.0);
    EXPECT_EQ (bare.key, "");

    // A files field that is not an array gives an empty list.
    EXPECT_TRUE (FetchMP3sMessage::fromJSON (parse ("{\"files\":\"x\"}")).files.isEmpty());

    // A missing factor reads 0, which no consumer may act on.
    const auto stretch = TimestrechParamsMessage::fromJSON (parse ("{\"shouldTimestretch\":true}"));
    EXPECT_EQ (stretch.timestretchFactor, 0.0);
    // Of these values isUsableFactor passes only 0.5; zero, negative, infinite and NaN factors are
    // rejected.
    EXPECT_FALSE (isUsableFactor (stretch.timestretchFactor));
    EXPECT_FALSE (isUsableFactor (-1.0));
    EXPECT_FALSE (isUsableFactor (std::numeric_limits<double>::infinity()));
    EXPECT_FALSE (isUsableFactor (std::nan ("")));
    EXPECT_TRUE (isUsableFactor (0.5));

    // A hello needs both the status type and the connected status; an error status, or status data
    // under another type, is not one.
    EXPECT_FALSE (isBridgeHello ({ MessageType::status, StatusMessage { ConnectionStatus::error, "x" }.toJSON() }));
    EXPECT_FALSE (isBridgeHello ({ MessageType::heartbeat, StatusMessage {}.toJSON() }));
}

//==============================================================================
TEST (FrameReader, SplitsAStreamFedInAnyChunks)
{
    juce::MemoryBlock stream;
    // Besides the empty payload, one of 70000 bytes spans many of the 4096-byte chunks fed below.
    const juce::StringArray payloads { "{\"a\":1}", "", juce::String::repeatedString ("x", 70000), "{}", "[]" }; // the last two of equal size

    // The stream is every encoded frame back to back, headers included.
    for (const auto& p : payloads)
        stream.append (encodeFrame (p).getData(), encodeFrame (p).getSize());

    // Chunks of 1 and 3 bytes split headers inside a field, 8 matches the header size, and the
    // last size feeds the stream whole.
    for (size_t chunk : { (size_t) 1, (size_t) 3, (size_t) 8, (size_t) 4096, stream.getSize() })
    {
        FrameReader reader;
        juce::StringArray got;

        // The final chunk is clipped to the bytes left, so no offset reads past the end of the
        // stream.
        for (size_t offset = 0; offset < stream.getSize(); offset += chunk)
            ASSERT_TRUE (reader.feed (static_cast<const char*> (stream.getData()) + offset,
                                      std::min (chunk, stream.getSize() - offset),
                                      [&] (juce::MemoryBlock& b) {
                // On odd chunk sizes the callback moves the block's storage away, so the reader
                // must not rely on a block after delivering it.
                if (chunk % 2 == 1)
                    got.add (juce::MemoryBlock (std::move (b)).toString()); // the link moves it away
                else
                    got.add (b.toString());
            }));

        EXPECT_EQ (got, (juce::StringArray { payloads[0], payloads[2], payloads[3], payloads[4] })) << "chunk " << chunk; // the empty frame delivers nothing
        // After the whole stream the reader must sit exactly between frames, holding no partial
        // header or payload.
        EXPECT_TRUE (reader.isAtFrameBoundary());
    }
}

TEST (FrameReader, BrokenStreamsFailForGood)
{
    // Builds an eight-byte header from any magic and length, in the byte order of JUCE's writeInt.
    auto header = [] (uint32_t magic, uint32_t length) {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt ((int) length);
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        FrameReader::Error error;
    };

    // Seven bytes of JSON followed by a lone lead byte, so the payload ends inside a multi-byte
    // sequence.
    const juce::MemoryBlock leadByteAtEnd ("{\"a\":1}\xf0", 8);
    // HTTP text fails on the magic; a length one above wire::maxPayloadBytes, or one with the top
    // bit set, fails as too long; the cut sequence fails UTF-8 validation.
    const std::vector<Case> cases {
        { "bad magic", juce::MemoryBlock ("GET / HTTP/1.1\r\n\r\n", 18), FrameReader::Error::badMagic },
        { "above the cap", header (wire::magic, wire::maxPayloadBytes + 1), FrameReader::Error::tooLong },
        { "sign bit", header (wire::magic, 0x80000000u), FrameReader::Error::tooLong },
        { "lead byte at the end", encodeFrame (leadByteAtEnd.getData(), leadByteAtEnd.getSize()), FrameReader::Error::badUtf8 },
    };

    for (const auto& c : cases)
    {
        FrameReader reader;
        int delivered = 0;
        EXPECT_FALSE (reader.feed (c.bytes.getData(), c.bytes.getSize(), [&] (auto&) {
            ++delivered;
        })) << c.name;
        EXPECT_EQ (reader.getError(), c.error) << c.name;

        // Once failed, the reader refuses even a valid frame and delivers nothing: the error stays
        // for good.
        const auto good = encodeFrame ("{}");
        EXPECT_FALSE (reader.feed (good.getData(), good.getSize(), [&] (auto&) {
            ++delivered;
        })) << c.name;
        EXPECT_EQ (delivered, 0) << c.name;
    }

    FrameReader cut; // a payload cut short is never delivered, and the reader says so
    const auto frame = encodeFrame ("{\"type\":\"heartbeat\"}");
    // Feeding all but the last three payload bytes is not an error; feed returns true and the
    // callback is never called.
    EXPECT_TRUE (cut.feed (frame.getData(), frame.getSize() - 3, [] (auto&) {
        FAIL();
    }));
    EXPECT_FALSE (cut.isAtFrameBoundary());
}

TEST (FrameReader, Utf8Validation)
{
    // The three valid cases show that multi-byte characters and an embedded NUL pass the
    // byte-level check.
    const std::vector<std::pair<std::string, bool>> cases {
        { "plain ascii", true },
        { "caf\xc3\xa9 \xe2\x99\xaf \xf0\x9f\x8e\xb9", true },
        { std::string ("nul\0inside", 10), true },
        { "\xf0", false },             // cut lead byte
        { "\xe2\x99", false },         // cut sequence
        { "\xc0\xaf", false },         // overlong
        { "\xed\xa0\x80", false },     // surrogate
        { "\xf4\x90\x80\x80", false }, // above U+10FFFF
        { "\x80", false },             // stray continuation
        { "\xff", false },
    };

    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ (isValidUtf8 (bytes.data(), bytes.size()), valid) << juce::String::toHexString (bytes.data(), (int) bytes.size());

    // payloadToText throws on an embedded NUL, even though isValidUtf8 accepts one.
    EXPECT_THROW (payloadToText (juce::MemoryBlock ("{}\0x", 4)), std::runtime_error);
}

//==============================================================================
TEST (WireFormat, JsonWrittenByAnotherLanguageParses)
{
    const auto file = plom::test::makeTempFolder ("frames").getChildFile ("foreign.bin");
    PythonPeer::run ({ "foreign-frames", file.getFullPathName() });

    juce::MemoryBlock stream;
    ASSERT_TRUE (file.loadFileAsData (stream));

    std::vector<IPCMessage> messages;
    FrameReader reader;
    // All frames are fed in one call; decodeEnvelope turns each payload into an IPCMessage.
    ASSERT_TRUE (reader.feed (stream.getData(), stream.getSize(), [&] (const juce::MemoryBlock& b) {
        messages.push_back (decodeEnvelope (b));
    }));
    ASSERT_EQ (messages.size(), 3u);

    EXPECT_EQ (messages[0].type, MessageType::playheadSync);
    EXPECT_EQ (messages[0].timestamp, 1718000000018);
    EXPECT_EQ (PlayheadSyncMessage::fromJSON (messages[0].data).bpm, 128.0); // an int on the wire

    for (size_t i : { (size_t) 1, (size_t) 2 }) // \u escapes, then raw UTF-8
    {
        const auto load = SampleLoadMessage::fromJSON (messages[i].data);
        EXPECT_EQ (load.key, juce::String (juce::CharPointer_UTF8 ("F\xe2\x99\xaf")));
        EXPECT_EQ (load.id, juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9")));
        EXPECT_EQ (load.loopPoints, std::make_optional (std::make_pair (1.5, 3.0)));
    }
}

TEST (WireFormat, OurMultiLineJsonParsesInAnotherLanguage)
{
    // The id ends in a control byte, which the writer must escape for the peer's JSON parser to
    // take it.
    const SampleLoadMessage load { "http://127.0.0.1/x.wav", juce::String (juce::CharPointer_UTF8 ("id \xf0\x9f\x8e\xb9\x07")), 120.0, "A#", {}, 0.0 };
    const IPCMessage message (MessageType::sampleLoad, load.toJSON());
    // The envelope text must contain a newline, so the test proves that multi-line JSON inside a
    // frame parses on the other side.
    ASSERT_TRUE (message.toJSONString().containsChar ('\n'));

    const auto file = plom::test::makeTempFolder ("frames").getChildFile ("ours.bin");
    ASSERT_TRUE (file.replaceWithData (encodeFrame (message.toJSONString()).getData(), encodeFrame (message.toJSONString()).getSize()));

    // The peer prints each frame it read as one line of JSON; one frame was written, so one line
    // is expected.
    const auto lines = PythonPeer::run ({ "read-frames", file.getFullPathName() });
    ASSERT_EQ (lines.size(), 1);
    const auto doc = juce::JSON::parse (lines[0]);
    EXPECT_EQ (doc["type"].toString(), "sample_load");
    EXPECT_EQ (doc["data"]["id"].toString(), load.id);
    EXPECT_EQ ((double) doc["data"]["bpm"], 120.0);
    EXPECT_EQ ((juce::int64) doc["timestamp"], message.timestamp);
}
