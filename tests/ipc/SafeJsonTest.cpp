// The guarded JSON reader that stands between JUCE's parser and any text from
// a peer on the link or from the page.

#include "ipc/SafeJson.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstring>

using namespace plom::ipc;

namespace
{
juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

// nested ("[", "1", "]", 3) gives "[[[1]]]".
juce::String nested (const char* open, const char* inner, const char* close, int depth)
{
    return repeated (open, depth) + inner + repeated (close, depth);
}

/** A JSON string literal of n escapes, padded with spaces to exactly numBytes. */
juce::String escapesFilling (const char* escape, size_t numBytes)
{
    const auto count = (int) ((numBytes - 2) / std::strlen (escape));
    const auto literal = "\"" + repeated (escape, count) + "\"";
    return literal + repeated (" ", (int) (numBytes - literal.getNumBytesAsUTF8()));
}

/** An object of n members with distinct keys. */
juce::String membersOf (int n)
{
    // membersOf (2) gives {"key0":0,"key1":1}.
    juce::MemoryOutputStream out;
    out << "{";

    for (int i = 0; i < n; ++i)
        out << (i > 0 ? "," : "") << "\"key" << i << "\":" << i;

    out << "}";
    return out.toString();
}

/** An array of objects of two members each, n distinct keys in all. */
juce::String objectsWithKeys (int n)
{
    juce::MemoryOutputStream out;
    out << "[";

    // objectsWithKeys (3) gives [{"key0":1,"key1":2},{"key2":1}]; an odd n leaves a last object of
    // one member, and n = 1024 gives 512 objects.
    for (int i = 0; i < n; i += 2)
        out << (i > 0 ? "," : "") << "{\"key" << i << "\":1" << (i + 1 < n ? ",\"key" + juce::String (i + 1) + "\":2}" : "}");

    out << "]";
    return out.toString();
}

// Goes through the pointer-and-length overload, so every case is checked on both entry points.
juce::var parseBytes (const juce::String& text)
{
    return parseJsonSafely (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// The replacement character that each unpaired surrogate escape must turn into.
const juce::String fffd = juce::String::charToString ((juce::juce_wchar) 0xfffd);
const juce::String pianoKeys = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9");

} // namespace

//==============================================================================
TEST (SafeJson, TextJuceCannotTakeSafelyReadsAsNothing)
{
    // Together with the accepting test, these cases fix the limits: 64 levels pass and 65 fail,
    // 256 members per object pass and 257 fail, 1024 distinct keys pass and 1025 fail, and a text
    // of exactly maxJsonTextBytes passes while one byte more fails.
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "a million open arrays", repeated ("[", 1000000) },
        { "arrays nested 100000 deep, closed", nested ("[", "1", "]", 100000) },
        { "objects nested 100000 deep, closed", nested ("{\"a\":", "1", "}", 100000) },
        { "one level too deep", nested ("[", "", "]", 65) },
        { "mixed levels", nested ("[{\"k\":", "0", "}]", 40) },
        { "50000 distinct keys in one object", membersOf (50000) },
        { "257 members in one object", membersOf (257) },
        { "257 members in an object inside an array", "[1,2," + membersOf (257) + ",3]" },
        { "257 members in an object after a shorter one", "[" + membersOf (256) + "," + membersOf (257) + "]" },
        { "1025 distinct keys in small objects", objectsWithKeys (1025) },
        { "50000 distinct keys in small objects", objectsWithKeys (50000) },
        { "1025 distinct keys after spaces and line breaks", objectsWithKeys (1025).replace (",", " ,\r\n\t ").replace ("{", "{ \n") },
        { "depth hidden after a double quote in a single-quoted string", "['\"', " + repeated ("[", 1000) + "]" },
        { "19-digit integer", "[8888888888888888888]" },
        { "20-digit call id", "{\"id\":99999999999999999999,\"args\":[]}" },
        { "19-digit integer part of a fraction", "[-1234567890123456789.5]" },
        { "long integer part after a bare dot", "[-.3333333333333333333333]" },
        { "exponent of 10 significant digits", "[1e1777777777]" },
        { "negative exponent of 10 significant digits", "[2.5E-00012345678901]" },
        { "minus before a quote", "[-\"99\"]" },
        { "minus before a letter", "[-x]" },
        { "minus at the very end", "[1,-" },
        { "minus alone", "-" },
        { "valid text one byte over the limit", "\"" + repeated ("x", (int) maxJsonTextBytes - 1) + "\"" },
        { "a limit's worth of escapes plus one byte", escapesFilling ("\\ud800", maxJsonTextBytes + 1) },
        { "empty", "" },
        { "unclosed array", "[1,2" },
        { "missing colon", "{\"a\" 1}" },
        { "cut escape", "\"\\u12\"" },
        { "cut surrogate escape at the end", "\"\\ud8" },
        { "unterminated single-quoted string", "'abc" },
        { "a word", "nul" },
    };

