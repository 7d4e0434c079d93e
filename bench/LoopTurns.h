#pragma once

// The turns of the message loop a benchmark timed, as counters: the longest
// (what a host's window waits for at worst) and the 99th percentile (what it
// waits for in the common case, on a busy machine beside the preemptions
// that make the longest).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace plom::bench
{
inline void reportLoopTurns (benchmark::State& state, std::vector<double> turnsMs)
{
    if (turnsMs.empty())
        return;

    std::sort (turnsMs.begin(), turnsMs.end());
    state.counters["longest_loop_turn_ms"] = turnsMs.back();
    state.counters["p99_loop_turn_ms"] = turnsMs[turnsMs.size() * 99 / 100];
    state.counters["loop_turns"] = (double) turnsMs.size();
}
} // namespace plom::bench
