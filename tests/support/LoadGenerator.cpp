/*
 * Keeps every core busy for the object's lifetime. A thread count of 0 means one thread per
 * reported core, and at least 1, since hardware_concurrency may report 0.
 */
#include "support/LoadGenerator.h"

#include <algorithm>

namespace plom::test
{
BusyCores::BusyCores (unsigned threads)
{
    const auto count = threads > 0 ? threads : std::max (1u, std::thread::hardware_concurrency());

    for (unsigned i = 0; i < count; ++i)
        workers.emplace_back ([this] {
            // The sink is volatile so that the spin loop is not optimised away.
            volatile unsigned long long sink = 0;

            while (! stopping.load (std::memory_order_relaxed))
                for (int n = 0; n < 10000; ++n)
                    sink = sink + (unsigned long long) n * 2654435761ull;
        });
}

BusyCores::~BusyCores()
{
    stopping = true;

    for (auto& worker : workers)
        worker.join();
}
} // namespace plom::test
