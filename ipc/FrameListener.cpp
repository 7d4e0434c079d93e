/*
 * Runs a loopback TCP accept loop on a thread of its own and passes each accepted socket to a
 * connection object made by the subclass. beginWaitingForSocket opens the listener and a wake
 * pipe, stores both, then starts acceptLoop with copies of the listener and the pipe's read end.
 * stop writes one byte into the pipe so the loop's poll returns, joins the thread, and only then
 * closes the descriptors and resets the port. Because the thread works on copies, the members can
 * be closed without racing the loop.
 */
#include "ipc/FrameListener.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plom::ipc
{
FrameListener::~FrameListener()
{
    stop();
}

bool FrameListener::beginWaitingForSocket (int port)
{
    // Stopping first keeps a second call from leaking the old listener, and assigning to a
    // still-joinable std::thread would call std::terminate.
    stop();

    const auto fd = loopback::openListener (port);

    if (fd < 0)
        return false;

    if (::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        ::close (fd);
        return false;
    }

    // Stored before the thread starts so that stop() on the failure path below closes them.
    listenerFd = fd;
    boundPort = loopback::boundPort (fd);

    try
    {
        acceptThread = std::thread ([this, fd, wake = wakePipe[0]] {
            acceptLoop (fd, wake);
        });
    }
    catch (const std::system_error&)
    {
        // The thread never started, so stop() only closes the listener and pipe; the byte it
        // writes goes to a pipe that is closed right after.
        stop();
        return false;
    }

    return true;
}

void FrameListener::stop()
{
    if (wakePipe[1] >= 0)
    {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);
    }

    // The pipe byte must be written before the join, or the join would wait on an endless poll.
    if (acceptThread.joinable())
        acceptThread.join();

    // Closed only after the join so the loop never polls a descriptor that is closed or already
    // reused.
    for (auto* fd : { &listenerFd, &wakePipe[0], &wakePipe[1] })
    {
        if (*fd >= 0)
            ::close (*fd);

        *fd = -1;
    }

    boundPort = -1;
}

void FrameListener::acceptLoop (int listenFd, int wakeFd)
{
    pthread_setname_np (pthread_self(), "JUCE IPC server");

    for (;;)
    {
        // Rebuilt on every pass because poll writes into revents.
        pollfd fds[2] { { listenFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        // Checked before the listener, so a pending connection does not delay stop(); any event on
        // the pipe, including hang-up or error, ends the loop.
        if (fds[1].revents != 0)
            return; // stop()

        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const auto client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (client < 0)
        {
            // The peer gave up before we took it, or we are out of descriptors:
            // pause briefly (still woken by stop()) rather than spin.
            if (errno != ECONNABORTED && errno != EAGAIN && errno != EINTR)
            {
                pollfd wait { wakeFd, POLLIN, 0 };
                ::poll (&wait, 1, 50);
            }

            continue;
        }

        FrameConnection* connection = nullptr;

        // A factory that throws counts as a refusal, so the loop keeps accepting.
        try
        {
            connection = createConnectionObject();
        }
        catch (const std::exception&)
        {
        }

        // From here the connection owns the client descriptor.
        if (connection != nullptr)
            connection->attachSocket (client);
        else
            ::close (client); // refused: the peer reads EOF at once
    }
}
} // namespace plom::ipc
