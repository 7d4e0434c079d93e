// The preview's beat against the host's beat: a click loop of whole beats
// previewed in a playing host, each audible click measured against the host's
// beat k x 60 / hostBpm (nothing subtracted). Counters: p50_ms and worst_ms
// (absolute error of the clicks), beats (clicks heard), resets (stretcher
// resets after the start: 0 in steady playback). The goal is every click
// within 1 ms; the tests hold 5 ms.

#include "support/BeatSyncMeter.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <string>

namespace
{
using plom::test::BeatSyncCase;

constexpr double hostSeconds = 30.0;

struct Tempi
{
    const char* name;
    double soundBpm, hostBpm; // stretch = soundBpm / hostBpm
};

constexpr Tempi tempi[] = {
    { "stretch_0.5_60in120", 60.0, 120.0 },
    { "stretch_0.78_100in128", 100.0, 128.0 },
    { "stretch_1_120in120", 120.0, 120.0 },
    { "stretch_1.333_120in90", 120.0, 90.0 },
    { "stretch_2_140in70", 140.0, 70.0 },
};

void beatError (benchmark::State& state, BeatSyncCase c)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    plom::test::BeatSyncErrors errors;

    for (auto _ : state)
        errors = plom::test::measureBeatSync (c, hostSeconds);

    state.counters["p50_ms"] = errors.medianAbsMs();
    state.counters["worst_ms"] = errors.worstAbsMs();
    state.counters["beats"] = (double) errors.errorsMs.size();
    state.counters["resets"] = errors.resetsAfterStart;
}

const bool registered = [] {
    for (const auto& t : tempi)
        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            for (const auto block : { 64, 256, 512, 1024 })
            {
                const auto name = std::string ("beatError/") + t.name + "/" + std::to_string ((int) rate) + "/" + std::to_string (block);
                benchmark::RegisterBenchmark (name.c_str(), beatError, BeatSyncCase { t.soundBpm, t.hostBpm, rate, block })
                    ->Unit (benchmark::kMillisecond)
                    ->Iterations (1);
            }

    return true;
}();
} // namespace
