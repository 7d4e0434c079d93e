#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace plom::test
{
/** A sine of the given frequency and amplitude on every channel. */
juce::AudioBuffer<float> makeSine (double frequency, double seconds, double sampleRate, int channels = 2, float amplitude = 0.5f);

/** Short 2 kHz bursts with a sharp onset every 60/bpm seconds, the first at 0. */
juce::AudioBuffer<float> makeClickTrack (double bpm, double seconds, double sampleRate, int channels = 2);

/** Sample i holds i / numSamples on every channel: positions read from values. */
juce::AudioBuffer<float> makeRamp (int numSamples, int channels = 1);

/** Frequency from the mean period between rising zero crossings (interpolated). */
double measureFrequency (const float* data, int numSamples, double sampleRate);

/** The pitch of the steady tone: frequency from the median period between
    rising zero crossings. A few phase jumps (a stretcher's small frames at
    very low rates leave some) move the mean period but not what is heard. */
double measurePitch (const float* data, int numSamples, double sampleRate);

/** Level in dB, against `reference` amplitude, of the component at `frequency`:
    a single-frequency DFT under a Kaiser window (beta 20, sidelobes far below
    -150 dB), so a faint tone is measured beside a loud one. */
double toneLevelDecibels (const float* data, int numSamples, double frequency, double sampleRate, double reference = 1.0);

/** Sample indices where the level first passes threshold after at least minGap quiet samples. */
std::vector<int> findOnsets (const float* data, int numSamples, float threshold, int minGap);

float rms (const float* data, int numSamples);
bool allFinite (const juce::AudioBuffer<float>& buffer);
} // namespace plom::test
