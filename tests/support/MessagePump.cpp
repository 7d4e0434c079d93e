/*
 * Runs JUCE's message loop on the message thread for a test in three ways: for a span of time,
 * until a condition holds, or until a condition holds while timing each turn. All three step the
 * loop with juce::dispatchNextMessageOnSystemQueue and check their end condition after each step.
 */
#include "support/MessagePump.h"
#include "support/MessageLoopStep.h"
#include "support/TestWaits.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace plom::test
{
void dispatchMessagesFor (int milliseconds)
{
    auto* manager = juce::MessageManager::getInstance();
    jassert (manager->isThisTheMessageThread());

    // JUCE's queue runs in order: once this one has run, so has every
    // message posted before the call, however slowly the machine ran (a
    // link's frames are another source, which this does not wait for).
    auto reached = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([reached] {
        *reached = true;
    });

    const auto start = juce::Time::currentTimeMillis();
    const auto end = start + milliseconds;
    // Whatever milliseconds asks for, the loop stops eventWaitMs after the start even if the
    // marker has not run, so a stuck queue cannot hang a test.
    const auto hangEnd = start + eventWaitMs;

    while (! manager->hasStopMessageBeenSent())
    {
        // An empty queue costs a 1 ms sleep instead of a spin.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

        const auto now = juce::Time::currentTimeMillis();
        if ((now >= end && *reached) || now >= hangEnd)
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
    // The blocking dispatch below would otherwise wait indefinitely on an idle queue; the 50 ms
    // timer wakes it, so the timeout is noticed at most about 50 ms late.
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

bool dispatchTimingTurnsUntil (const std::function<bool()>& done, int timeoutMs, std::vector<double>& turnsMs)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (start >= end)
            return false;

        // Only turns that handled something are timed; idle 1 ms sleeps add nothing to turnsMs.
        if (juce::dispatchNextMessageOnSystemQueue (true))
            turnsMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        else
            juce::Thread::sleep (1);
    }
    return true;
}
} // namespace plom::test
