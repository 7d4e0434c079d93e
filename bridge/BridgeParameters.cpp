#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"

#include <cmath>

namespace plom::bridge
{

namespace
{
const juce::StringArray keyNames { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };

juce::String gainToText (float value, int)
{
    return (value > 0.0f ? "+" : "") + juce::String (value, 1) + "dB";
}
} // namespace

void BrellixAudioProcessor::fillParameterDefinitions()
{
    struct Row
    {
        const juce::String& id;
        const char* name;
        int type;
        float start, end, interval;
        float defaultValue;
        bool hostExposed;
    };

    // clang-format off
    const Row rows[numParameters] = {
        { paramid::power,                  "Power",                      0,   0.0f,    1.0f, 0.0f,    1.0f, true  },
        { paramid::hostBypass,             "Host Bypass",                0,   0.0f,    1.0f, 0.0f,    0.0f, true  },
        { paramid::inputGain,              "Input Gain",                 2, -48.0f,   48.0f, 0.1f,    0.0f, true  },
        { paramid::outputGain,             "Output Gain",                2, -48.0f,   48.0f, 0.1f,    0.0f, true  },
        { paramid::isPlaying,              "Playing",                    0,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { paramid::isLooping,              "Looping",                    0,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { paramid::position,               "Position",                   2,   0.0f, 1000.0f, 0.01f,   0.0f, false },
        { paramid::volume,                 "Volume",                     2,   0.0f,    1.0f, 0.01f,   1.0f, false },
        { paramid::key,                    "Key",                        3,   0.0f,   11.0f, 0.0f,    0.0f, false },
        { paramid::shouldPitchShift,       "Pitch Shift",                0,   0.0f,    1.0f, 1.0f,    1.0f, false },
        { paramid::shouldLockKey,          "Lock Key",                   0,   0.0f,    1.0f, 1.0f,    0.0f, false },
        { paramid::shift,                  "Transpose",                  2, -12.0f,   12.0f, 1.0f,    0.0f, false },
        { paramid::shouldTimestretch,      "Timestretch",                0,   0.0f,    1.0f, 1.0f,    0.0f, false },
        { paramid::timestretchFactor,      "Timestretch Factor",         2,   0.5f,    2.0f, 0.01f,   1.0f, false },
        { paramid::bpm,                    "BPM",                        2,  20.0f,  400.0f, 0.1f,  120.0f, false },
        { paramid::shouldReverse,          "Reverse",                    0,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { paramid::userSelectedKey,        "User Selected Key",          3,   0.0f,   11.0f, 0.0f,    0.0f, false },
        { paramid::userSelectedKeyIsMinor, "User Selected Key Is Minor", 0,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { paramid::overrideBypassTimestretch, "Override Bypass Timestretch", 0, 0.0f,  1.0f, 0.0f,    0.0f, false },
    };
    // clang-format on

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = rows[i];
        auto& def = parameterDefinitions[(size_t) i];
        def.id = row.id;
        def.name = row.name;
        def.type = row.type;
        def.range = juce::NormalisableRange<float> (row.start, row.end, row.interval);
        def.defaultValue = row.defaultValue;
        def.hostExposed = row.hostExposed;
    }

    auto& key = parameterDefinitions[8];
    key.choices = keyNames;
    parameterDefinitions[16].choices = keyNames; // a choice in the bridge

    for (auto* gain : { &parameterDefinitions[2], &parameterDefinitions[3] })
    {
        gain->label = "dB";
        gain->floatToText = gainToText;
    }

    // The change callbacks run on the audio thread at the top of a block,
    // before playerLock is taken: the effect is set at once, player changes
    // wait in pendingPlayerSettings until the callback holds the lock.
    parameterDefinitions[0].onChange = [this] (float value) {
        powerOn = value > 0.5f;
        effect.setEnabled (powerOn && ! bypassOn);
    };
    parameterDefinitions[1].onChange = [this] (float value) {
        bypassOn = value > 0.5f;
        effect.setEnabled (powerOn && ! bypassOn);
    };
    parameterDefinitions[2].onChange = [this] (float value) {
        effect.setInputGainDb (value);
    };
    parameterDefinitions[3].onChange = [this] (float value) {
        effect.setOutputGainDb (value);
    };
    parameterDefinitions[5].onChange = [this] (float value) {
        pendingPlayerSettings.looping = value > 0.5f;
        pendingPlayerSettings.loopingDirty = true;
    };
    parameterDefinitions[6].onChange = [this] (float value) {
        if (! std::isfinite (value))
            return; // a position nobody can play to moves nothing

        pendingPlayerSettings.position = value;
        pendingPlayerSettings.positionDirty = true;
    };
    parameterDefinitions[7].onChange = [this] (float value) {
        pendingPlayerSettings.volume = value;
        pendingPlayerSettings.volumeDirty = true;
    };
}
} // namespace plom::bridge
