#pragma once

#include "ipc/IPCPayloads.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace plom::webui
{
/** Turns the bridge's playhead reports into what the page is told.

    Remembers the last bridge tempo taken over and the last playing state
    reported; both are forgotten with reset(), which the owner calls on every
    connect and disconnect of a bridge, so a new link reports afresh.

    A plain value: one thread at a time (the message thread in the product).
*/
class PlayheadFollower
{
public:
    /** A tempo step the page is told of; smaller ones are jitter. */
    static constexpr double tempoChangeThreshold = 0.1;
    /** Local sounds this short report the position 1 (their end). */
    static constexpr double shortSoundSeconds = 1.0;

    struct LocalSound
    {
        double lengthSeconds = 0.0; // 0: no player loaded
        juce::String sampleId;
    };

    struct PageEvent
    {
        juce::String eventType;
        juce::var data;
    };

    struct Outcome
    {
        /** The tempo to store as "bpm", when one was taken over. */
        std::optional<float> tempoTaken;
        /** The events for the page, in order (none without a page host). */
        std::vector<PageEvent> events;
    };

    /** One report. A tempo is taken over when it is finite in float, above
        0 and more than tempoChangeThreshold from the last one. Without a page
        host no event is made and the playing state is not recorded. */
    Outcome follow (const ipc::PlayheadSyncMessage& report, const LocalSound& local, bool hasPageHost);

    void reset() noexcept;

    double getLastTempo() const noexcept { return lastTempo; }
    bool getLastPlaying() const noexcept { return lastPlaying; }

private:
    double lastTempo = -1.0;
    bool lastPlaying = false;
};
} // namespace plom::webui
