#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace plom::engine
{

/** The bytes that preview downloads may hold in memory at once, across every
    job that shares it: a peer naming many endless addresses cannot make the
    jobs together hold more than this, whatever each may hold alone.

    Threads: any; lock-free.
*/
class PreviewFetchBudget
{
public:
    /** Six honest previews of a few megabytes each fit many times over. */
    static constexpr size_t defaultLimit = size_t (192) << 20;

    explicit PreviewFetchBudget (size_t limit = defaultLimit) noexcept;

    /** False, taking nothing, when fewer than n bytes are left. */
    bool tryTake (size_t n) noexcept;
    void giveBack (size_t n) noexcept;

    size_t bytesTaken() const noexcept { return taken.load(); }
    size_t getLimit() const noexcept { return limit; }

    /** The budget every product's preview jobs in this process share. */
    static std::shared_ptr<PreviewFetchBudget> processWide();

private:
    const size_t limit;
    std::atomic<size_t> taken { 0 };
};

/** One download's body in memory. It grows by doubling, never by each chunk
    that arrives, so a large body is not copied over and over; each growth is
    taken from the shared budget first. The memory is mapped directly, so a
    body that is freed goes back to the system at once instead of staying in
    the arena of the pool thread that fetched it.

    Threads: one at a time.
*/
class PreviewFetchBuffer
{
public:
    enum class Append
    {
        ok,
        tooLarge,   // the body would pass maxBytes
        overBudget, // the shared budget has no room for it now
    };

    /** The first growth; later ones double. */
    static constexpr size_t initialCapacity = size_t (256) << 10;

    PreviewFetchBuffer (PreviewFetchBudget& budget, size_t maxBytes);
    ~PreviewFetchBuffer();

    Append append (const void* data, size_t numBytes);

    const void* getData() const noexcept { return memory; }
    size_t getSize() const noexcept { return size; }
    /** Bytes mapped, all of them taken from the budget. */
    size_t getCapacity() const noexcept { return capacity; }

private:
    bool growTo (size_t newCapacity);

    PreviewFetchBudget& budget;
    const size_t maxBytes;
    void* memory = nullptr;
    size_t size = 0, capacity = 0;

    JUCE_DECLARE_NON_COPYABLE (PreviewFetchBuffer)
};
} // namespace plom::engine
