#include "bridge/PlayheadSyncThread.h"

#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"

#include <cmath>
#include <exception>

namespace plom::bridge
{
namespace
{
constexpr double positionThresholdSeconds = 0.001;
constexpr double tempoThresholdBpm = 0.1;
constexpr int afterExceptionWaitMs = 100;
} // namespace

PlayheadSyncThread::PlayheadSyncThread (BrellixAudioProcessor& processorToUse, int interval)
    : juce::Thread ("PlayheadSyncThread"),
      processor (processorToUse),
      intervalMs (clampInterval (interval))
{
}

PlayheadSyncThread::~PlayheadSyncThread()
{
    // The owner deletes it only once it has ended; never stopped by force.
    jassert (! isThreadRunning());
}

int PlayheadSyncThread::clampInterval (int ms) noexcept
{
    return juce::jlimit (10, 1000, ms);
}

void PlayheadSyncThread::requestStop()
{
    signalThreadShouldExit();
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
        return false;
    }
}

// One pass; returns how long to wait before the next.
int PlayheadSyncThread::runOnePass()
{
    const auto interval = intervalMs.load();

    if (! processor.isConnected())
        return 2 * interval;

    plom::ipc::PlayheadSyncMessage report;
    report.position = processor.getPreviewPositionSeconds();
    report.bpm = processor.getParameterManager().getValue (paramid::bpm);
    report.playing = processor.isPreviewPlaying();
    report.recording = false;

    const auto now = (juce::int64) juce::Time::getMillisecondCounter();
    const auto elapsed = (int) juce::jmin ((std::uint32_t) INT32_MAX, (std::uint32_t) now - (std::uint32_t) lastSendTime);

    const bool stateChanged = report.playing != lastPlaying.load() || lastSendTime == 0;
    const bool moved = (std::abs (report.position - lastPosition.load()) > positionThresholdSeconds || std::abs (report.bpm - lastBpm.load()) > tempoThresholdBpm) && elapsed >= interval;

    if (! stateChanged && ! moved)
        return elapsed >= interval ? interval : juce::jmax (1, interval - elapsed);

    if (! sendSync (report))
        return interval; // a failed send waits its full interval, never polls

    lastPosition = report.position;
    lastBpm = report.bpm;
    lastPlaying = report.playing;
    lastSendTime = juce::jmax ((juce::int64) 1, now); // 0 stays "nothing sent yet"
    return interval;
}

void PlayheadSyncThread::run()
{
    while (! threadShouldExit())
    {
        int waitMs = afterExceptionWaitMs;

        try
        {
            waitMs = runOnePass();
        }
        catch (const std::exception&)
        {
            waitMs = afterExceptionWaitMs;
        }

        if (threadShouldExit())
            break;

        processor.getSyncWakeEvent().wait (waitMs);
    }
}
} // namespace plom::bridge
