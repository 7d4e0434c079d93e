#pragma once

#include <juce_core/juce_core.h>

/** The parameter ids the page's requests read and write. Each product's own
    table takes these from here rather than writing them again. Made once, so
    no lookup ever builds a string. */
namespace plom::webui::pageparam
{
inline const juce::String isPlaying { "is_playing" };
inline const juce::String isLooping { "is_looping" };
inline const juce::String position { "position" };
inline const juce::String volume { "volume" };
inline const juce::String key { "key" };
inline const juce::String shouldPitchShift { "should_pitch_shift" };
inline const juce::String shouldLockKey { "should_lock_key" };
inline const juce::String shift { "shift" };
inline const juce::String shouldTimestretch { "should_timestretch" };
inline const juce::String timestretchFactor { "timestretch_factor" };
inline const juce::String bpm { "bpm" };
inline const juce::String shouldReverse { "should_reverse" };
inline const juce::String userSelectedKey { "user_selected_key" };
inline const juce::String userSelectedKeyIsMinor { "user_selected_key_is_minor" };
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
