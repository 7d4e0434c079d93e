/*
 * Fills the shared rows of a product's parameter table from one constant array, then adds the key
 * choices, the decibel text for the two gains, and the change callbacks. The callbacks capture the
 * objects the targets refer to, not the targets struct, so they stay valid after this call for as
 * long as the processor's effect, flags and pending settings live. Power and bypass write their
 * flag and recompute the effect's enabled state. Looping, position and volume only record a value
 * and its dirty flag, for the audio callback to apply later.
 */
#include "engine/PreviewParameters.h"

#include "framework/PreviewParameterIds.h"

#include <cmath>

namespace plom::engine
{
namespace
{
const juce::StringArray keyNames { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };

// The length argument is ignored, and there is one decimal place with a plus for positive values:
// 3 gives "+3.0dB", -2.5 gives "-2.5dB" and 0 gives "0.0dB".
juce::String gainToText (float value, int)
{
    return (value > 0.0f ? "+" : "") + juce::String (value, 1) + "dB";
}
} // namespace

void fillSharedPreviewParameters (brellix::ParameterManager::ParamData* definitions,
                                  const PreviewParameterTargets& targets)
{
    namespace id = brellix::previewparam;
    namespace row = previewparamrow;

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
    const Row rows[numSharedPreviewParameters] = {
        { id::power,                  "Power",                      0,   0.0f,    1.0f, 0.0f,    1.0f, true  },
        { id::hostBypass,             "Host Bypass",                0,   0.0f,    1.0f, 0.0f,    0.0f, true  },
        { id::inputGain,              "Input Gain",                 2, -48.0f,   48.0f, 0.1f,    0.0f, true  },
        { id::outputGain,             "Output Gain",                2, -48.0f,   48.0f, 0.1f,    0.0f, true  },
        { id::isPlaying,              "Playing",                    0,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { id::isLooping,              "Looping",                    0,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { id::position,               "Position",                   2,   0.0f, 1000.0f, 0.01f,   0.0f, false },
        { id::volume,                 "Volume",                     2,   0.0f,    1.0f, 0.01f,   1.0f, false },
        { id::key,                    "Key",                        3,   0.0f,   11.0f, 0.0f,    0.0f, false },
        { id::shouldPitchShift,       "Pitch Shift",                0,   0.0f,    1.0f, 1.0f,    1.0f, false },
        { id::shouldLockKey,          "Lock Key",                   0,   0.0f,    1.0f, 1.0f,    0.0f, false },
        { id::shift,                  "Transpose",                  2, -12.0f,   12.0f, 1.0f,    0.0f, false },
        { id::shouldTimestretch,      "Timestretch",                0,   0.0f,    1.0f, 1.0f,    1.0f, false },
        { id::timestretchFactor,      "Timestretch Factor",         2,   0.5f,    2.0f, 0.01f,   1.0f, false },
        { id::bpm,                    "BPM",                        2,  20.0f,  400.0f, 0.1f,  120.0f, false },
        { id::shouldReverse,          "Reverse",                    0,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { id::userSelectedKey,        "User Selected Key",          2,   0.0f,    1.0f, 0.0f,    0.0f, false },
        { id::userSelectedKeyIsMinor, "User Selected Key Is Minor", 0,   0.0f,    1.0f, 0.0f,    0.0f, false },
    };
    // clang-format on

    for (int i = 0; i < numSharedPreviewParameters; ++i)
    {
        // The rows follow the order of previewparamrow, so row i here is the row the enum names
        // for index i, and the lookups by row below depend on that.
        const auto& source = rows[i];
        auto& def = definitions[i];
        def.id = source.id;
        def.name = source.name;
        def.type = source.type;
        // An interval of 0 leaves the value unsnapped, while 1, as for Transpose, snaps it to
        // whole numbers.
        def.range = juce::NormalisableRange<float> (source.start, source.end, source.interval);
        def.defaultValue = source.defaultValue;
        def.hostExposed = source.hostExposed;
    }

    // Twelve names for the twelve steps of the Key range 0 to 11, with index 0 being A.
    definitions[row::key].choices = keyNames;
    definitions[row::userSelectedKey].choices = keyNames; // a float in the sample loader, a choice in the bridge

    for (auto* gain : { &definitions[row::inputGain], &definitions[row::outputGain] })
    {
        gain->label = "dB";
        gain->floatToText = gainToText;
    }

    // The change callbacks run on the audio thread at the top of a block,
    // before the player lock is taken: the effect is set at once, player
    // changes wait in the pending settings until the callback holds the lock.
    auto& effect = targets.effect;
    auto& powerOn = targets.powerOn;
    auto& bypassOn = targets.bypassOn;
    auto& pending = targets.pending;

    // Both flags feed one enable rule: the effect runs only when power is on and bypass is off, so
    // power 1 with bypass 1 leaves it disabled. Values above 0.5 count as on.
    definitions[row::power].onChange = [&effect, &powerOn, &bypassOn] (float value) {
        powerOn = value > 0.5f;
        effect.setEnabled (powerOn && ! bypassOn);
    };
    definitions[row::hostBypass].onChange = [&effect, &powerOn, &bypassOn] (float value) {
        bypassOn = value > 0.5f;
        effect.setEnabled (powerOn && ! bypassOn);
    };
    definitions[row::inputGain].onChange = [&effect] (float value) {
        effect.setInputGainDb (value);
    };
    definitions[row::outputGain].onChange = [&effect] (float value) {
        effect.setOutputGainDb (value);
    };
    // Each of these callbacks overwrites the pending value and sets its dirty flag, so several
    // changes before the next block collapse into the last one.
    definitions[row::isLooping].onChange = [&pending] (float value) {
        pending.looping = value > 0.5f;
        pending.loopingDirty = true;
    };
    definitions[row::position].onChange = [&pending] (float value) {
        if (! std::isfinite (value))
            return; // a position nobody can play to moves nothing

        pending.position = value;
        pending.positionDirty = true;
    };
    definitions[row::volume].onChange = [&pending] (float value) {
        pending.volume = value;
        pending.volumeDirty = true;
    };
}

// Gives a row the same shape as the Power switch, off by default and hidden from the host, and
// sets no choices, label or change callback.
void defineHiddenSwitch (brellix::ParameterManager::ParamData& definition, const juce::String& id, const char* name)
{
    definition.id = id;
    definition.name = name;
    definition.type = 0;
    definition.range = juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f);
    definition.defaultValue = 0.0f;
    definition.hostExposed = false;
}
} // namespace plom::engine
