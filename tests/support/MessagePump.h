#pragma once

#include <functional>
#include <vector>

namespace plom::test
{
/** Handles messages on the calling thread, which must be the message thread,
    for about this long, and at least until every message posted to JUCE's
    queue before the call has been handled; stops early once the dispatch
    loop has been told to stop. What juce::MessageManager::runDispatchLoopUntil
    does, which JUCE only has while modal loops are permitted, and the product
    permits none.

    It promises nothing about a link's frames: a link wakes the loop through
    a descriptor of its own, handles a slice of its frames per turn, and a
    frame its peer sent may not have left the socket yet. A test that must
    see everything a peer sent waits for a frame it knows came after it,
    never for a quiet loop. */
void dispatchMessagesFor (int milliseconds);

/** Handles messages on the message thread until done() holds or about
    timeoutMs have passed; returns done(). Each wait blocks until the next
    message or event arrives, with no fixed sleep, so a reply is handled the
    moment it comes (for timing a round trip); a timer wakes the wait now and
    then so the timeout is seen when nothing arrives. */
bool dispatchUntil (const std::function<bool()>& done, int timeoutMs);

/** As dispatchUntil, also timing every turn of the loop (one dispatch of
    every event source that is ready, which is what a plug-in host runs at
    a time): turnsMs gets each turn's length, in milliseconds. */
bool dispatchTimingTurnsUntil (const std::function<bool()>& done, int timeoutMs, std::vector<double>& turnsMs);
} // namespace plom::test
