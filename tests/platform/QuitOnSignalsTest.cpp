// SIGTERM and SIGINT become one quit request on the message thread.

#include "platform/QuitOnSignals.h"
#include "support/TestEnvironment.h"

#include <csignal>
#include <thread>

using plom::platform::QuitOnSignals;

namespace
{
std::atomic<int> formerHandlerCalls { 0 };

extern "C" void formerHandler (int)
{
    ++formerHandlerCalls;
}

void (*currentHandler (int signalNumber)) (int)
{
    struct sigaction action = {};
    ::sigaction (signalNumber, nullptr, &action);
    return action.sa_handler;
}

/** Puts a handler of the test's own in place, and the original back after. */
struct FormerHandlers
{
    FormerHandlers()
    {
        struct sigaction action = {};
        action.sa_handler = formerHandler;
        sigemptyset (&action.sa_mask);

        for (int i = 0; i < 2; ++i)
            ::sigaction (signals[i], &action, &originals[i]);
    }

    ~FormerHandlers()
    {
        for (int i = 0; i < 2; ++i)
            ::sigaction (signals[i], &originals[i], nullptr);
    }

    const int signals[2] { SIGTERM, SIGINT };
    struct sigaction originals[2] = {};
};
} // namespace

class QuitOnSignalsTest : public plom::test::MessageLoopTest
{
protected:
    FormerHandlers former;
    int quitRequests = 0;
};

TEST_F (QuitOnSignalsTest, EachSignalAsksOnceToQuitOnTheMessageThread)
{
    struct Case
    {
        const char* name;
        int signalNumber;
        bool fromAnotherThread;
    };

    const Case cases[] {
        { "SIGTERM raised here", SIGTERM, false },
        { "SIGTERM sent from another thread", SIGTERM, true },
        { "SIGINT raised here", SIGINT, false },
        { "SIGINT sent from another thread", SIGINT, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        quitRequests = 0;
        bool onMessageThread = false;

        {
            const QuitOnSignals watcher ([&] {
                ++quitRequests;
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            });
            ASSERT_TRUE (watcher.isInstalled());
            EXPECT_NE (currentHandler (c.signalNumber), formerHandler);

            if (c.fromAnotherThread)
                std::thread ([&] {
                    ::kill (::getpid(), c.signalNumber);
                }).join();
            else
                ::raise (c.signalNumber);

            EXPECT_EQ (quitRequests, 0); // never inside the handler
            EXPECT_TRUE (runUntil ([&] {
                return quitRequests > 0;
            }));
            runPending();
            EXPECT_EQ (quitRequests, 1);
            EXPECT_TRUE (onMessageThread);

            // Caught once: a second one would take the signal's own action.
            EXPECT_EQ (currentHandler (c.signalNumber), SIG_DFL);
        }

        // Gone: the handlers from before are back, and nothing more is asked.
        EXPECT_EQ (currentHandler (SIGTERM), formerHandler);
        EXPECT_EQ (currentHandler (SIGINT), formerHandler);
        EXPECT_EQ (formerHandlerCalls.load(), 0);
    }
}

TEST_F (QuitOnSignalsTest, SignalsThatArriveTogetherMakeOneRequest)
{
    const QuitOnSignals watcher ([this] {
        ++quitRequests;
    });

    ::raise (SIGTERM);
    ::raise (SIGINT);
    EXPECT_TRUE (runUntil ([this] {
        return quitRequests > 0;
    }));
    runPending();
    EXPECT_EQ (quitRequests, 1);
}

TEST_F (QuitOnSignalsTest, WithoutTheWatcherTheFormerHandlersStayUntouched)
{
    {
        const QuitOnSignals watcher ([this] {
            ++quitRequests;
        });
    }

    ::raise (SIGTERM);
    runPending();
    EXPECT_EQ (quitRequests, 0);
    EXPECT_EQ (formerHandlerCalls.exchange (0), 1);
}
