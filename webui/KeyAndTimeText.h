#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace plom::webui
{
/** The longest time a time text may name, either side of 0. */
inline constexpr double maximumTimeTextSeconds = 24.0 * 60.0 * 60.0;

/** Loop-point texts: "h:m:s:ms" when the text holds exactly three ":",
    otherwise "m:s:ms"; any single character separates the numbers. A number
    that cannot be read counts as 0, and so does every number after it.
    Empty (refused) when a number does not fit in 64 bits or the time lies
    beyond maximumTimeTextSeconds. */
std::optional<double> parseTimeToSeconds (const std::string& text);

/** "-1" (no key) becomes "C"; otherwise one trailing lower-case "m" (minor) is dropped. */
std::string normaliseKeyName (const std::string& text);

/** 0 for "A" up to 11 for "G#"; flats accepted ("Bb", "Db", "Eb", "Gb", "Ab"); exact match; -1 otherwise. */
int keyIndexFromName (const std::string& name);

/** "A", "A#", ... "G#" for 0..11; empty otherwise. */
juce::String keyDisplayName (int index);

/** Trims, reads the mode (a trailing "m" or "M" means minor) and the key
    index. False, index untouched, for an empty name; otherwise the index is
    written (even -1) and the result says whether it is a known key. */
bool parseKeyName (const juce::String& text, int& index, bool& isMajor);
} // namespace plom::webui
