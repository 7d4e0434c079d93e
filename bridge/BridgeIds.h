#pragma once

#include "engine/PreviewStateKeys.h"
#include "framework/PreviewParameterIds.h"
#include "framework/SharedConstants.h"
#include "webui/PageParameterIds.h"

#include <juce_core/juce_core.h>

// The bridge's ids, keys and texts, each written once: its own here, the
// page's and the shared settings taken from the tables of their layers.
// Made once, so the audio thread never builds a string to look one up.

/** Every parameter id of the bridge, in definition order. */
namespace plom::bridge::paramid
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
inline const juce::String overrideBypassTimestretch { "override_bypass_timestretch" };
} // namespace plom::bridge::paramid

/** Properties on the root of the processor's state tree. */
namespace plom::bridge::statekey
{
inline const juce::Identifier& currentMp3Id = engine::previewstate::currentMp3Id;
inline const juce::Identifier& currentMp3Url = engine::previewstate::currentMp3Url;
inline const juce::Identifier& scaleFactor = webui::pagestate::scaleFactor;
} // namespace plom::bridge::statekey

/** Preference keys. */
namespace plom::bridge::prefkey
{
inline const char* const& downloadLocation = brellix::SettingsKeys::downloadLocation;
inline const char* const& autoSync = brellix::SettingsKeys::autoSync;
} // namespace plom::bridge::prefkey

/** Names, folders and the link. */
namespace plom::bridge::identity
{
inline const char* const productName = "PLOM Bridge";
inline const char* const dataFolderName = "PLOM Bridge"; // beside the sample loader's "PLOM"
inline const char* const downloadFolderName = "PLOM";    // <Documents>/PLOM, shared with the sample loader
inline const char* const serverHost = "127.0.0.1";
inline constexpr int reconnectIntervalMs = 2000;
inline constexpr int syncIntervalMs = 50;
inline const char* const oneShotMarker = "oneshot"; // in a sample id: played unsynced and unlooped
} // namespace plom::bridge::identity

/** The editor's and the launcher's texts. */
namespace plom::bridge::text
{
inline const char* const notConnected = "Not connected. Open the desktop app to enable Bridge.";
inline const char* const playingInSync = "Sounds you preview in the desktop app will now play in sync.";
inline const char* const reconnect = "Please open the desktop app to reconnect.";
inline const char* const connectedLabel = "Connected";
inline const char* const openApp = "Open App";
inline const char* const launchFailedTitle = "Launch Failed";
inline const char* const launchFailedText = "Could not launch the PLOM desktop app. Please try opening it manually.";
inline const char* const appNotFoundTitle = "App Not Found";
inline const char* const ok = "OK";

/** "App Not Found" text naming the path that was tried. */
inline juce::String appNotFoundText (const juce::String& fullPath)
{
    return juce::String ("Could not find the PLOM desktop app.\n\n") + "Expected location:\n" + fullPath + "\n\n" + "Please make sure the PLOM desktop app is installed.";
}
} // namespace plom::bridge::text
