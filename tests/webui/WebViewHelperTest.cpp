// The helper process on its own, spoken to over the raw wire.

#include "VirtualDisplay.h"
#include "support/TestEnvironment.h"
#include "webui/webview/HelperProcess.h"
#include "webui/webview/WebViewWire.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace wire = plom::webview::wire;
using plom::webview::HelperProcess;

namespace
{
const bool displayRegistered = (plom::test::requireVirtualDisplay(), true);

/** Reads frames from the helper until one of the given type arrives (or the suite's hang bound passes). */
bool readUntil (HelperProcess& helper, wire::MessageType type, wire::Frame& found)
{
    bool done = false;
    wire::FrameReader reader ([&] (wire::Frame&& f) {
        if (f.type == type && ! done)
        {
            found = std::move (f);
            done = true;
        }
    },
                              [] (const std::string&) {});

    while (! done)
    {
        pollfd pfd { helper.socket(), POLLIN, 0 };
        if (poll (&pfd, 1, plom::test::eventWaitMs) <= 0)
            return false;

        char buffer[4096];
        const auto n = recv (helper.socket(), buffer, sizeof (buffer), 0);
        if (n <= 0)
            return false;

        reader.feed (buffer, (std::size_t) n);
    }

    return true;
}

/** The helper process belongs to the message thread, like the view that owns it. */
class WebViewHelper : public plom::test::MessageLoopTest
{};
} // namespace

TEST_F (WebViewHelper, DropsBadFramesKeepsWorkingAndEndsByItselfWhenTheSocketCloses)
{
    HelperProcess helper (plom::webview::findHelperExecutable());
    ASSERT_TRUE (helper.isRunning()) << helper.errorText();

    wire::Frame frame;
    ASSERT_TRUE (helper.write (wire::encode ({ wire::MessageType::start, 0, { "", "" } })));
    ASSERT_TRUE (readUntil (helper, wire::MessageType::ready, frame));
    EXPECT_GT (std::stoul (frame.fields[0]), 0ul);

    // An unknown type, a frame with a missing field, a type meant for the host.
    std::string bad = wire::encode ({ wire::MessageType::navigate, 0, { "x" } });
    bad[4] = (char) 200;
    ASSERT_TRUE (helper.write (bad));
    ASSERT_TRUE (helper.write (wire::encode ({ wire::MessageType::start, 0, { "only one" } })));
    ASSERT_TRUE (helper.write (wire::encode ({ wire::MessageType::ready, 0, { "1" } })));

    ASSERT_TRUE (helper.write (wire::encode ({ wire::MessageType::evaluate, 5, { "6 * 7" } })));
    ASSERT_TRUE (readUntil (helper, wire::MessageType::evaluateResult, frame));
    EXPECT_EQ (frame.id, 5u);
    EXPECT_EQ (frame.fields, (std::vector<std::string> { "", "42" }));

    // Closing our end is all it takes: the helper exits normally, unkilled.
    helper.shutdownSocket();
    int status = 0;
    pid_t ended = 0;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) plom::test::eventWaitMs;

    while (ended == 0 && juce::Time::getMillisecondCounter() < deadline)
    {
        ended = waitpid (helper.processId(), &status, WNOHANG);
        juce::Thread::sleep (5);
    }

    ASSERT_EQ (ended, helper.processId());
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
