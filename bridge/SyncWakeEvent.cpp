/*
 * Builds the wake event on a POSIX counting semaphore. signal posts once. wait blocks until an
 * absolute deadline on the monotonic clock, retries when interrupted, then drains any extra posts.
 */
#include "bridge/SyncWakeEvent.h"

#include <cerrno>
#include <ctime>

namespace plom::bridge
{
SyncWakeEvent::SyncWakeEvent() noexcept
{
    sem_init (&semaphore, 0, 0);
}

SyncWakeEvent::~SyncWakeEvent()
{
    sem_destroy (&semaphore);
}

void SyncWakeEvent::signal() noexcept
{
    sem_post (&semaphore);
}

bool SyncWakeEvent::wait (int timeoutMs) noexcept
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    // A negative timeout becomes 0, which means a poll.
    const auto ms = timeoutMs < 0 ? 0 : timeoutMs;
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long) (ms % 1000) * 1000000L;
    // Carries a nanosecond overflow into seconds, so tv_nsec stays below one second as the
    // deadline requires.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    int result;
    do
        result = sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline);
    while (result != 0 && errno == EINTR);

    // Several signals before this wake count as one.
    while (sem_trywait (&semaphore) == 0)
    {
    }

    return result == 0;
}
} // namespace plom::bridge
