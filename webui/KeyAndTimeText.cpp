#include "webui/KeyAndTimeText.h"

#include <algorithm>
#include <array>
#include <locale>
#include <sstream>
#include <utility>

namespace plom::webui
{
double parseTimeToSeconds (const std::string& text)
{
    const auto colons = std::count (text.begin(), text.end(), ':');
    const int numbers = colons == 3 ? 4 : 3;

    std::istringstream in (text);
    in.imbue (std::locale::classic());

    std::array<int, 4> values { 0, 0, 0, 0 };

    for (int i = 0; i < numbers; ++i)
    {
        if (i > 0)
            in.get(); // the separator, whatever it is

        if (! (in >> values[(size_t) i]))
        {
            values[(size_t) i] = 0;
            break; // this number and all after it count as 0
        }
    }

    int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;

    if (numbers == 4)
        std::tie (hours, minutes, seconds, milliseconds) = std::tie (values[0], values[1], values[2], values[3]);
    else
        std::tie (minutes, seconds, milliseconds) = std::tie (values[0], values[1], values[2]);

    return static_cast<double> (hours * 3600 + minutes * 60 + seconds) + milliseconds / 1000.0;
}

std::string normaliseKeyName (const std::string& text)
{
    if (text == "-1")
        return "C";

    if (! text.empty() && text.back() == 'm')
        return text.substr (0, text.size() - 1);

    return text;
}

int keyIndexFromName (const std::string& name)
{
    static const std::array<std::pair<const char*, int>, 17> table { {
        { "A", 0 }, { "A#", 1 }, { "Bb", 1 }, { "B", 2 }, { "C", 3 }, { "C#", 4 }, { "Db", 4 },
        { "D", 5 }, { "D#", 6 }, { "Eb", 6 }, { "E", 7 }, { "F", 8 }, { "F#", 9 }, { "Gb", 9 },
        { "G", 10 }, { "G#", 11 }, { "Ab", 11 },
    } };

    for (const auto& [keyName, index] : table)
        if (name == keyName)
            return index;

    return -1;
}

juce::String keyDisplayName (int index)
{
    static const char* const names[] = { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };
    return juce::isPositiveAndBelow (index, 12) ? juce::String (names[index]) : juce::String();
}

bool parseKeyName (const juce::String& text, int& index, bool& isMajor)
{
    const auto trimmed = text.trim();
    isMajor = ! trimmed.endsWithIgnoreCase ("m");

    const auto name = normaliseKeyName (trimmed.toStdString());

    if (name.empty())
        return false;

    index = keyIndexFromName (name);
    return index >= 0;
}
} // namespace plom::webui
