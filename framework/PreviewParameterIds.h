#pragma once

#include <juce_core/juce_core.h>

/** The parameter ids both products define, in definition order: the table
    where each is written. The page's ids (webui/PageParameterIds.h) and each
    product's own table name them from here. Made once, so the audio thread
    never builds a string to look one up. */
namespace brellix::previewparam
{
inline const juce::String power { "power" };
inline const juce::String hostBypass { "host_bypass" };
inline const juce::String inputGain { "input_gain" };
inline const juce::String outputGain { "output_gain" };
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
} // namespace brellix::previewparam
