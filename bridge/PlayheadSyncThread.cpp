/*
 * Runs the playhead-sync loop. Each pass reads the processor's preview position, tempo parameter
 * and playing state, and lets the schedule send or skip. The thread then sleeps on the processor's
 * wake event for the returned wait. A signal on that event ends the sleep early, so a stop request
 * or a preview start or stop is seen at once. Exceptions from a pass or a send are caught and
 * never end the loop.
 */
#include "bridge/PlayheadSyncThread.h"

#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"

#include <exception>

namespace plom::bridge
{
namespace
{
constexpr int afterExceptionWaitMs = 100;
} // namespace

PlayheadSyncThread::PlayheadSyncThread (BrellixAudioProcessor& processorToUse, int interval)
    : juce::Thread ("PlayheadSyncThread"),
      processor (processorToUse),
      schedule (interval)
{
}

PlayheadSyncThread::~PlayheadSyncThread()
{
    // The owner deletes it only once it has ended; never stopped by force.
    jassert (! isThreadRunning());
}

void PlayheadSyncThread::requestStop()
{
    signalThreadShouldExit();
    // Without this wake the thread would sleep out its current wait before seeing the exit flag.
    // While unlinked that wait can be up to 2000 ms, twice the largest interval.
    processor.getSyncWakeEvent().signal();
}

bool PlayheadSyncThread::sendSync (const plom::ipc::PlayheadSyncMessage& message)
{
    try
    {
        return processor.sendPlayheadSync (message);
    }
    catch (const std::exception&)
    {
        // A throwing send counts as a failed send, so the schedule stores nothing and retries
        // after its interval.
        return false;
    }
}

// One pass; returns how long to wait before the next.
int PlayheadSyncThread::runOnePass()
{
    if (! processor.isConnected())
        return schedule.unlinkedWaitMs();

    plom::ipc::PlayheadSyncMessage report;
    report.position = processor.getPreviewPositionSeconds();
    report.bpm = processor.getParameterManager().getValue (paramid::bpm);
    report.playing = processor.isPreviewPlaying();
    // Recording is always reported as off here.
    report.recording = false;

    const auto clock = [] {
        return juce::Time::getMillisecondCounter();
    };
    const auto send = [this] (const plom::ipc::PlayheadSyncMessage& message) {
        return sendSync (message);
    };
    return schedule.pass (report, clock, send);
}

void PlayheadSyncThread::run()
{
    while (! threadShouldExit())
    {
        // The fallback wait also applies if a pass throws, so a repeating failure polls every 100
        // ms instead of looping hot.
        int waitMs = afterExceptionWaitMs;

        try
        {
            waitMs = runOnePass();
        }
        catch (const std::exception&)
        {
            waitMs = afterExceptionWaitMs;
        }

        // Checked again so that a stop requested during the pass does not sit through one more
        // wait.
        if (threadShouldExit())
            break;

        processor.getSyncWakeEvent().wait (waitMs);
    }
}
} // namespace plom::bridge
