#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

namespace plom::engine
{

/** One request to play a sound, numbered so that only the newest is honoured. */
struct PlayRequest
{
    juce::URL url;
    juce::String id;
    double bpm = -1.0;                                   // -1: the page gave none
    std::optional<std::pair<double, double>> loopPoints; // (start, end), seconds
    int key = 0;                                         // 0..11 from A; negative: none
    double seekSeconds = 0.0;
    juce::int64 generation = 0;
};

/** The text an address is known by in the cache, the queues and the parked requests. */
inline juce::String previewAddressKey (const juce::URL& url)
{
    return url.toString (false);
}

/** Where a request starts: a start beyond the loop end wraps to the start
    modulo the loop end (0 when the loop ends at or before 0); a non-finite
    start is 0. */
double startSecondsWithinLoop (double seekSeconds, const std::optional<std::pair<double, double>>& loopPoints);

/** The loop range a new player gets for a request: the one asked for, its end
    capped to the sound's length rounded down to whole beats when the tempo is
    known (a 3.1 s sound at 120 bpm loops at most 3.0 s). */
std::optional<std::pair<double, double>> loopRangeForSound (const PlayRequest& request, double soundSeconds);
} // namespace plom::engine
