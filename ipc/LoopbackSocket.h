#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace plom::ipc::loopback
{
/* Thin POSIX socket helpers for the link. Every descriptor is close-on-exec,
   and nothing here ever leaves the loopback interface. Callable from any thread. */

enum class DialResult
{
    connected,
    refused,
    failed
};

/** Listens on 127.0.0.1:port (SO_REUSEADDR, system backlog). -1 when the port is taken. */
int openListener (int port);

/** The port a socket is bound to, or -1. */
int boundPort (int fd);

/** Dials host:port within timeoutMs. Only loopback hosts are dialled ("localhost"
    or an IPv4 address in 127.0.0.0/8); any other host fails. On success fd holds
    the connected, configured socket. A dial that waits (a peer whose accept
    queue is full answers nothing) looks at abandon every abandonCheckMs and
    fails soon after it is set, so whoever waits for the dialling thread is
    never held for the whole time-out. */
DialResult dial (const juce::String& host, int port, int timeoutMs, int& fd,
                 const std::atomic<bool>* abandon = nullptr);

constexpr int abandonCheckMs = 10;

/** TCP_NODELAY, and a send time-out so a peer that stops reading cannot hold a
    writer forever. */
void configureStream (int fd, int sendTimeoutMs);

/** Writes the whole buffer without raising SIGPIPE. False on any failure or
    time-out (the stream may then hold part of it: close the link). */
bool sendAll (int fd, const void* data, size_t numBytes);

/** Milliseconds on a monotonic clock. */
juce::int64 nowMs();
} // namespace plom::ipc::loopback
