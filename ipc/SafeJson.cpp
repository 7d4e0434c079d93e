#include "ipc/SafeJson.h"

#include "ipc/FrameCodec.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

namespace plom::ipc
{
static_assert (wire::maxPayloadBytes <= maxJsonTextBytes, "every frame the link accepts must be readable");

namespace
{
/** Texts that JUCE's JSON parser must not see: it recurses once per
    nesting level, so a peer could exhaust the stack with "[[[[...", it
    reads a number's integer part into an int64 and its exponent into an
    int without overflow checks, it takes whatever follows a '-' as a
    digit. It also looks up every member of an object among the members
    before it, and files every key in JUCE's global pool of names with an
    insert into one sorted array, so a megabyte of distinct keys takes
    minutes. Our envelopes nest three deep, carry 13-digit timestamps and
    have a handful of members and keys, as do the page's calls. Strings may
    be quoted with " or ', as JUCE accepts both. */
constexpr int maxNestingDepth = 64;
constexpr int maxIntegerDigits = 18;
constexpr int maxExponentDigits = 9; // significant digits; JUCE skips leading zeros
constexpr int maxObjectMembers = 256;
constexpr size_t maxDistinctKeys = 1024; // as written: "a" and "\u0061" count twice

bool isUnsafeForJuceParser (const juce::String& text)
{
    int depth = 0, digits = 0;
    char quote = 0;                      // inside a string while set
    char before = ' ', beforeThat = ' '; // the last two characters ahead of a digit run
    bool dotFollowsDigit = false;        // JUCE reads ".5" or "-.5" as an integer part
    int commas[maxNestingDepth + 1] {};  // per open object; -1 for an array
    std::unordered_set<std::string_view> keys;
    const char* keyStart = nullptr; // inside a key while set
    bool keyNext = false;           // the next string is an object's key

    // Byte by byte: every character that matters is ASCII, and no byte of a
    // multi-byte UTF-8 sequence is.
    for (auto* p = text.toRawUTF8(); *p != 0;)
    {
        const auto c = *p++;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (*p == 0)
                    break;
                ++p;
            }
            else if (c == quote)
            {
                quote = 0;

                if (keyStart != nullptr)
                {
                    keys.emplace (keyStart, (size_t) (p - 1 - keyStart));
                    keyStart = nullptr;

                    if (keys.size() > maxDistinctKeys)
                        return true;
                }
            }

            continue;
        }

        if (c >= '0' && c <= '9')
        {
            const auto inExponent = before == 'e' || before == 'E' || ((before == '+' || before == '-') && (beforeThat == 'e' || beforeThat == 'E'));

            if (inExponent)
            {
                if ((digits > 0 || c != '0') && ++digits > maxExponentDigits)
                    return true;
            }
            else if (! (before == '.' && dotFollowsDigit) && ++digits > maxIntegerDigits)
            {
                return true;
            }

            continue;
        }

        if (c == '-' && before != 'e' && before != 'E')
        {
            auto* next = p;

            while (*next == ' ' || *next == '\t' || *next == '\r' || *next == '\n')
                ++next;

            if (*next < '0' || *next > '9')
                return true;
        }

        dotFollowsDigit = c == '.' && digits > 0;
        digits = 0;
        beforeThat = before;
        before = c;

        if (c == '"' || c == '\'')
        {
            quote = c;
            keyStart = keyNext ? p : nullptr;
            keyNext = false;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNestingDepth)
                return true;

            if (depth > 0)
                commas[depth] = c == '{' ? 0 : -1;

            keyNext = c == '{';
        }
        else if (c == ']' || c == '}')
        {
            --depth;
            keyNext = false;
        }
        else if (c == ':')
        {
            keyNext = false;
        }
        else if (c == ',' && depth > 0 && commas[depth] >= 0)
        {
            if (++commas[depth] >= maxObjectMembers)
                return true;

            keyNext = true;
        }
    }

    return false;
}

/** The four hex digits at p, or -1; reads no further than a terminating zero. */
int hexValue (const char* p)
{
    int value = 0;

    for (int i = 0; i < 4; ++i)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[i]);

        if (digit < 0)
            return -1;

        value = (value << 4) | digit;
    }

    return value;
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char bytes[4];
    juce::CharPointer_UTF8 writer (bytes);
    writer.write (c);
    out.append (bytes, (size_t) (writer.getAddress() - bytes));
}

/** JUCE's parser reads each \uXXXX on its own, so the surrogate pair of a
    character above U+FFFF (as JUCE itself and most other writers send it)
    would become two invalid code points. Pairs are joined into the
    character itself here; a lone surrogate becomes U+FFFD. */
bool hasSurrogateEscape (const char* text)
{
    for (auto* p = std::strstr (text, "\\u"); p != nullptr; p = std::strstr (p + 2, "\\u"))
        if (p[2] == 'd' || p[2] == 'D')
            return true;

    return false;
}

/** One pass over the bytes into one buffer (appending to a juce::String
    measures it anew each time), so a frame full of surrogates costs no
    more than any other frame of its size. */
juce::String joinSurrogateEscapes (const juce::String& text)
{
    const auto* p = text.toRawUTF8();

    if (! hasSurrogateEscape (p))
        return text;

    std::string result;
    result.reserve (text.getNumBytesAsUTF8());

    while (*p != 0)
    {
        if (*p != '\\' || p[1] == 0)
        {
            result += *p++;
            continue;
        }

        const auto high = p[1] == 'u' ? hexValue (p + 2) : -1;

        if (high < 0xd800 || high > 0xdfff)
        {
            // Any other escape passes through whole, so an escaped backslash before "u" stays as it is.
            result.append (p, 2);
            p += 2;
            continue;
        }

        p += 6;
        juce::juce_wchar decoded = 0xfffd;

        if (high < 0xdc00 && p[0] == '\\' && p[1] == 'u')
        {
            const auto low = hexValue (p + 2);

            if (low >= 0xdc00 && low <= 0xdfff)
            {
                decoded = 0x10000 + (((juce::juce_wchar) high - 0xd800) << 10) + ((juce::juce_wchar) low - 0xdc00);
                p += 6;
            }
        }

        appendUtf8 (result, decoded);
    }

    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

/** The guarded parse of text no longer than maxBytes. */
juce::var parseWithin (const juce::String& text, size_t maxBytes)
{
    if (text.getNumBytesAsUTF8() > maxBytes || isUnsafeForJuceParser (text))
        return {};

    return juce::JSON::fromString (joinSurrogateEscapes (text));
}
} // namespace

juce::var parseJsonSafely (const juce::String& text)
{
    return parseWithin (text, maxJsonTextBytes);
}

juce::var parseJsonSafely (const char* utf8, size_t numBytes)
{
    return parseJsonSafely (utf8, numBytes, maxJsonTextBytes);
}

juce::var parseJsonSafely (const char* utf8, size_t numBytes, size_t maxBytes)
{
    if (numBytes == 0 || numBytes > maxBytes || numBytes > (size_t) std::numeric_limits<int>::max() || utf8 == nullptr || std::memchr (utf8, 0, numBytes) != nullptr || ! isValidUtf8 (utf8, numBytes))
        return {};

    return parseWithin (juce::String::fromUTF8 (utf8, (int) numBytes), maxBytes);
}
} // namespace plom::ipc
