/*
 * Tests how BrellixAudioProcessor behaves depending on whether a JUCE application factory is
 * registered. With one, it counts as the desktop program: it listens on one port in 12000 to 12100
 * only while it exists, holds SIGTERM and SIGINT handlers for its lifetime, and neither writes nor
 * accepts host state. Without one, it behaves as a plug-in that opens no port and leaves SIGTERM
 * as it found it. The standalone fixture's ScopedStandaloneMode member sets the factory before
 * each test body and clears it afterwards.
 */
#include "ipc/IpcTestSupport.h"

#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>

using namespace plom::sampler;

using namespace plom::test::ipc;

namespace
{
// It is never called to create anything; only its non-null address in createInstance is checked.
juce::JUCEApplicationBase* noApplication() { return nullptr; }

/** Registers a standalone application for the test's lifetime, which is
    what the processor asks to learn that it runs as the desktop program. */
struct ScopedStandaloneMode
{
    ScopedStandaloneMode() { juce::JUCEApplicationBase::createInstance = &noApplication; }
    // Resets to nullptr rather than to the earlier value, so a later PluginProcessorTest sees no
    // factory.
    ~ScopedStandaloneMode() { juce::JUCEApplicationBase::createInstance = nullptr; }
};
} // namespace

class StandaloneProcessorTest : public plom::test::MessageLoopTest
{
protected:
    // As a fixture member, it is built before the test body, so the mode is set before any
    // processor is constructed.
    ScopedStandaloneMode standalone;
};

TEST_F (StandaloneProcessorTest, ListensForTheBridgeOnAProductPortUntilDestroyed)
{
    ASSERT_TRUE (BrellixAudioProcessor::isStandalone());
    auto processor = std::make_unique<BrellixAudioProcessor>();

    const auto ports = portsListenedOnByThisProcess();
    // Exactly one port must be open, so the processor may not open a second listener.
    ASSERT_EQ (ports.size(), 1);
    EXPECT_GE (ports[0], 12000);
    EXPECT_LE (ports[0], 12100);

    // Destroying the processor must release the port again.
    processor.reset();
    EXPECT_TRUE (portsListenedOnByThisProcess().isEmpty());
}

TEST_F (StandaloneProcessorTest, CatchesTermAndInterruptWhileItLives)
{
    // Passing a null new action only reads the current handler, leaving it in place.
    const auto handlerOf = [] (int signalNumber) {
        struct sigaction action = {};
        ::sigaction (signalNumber, nullptr, &action);
        return action.sa_handler;
    };

    const auto termBefore = handlerOf (SIGTERM);
    const auto interruptBefore = handlerOf (SIGINT);

    {
        // The inner block bounds the processor's life, so the checks below see what its destructor
        // restored.
        BrellixAudioProcessor processor;
        EXPECT_NE (handlerOf (SIGTERM), termBefore);
        EXPECT_NE (handlerOf (SIGINT), interruptBefore);
    }

    EXPECT_EQ (handlerOf (SIGTERM), termBefore);
    EXPECT_EQ (handlerOf (SIGINT), interruptBefore);
}

TEST_F (StandaloneProcessorTest, KeepsNoHostState)
{
    BrellixAudioProcessor processor;

    // A non-empty block with known bytes shows that the standalone getStateInformation leaves the
    // block untouched rather than clearing or filling it.
    juce::MemoryBlock block ("untouched", 9);
    processor.getStateInformation (block);
    EXPECT_EQ (block, juce::MemoryBlock ("untouched", 9));

    // State saved by a plug-in instance is ignored by the desktop program.
    juce::MemoryBlock pluginState;
    {
        // Clearing the factory makes this one instance a plug-in that saves real state, and the
        // standalone mode is put back before the scope closes.
        juce::JUCEApplicationBase::createInstance = nullptr;
        BrellixAudioProcessor plugin;
        plugin.getParameterManager().setValue (paramid::volume, 0.25f);
        plugin.getStateInformation (pluginState);
        juce::JUCEApplicationBase::createInstance = &noApplication;
    }
    // A non-empty plug-in state makes the following check meaningful: the standalone processor
    // receives real data and must still ignore it.
    ASSERT_GT (pluginState.getSize(), 0u);

    const auto before = processor.getParameterManager().getValue (paramid::volume);
    processor.setStateInformation (pluginState.getData(), (int) pluginState.getSize());
    EXPECT_EQ (processor.getParameterManager().getValue (paramid::volume), before);
}

class PluginProcessorTest : public plom::test::MessageLoopTest
{
};

TEST_F (PluginProcessorTest, OpensNoServer)
{
    // This fixture has no ScopedStandaloneMode, and that type leaves createInstance null, so the
    // processor built here is a plug-in.
    ASSERT_FALSE (BrellixAudioProcessor::isStandalone());
    struct sigaction before = {};
    ::sigaction (SIGTERM, nullptr, &before);

    BrellixAudioProcessor processor;
    EXPECT_TRUE (portsListenedOnByThisProcess().isEmpty());

    struct sigaction now = {};
    ::sigaction (SIGTERM, nullptr, &now);
    EXPECT_EQ (now.sa_handler, before.sa_handler); // the host's signals are the host's
}
