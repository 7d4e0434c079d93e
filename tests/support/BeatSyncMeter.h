#pragma once

#include <vector>

namespace plom::test
{
/** A click loop of whole beats at soundBpm previewed in a host playing at
    hostBpm, at a device rate and host block size. */
struct BeatSyncCase
{
    double soundBpm, hostBpm, sampleRate;
    int blockSize;
};

/** What a listener hears of one run: each audible click against the host's beat. */
struct BeatSyncErrors
{
    std::vector<double> errorsMs; // onset minus the host's beat, one per audible click
    int resetsAfterStart = 0;     // stretcher resets after the first block of playback

    double medianAbsMs() const;
    double worstAbsMs() const;
};

/** Plays the case in a ProcessorHost for the given host seconds, the transport
    starting between two beats, and measures every audible click against the
    host's beat k x 60 / hostBpm (no constant is subtracted). Message thread
    (inside a test or benchmark that runs a JUCE message manager). */
BeatSyncErrors measureBeatSync (const BeatSyncCase& c, double seconds);
} // namespace plom::test
