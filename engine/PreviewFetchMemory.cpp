#include "engine/PreviewFetchMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#if defined(__SANITIZE_THREAD__)
#define PLOM_FETCH_MEMORY_WITHOUT_MREMAP 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLOM_FETCH_MEMORY_WITHOUT_MREMAP 1
#endif
#endif

namespace plom::engine
{
namespace
{
void* mapAnonymous (size_t bytes)
{
    return ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

/** The mapping at old, grown to newSize with its first `used` bytes kept; at
    a new address or the old one. MAP_FAILED, the old one kept, on failure. */
void* growMapping (void* old, size_t oldSize, size_t used, size_t newSize)
{
#if PLOM_FETCH_MEMORY_WITHOUT_MREMAP
    // ThreadSanitizer intercepts mmap and munmap but not mremap: pages moved
    // onto an address another thread's mapping once used would keep that
    // thread's accesses in its shadow and read as a race with them. It sees
    // a new mapping, a copy and an unmapping.
    auto* grown = mapAnonymous (newSize);
    if (grown != MAP_FAILED)
    {
        std::memcpy (grown, old, used);
        ::munmap (old, oldSize);
    }
    return grown;
#else
    // Growing a mapping moves pages, never copies the body.
    juce::ignoreUnused (used);
    return ::mremap (old, oldSize, newSize, MREMAP_MAYMOVE);
#endif
}
} // namespace

PreviewFetchBudget::PreviewFetchBudget (size_t limitToUse) noexcept
    : limit (limitToUse)
{
}

bool PreviewFetchBudget::tryTake (size_t n) noexcept
{
    auto current = taken.load();

    do
    {
        if (n > limit - current)
            return false;
    } while (! taken.compare_exchange_weak (current, current + n));

    return true;
}

void PreviewFetchBudget::giveBack (size_t n) noexcept
{
    auto current = taken.load();

    while (! taken.compare_exchange_weak (current, current - juce::jmin (current, n)))
    {
    }
}

std::shared_ptr<PreviewFetchBudget> PreviewFetchBudget::processWide()
{
    static const auto budget = std::make_shared<PreviewFetchBudget>();
    return budget;
}

PreviewFetchBuffer::PreviewFetchBuffer (PreviewFetchBudget& budgetToUse, size_t maxBytesToHold)
    : budget (budgetToUse),
      maxBytes (maxBytesToHold)
{
}

PreviewFetchBuffer::~PreviewFetchBuffer()
{
    if (memory != nullptr)
        ::munmap (memory, capacity);

    budget.giveBack (capacity);
}

PreviewFetchBuffer::Append PreviewFetchBuffer::append (const void* data, size_t numBytes)
{
    // size never passes maxBytes, so this cannot wrap
    if (numBytes > maxBytes - size)
        return Append::tooLarge;

    const auto needed = size + numBytes;

    if (needed > capacity)
    {
        const auto doubled = juce::jmin (maxBytes, juce::jmax (initialCapacity, capacity * 2));

        // When the budget cannot give a doubling, the body takes what is left
        // of it (or at least what this chunk needs), so that it does not grow
        // again by each chunk that follows.
        if (! growTo (juce::jmax (needed, doubled)))
        {
            const auto left = budget.getLimit() - juce::jmin (budget.getLimit(), budget.bytesTaken());
            if (! growTo (juce::jmax (needed, juce::jmin (doubled, capacity + left))) && ! growTo (needed))
                return Append::overBudget;
        }
    }

    std::memcpy (static_cast<char*> (memory) + size, data, numBytes);
    size = needed;
    return Append::ok;
}

bool PreviewFetchBuffer::growTo (size_t newCapacity)
{
    const auto page = (size_t)::sysconf (_SC_PAGESIZE);
    newCapacity = (newCapacity + page - 1) / page * page;

    if (! budget.tryTake (newCapacity - capacity))
        return false;

    auto* grown = memory == nullptr ? mapAnonymous (newCapacity)
                                    : growMapping (memory, capacity, size, newCapacity);

    if (grown == MAP_FAILED)
    {
        budget.giveBack (newCapacity - capacity);
        return false;
    }

    memory = grown;
    capacity = newCapacity;
    return true;
}
} // namespace plom::engine
