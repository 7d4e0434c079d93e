#include "engine/PreviewFetchMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace plom::engine
{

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

        // When the budget cannot give a doubling, what this chunk needs may still fit.
        if (! growTo (juce::jmax (needed, doubled)) && ! growTo (needed))
            return Append::overBudget;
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

    // Growing a mapping moves pages, never copies the body.
    auto* grown = memory == nullptr
                      ? ::mmap (nullptr, newCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap (memory, capacity, newCapacity, MREMAP_MAYMOVE);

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
