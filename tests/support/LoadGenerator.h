#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace plom::test
{
/** Busy threads, as many as the machine has cores (or the given count), that
    spin from construction to destruction: a machine under full load for the
    code under test, which then competes for every core. */
class BusyCores
{
public:
    explicit BusyCores (unsigned threads = 0);
    ~BusyCores();

    unsigned getThreadCount() const noexcept { return (unsigned) workers.size(); }

    BusyCores (const BusyCores&) = delete;
    BusyCores& operator= (const BusyCores&) = delete;

private:
    std::atomic<bool> stopping { false };
    std::vector<std::thread> workers;
};
} // namespace plom::test
