#pragma once

#include <juce_core/juce_core.h>

namespace brellix
{
/** True for a JSON object (juce::var counts arrays as objects too). */
inline bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

/** The text of a JSON value from the page or an index document: a string as
    it is, a number as its decimal text, a boolean as "true"/"false",
    anything else (missing, null, array, object) as "". */
inline juce::String textOf (const juce::var& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return (bool) value ? "true" : "false";
    if (value.isInt() || value.isInt64())
        return juce::String ((juce::int64) value);
    if (value.isDouble())
        return juce::String ((double) value);
    return {};
}
} // namespace brellix
