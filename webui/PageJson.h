#pragma once

#include <juce_core/juce_core.h>

namespace plom::webui
{
/** The one-line JSON of a value sent to the page.

    Objects keep their property order. Numbers carry at most 15 decimal
    places and never depend on the locale; non-finite numbers become null.
    Texts escape every control and non-ASCII character (\uXXXX, surrogate
    pairs above U+FFFF), so the result can be placed in a script as it is:
    no raw line breaks, U+2028 or U+2029 reach the page's parser. Any thread.
*/
juce::String toPageJson (const juce::var& value);

/** {"eventType": eventType, "data": data}, in that order. */
juce::var makePageMessage (const juce::String& eventType, const juce::var& data);

/** "window.receiveMessageFromPlugin(<one-line JSON of the page message>)". */
juce::String makeEventScript (const juce::String& eventType, const juce::var& data);

/** A number as page script text, at most 15 decimals, trailing zeros dropped. */
juce::String formatPageNumber (double value);
} // namespace plom::webui
