#include "support/MessagePump.h"
#include "support/MessageLoopStep.h"

#include <juce_events/juce_events.h>

namespace plom::test
{
void dispatchMessagesFor (int milliseconds)
{
    auto* manager = juce::MessageManager::getInstance();
    jassert (manager->isThisTheMessageThread());

    const auto end = juce::Time::currentTimeMillis() + milliseconds;

    while (! manager->hasStopMessageBeenSent())
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

        if (juce::Time::currentTimeMillis() >= end)
            break;
    }
}

bool dispatchUntil (const std::function<bool()>& done, int timeoutMs)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    struct Wake final : juce::Timer
    {
        void timerCallback() override {}
    } wake;
    wake.startTimer (50);

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;

        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

bool dispatchTimingTurnsUntil (const std::function<bool()>& done, int timeoutMs, double& longestTurnMs)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    longestTurnMs = 0.0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (start >= end)
            return false;

        if (juce::dispatchNextMessageOnSystemQueue (true))
            longestTurnMs = juce::jmax (longestTurnMs, juce::Time::getMillisecondCounterHiRes() - start);
        else
            juce::Thread::sleep (1);
    }
    return true;
}
} // namespace plom::test
