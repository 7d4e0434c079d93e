#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own message-loop step (juce_MessageManager.cpp), the one
// runDispatchLoopUntil is made of.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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
} // namespace plom::test
