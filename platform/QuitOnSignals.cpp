#include "platform/QuitOnSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace plom::platform
{
namespace
{
constexpr int quitSignals[] { SIGTERM, SIGINT };
constexpr auto numQuitSignals = sizeof (quitSignals) / sizeof (quitSignals[0]);

// What the handler may touch: a lock-free descriptor, nothing else.
std::atomic<int> signalPipeWriteEnd { -1 };
static_assert (std::atomic<int>::is_always_lock_free);

struct sigaction previousActions[numQuitSignals];

extern "C" void writeSignalToPipe (int signalNumber)
{
    const auto savedErrno = errno;
    const auto fd = signalPipeWriteEnd.load();

    if (fd >= 0)
    {
        const auto byte = (char) signalNumber;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1); // a full pipe already holds a request
    }

    errno = savedErrno;
}
} // namespace

QuitOnSignals::QuitOnSignals (std::function<void()> callback)
    : onQuitRequested (std::move (callback))
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (signalPipeWriteEnd.load() >= 0)
    {
        jassertfalse; // one at a time
        return;
    }

    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    signalPipeWriteEnd = pipeEnds[1];

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int fd) {
        handleSignalBytes (fd);
    });

    struct sigaction action = {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset (&action.sa_mask);
    // SA_RESTART: other threads' calls are not cut short by the signal.
    // SA_RESETHAND: a second signal of the kind takes its default action.
    action.sa_flags = static_cast<int> (SA_RESTART | SA_RESETHAND);

    for (size_t i = 0; i < numQuitSignals; ++i)
        ::sigaction (quitSignals[i], &action, &previousActions[i]);

    installed = true;
}

QuitOnSignals::~QuitOnSignals()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (installed)
    {
        for (size_t i = 0; i < numQuitSignals; ++i)
            ::sigaction (quitSignals[i], &previousActions[i], nullptr);

        juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    }

    signalPipeWriteEnd = -1;

    for (auto& fd : pipeEnds)
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }
}

void QuitOnSignals::handleSignalBytes (int fd)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    char bytes[64];
    bool any = false;

    for (;;)
    {
        const auto received = ::read (fd, bytes, sizeof (bytes));

        if (received > 0)
        {
            any = true;
            continue;
        }

        if (received < 0 && errno == EINTR)
            continue;

        break; // empty (EAGAIN) or closed
    }

    if (any && onQuitRequested)
        onQuitRequested();
}
} // namespace plom::platform
