#include "ipc/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plom::ipc::loopback
{
namespace
{
bool loopbackAddress (const juce::String& host, in_addr& address)
{
    const auto name = host.trim();

    // "localhost" matches in any case after trimming; any other host name fails inet_pton below.
    if (name.equalsIgnoreCase ("localhost"))
        return inet_pton (AF_INET, "127.0.0.1", &address) == 1;

    if (inet_pton (AF_INET, name.toRawUTF8(), &address) != 1)
        return false;

    return (ntohl (address.s_addr) >> 24) == 127;
}

sockaddr_in makeAddress (in_addr address, int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    // Callers check the range 1 to 65535 before this narrowing cast.
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr = address;
    return a;
}

bool setBlocking (int fd, bool blocking)
{
    const auto flags = fcntl (fd, F_GETFL, 0);
    // Only O_NONBLOCK changes; the other status flags are kept.
    return flags >= 0 && fcntl (fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}
} // namespace

juce::int64 nowMs()
{
    using namespace std::chrono;
    // A steady clock, so changes to the wall clock cannot shorten or stretch a dial deadline.
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

int openListener (int port)
{
    // Port 0 is refused, so the system never chooses the port; boundPort then reports the port
    // given.
    if (port <= 0 || port > 65535)
        return -1;

    const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return -1;

    const int yes = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    in_addr any {};
    inet_pton (AF_INET, "127.0.0.1", &any);
    auto address = makeAddress (any, port);

    // Either failure closes the socket, so a taken port leaves no descriptor behind.
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, SOMAXCONN) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

int boundPort (int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof (address);

    if (fd < 0 || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return -1;

    return ntohs (address.sin_port);
}

DialResult dial (const juce::String& host, int port, int timeoutMs, int& fd, const std::atomic<bool>* abandon)
{
    // Cleared first so every failing return leaves fd at -1.
    fd = -1;
    in_addr target {};

    if (port <= 0 || port > 65535 || ! loopbackAddress (host, target))
        return DialResult::failed;

    const auto s = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (s < 0)
        return DialResult::failed;

    auto address = makeAddress (target, port);
    auto result = DialResult::failed;

    // On loopback, a non-blocking connect can finish at once.
    if (::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
    {
        result = DialResult::connected;
    }
    else if (errno == ECONNREFUSED)
    {
        result = DialResult::refused;
    }
    else if (errno == EINPROGRESS)
    {
        pollfd p { s, POLLOUT, 0 };
        // A negative time-out counts as 0: the loop breaks at once and the dial fails.
        const auto deadline = nowMs() + juce::jmax (0, timeoutMs);
        int ready = 0;

        for (;;)
        {
            const auto remaining = deadline - nowMs();

            if (remaining <= 0 || (abandon != nullptr && abandon->load()))
                break;

            // Each poll waits at most abandonCheckMs when abandon is given, else the whole
            // remainder; a 1000 ms dial with abandon makes about 100 polls of 10 ms. The cast is
            // safe because the remainder never exceeds timeoutMs.
            ready = ::poll (&p, 1, (int) juce::jmin (remaining, (juce::int64) (abandon != nullptr ? abandonCheckMs : remaining)));

            // EINTR retries with a freshly computed remainder; a poll that times out loops until
            // the deadline check breaks.
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
        }

        if (ready > 0)
        {
            // SO_ERROR holds the outcome of the pending connect: 0 means connected.
            int error = 0;
            socklen_t length = sizeof (error);
            ::getsockopt (s, SOL_SOCKET, SO_ERROR, &error, &length);
            result = error == 0 ? DialResult::connected
                                : (error == ECONNREFUSED ? DialResult::refused : DialResult::failed);
        }
    }

    // The socket is set back to blocking so later writes block, bounded by the send time-out;
    // failing to do so turns a connection into a failure.
    if (result != DialResult::connected || ! setBlocking (s, true))
    {
        ::close (s);
        return result == DialResult::connected ? DialResult::failed : result;
    }

    fd = s;
    return result;
}

void configureStream (int fd, int sendTimeoutMs)
{
    const int yes = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));

    timeval timeout {};
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 µs.
    timeout.tv_sec = sendTimeoutMs / 1000;
    timeout.tv_usec = (sendTimeoutMs % 1000) * 1000;
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));
}

bool sendAll (int fd, const void* data, size_t numBytes)
{
    auto* p = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than SIGPIPE.
        const auto sent = ::send (fd, p, numBytes, MSG_NOSIGNAL);

        if (sent < 0)
        {
            if (errno == EINTR)
                continue;

            return false; // EPIPE, ECONNRESET, or the send time-out (EAGAIN)
        }

        // A partial send moves the pointer on and loops until every byte has gone.
        p += sent;
        numBytes -= (size_t) sent;
    }

    return true;
}
} // namespace plom::ipc::loopback