    ASSERT_LT (membersOf (50000).getNumBytesAsUTF8(), maxJsonTextBytes); // refused for its members, not its size

    for (const auto& c : cases)
    {
        // A refused text reads as a void var, never as a partial value.
        EXPECT_TRUE (parseJsonSafely (c.text).isVoid()) << c.what;
        EXPECT_TRUE (parseBytes (c.text).isVoid()) << c.what << " (bytes)";
    }
}

TEST (SafeJson, WhatJuceReadsSafelyComesThroughAsJuceReadsIt)
{
    const struct
    {
        const char* text;
        const char* expected; // as juce::JSON writes it on one line
    } cases[] = {
        { "42", "42" },
        { "- 5", "-5" },
        { "0.25", "0.25" },
        { "1e-0000000000000000000001", "0.1" },
        { "1.00000000000000000000001", "1.0" },
        { "[888888888888888888]", "[888888888888888888]" },
        { "\"text\"", "\"text\"" },
        { "'single'", "\"single\"" },
        { "true", "true" },
        { " [1, \"two\", null, false] ", "[1, \"two\", null, false]" },
        { "{\"a\": {\"b\": [1.5, -2]}}", "{\"a\": {\"b\": [1.5, -2]}}" },
        { "['it\\'s [[[', 1]", "[\"it's [[[\", 1]" },
    };

    for (const auto& c : cases)
    {
        const auto text = juce::String::fromUTF8 (c.text);
        EXPECT_EQ (juce::JSON::toString (parseJsonSafely (text), true), c.expected) << c.text;
        EXPECT_EQ (juce::JSON::toString (parseBytes (text), true), c.expected) << c.text << " (bytes)";
        // On accepted text the guarded reader must agree exactly with juce::JSON::fromString, not
        // only with the expected string.
        EXPECT_EQ (juce::JSON::toString (parseJsonSafely (text), true), juce::JSON::toString (juce::JSON::fromString (text), true)) << c.text;
    }

    // Brackets inside strings are no nesting.
    EXPECT_EQ (parseJsonSafely ("{\"a\":\"" + repeated ("[", 1000) + "\"}")["a"].toString(), repeated ("[", 1000));

    // The edges themselves are inside: 64 levels, 256 members, and a text of exactly the limit.
    EXPECT_TRUE (parseJsonSafely (nested ("[", "", "]", 64)).isArray());
    EXPECT_TRUE (parseJsonSafely (nested ("{\"a\":", "1", "}", 64)).isObject());
    // Exactly 256 members is the largest object accepted.
    EXPECT_EQ (parseJsonSafely (membersOf (256)).getDynamicObject()->getProperties().size(), 256);
    // Commas inside arrays and inside strings are not counted as object members.
    EXPECT_EQ (parseJsonSafely ("{\"a\":[" + repeated ("1,", 1000) + "1],\"b\":{\"c\":1,\"d\":2},\"e\":3}")["a"].size(), 1001);
    EXPECT_EQ (parseJsonSafely ("{\"a\":\"" + repeated (",", 1000) + "\",\"b\":1}")["a"].toString().length(), 1000);
    // Ten thousand objects reuse the same two keys, so only two distinct keys are seen and the
    // text passes.
    EXPECT_EQ (parseJsonSafely ("[" + repeated ("{\"k\":1,\"l\":2},", 10000) + "{}]").size(), 10001);
    // 1024 distinct keys spread over 512 two-member objects is the most accepted, one below the
    // refused 1025.
    EXPECT_EQ (parseJsonSafely (objectsWithKeys (1024)).size(), 512);
    EXPECT_EQ (parseJsonSafely ("[{}, " + repeated ("\"text\", ", 5000) + "{\"k\": 1}]").size(), 5002); // strings that are no keys

    // Two quotes plus maxJsonTextBytes - 2 letters make a text of exactly the limit.
    const auto longest = "\"" + repeated ("x", (int) maxJsonTextBytes - 2) + "\"";
    ASSERT_EQ (longest.getNumBytesAsUTF8(), maxJsonTextBytes);
    // Compared with == rather than EXPECT_EQ, so a failure does not print a megabyte-long string.
    EXPECT_TRUE (parseJsonSafely (longest).toString() == longest.substring (1, longest.length() - 1));
    EXPECT_TRUE (parseBytes (longest).toString() == longest.substring (1, longest.length() - 1));
}

