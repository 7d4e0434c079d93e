/*
 * Replaces every global operator new and delete and interposes posix_memalign so that each
 * allocation made on an armed thread raises a thread-local counter. ScopedAllocationCounter arms
 * the calling thread and records the previous flag and count. Its destructor restores the flag, so
 * counters can nest and each reports only what was allocated since it was built. Memory comes from
 * malloc, aligned_alloc or the next posix_memalign, and every delete form goes to free.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#include <dlfcn.h>

namespace
{
// Being thread-local means allocations on other threads, such as background workers, neither count
// nor disturb this thread's total.
thread_local bool armed = false;
thread_local long allocations = 0;

void* countedAlloc (std::size_t size)
{
    if (armed)
        ++allocations;

    // malloc(0) may return null, which would read as failure here and throw; asking for one byte
    // gives a zero-size new a real pointer.
    if (size == 0)
        size = 1;

    if (auto* p = std::malloc (size))
        return p;

    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t alignment)
{
    if (armed)
        ++allocations;

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, e.g. 100 bytes at 64 rounds
    // to 128, and a size of 0 becomes one alignment unit.
    const auto rounded = (size + align - 1) / align * align;

    if (auto* p = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
// The nothrow forms are counted like the others; they only turn the bad_alloc into nullptr.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlloc (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlloc (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
// Rubber Band allocates its aligned buffers with posix_memalign, not through
// operator new: counted too, then handed to the next definition (the C
// library's, or a sanitizer's).
extern "C" int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    using Fn = int (*) (void**, std::size_t, std::size_t);
    // Looked up once, on the first call; RTLD_NEXT finds the posix_memalign defined after this
    // one, so this one does not call itself.
    static const auto next = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "posix_memalign"));

    if (armed)
        ++allocations;

    return next (result, alignment, size);
}

// Plain free is a valid match here because each new above gets its memory from malloc or
// aligned_alloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace plom::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : wasArmed (armed),
      startCount (allocations)
{
    armed = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    // The count is never reset; the thread's total keeps growing, and getCount subtracts the
    // starting value.
    armed = wasArmed;
}

long ScopedAllocationCounter::getCount() const
{
    // For example, a counter built when the thread's total was 10 reports 3 once the total reaches
    // 13.
    return allocations - startCount;
}
} // namespace plom::test
