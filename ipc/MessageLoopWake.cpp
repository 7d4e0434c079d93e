#include "ipc/MessageLoopWake.h"

#include <juce_events/juce_events.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace plom::ipc
{
struct MessageLoopWake::Waiter
{
    explicit Waiter (std::function<void()> callback)
        : onWake (std::move (callback))
    {}

    const std::function<void()> onWake;
    std::atomic<bool> raised { false }; // in the descriptor's list, to run on the next turn
    std::atomic<bool> retired { false };
};

namespace
{
/** The process's one wake descriptor: an eventfd in the message loop, and the
    waiters raised since the loop last served it. Made on first use from any
    thread; joins the loop on the message thread; deleted when JUCE shuts
    down (on the message thread, before the loop itself goes). */
class WakeDescriptor : private juce::DeletedAtShutdown
{
public:
    WakeDescriptor()
        : fd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        if (fd < 0)
            return; // no descriptor left: nothing is woken, as with no message loop

        auto join = [this] {
            juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) {
                serve();
            });
            inLoop = true;
        };

        // Only the message thread may change the loop's descriptors: in a
        // VST3 host each change goes to the host's run loop. Posted, this
        // runs before the message manager (and with it this object) goes.
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();

        if (manager != nullptr && manager->currentThreadHasLockedMessageManager())
            join();
        else
            juce::MessageManager::callAsync (std::move (join));
    }

    ~WakeDescriptor() override
    {
        if (inLoop)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

        if (fd >= 0)
            ::close (fd);

        const std::lock_guard<std::mutex> lock (mutex);

        for (auto& w : raised)
            w->raised = false; // a later descriptor takes them again

        clearSingletonInstance();
    }

    /** Any thread. */
    void raise (const std::shared_ptr<MessageLoopWake::Waiter>& waiter)
    {
        if (fd < 0 || waiter->raised.exchange (true))
            return;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            raised.push_back (waiter);
        }

        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
    }

    JUCE_DECLARE_SINGLETON (WakeDescriptor, false)

private:
    /** Message thread, once per turn of the loop: runs every waiter raised
        before it; one raised again meanwhile runs on the next turn. */
    void serve()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read (fd, &count, sizeof (count));

        {
            const std::lock_guard<std::mutex> lock (mutex);
            serving.swap (raised);
        }

        for (size_t i = 0; i < serving.size(); ++i)
        {
            const auto& w = serving[i];
            w->raised = false;

            if (w->retired)
                continue;

            try
            {
                w->onWake();
            }
            catch (...)
            {
                // The message loop reports it; the others run on the next turn.
                for (auto rest = i + 1; rest < serving.size(); ++rest)
                {
                    serving[rest]->raised = false;
                    raise (serving[rest]);
                }

                serving.clear();
                throw;
            }
        }

        serving.clear();
    }

    const int fd;
    bool inLoop = false; // message thread
    std::mutex mutex;
    std::vector<std::shared_ptr<MessageLoopWake::Waiter>> raised;  // guarded by mutex
    std::vector<std::shared_ptr<MessageLoopWake::Waiter>> serving; // message thread
};

JUCE_IMPLEMENT_SINGLETON (WakeDescriptor)
} // namespace

MessageLoopWake::MessageLoopWake (std::function<void()> onWake)
    : waiter (std::make_shared<Waiter> (std::move (onWake)))
{
}

MessageLoopWake::~MessageLoopWake()
{
    waiter->retired = true;
}

void MessageLoopWake::raise()
{
    if (auto* descriptor = WakeDescriptor::getInstance())
        descriptor->raise (waiter);
}
} // namespace plom::ipc