TEST (SafeJson, SurrogateEscapesBecomeTheirCharacter)
{
    const struct
    {
        const char* text;
        juce::String expected;
    } cases[] = {
        { "\"\\ud83c\\udfb9\"", pianoKeys },
        { "\"\\uD83C\\uDFB9\"", pianoKeys },
        { "\"a\\ud83c\\udfb9b\"", "a" + pianoKeys + "b" },
        { "\"\\ud800\"", fffd },
        { "\"\\udfb9\"", fffd },
        { "\"\\udc00\\ud800\"", fffd + fffd },             // low before high is no pair
        { "\"\\ud83c\\ud83c\\udfb9\"", fffd + pianoKeys }, // a high followed by a pair
        { "\"\\ud800\\u0041\"", fffd + "A" },              // a high followed by a plain escape
        { "\"\\ud800\\n\"", fffd + "\n" },
        { "\"\\ud800\\\"", {} },        // unterminated: its last quote is escaped
        { "\"\\\\ud800\"", "\\ud800" }, // an escaped backslash, then text
        { "\"\\\\\\ud800\"", "\\" + fffd },
        { "\"caf\\u00e9 \\u266f\"", juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x99\xaf") },
        { "'\\ud83c\\udfb9'", pianoKeys },
    };

    for (const auto& c : cases)
    {
        const auto result = parseJsonSafely (juce::String::fromUTF8 (c.text));

        // No valid case expects an empty string, so an empty expectation stands for refused text.
        if (c.expected.isEmpty())
        {
            EXPECT_TRUE (result.isVoid()) << c.text;
            continue;
        }

        EXPECT_TRUE (result.isString()) << c.text;
        EXPECT_EQ (result.toString(), c.expected) << c.text;
        // The result must be well-formed UTF-8, so no unpaired surrogate may leak through as an
        // encoded surrogate.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (result.toString().toRawUTF8(), (int) result.toString().getNumBytesAsUTF8())) << c.text;
    }

    // Keys are joined too.
    EXPECT_EQ (parseJsonSafely ("{\"k\\ud83c\\udfb9\": 1}").getDynamicObject()->getProperties().getName (0).toString(), "k" + pianoKeys);
}

TEST (SafeJson, RawBytesAreCheckedBeforeTheyAreText)
{
    const struct
    {
        const char* what;
        std::string bytes;
    } refused[] = {
        { "zero byte after the value", std::string ("{\"a\":1}\0junk", 12) },
        { "zero byte inside a string", std::string ("\"a\0b\"", 5) },
        { "overlong form of '/'", "\"\xc0\xaf\"" },
        { "encoded surrogate", "\"\xed\xa0\x80\"" },
        { "cut sequence at the end", "\"\xe2\x82" },
        { "above U+10FFFF", "\"\xf4\x90\x80\x80\"" },
        { "stray continuation byte", "\"\x80\"" },
        { "empty", "" },
        { "over the limit", "\"" + std::string (maxJsonTextBytes, 'x') + "\"" },
    };

    for (const auto& c : refused)
        EXPECT_TRUE (parseJsonSafely (c.bytes.data(), c.bytes.size()).isVoid()) << c.what;

    // A null pointer reads as nothing, even with a nonzero size.
    EXPECT_TRUE (parseJsonSafely (nullptr, 0).isVoid());
    EXPECT_TRUE (parseJsonSafely (nullptr, 5).isVoid());

    // Only the given bytes are read: the buffer need not end in a zero.
    const char buffer[] = { '[', '1', ']', '[', '2', ']' };
    // Only the first three of the six bytes are parsed, so the second array is never seen.
    EXPECT_EQ (juce::JSON::toString (parseJsonSafely (buffer, 3), true), "[1]");

    const std::string text = "\"caf\xc3\xa9 \xf0\x9f\x8e\xb9\"";
    // Valid multi-byte UTF-8 in raw bytes passes through unchanged.
    EXPECT_EQ (parseJsonSafely (text.data(), text.size()).toString(), juce::String::fromUTF8 ("caf\xc3\xa9 ") + pianoKeys);
}

TEST (SafeJson, ALimitsWorthOfSurrogateEscapesIsReadInOnePass)
{
    // Each frame once took seconds per megabyte when surrogates were joined
    // by appending to a juce::String; how long one takes is measured in
    // bench/IpcBench.cpp.
    const struct
    {
        const char* escape;
        juce::String character;
    } floods[] = {
        { "\\ud800", fffd },
        { "\\udfff", fffd },
        { "\\ud83c\\udfb9", pianoKeys },
    };

    for (const auto& flood : floods)
    {
        // An unpaired escape is 6 bytes and yields one replacement character each. The pair is 12
        // bytes and yields one character, so count is (limit - 2) divided by that length.
        const auto text = escapesFilling (flood.escape, maxJsonTextBytes);
        const auto count = (int) ((maxJsonTextBytes - 2) / std::strlen (flood.escape));
        const auto result = parseJsonSafely (text);
        EXPECT_TRUE (result.toString() == repeated (flood.character.toRawUTF8(), count)) << flood.escape; // no megabyte printouts
    }
}
