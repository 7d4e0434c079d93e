#pragma once

#include "support/TestWaits.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <functional>

namespace plom::test
{
/** The HOME folder made for the running test (removed when the test ends). */
juce::File testHome();

/** A fresh folder under the test's HOME. */
juce::File makeTempFolder (const juce::String& name);

/** A JUCE message loop for tests that need one (timers, async calls, GUI). */
class MessageLoopTest : public ::testing::Test
{
protected:
    /** Runs the message loop until the predicate holds or the suite's hang
        bound has passed. */
    bool runUntil (std::function<bool()> predicate, int timeoutMs = eventWaitMs);
    /** Runs the message loop for a while (see dispatchMessagesFor). */
    void runFor (int milliseconds);
    /** Handles every message and event that is ready now, and returns once
        none is: what was posted or signalled before it has been handled. A
        link's frames count once its reading thread has taken them from the
        socket, not when the peer sent them. */
    void runPending();

private:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace plom::test
