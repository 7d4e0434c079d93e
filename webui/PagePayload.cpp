/*
 * Reads typed values out of a page request's payload and throws PayloadError with fixed texts when
 * a value has the wrong kind. member gives an empty var for a missing key or for a payload that is
 * not an object, so a missing member fails the kind check of whichever reader asks for it.
 */
#include "webui/PagePayload.h"

namespace plom::webui::payload
{
namespace
{
bool containsText (const juce::var& value)
{
    if (value.isString())
        return true;

    if (auto* array = value.getArray())
    {
        for (const auto& element : *array)
            if (containsText (element))
                return true;
        return false;
    }

    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (containsText (property.value))
                return true;

    return false;
}
} // namespace

bool hasMember (const juce::var& data, const char* key)
{
    auto* object = data.getDynamicObject();
    return object != nullptr && object->hasProperty (key);
}

juce::var member (const juce::var& data, const char* key)
{
    if (auto* object = data.getDynamicObject())
        return object->getProperty (key);
    return {};
}

std::string asText (const juce::var& value)
{
    if (! value.isString())
        throw PayloadError ("Value is not a string");
    return value.toString().toStdString();
}

bool asBool (const juce::var& value)
{
    if (! value.isBool())
        throw PayloadError ("Value is not a bool");
    return static_cast<bool> (value);
}

double asFloat64 (const juce::var& value)
{
    if (! value.isDouble())
        throw PayloadError ("Value is not a float64");
    return static_cast<double> (value);
}

std::string getText (const juce::var& data, const char* key)
{
    // A missing key gives "No string dictionary supplied" only when no text lies anywhere in the
    // payload: {} gives it, while {"other": "x"} gives "Value is not a string".
    if (! hasMember (data, key) && ! containsText (data))
        throw PayloadError ("No string dictionary supplied");
    return asText (member (data, key));
}

bool getBool (const juce::var& data, const char* key)
{
    return asBool (member (data, key));
}
} // namespace plom::webui::payload
