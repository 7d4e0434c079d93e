/*
 * Works out where a request starts within its loop and which loop range a new player gets, from
 * the request's seek time, loop points and tempo and the sound's length.
 */
#include "engine/PlayRequest.h"

#include <cmath>

namespace plom::engine
{

double startSecondsWithinLoop (double seekSeconds, const std::optional<std::pair<double, double>>& loopPoints)
{
    if (! std::isfinite (seekSeconds))
        return 0.0; // no usable start: from the edge

    if (! loopPoints || seekSeconds <= loopPoints->second)
        return seekSeconds;

    const auto loopEnd = loopPoints->second;
    // A seek of 7 s with a loop ending at 3 s starts at fmod (7, 3) = 1 s.
    return loopEnd > 0.0 ? std::fmod (seekSeconds, loopEnd) : 0.0;
}

std::optional<std::pair<double, double>> loopRangeForSound (const PlayRequest& request, double soundSeconds)
{
    if (! request.loopPoints)
        return std::nullopt;

    auto [start, end] = *request.loopPoints;
    if (request.bpm > 0.0)
    {
        const auto beatsPerSecond = request.bpm / 60.0;
        end = std::min (std::floor (soundSeconds * beatsPerSecond) / beatsPerSecond, end);
    }
    return std::make_pair (start, end);
}
} // namespace plom::engine
