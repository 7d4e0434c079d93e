#pragma once

#include <functional>
#include <memory>

namespace plom::ipc
{
/** Wakes the message thread through a descriptor of the process's own, which
    the message loop serves once per turn beside its other sources (X11,
    JUCE's message queue, timers); in a VST3 host JUCE hands it to the host's
    run loop.

    Work that re-posts itself as a message never lets a turn end: JUCE's
    Linux message queue runs every message it holds until it is empty, so
    while messages keep coming the loop never gets back to its other
    sources. A wake raised again from its own callback runs again on the
    next turn instead, once the loop has served everything else that was
    ready.

    Every wake of the process shares one descriptor, which joins the loop on
    the message thread when the first wake is raised and leaves it when JUCE
    shuts down, so links that come and go cost the loop nothing.

    Construction, destruction and raise() on any thread. onWake runs on the
    message thread, at most once per turn; it may still run once after the
    destructor has returned (when raised just before), so it must check that
    its target is still there.
*/
class MessageLoopWake
{
public:
    explicit MessageLoopWake (std::function<void()> onWake);
    ~MessageLoopWake();

    /** Has onWake run on the message thread on the loop's next turn (once,
        however often it was raised before). Any thread. */
    void raise();

    struct Waiter;

private:
    std::shared_ptr<Waiter> waiter;

    MessageLoopWake (const MessageLoopWake&) = delete;
    MessageLoopWake& operator= (const MessageLoopWake&) = delete;
};
} // namespace plom::ipc
