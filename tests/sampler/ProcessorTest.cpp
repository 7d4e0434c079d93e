/*
 * Checks the sampler processor on a message loop: its parameter table and host-facing subset, gain
 * text, buses and layouts, the preferences it sets up on first run or reads from a stored settings
 * file, plug-in state round-trips, and that it stays silent with no sound loaded. Each test builds
 * its own processor. Where stored settings matter, writeSettings runs first, so the processor
 * reads that file at construction.
 */
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace plom::sampler;

namespace
{
class ProcessorTest : public plom::test::MessageLoopTest
{
protected:
    // The preferences file under the test home. FirstRunGetsTheDefaultLibraryFolderAndAutoSyncOff
    // checks that the processor's preferences point at exactly this file.
    static juce::File settingsFile()
    {
        return plom::test::testHome().getChildFile (".config/PLOM INC/PLOM/settings.pref");
    }

    // The caller fills a "preferences" tree, which is then written in binary ValueTree form. It
    // must run before the processor is constructed, or the stored values are never read.
    static void writeSettings (std::function<void (juce::ValueTree&)> fill)
    {
        juce::ValueTree tree ("preferences");
        fill (tree);
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().deleteFile(); // JUCE's stream would append to an existing file
        juce::FileOutputStream out (settingsFile());
        // The output stream is destroyed when the function returns, which flushes the file before
        // any processor opens it.
        tree.writeToStream (out);
    }
};
} // namespace

