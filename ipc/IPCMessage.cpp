#include "ipc/IPCMessage.h"

#include "ipc/IPCPayloads.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace plom::ipc
{
namespace
{
    constexpr std::array<const char*, 15> messageTypeNames {
        "sample_load",   "playback_control", "key_params",     "transpose_params", "pitch_params",
        "timestretch_params", "tonality_params", "reverse_params", "fetch_mp3s",   "connection",
        "server_control", "playhead_sync",   "status",         "heartbeat",        "disconnect"
    };
    constexpr std::array<const char*, 6> playbackActionNames { "play", "pause", "stop", "seek", "set_loop", "set_volume" };
    constexpr std::array<const char*, 2> serverActionNames { "pause", "resume" };
    constexpr std::array<const char*, 4> connectionStatusNames { "connected", "disconnected", "reconnecting", "error" };

    template <typename Enum, size_t N>
    juce::String nameOf (const std::array<const char*, N>& names, Enum value)
    {
        const auto index = static_cast<int> (value);
        return index >= 0 && index < (int) N ? juce::String (names[(size_t) index]) : juce::String ("unknown");
    }

    template <typename Enum, size_t N>
    bool valueOf (const std::array<const char*, N>& names, const juce::String& name, Enum& result)
    {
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

    /** Texts that JUCE's JSON parser must not see: it recurses once per
        nesting level, so a peer could exhaust the stack with "[[[[...", it
        reads a number's integer part into an int64 and its exponent into an
        int without overflow checks, and it takes whatever follows a '-' as a
        digit. Our envelopes nest three deep and carry 13-digit timestamps.
        Strings may be quoted with " or ', as JUCE accepts both. */
    constexpr int maxNestingDepth = 64;
    constexpr int maxIntegerDigits = 18;
    constexpr int maxExponentDigits = 9; // significant digits; JUCE skips leading zeros

    bool isUnsafeForJuceParser (const juce::String& text)
    {
        int depth = 0, digits = 0;
        char quote = 0; // inside a string while set
        char before = ' ', beforeThat = ' '; // the last two characters ahead of a digit run
        bool dotFollowsDigit = false;        // JUCE reads ".5" or "-.5" as an integer part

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
                }

                continue;
            }

            if (c >= '0' && c <= '9')
            {
                const auto inExponent = before == 'e' || before == 'E'
                                     || ((before == '+' || before == '-') && (beforeThat == 'e' || beforeThat == 'E'));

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
                quote = c;
            else if ((c == '[' || c == '{') && ++depth > maxNestingDepth)
                return true;
            else if (c == ']' || c == '}')
                --depth;
        }

        return false;
    }

    int hexValue (juce::CharPointer_UTF8 p)
    {
        int value = 0;

        for (int i = 0; i < 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

            if (digit < 0)
                return -1;

            value = (value << 4) | digit;
        }

        return value;
    }

    /** JUCE's parser reads each \uXXXX on its own, so the surrogate pair of a
        character above U+FFFF (as JUCE itself and most other writers send it)
        would become two invalid code points. Pairs are joined into the
        character itself here; a lone surrogate becomes U+FFFD. */
    bool hasSurrogateEscape (const juce::String& text)
    {
        for (auto* p = std::strstr (text.toRawUTF8(), "\\u"); p != nullptr; p = std::strstr (p + 2, "\\u"))
            if (p[2] == 'd' || p[2] == 'D')
                return true;

        return false;
    }

    juce::String joinSurrogateEscapes (const juce::String& text)
    {
        if (! hasSurrogateEscape (text))
            return text;

        juce::String result;
        result.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c != '\\' || p.isEmpty())
            {
                result += juce::String::charToString (c);
                continue;
            }

            const auto escaped = *p;
            const auto high = escaped == 'u' ? hexValue (p + 1) : -1;

            if (high < 0xd800 || high > 0xdfff)
            {
                // Any other escape passes through whole, so an escaped backslash before "u" stays as it is.
                result += juce::String::charToString (c);
                result += juce::String::charToString (p.getAndAdvance());
                continue;
            }

            p += 5;
            juce::juce_wchar decoded = 0xfffd;

            if (high < 0xdc00 && *p == '\\' && *(p + 1) == 'u')
            {
                const auto low = hexValue (p + 2);

                if (low >= 0xdc00 && low <= 0xdfff)
                {
                    decoded = 0x10000 + (((juce::juce_wchar) high - 0xd800) << 10) + ((juce::juce_wchar) low - 0xdc00);
                    p += 6;
                }
            }

            result += juce::String::charToString (decoded);
        }

        return result;
    }

    /** A timestamp of any JSON number (or numeric text); 0 when absent or out
        of the int64 range, where a plain cast would be undefined. */
    juce::int64 readTimestamp (const juce::var& value)
    {
        if (value.isInt() || value.isInt64() || value.isBool())
            return static_cast<juce::int64> (value);

        if (value.isDouble())
        {
            const auto d = static_cast<double> (value);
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
    : type (t), data (d), timestamp (juce::Time::currentTimeMillis())
{
}

juce::String IPCMessage::toJSONString() const
{
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("type", toWireName (type));
    envelope->setProperty ("data", data);
    envelope->setProperty ("timestamp", timestamp);
    return juce::JSON::toString (juce::var (envelope));
}

IPCMessage IPCMessage::fromJSONString (const juce::String& text)
{
    const auto parsed = isUnsafeForJuceParser (text) ? juce::var() : juce::JSON::parse (joinSurrogateEscapes (text));

    if (! parsed.isObject())
        throw std::runtime_error ("Invalid JSON message format");

    auto* envelope = parsed.getDynamicObject();

    if (envelope == nullptr)
        throw std::runtime_error ("Invalid JSON object");

    const auto name = envelope->getProperty ("type").toString();
    MessageType type;

    if (! messageTypeFromWireName (name, type))
        throw std::runtime_error (("Unknown message type: " + name).toStdString());

    IPCMessage message (type, envelope->getProperty ("data"));
    message.timestamp = readTimestamp (envelope->getProperty ("timestamp"));
    return message;
}

IPCMessage IPCMessage::createReverseParams (bool shouldReverse)
{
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
