#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace brellix
{
/** Settings keys, state type and preset names shared by every subsystem. */
namespace SettingsKeys
{
extern const char* const downloadLocation; // "download_location"
extern const char* const autoSync;         // "auto_sync"
extern const char* const resolution;       // "resolution"
} // namespace SettingsKeys

/** Sound tempos (bpm) the preview can follow. A tempo outside them (a typo,
    a hostile page) would drive the time stretcher to extremes, so it counts
    as "no tempo". */
struct SoundTempoRange
{
    double lowest, highest;

    constexpr bool contains (double bpm) const noexcept { return bpm >= lowest && bpm <= highest; }
};

inline constexpr SoundTempoRange soundTempoRange { 20.0, 999.0 };

extern const char* const stateTreeType;   // "PARAMETERS"
extern const char* const presetExtension; // ".brp"

/** The library folder's child that holds single downloads and rendered copies. */
extern const char* const processedFolderName; // "Processed"

namespace PresetIds
{
extern const juce::Identifier user;            // "User"
extern const juce::Identifier all;             // "All"
extern const juce::Identifier factory;         // "Factory Presets"
extern const juce::Identifier defaultPreset;   // "Default Preset"
extern const juce::Identifier currentPreset;   // "Curr_Preset"
extern const juce::Identifier currentFile;     // "Curr_File"
extern const juce::Identifier currentCategory; // "Curr_Cat"
} // namespace PresetIds
} // namespace brellix
