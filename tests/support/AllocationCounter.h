#pragma once

namespace plom::test
{
/** Counts heap allocations made on the calling thread while it is alive
    (operator new in every form, and posix_memalign).

    Wrap a processBlock call (or any real-time path) in one and expect zero.
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    long getCount() const;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    bool wasArmed;
    long startCount;
};
} // namespace plom::test
