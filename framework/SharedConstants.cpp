/*
 * Defines the text behind the settings keys, the state tree's type, the preset extension, the
 * processed folder's name and the preset identifiers declared in the header.
 */
#include "framework/SharedConstants.h"

namespace brellix
{
namespace SettingsKeys
{
const char* const downloadLocation = "download_location";
const char* const autoSync = "auto_sync";
const char* const resolution = "resolution";
} // namespace SettingsKeys

const char* const stateTreeType = "PARAMETERS";
const char* const presetExtension = ".brp";
const char* const processedFolderName = "Processed";

namespace PresetIds
{
const juce::Identifier user ("User");
const juce::Identifier all ("All");
const juce::Identifier factory ("Factory Presets");
const juce::Identifier defaultPreset ("Default Preset");
// These three name the state-tree child that records the current preset, and its file and category
// properties.
const juce::Identifier currentPreset ("Curr_Preset");
const juce::Identifier currentFile ("Curr_File");
const juce::Identifier currentCategory ("Curr_Cat");
} // namespace PresetIds
} // namespace brellix
