#pragma once

#include "bridge/PlayheadSyncSchedule.h"
#include "ipc/IPCPayloads.h"

#include <juce_core/juce_core.h>

namespace plom::bridge
{
class BrellixAudioProcessor;

/** Reports the bridge's preview position, playing state and the host tempo
    to the desktop program: at once when the preview starts or stops (the
    processor wakes it), about every interval while the position or tempo
    moves, nothing while nothing changes (PlayheadSyncSchedule decides).

    Started by the processor when the link comes up, stopped (never killed)
    when it goes. It waits on the processor's wake event, which outlives it.
*/
class PlayheadSyncThread : public juce::Thread
{
public:
    PlayheadSyncThread (BrellixAudioProcessor& processor, int intervalMs);
    ~PlayheadSyncThread() override;

    void run() override;

    /** The interval as used: clamped to 10..1000 ms. */
    int getIntervalMs() const noexcept { return schedule.getIntervalMs(); }

    /** Any thread: asks the thread to end and wakes it. */
    void requestStop();

private:
    bool sendSync (const plom::ipc::PlayheadSyncMessage& message);
    int runOnePass();

    BrellixAudioProcessor& processor;
    PlayheadSyncSchedule schedule; // touched only by the thread once it runs

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayheadSyncThread)
};
} // namespace plom::bridge
