#include "framework/ParameterManager.h"
#include "framework/Preferences.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

using namespace plom::sampler;

namespace
{
/** processPendingChanges with every one of the sample loader's 19 parameters
    changed since the last block: the worst case of the per-block replay. */
void BM_ProcessPendingChangesAllDirty (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    auto& manager = processor.getParameterManager();

    const juce::StringArray ids { paramid::power, paramid::hostBypass, paramid::inputGain, paramid::outputGain,
                                  paramid::isPlaying, paramid::isLooping, paramid::position, paramid::volume, paramid::key,
                                  paramid::shouldPitchShift, paramid::shouldLockKey, paramid::shift, paramid::shouldTimestretch,
                                  paramid::timestretchFactor, paramid::bpm, paramid::shouldReverse, paramid::userSelectedKey,
                                  paramid::userSelectedKeyIsMinor, paramid::isConnectedToBridge };

    manager.processPendingChanges(); // now this thread is the audio thread
    const bool replay = state.range (0) != 0;
    float toggle = 0.0f;

    // Marking all 19 changed is part of each iteration; the run with replay off
    // measures that part alone, so the difference is the replay's cost.
    for (auto _ : state)
    {
        toggle = 1.0f - toggle;
        for (const auto& id : ids)
            manager.parameterChanged (id, toggle);

        if (replay)
            manager.processPendingChanges();
    }
}
BENCHMARK (BM_ProcessPendingChangesAllDirty)->Arg (0)->Arg (1);

/** From setValue in one store to the value on disk and visible in a second store. */
void BM_PreferencesPropagation (benchmark::State& state)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plom-bench-prefs/settings.pref");
    file.getParentDirectory().deleteRecursively();

    brellix::Preferences writer (file, [] (auto&, auto&) {});
    brellix::Preferences reader (file, [] (auto&, auto&) {});
    int value = 0;
    double onDiskMs = 0, visibleMs = 0;

    for (auto _ : state)
    {
        ++value;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        writer.setValue (prefkey::width, value);

        for (;;)
        {
            juce::FileInputStream in (file);
            if (in.openedOk() && (int) juce::ValueTree::readFromStream (in)[prefkey::width] == value)
                break;
            juce::Thread::sleep (1);
        }
        onDiskMs += juce::Time::getMillisecondCounterHiRes() - start;

        while ((int) reader.getValue (prefkey::width) != value)
            juce::Thread::sleep (1);
        visibleMs += juce::Time::getMillisecondCounterHiRes() - start;
    }

    state.counters["on_disk_ms"] = benchmark::Counter (onDiskMs, benchmark::Counter::kAvgIterations);
    state.counters["visible_ms"] = benchmark::Counter (visibleMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_PreferencesPropagation)->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_ProcessorConstructAndDestroy (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;

    for (auto _ : state)
    {
        auto processor = std::make_unique<BrellixAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
    }
}
BENCHMARK (BM_ProcessorConstructAndDestroy)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
