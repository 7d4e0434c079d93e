#pragma once

#include "framework/PreviewParameterIds.h"

#include <juce_core/juce_core.h>

/** The parameter ids the page's requests read and write. Each product's own
    table takes these from here rather than writing them again. Made once, so
    no lookup ever builds a string. */
namespace plom::webui::pageparam
{
inline const juce::String& isPlaying = brellix::previewparam::isPlaying;
inline const juce::String& isLooping = brellix::previewparam::isLooping;
inline const juce::String& position = brellix::previewparam::position;
inline const juce::String& volume = brellix::previewparam::volume;
inline const juce::String& key = brellix::previewparam::key;
inline const juce::String& shouldPitchShift = brellix::previewparam::shouldPitchShift;
inline const juce::String& shouldLockKey = brellix::previewparam::shouldLockKey;
inline const juce::String& shift = brellix::previewparam::shift;
inline const juce::String& shouldTimestretch = brellix::previewparam::shouldTimestretch;
inline const juce::String& timestretchFactor = brellix::previewparam::timestretchFactor;
inline const juce::String& bpm = brellix::previewparam::bpm;
inline const juce::String& shouldReverse = brellix::previewparam::shouldReverse;
inline const juce::String& userSelectedKey = brellix::previewparam::userSelectedKey;
inline const juce::String& userSelectedKeyIsMinor = brellix::previewparam::userSelectedKeyIsMinor;
inline const juce::String isConnectedToBridge { "is_connected_to_bridge" };
} // namespace plom::webui::pageparam

/** Properties on the root of the processor's state tree that the page's
    requests and the page host read and write. */
namespace plom::webui::pagestate
{
/** The tempo the page set, kept under the tempo parameter's own id. */
inline const juce::Identifier bpm { pageparam::bpm };
/** The editor's scale, for the page's first layout. */
inline const juce::Identifier scaleFactor { "scale_fac_id" };
} // namespace plom::webui::pagestate
