/*
 * Parses loop-point time texts into seconds and converts key names between text and an index from
 * 0 at A to 11 at G#. parseKeyName chains normaliseKeyName and keyIndexFromName, and
 * keyDisplayName turns an index back into a sharp name.
 */
#include "webui/KeyAndTimeText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <locale>
#include <sstream>
#include <tuple>
#include <utility>

namespace plom::webui
{
std::optional<double> parseTimeToSeconds (const std::string& text)
{
    const auto colons = std::count (text.begin(), text.end(), ':');
    // Only exactly three ":" selects four fields; any other count, 0 or 5 included, reads three.
    // For "1:30" the reads give 1 and 30, the third read fails at the end, and the result is 90
    // seconds.
    const int numbers = colons == 3 ? 4 : 3;

    std::istringstream in (text);
    // The classic locale keeps number reading independent of the user's locale settings.
    in.imbue (std::locale::classic());

    std::array<long long, 4> values { 0, 0, 0, 0 };

    for (int i = 0; i < numbers; ++i)
    {
        if (i > 0)
            in.get(); // the separator, whatever it is

        if (! (in >> values[(size_t) i]))
        {
            // A failed read leaves 0, or the type's limit when the number
            // was too long: that one is refused, not taken as 0.
            if (values[(size_t) i] != 0)
                return std::nullopt;

            break; // this number and all after it count as 0
        }
    }

    double hours = 0.0, minutes = 0.0, seconds = 0.0, milliseconds = 0.0;

    if (numbers == 4)
        std::tie (hours, minutes, seconds, milliseconds) = std::make_tuple ((double) values[0], (double) values[1], (double) values[2], (double) values[3]);
    else
        std::tie (minutes, seconds, milliseconds) = std::make_tuple ((double) values[0], (double) values[1], (double) values[2]);

    // Combined in floating point, where no sum can wrap round.
    const auto total = (hours * 3600.0 + minutes * 60.0 + seconds) + milliseconds / 1000.0;

    // The negated test would also refuse a NaN. "1500:0:0" is 90000 seconds, above the 86400
    // limit, and is refused.
    if (! (std::abs (total) <= maximumTimeTextSeconds))
        return std::nullopt;

    return total;
}

std::string normaliseKeyName (const std::string& text)
{
    if (text == "-1")
        return "C";

    // Only a lower-case m is dropped: "Am" becomes "A", while "AM" is kept whole.
    if (! text.empty() && text.back() == 'm')
        return text.substr (0, text.size() - 1);

    return text;
}

int keyIndexFromName (const std::string& name)
{
    // Each flat shares its sharp's index. The match is case-sensitive, so "a" gives -1.
    static const std::array<std::pair<const char*, int>, 17> table { {
        { "A", 0 },
        { "A#", 1 },
        { "Bb", 1 },
        { "B", 2 },
        { "C", 3 },
        { "C#", 4 },
        { "Db", 4 },
        { "D", 5 },
        { "D#", 6 },
        { "Eb", 6 },
        { "E", 7 },
        { "F", 8 },
        { "F#", 9 },
        { "Gb", 9 },
        { "G", 10 },
        { "G#", 11 },
        { "Ab", 11 },
    } };

    for (const auto& [keyName, index] : table)
        if (name == keyName)
            return index;

    return -1;
}

juce::String keyDisplayName (int index)
{
    static const char* const names[] = { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };
    // Only sharp names come back, so "Bb" parsed and shown again reads "A#".
    return juce::isPositiveAndBelow (index, 12) ? juce::String (names[index]) : juce::String();
}

bool parseKeyName (const juce::String& text, int& index, bool& isMajor)
{
    const auto trimmed = text.trim();
    // The mode test ignores case, but normaliseKeyName drops only a lower-case m. So "CM" sets
    // minor and then fails the lookup with index -1, while "Am" gives minor with index 0.
    isMajor = ! trimmed.endsWithIgnoreCase ("m");

    const auto name = normaliseKeyName (trimmed.toStdString());

    // Reached by an empty text or a lone "m"; the index is left as the caller had it.
    if (name.empty())
        return false;

    index = keyIndexFromName (name);
    return index >= 0;
}
} // namespace plom::webui
