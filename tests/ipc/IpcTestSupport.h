#pragma once

#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

namespace plom::test::ipc
{
/** A block of consecutive loopback ports that were free a moment ago, away
    from the product's 12000..12100, so tests can run beside a real program.
    The block is this process's until it ends: no other test process is
    handed any of its ports, so a test never meets another test's peer. */
struct PortBlock
{
    int first = 0;
    int last = 0;
};

PortBlock findFreePorts (int count);

/** Counts how many frames a link hands over in one turn of the message loop:
    another source of the loop, ready whenever the loop looks, is served once
    per turn and starts the count again. Each counted frame also leaves the
    message thread a posted job of followUpMs, as real frames leave work of
    their own (a sample load's download, a report's page events), so the
    loop's message queue is never idle while the link floods. Message thread. */
class FramesPerTurn
{
public:
    explicit FramesPerTurn (double followUpMs);
    ~FramesPerTurn();

    /** From the link's message handler, once per frame. */
    void frameHandled();
    /** The most frames handed over in one turn so far. */
    int most() const noexcept { return mostInATurn; }

private:
    int fd = -1;
    const double followUpMs;
    int inThisTurn = 0;
    int mostInATurn = 0;
};

/** Keeps the calling thread busy for this long, on the clock the link
    counts its handling budget on. */
void busyFor (double milliseconds);

/** A socket that holds a loopback port: listening (a foreign server), or only
    bound (taken, yet every dial to it is refused). */
class HeldPort
{
public:
    HeldPort (int port, bool listen);
    ~HeldPort();
    bool isHeld() const noexcept { return fd >= 0; }

private:
    int fd = -1;
};

/** Loopback TCP ports in the LISTEN state (from /proc/net/tcp): any process,
    or only sockets of this process. Looking never disturbs the listener. */
bool isListening (int port);
juce::Array<int> portsListenedOnByThisProcess();

/** The Python peer (tests/ipc/frame_peer.py) as a child process. */
class PythonPeer
{
public:
    explicit PythonPeer (const juce::StringArray& arguments);

    bool isRunning() const { return process.isRunning(); }
    /** Waits (without a message loop) and returns stdout as lines. */
    juce::StringArray finish (int timeoutMs = eventWaitMs);

    static juce::StringArray run (const juce::StringArray& arguments) { return PythonPeer (arguments).finish(); }
    static juce::StringArray session (int port, const juce::StringArray& steps);

private:
    mutable juce::ChildProcess process;
};
} // namespace plom::test::ipc
