#pragma once

#include "engine/PreviewStateKeys.h"
#include "framework/PreviewParameterIds.h"
#include "framework/SharedConstants.h"
#include "webui/PageParameterIds.h"

#include <juce_core/juce_core.h>

// The sample loader's ids and keys, each written once: its own here, the
// page's and the shared settings taken from the tables of their layers.
// Made once, so the audio thread never builds a string to look one up.

/** Every parameter id of the sample loader, in definition order. */
namespace plom::sampler::paramid
{
inline const juce::String& power = brellix::previewparam::power;
inline const juce::String& hostBypass = brellix::previewparam::hostBypass;
inline const juce::String& inputGain = brellix::previewparam::inputGain;
inline const juce::String& outputGain = brellix::previewparam::outputGain;
inline const juce::String& isPlaying = brellix::previewparam::isPlaying;
inline const juce::String& isLooping = webui::pageparam::isLooping;
inline const juce::String& position = webui::pageparam::position;
inline const juce::String& volume = webui::pageparam::volume;
inline const juce::String& key = webui::pageparam::key;
inline const juce::String& shouldPitchShift = webui::pageparam::shouldPitchShift;
inline const juce::String& shouldLockKey = webui::pageparam::shouldLockKey;
inline const juce::String& shift = webui::pageparam::shift;
inline const juce::String& shouldTimestretch = webui::pageparam::shouldTimestretch;
inline const juce::String& timestretchFactor = webui::pageparam::timestretchFactor;
inline const juce::String& bpm = webui::pageparam::bpm;
inline const juce::String& shouldReverse = webui::pageparam::shouldReverse;
inline const juce::String& userSelectedKey = webui::pageparam::userSelectedKey;
inline const juce::String& userSelectedKeyIsMinor = webui::pageparam::userSelectedKeyIsMinor;
inline const juce::String& isConnectedToBridge = webui::pageparam::isConnectedToBridge;
} // namespace plom::sampler::paramid

/** Properties on the root of the processor's state tree. */
namespace plom::sampler::statekey
{
inline const juce::Identifier& currentMp3Id = engine::previewstate::currentMp3Id;
inline const juce::Identifier& currentMp3Url = engine::previewstate::currentMp3Url;
inline const juce::Identifier& scaleFactor = webui::pagestate::scaleFactor;
inline const juce::Identifier& bpm = webui::pagestate::bpm;
} // namespace plom::sampler::statekey

/** Preference keys. */
namespace plom::sampler::prefkey
{
inline const juce::String width { "width" };
inline const juce::String height { "height" };
inline const char* const& downloadLocation = brellix::SettingsKeys::downloadLocation;
inline const char* const& autoSync = brellix::SettingsKeys::autoSync;
inline const char* const& resolution = brellix::SettingsKeys::resolution;
} // namespace plom::sampler::prefkey
