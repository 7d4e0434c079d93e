/*
 * Turns one bridge playhead report into at most one tempo to store, plus the page events for it.
 * It keeps lastTempo and lastPlaying between calls, so that only changes are told. A tempo change
 * yields onBPMChanged, then onDAWInfoChanged. With a page host, every report then adds
 * onSeekChanged, and a change of playing state adds onStart or onStop.
 */
#include "webui/PlayheadFollower.h"

#include "webui/PageMessageNames.h"

#include <cmath>
#include <limits>

namespace plom::webui
{
namespace
{
juce::var objectWith (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : members)
        object->setProperty (key, value);

    return juce::var (object);
}

/** "bpm" is a float parameter: a tempo beyond float range would be stored as infinity. */
bool isStorableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 && bpm <= static_cast<double> (std::numeric_limits<float>::max());
}
} // namespace

PlayheadFollower::Outcome PlayheadFollower::follow (const ipc::PlayheadSyncMessage& report, const LocalSound& local,
                                                    bool hasPageHost)
{
    Outcome outcome;

    // Example: with lastTempo at 120, a report of 120.05 is jitter and 120.2 is taken. The
    // starting -1 lets the first storable tempo through.
    if (isStorableTempo (report.bpm) && std::abs (report.bpm - lastTempo) > tempoChangeThreshold)
    {
        lastTempo = report.bpm;
        outcome.tempoTaken = static_cast<float> (report.bpm);

        if (hasPageHost)
        {
            outcome.events.push_back ({ pageevent::onBPMChanged, objectWith ({ { "bpm", report.bpm } }) });
            outcome.events.push_back ({ pageevent::onDAWInfoChanged,
                                        objectWith ({ { "bpm", report.bpm },
                                                      { "playing", report.playing },
                                                      { "position", report.position } }) });
        }
    }

    if (! hasPageHost)
        return outcome;

    // A loaded sound of 0.5 s reports 1.0. With length 0 (no player), the report's own position is
    // sent.
    const bool isShortSound = local.lengthSeconds > 0.0 && local.lengthSeconds <= shortSoundSeconds;
    outcome.events.push_back ({ pageevent::onSeekChanged, isShortSound ? shortSoundSeconds : report.position });

    if (report.playing != lastPlaying)
    {
        lastPlaying = report.playing;
        outcome.events.push_back ({ report.playing ? pageevent::onStart : pageevent::onStop,
                                    objectWith ({ { "ID", local.sampleId } }) });
    }

    return outcome;
}

void PlayheadFollower::reset() noexcept
{
    lastTempo = -1.0;
    lastPlaying = false;
}
} // namespace plom::webui
