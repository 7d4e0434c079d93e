#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace plom::platform
{
/** Turns SIGTERM and SIGINT into one quit request on the message thread, so a
    program ended by a signal shuts down as it does when its window is closed
    (settings written, threads stopped, audio device closed).

    The signal handler only writes a byte to a pipe, which is all a handler may
    safely do; the pipe's read end is watched by JUCE's event loop, and its
    callback runs onQuitRequested on the message thread. Each signal is caught
    once: its handler is then reset, so a second one ends a program whose
    shutdown hangs. The handlers in place before (JUCE's own for SIGINT) come
    back when the object is destroyed.

    One object at a time in a process. Construct and destroy it on the message
    thread, after the message manager exists.
*/
class QuitOnSignals
{
public:
    explicit QuitOnSignals (std::function<void()> onQuitRequested);
    ~QuitOnSignals();

    /** The handlers are in place and the pipe is watched. Message thread. */
    bool isInstalled() const noexcept { return installed; }

private:
    void handleSignalBytes (int fd);

    std::function<void()> onQuitRequested;
    int pipeEnds[2] { -1, -1 };
    bool installed = false;

    JUCE_DECLARE_NON_COPYABLE (QuitOnSignals)
};
} // namespace plom::platform
