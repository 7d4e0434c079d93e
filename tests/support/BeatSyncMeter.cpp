/*
 * Plays a click loop through a ProcessorHost whose transport starts part-way into a beat, finds
 * the click onsets in the mono output, and records each onset's distance in milliseconds from the
 * nearest host beat. The first block is rendered apart from the rest so the stretcher's reset
 * count can be read between the two renders. medianAbsMs and worstAbsMs then summarise the
 * collected errors.
 */
#include "support/BeatSyncMeter.h"

#include "support/ProcessorHost.h"
#include "support/TestSignals.h"

#include <algorithm>
#include <cmath>

namespace plom::test
{
namespace
{
constexpr double startBeatFraction = 0.37; // the transport starts between two clicks
constexpr float onsetThreshold = 0.25f;
} // namespace

// Median of the error magnitudes, 0 when there are none; with an even count the two middle values
// are averaged, so errors {-3, 1, 2, -4} give 2.5.
double BeatSyncErrors::medianAbsMs() const
{
    if (errorsMs.empty())
        return 0.0;

    std::vector<double> magnitudes;
    for (const auto e : errorsMs)
        magnitudes.push_back (std::abs (e));

    std::sort (magnitudes.begin(), magnitudes.end());
    const auto n = magnitudes.size();
    return n % 2 == 1 ? magnitudes[n / 2] : 0.5 * (magnitudes[n / 2 - 1] + magnitudes[n / 2]);
}

double BeatSyncErrors::worstAbsMs() const
{
    double worst = 0.0;
    for (const auto e : errorsMs)
        worst = std::max (worst, std::abs (e));

    return worst;
}

BeatSyncErrors measureBeatSync (const BeatSyncCase& c, double seconds)
{
    // The loop holds more whole beats than the run plays, so it never wraps:
    // the player's fades at the loop bounds soften the loop's first click,
    // which an onset finder would read as late.
    const auto beatsInLoop = (int) std::ceil ((seconds + 1.0) * c.hostBpm / 60.0) + 1;
    ProcessorHost host (c.sampleRate, c.blockSize);
    // The loop is beatsInLoop beats of 60 / soundBpm seconds each, so it always holds a whole
    // number of beats; for 10 s at hostBpm 120 that is ceil(22) + 1 = 23 beats.
    host.loadPreview (makeClickTrack (c.soundBpm, beatsInLoop * 60.0 / c.soundBpm, c.sampleRate), (float) c.soundBpm);

    const auto beatSamples = 60.0 / c.hostBpm * c.sampleRate;
    // At 120 bpm and 48 kHz a beat is 24000 samples, so the transport starts at sample 8880.
    const auto startSample = (juce::int64) std::lround (startBeatFraction * beatSamples);
    host.playHead().bpm = c.hostBpm;
    host.playHead().jumpTo (startSample);
    host.playHead().playing = true;

    const auto total = (int) std::lround (seconds * c.sampleRate);
    juce::AudioBuffer<float> out (1, total);
    const auto first = host.render (c.blockSize);
    out.copyFrom (0, 0, first, 0, 0, c.blockSize);

    // Read after the first block, so resets caused by starting playback are not counted in
    // resetsAfterStart.
    const auto resetsAtStart = host.processor().getTimeStretcher().getResetCount();
    const auto rest = host.render (total - c.blockSize);
    out.copyFrom (0, c.blockSize, rest, 0, 0, total - c.blockSize);

    BeatSyncErrors result;
    result.resetsAfterStart = host.processor().getTimeStretcher().getResetCount() - resetsAtStart;

    // Onsets closer than half a beat count as one. Each is placed in host time and compared with
    // the nearest beat: at 24000 samples per beat and 48 kHz, host sample 24100 rounds to beat 1
    // and gives +2.08 ms, while sample 23900 gives -2.08 ms.
    for (const auto onset : findOnsets (out.getReadPointer (0), total, onsetThreshold, (int) (0.5 * beatSamples)))
    {
        const auto hostSample = (double) (startSample + onset);
        const auto beat = std::round (hostSample / beatSamples);
        result.errorsMs.push_back ((hostSample - beat * beatSamples) / c.sampleRate * 1000.0);
    }

    return result;
}
} // namespace plom::test
