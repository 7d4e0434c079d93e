/*
 * Writes a juce::var as one-line JSON for the page and wraps it in the message object and the
 * script call that deliver it. appendValue walks the value recursively, sending texts through
 * appendText and doubles through formatPageNumber; makeEventScript builds the message object
 * first, so its two properties always come out in the same order.
 */
#include "webui/PageJson.h"

#include <array>
#include <charconv>
#include <cmath>

namespace plom::webui
{
namespace
{
void appendEscapedChar (juce::String& out, juce::uint32 unit)
{
    out << "\\u" << juce::String::toHexString (static_cast<int> (unit)).paddedLeft ('0', 4);
}

void appendText (juce::String& out, const juce::String& text)
{
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<juce::uint32> (p.getAndAdvance());

        switch (c)
        {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            default:
                if (c >= 0x20 && c < 0x7f)
                    out << static_cast<char> (c);
                else if (c > 0xffff)
                {
                    const auto v = c - 0x10000;
                    appendEscapedChar (out, 0xd800 + (v >> 10));
                    appendEscapedChar (out, 0xdc00 + (v & 0x3ff));
                }
                else
                    appendEscapedChar (out, c);
        }
    }

    out << '"';
}

void appendValue (juce::String& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
        out << formatPageNumber (static_cast<double> (value));
    else if (value.isString())
        appendText (out, value.toString());
    else if (auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ',';
            appendValue (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ',';
            first = false;
            appendText (out, property.name.toString());
            out << ':';
            appendValue (out, property.value);
        }
        out << '}';
    }
    else
        out << "null"; // methods and binary data have no page form
}
} // namespace

juce::String formatPageNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    std::array<char, 400> buffer {};
    // A 400-character buffer holds any finite double in fixed form with 15 decimals. Example: 0.1
    // gives "0.100000000000000", trimmed below to "0.1"; 2.0 ends as "2".
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 15);
    std::string text (buffer.data(), result.ptr);

    // Zeros are stripped only when a "." is present, so the zeros of an integer part such as 100
    // are never removed.
    if (text.find ('.') != std::string::npos)
    {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }

    // Negative zero and any negative value that rounds to zero at 15 decimals, such as -1e-20, end
    // as "-0" after trimming and are written as "0".
    if (text == "-0")
        text = "0";

    return juce::String (text);
}

juce::String toPageJson (const juce::var& value)
{
    juce::String out;
    appendValue (out, value);
    return out;
}

juce::var makePageMessage (const juce::String& eventType, const juce::var& data)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", eventType);
    object->setProperty ("data", data);
    return juce::var (object);
}

juce::String makeEventScript (const juce::String& eventType, const juce::var& data)
{
    return "window.receiveMessageFromPlugin(" + toPageJson (makePageMessage (eventType, data)) + ")";
}
} // namespace plom::webui
