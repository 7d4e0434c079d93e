#include "support/TestEnvironment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
/** Loads the built bundle through JUCE's VST3 host, as a DAW would. */
class PluginHostTest : public plom::test::MessageLoopTest
{
protected:
    static juce::File bundle() { return juce::File (PLOM_VST3_BUNDLE); }

    juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        EXPECT_EQ (found.size(), 1);
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (describe(), rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static float renderPeak (juce::AudioPluginInstance& plugin, int blocks, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        float peak = 0.0f;

        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, blockSize));
        }

        return peak;
    }

    juce::VST3PluginFormat format;
};
} // namespace

TEST_F (PluginHostTest, ReportsItsIdentity)
{
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    const auto d = describe();
    EXPECT_EQ (d.name, "PLOM");
    EXPECT_EQ (d.manufacturerName, "PLOM INC");
    EXPECT_EQ (d.version, "1.6");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (PluginHostTest, PlaysSilenceWithoutASound)
{
    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    plugin->enableAllBuses();
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (renderPeak (*plugin, 20, 512), 0.0f);
    plugin->releaseResources();
}

TEST_F (PluginHostTest, RoundTripsItsStateBetweenInstances)
{
    juce::MemoryBlock state;
    {
        auto a = load (44100.0, 256);
        ASSERT_NE (a, nullptr);
        auto params = a->getParameters();
        ASSERT_EQ (params.size(), 4);
        params[2]->setValueNotifyingHost (0.75f); // "Input Gain": +24 dB
        params[0]->setValueNotifyingHost (0.0f);  // "Power" off
        a->getStateInformation (state);
    }

    ASSERT_GT (state.getSize(), 0u);

    auto b = load (44100.0, 256);
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    runFor (50);

    auto params = b->getParameters();
    EXPECT_NEAR (params[2]->getValue(), 0.75f, 1e-3f);
    EXPECT_EQ (params[2]->getCurrentValueAsText(), "+24.0dB");
    EXPECT_EQ (params[0]->getValue(), 0.0f);
}
