#pragma once

namespace plom::test
{
/** Handles messages on the calling thread, which must be the message thread,
    for about this long; stops early once the dispatch loop has been told to
    stop. What juce::MessageManager::runDispatchLoopUntil does, which JUCE
    only has while modal loops are permitted, and the product permits none. */
void dispatchMessagesFor (int milliseconds);
} // namespace plom::test
