#pragma once

#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <functional>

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

/** Another source of the message loop, ready whenever the loop looks: the
    loop serves it once per turn, so whatever runs between two of its calls
    ran in one turn. Message thread. */
class AlwaysReadySource
{
public:
    explicit AlwaysReadySource (std::function<void()> onServed);
    ~AlwaysReadySource();

private:
    int fd = -1;
};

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