// Every row is checked against the processor's definitions. Then the four rows marked host are
// checked as the only parameters the host sees.
TEST_F (ProcessorTest, HasTheNineteenParametersOfTheSampleLoader)
{
    BrellixAudioProcessor processor;
    auto& params = processor.getParameterManager();

    struct Row
    {
        const char* id;
        const char* name;
        // Compared as a plain number against the definition's type.
        int type;
        float start, end, interval, def;
        // True when the parameter manager hands out a host parameter for this id, i.e.
        // getParameter is non-null.
        bool host;
    };
    // The order matters: the host rows appear first, so host index 0 is "Power" and index 3 is
    // "Output Gain".
    const Row rows[] = {
        { "power", "Power", 0, 0, 1, 0, 1, true },
        { "host_bypass", "Host Bypass", 0, 0, 1, 0, 0, true },
        { "input_gain", "Input Gain", 2, -48, 48, 0.1f, 0, true },
        { "output_gain", "Output Gain", 2, -48, 48, 0.1f, 0, true },
        { "is_playing", "Playing", 0, 0, 1, 0, 0, false },
        { "is_looping", "Looping", 0, 0, 1, 0, 0, false },
        { "position", "Position", 2, 0, 1000, 0.01f, 0, false },
        { "volume", "Volume", 2, 0, 1, 0.01f, 1, false },
        { "key", "Key", 3, 0, 11, 0, 0, false },
        { "should_pitch_shift", "Pitch Shift", 0, 0, 1, 1, 1, false },
        { "should_lock_key", "Lock Key", 0, 0, 1, 1, 0, false },
        { "shift", "Transpose", 2, -12, 12, 1, 0, false },
        { "should_timestretch", "Timestretch", 0, 0, 1, 1, 1, false },
        { "timestretch_factor", "Timestretch Factor", 2, 0.5f, 2, 0.01f, 1, false },
        { "bpm", "BPM", 2, 20, 400, 0.1f, 120, false },
        { "should_reverse", "Reverse", 0, 0, 1, 0, 0, false },
        { "user_selected_key", "User Selected Key", 2, 0, 1, 0, 0, false },
        { "user_selected_key_is_minor", "User Selected Key Is Minor", 0, 0, 1, 0, 0, false },
        { "is_connected_to_bridge", "Connected To Bridge", 0, 0, 1, 0, 0, false },
    };

    for (const auto& row : rows)
    {
        const auto& def = params.getDefinition (row.id);
        EXPECT_EQ (def.name, row.name) << row.id;
        EXPECT_EQ (def.type, row.type) << row.id;
        EXPECT_FLOAT_EQ (def.range.start, row.start) << row.id;
        EXPECT_FLOAT_EQ (def.range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (def.range.interval, row.interval) << row.id;
        // Read straight after construction, so this checks each parameter's default, e.g. 120 for
        // bpm and 1 for volume.
        EXPECT_FLOAT_EQ (params.getValue (row.id), row.def) << row.id;
        EXPECT_EQ (params.getParameter (row.id) != nullptr, row.host) << row.id;
        EXPECT_FALSE (def.meta);
        EXPECT_TRUE (def.automatable);
    }

    // The host sees exactly the four exposed parameters, in table order.
    const auto& hostParams = processor.getParameters();
    ASSERT_EQ (hostParams.size(), 4);
    EXPECT_EQ (hostParams[0]->getName (50), "Power");
    EXPECT_EQ (hostParams[3]->getName (50), "Output Gain");
    EXPECT_EQ (processor.getBypassParameter(), params.getParameter (paramid::hostBypass));

    // Twelve key names starting at A, so a key value of 7 selects "E".
    EXPECT_EQ (params.getDefinition (paramid::key).choices.joinIntoString (","), "A,A#,B,C,C#,D,D#,E,F,F#,G,G#");
    EXPECT_EQ (params.getDefinition (paramid::userSelectedKey).choices.size(), 12);
}

// Each dB value goes through the parameter's 0..1 mapping and back to text. 3.0 gives "+3.0dB",
// zero gives "0.0dB" with no sign, and -6.5 keeps its minus sign.
TEST_F (ProcessorTest, GainTextsCarryASignOnlyAboveZero)
{
    BrellixAudioProcessor processor;
    auto* gain = processor.getParameterManager().getParameter (paramid::inputGain);
    ASSERT_NE (gain, nullptr);
    // Taken as the base class, so the text comes from the same call a host would make.
    juce::AudioProcessorParameter& host = *gain;

    struct Row
    {
        float dB;
        const char* text;
    };
    for (const auto& row : { Row { 3.0f, "+3.0dB" }, Row { 0.0f, "0.0dB" }, Row { -6.5f, "-6.5dB" } })
        EXPECT_EQ (host.getText (gain->convertTo0to1 (row.dB), 20), row.text);
}

TEST_F (ProcessorTest, IdentityBusesAndLayouts)
{
    BrellixAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "PLOM");
    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default Preset");

    // Only the output buses are set. The input list stays empty, matching the processor's zero
    // input buses.
    juce::AudioProcessor::BusesLayout layout;
    // Mono and stereo outputs are accepted; 5.1 is refused.
    for (const auto& [set, supported] : { std::pair { juce::AudioChannelSet::mono(), true },
                                          std::pair { juce::AudioChannelSet::stereo(), true },
                                          std::pair { juce::AudioChannelSet::create5point1(), false } })
    {
        layout.outputBuses = { set };
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), supported) << set.getDescription();
    }
}

// With no stored location, Documents/PLOM under the test home becomes the library folder and is
// created on disk. Auto-sync is stored as a real bool set to false.
TEST_F (ProcessorTest, FirstRunGetsTheDefaultLibraryFolderAndAutoSyncOff)
{
    BrellixAudioProcessor processor;
    auto& prefs = processor.getPreferences();

    const auto expected = plom::test::testHome().getChildFile ("Documents/PLOM");
    EXPECT_EQ (prefs.getValue (prefkey::downloadLocation).toString(), expected.getFullPathName());
    EXPECT_TRUE (expected.isDirectory());
    EXPECT_TRUE (prefs.getValue (prefkey::autoSync).isBool());
    EXPECT_FALSE ((bool) prefs.getValue (prefkey::autoSync));
    EXPECT_EQ (prefs.getFile(), settingsFile());
    EXPECT_TRUE (BrellixAudioProcessor::getPresetsFolder().isDirectory());
}

