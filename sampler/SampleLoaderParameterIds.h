#pragma once

#include <juce_core/juce_core.h>

/** The sample loader's parameter ids, made once, so the audio thread never
    builds a string to look a parameter up. */
namespace plom::paramid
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
} // namespace plom::paramid
