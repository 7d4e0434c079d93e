#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brellix
{
/** A bounded first-in, first-out queue of small events, written by any
    threads and read by one.

    Built for changes heard on the audio thread (or any other) that the
    message thread must replay in order: push never allocates, never locks
    and never waits, so the audio thread may call it. Each cell carries a
    sequence number (a bounded queue after D. Vyukov): a writer claims a cell
    by moving the write index on, fills it, then publishes it by its sequence
    number, so the reader takes events in the order the cells were claimed and
    never sees one half written.

    Threads: push from any number of threads at once; pop from one thread at a
    time (the reader).
*/
template <typename Event, size_t capacity>
class EventQueue
{
    static_assert (capacity >= 2 && (capacity & (capacity - 1)) == 0, "capacity is a power of two");
    static_assert (std::is_trivially_copyable_v<Event>, "events are copied as plain bytes");

public:
    EventQueue() noexcept
    {
        for (size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Appends the event; false (and nothing changed) when the queue is full.
        Any thread, real-time safe. */
    bool push (const Event& event) noexcept
    {
        auto position = writeIndex.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto lead = (std::intptr_t) sequence - (std::intptr_t) position;

            if (lead == 0)
            {
                if (writeIndex.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.event = event;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lead < 0)
            {
                return false; // the reader has not freed this cell yet
            }
            else
            {
                position = writeIndex.load (std::memory_order_relaxed); // another writer took it
            }
        }
    }

    /** Takes the oldest event; false when there is none yet (an event still
        being written counts as none, and so do those behind it). The reader. */
    bool pop (Event& event) noexcept
    {
        const auto position = readIndex.load (std::memory_order_relaxed);
        auto& cell = cells[position & mask];

        if (cell.sequence.load (std::memory_order_acquire) != position + 1)
            return false;

        event = cell.event;
        cell.sequence.store (position + capacity, std::memory_order_release);
        readIndex.store (position + 1, std::memory_order_relaxed);
        return true;
    }

    static constexpr size_t getCapacity() noexcept { return capacity; }

private:
    static constexpr size_t mask = capacity - 1;

    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        Event event {};
    };

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<size_t> writeIndex { 0 };
    alignas (64) std::atomic<size_t> readIndex { 0 };
};
} // namespace brellix
