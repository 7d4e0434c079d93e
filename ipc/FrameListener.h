#pragma once

#include "ipc/FrameConnection.h"

#include <atomic>
#include <thread>

namespace plom::ipc
{
/** Listens on one loopback port and hands each accepted socket to a
    FrameConnection made by the subclass, in the shape of
    juce::InterprocessConnectionServer.

    The accept thread ("JUCE IPC server") waits on the listener and a wake-up
    pipe, so stop() ends it at once and joins it; it is never killed.
    Subclasses must call stop() in their own destructors.
*/
class FrameListener
{
public:
    FrameListener() = default;
    virtual ~FrameListener();

    /** Stops any previous listener, then listens on 127.0.0.1:port and starts
        the accept thread. False when the port is taken. Any thread. */
    bool beginWaitingForSocket (int port);

    /** Closes the listener and joins the accept thread. Any thread but that one. */
    void stop();

    /** The port listened on, or -1. */
    int getBoundPort() const noexcept { return boundPort.load(); }

protected:
    /** Accept thread: returns the connection that takes over the new socket,
        or nullptr to close it at once. The connection must outlive the link. */
    virtual FrameConnection* createConnectionObject() = 0;

private:
    void acceptLoop (int listenFd, int wakeFd);

    std::thread acceptThread;
    int listenerFd = -1;
    int wakePipe[2] { -1, -1 };
    std::atomic<int> boundPort { -1 };

    JUCE_DECLARE_NON_COPYABLE (FrameListener)
};
} // namespace plom::ipc