// An empty stored location counts as unset and falls back to the default. A non-empty one is kept
// even though that folder does not exist.
TEST_F (ProcessorTest, StoredLibraryFolderRulesAtStart)
{
    struct Case
    {
        const char* stored;
        bool keepsStored;
    };
    // Each case rewrites the settings file, so the second processor never sees the first case's
    // value.
    for (const auto& c : { Case { "", false }, Case { "/no/longer/there/PLOM", true } })
    {
        writeSettings ([&] (juce::ValueTree& t) {
            t.setProperty (prefkey::downloadLocation, c.stored, nullptr);
        });

        BrellixAudioProcessor processor;
        const auto location = processor.getPreferences().getValue (prefkey::downloadLocation).toString();
        if (c.keepsStored)
            EXPECT_EQ (location, c.stored);
        else
            EXPECT_EQ (location, plom::test::testHome().getChildFile ("Documents/PLOM").getFullPathName());
    }
}

// Parameter values and extra tree properties survive getStateInformation and setStateInformation.
// Loading the state does not load the named sound.
TEST_F (ProcessorTest, PlugInStateRestoresEveryParameterButNotTheCurrentSound)
{
    juce::MemoryBlock state;
    {
        BrellixAudioProcessor a;
        auto& p = a.getParameterManager();
        p.setValue (paramid::power, 0.0f);
        p.setValue (paramid::inputGain, -12.3f);
        p.setValue (paramid::outputGain, 4.5f);
        p.setValue (paramid::bpm, 93.5f);
        p.setValue (paramid::key, 7.0f);
        p.setValue (paramid::shift, -3.0f);
        p.setValue (paramid::timestretchFactor, 1.5f);
        p.setValue (paramid::shouldReverse, 1.0f);
        p.setValue (paramid::volume, 0.25f);
        auto& tree = p.getValueTreeState().state;
        // Plain tree properties, not parameters, travel in the same state block.
        tree.setProperty (statekey::currentMp3Id, "sound-42", nullptr);
        tree.setProperty (statekey::currentMp3Url, "https://example.invalid/a.mp3", nullptr);
        tree.setProperty (statekey::scaleFactor, 1.25, nullptr);
        a.getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);

    BrellixAudioProcessor b;
    b.setStateInformation (state.getData(), (int) state.getSize());
    auto& p = b.getParameterManager();

    EXPECT_FLOAT_EQ (p.getValue (paramid::power), 0.0f);
    // The gains are compared within 1e-4 rather than exactly, because -12.3 and 4.5 may not come
    // back bit-exact after the round-trip.
    EXPECT_NEAR (p.getValue (paramid::inputGain), -12.3f, 1e-4f);
    EXPECT_NEAR (p.getValue (paramid::outputGain), 4.5f, 1e-4f);
    EXPECT_FLOAT_EQ (p.getValue (paramid::bpm), 93.5f);
    EXPECT_FLOAT_EQ (p.getValue (paramid::key), 7.0f);
    EXPECT_FLOAT_EQ (p.getValue (paramid::shift), -3.0f);
    EXPECT_FLOAT_EQ (p.getValue (paramid::timestretchFactor), 1.5f);
    EXPECT_FLOAT_EQ (p.getValue (paramid::shouldReverse), 1.0f);
    EXPECT_FLOAT_EQ (p.getValue (paramid::volume), 0.25f);

    const auto& tree = p.getValueTreeState().state;
    EXPECT_EQ (tree[statekey::currentMp3Id].toString(), "sound-42");
    EXPECT_EQ (tree[statekey::currentMp3Url].toString(), "https://example.invalid/a.mp3");
    EXPECT_EQ ((double) tree[statekey::scaleFactor], 1.25);

    // The restored tree names a sound, but nothing is loaded until one is played.
    EXPECT_TRUE (b.getCurrentSampleId().isEmpty());
}

// Four blocks at 48 kHz, 512 samples each, with no sound loaded, must all come out fully silent.
TEST_F (ProcessorTest, ProcessBlockWithoutASoundIsSilent)
{
    BrellixAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        // Both channels are refilled with 0.5 before every block, so a zero magnitude proves
        // processBlock cleared them rather than leaving earlier zeros.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    }
    // Pairs with prepareToPlay above.
    processor.releaseResources();
}
