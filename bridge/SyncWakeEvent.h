#pragma once

#include <semaphore.h>

namespace plom::bridge
{
/** Wakes the playhead-sync thread. signal() is a single semaphore post: no
    lock and no allocation, so the audio thread may call it. One waiter.
*/
class SyncWakeEvent
{
public:
    SyncWakeEvent() noexcept;
    ~SyncWakeEvent();

    /** Any thread, the audio thread included. */
    void signal() noexcept;

    /** The waiting thread: returns after timeoutMs or at the first signal
        (true); signals that came meanwhile are used up together. */
    bool wait (int timeoutMs) noexcept;

private:
    sem_t semaphore;

    SyncWakeEvent (const SyncWakeEvent&) = delete;
    SyncWakeEvent& operator= (const SyncWakeEvent&) = delete;
};
} // namespace plom::bridge
