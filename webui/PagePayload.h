#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <string>

namespace plom::webui
{
/** Typed reads of a page request's payload (a juce::var parsed from the
    page's JSON).

    A read of the wrong kind throws PayloadError with the text the page's
    error reports have always carried ("Value is not a string", ...). JSON
    numbers without a fraction or exponent are integers, so a page that sends
    5 where a 64-bit float is wanted is told so. Any thread.
*/
struct PayloadError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

namespace payload
{
bool hasMember (const juce::var& data, const char* key);
juce::var member (const juce::var& data, const char* key);

std::string asText (const juce::var& value);
bool asBool (const juce::var& value);
double asFloat64 (const juce::var& value);

/** The text member. Missing: "No string dictionary supplied" when the
        payload holds no text at all, else "Value is not a string". */
std::string getText (const juce::var& data, const char* key);
bool getBool (const juce::var& data, const char* key);
} // namespace payload
} // namespace plom::webui
