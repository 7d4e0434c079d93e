/*
 * Test helpers for loopback IPC tests on Linux. findFreePorts picks a random block of ports and
 * checks each one by binding a listening HeldPort. It then locks a per-port file under /tmp, so
 * other test processes running at the same time skip that block. isListening and
 * portsListenedOnByThisProcess read LISTEN entries from /proc/net/tcp and match their socket
 * inodes against this process's descriptors. FramesPerTurn resets a per-turn counter from an
 * always-ready eventfd on JUCE's Linux event loop. PythonPeer runs the peer script as a child
 * process and collects its stdout as lines.
 */
#include "IpcTestSupport.h"

#include "support/TestPython.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plom::test::ipc
{
HeldPort::HeldPort (int port, bool listen)
{
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);

    // A failed bind (port taken by anyone) or a failed listen closes the socket and leaves fd at
    // -1, which isHeld reports as false.
    if (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || (listen && ::listen (fd, 4) != 0))
    {
        ::close (fd);
        fd = -1;
    }
}

HeldPort::~HeldPort()
{
    if (fd >= 0)
        ::close (fd);
}

namespace
{
/** Claims the port for this process until it ends (the system lets go of
    the lock then, however the process ends); false when another test
    process holds it. */
bool claimForThisProcess (int port)
{
    static const char* const folder = "/tmp/plom-test-ports";
    ::mkdir (folder, 0777);

    const auto path = std::string (folder) + "/" + std::to_string (port);
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);

    if (fd < 0)
        return false;

    // LOCK_NB makes flock fail at once instead of waiting when another process holds the lock. The
    // lock lasts as long as this open descriptor does.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }

    return true; // the descriptor stays open, and with it the claim
}
} // namespace

PortBlock findFreePorts (int count)
{
    juce::Random random;

    for (int tries = 0; tries < 200; ++tries)
    {
        // The first port falls in 20000..31999, so the block's last port is at most 31999 + count
        // - 1.
        const auto first = 20000 + random.nextInt (12000); // below the ephemeral range: no self-connects
        bool allFree = true;

        // Each HeldPort is a temporary, closed at the end of its expression, so the port is only
        // probed and then released again.
        for (int p = first; p < first + count && allFree; ++p)
            allFree = HeldPort (p, true).isHeld();

        for (int p = first; p < first + count && allFree; ++p)
            allFree = claimForThisProcess (p); // a block partly claimed is lost to everyone: few ports, no harm

        if (allFree)
            return { first, first + count - 1 };
    }

    ADD_FAILURE() << "no free block of " << count << " loopback ports";
    // A block with last below first holds no ports.
    return { 0, -1 };
}

namespace
{
struct ListenEntry
{
    int port;
    juce::String inode;
};

juce::Array<ListenEntry> listeningSockets()
{
    juce::Array<ListenEntry> result;
    // Only the IPv4 table is read. Each row's second field is the local address as hex
    // "addr:port", for example "0100007F:4E20" gives port 0x4E20 = 20000; the fourth field is the
    // state and the tenth is the socket inode.
    auto lines = juce::StringArray::fromLines (juce::File ("/proc/net/tcp").loadFileAsString());
    lines.remove (0); // column titles

    for (const auto& line : lines)
    {
        auto fields = juce::StringArray::fromTokens (line, " ", {});
        fields.removeEmptyStrings();

        if (fields.size() > 9 && fields[3] == "0A") // LISTEN
            result.add ({ fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32(), fields[9] });
    }

    return result;
}
} // namespace

bool isListening (int port)
{
    for (const auto& entry : listeningSockets())
        if (entry.port == port)
            return true;

    return false;
}

juce::Array<int> portsListenedOnByThisProcess()
{
    juce::StringArray ownInodes;

    for (const auto& fd : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles | juce::File::findDirectories, false))
    {
        char link[128] {};

        // readlink writes no terminating zero, so the zeroed buffer and the size minus one keep
        // the text terminated. Socket links read "socket:[inode]", and the inode is cut out from
        // between the brackets.
        if (::readlink (fd.getFullPathName().toRawUTF8(), link, sizeof (link) - 1) > 0)
            if (const juce::String target (link); target.startsWith ("socket:["))
                ownInodes.add (target.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));
    }

    juce::Array<int> ports;

    for (const auto& entry : listeningSockets())
        if (ownInodes.contains (entry.inode))
            ports.addIfNotAlreadyThere (entry.port);

    return ports;
}

FramesPerTurn::FramesPerTurn (double followUp)
    : fd (::eventfd (1, EFD_CLOEXEC)),
      followUpMs (followUp)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    EXPECT_GE (fd, 0);
    // The eventfd starts with a count of 1 and is never read, so the loop sees it ready and runs
    // this callback once on every turn.
    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) {
        inThisTurn = 0; // never read: the descriptor stays ready
    });
}

FramesPerTurn::~FramesPerTurn()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
}

void FramesPerTurn::frameHandled()
{
    // The increment comes first, so the first frame of a turn already counts as 1.
    mostInATurn = std::max (mostInATurn, ++inThisTurn);
    // The lambda captures only the duration, not this, so a queued job stays valid after
    // FramesPerTurn is destroyed.
    juce::MessageManager::callAsync ([ms = followUpMs] {
        busyFor (ms);
    });
}

void busyFor (double milliseconds)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    // Spins rather than sleeps, so the thread stays truly busy for the whole span.
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
    }
}

PythonPeer::PythonPeer (const juce::StringArray& arguments)
{
    // The peer bounds its own waits by the suite's hang bound.
    ::setenv ("PLOM_EVENT_WAIT_MS", std::to_string (plom::test::eventWaitMs).c_str(), 1);
    juce::StringArray command { plom::test::pythonProgram, PLOM_IPC_PEER_SCRIPT };
    command.addArray (arguments);
    EXPECT_TRUE (process.start (command, juce::ChildProcess::wantStdOut));
}

juce::StringArray PythonPeer::finish (int timeoutMs)
{
    const auto output = process.readAllProcessOutput(); // returns once the peer has closed stdout
    process.waitForProcessToFinish (timeoutMs);
    // The exit code must be 0, and the peer's output is printed when it is not.
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    return juce::StringArray::fromLines (output.trim());
}

juce::StringArray PythonPeer::session (int port, const juce::StringArray& steps)
{
    // The peer is called as: session, port, then each step as its own argument.
    juce::StringArray arguments { "session", juce::String (port) };
    arguments.addArray (steps);
    return run (arguments);
}
} // namespace plom::test::ipc
