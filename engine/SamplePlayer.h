#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <utility>

namespace plom::engine
{

/** Plays one decoded sound held in memory: forwards, backwards in chunks, or
    looping between two loop points with short fades at the bounds, under a
    volume ramp that makes starts and stops click-free.

    Threads: the processor owns one player behind its spin lock; every
    operation except the atomic flag reads runs under that lock (the audio
    callback, or a message/pool thread that took it). The player never takes a
    lock itself and allocates nothing after construction.
*/
class SamplePlayer
{
public:
    /** Copies the sound (at least one sample long) played at sampleRate. */
    SamplePlayer (const juce::AudioBuffer<float>& sound, double sampleRate);
    ~SamplePlayer();

    /** Writes the next out.getNumSamples() samples. Whatever the player does not
        play in this block is cleared, so the block never keeps stale audio.
        A mono sound is written to every channel of out. */
    void renderNextBlock (juce::AudioBuffer<float>& out);

    void start();
    void stop();
    void setVolume (float newVolume);
    /** Below 0 plays from the start, beyond the end wraps round the sound;
        a non-finite position is refused. */
    void setPositionSeconds (double seconds);
    /** The position that many seconds into the loop (from its end when reversed). */
    void seekInLoop (double seconds);
    /** Kept within the sound; a non-finite or empty range is refused. */
    void setLoopRange (double start, double end);
    std::pair<double, double> getLoopRange() const noexcept { return { loopStart, loopEnd }; }

    double getLengthSeconds() const noexcept;
    double getPositionSeconds() const noexcept;
    double getPositionNormalised() const noexcept;
    juce::int64 getPositionSamples() const noexcept;
    double getSampleRate() const noexcept { return sampleRate; }
    float getCurrentGain() const noexcept { return gain.getCurrentValue(); }

    bool isPlaying() const noexcept { return playing; }
    bool isLooping() const noexcept { return looping; }
    bool isReversed() const noexcept { return reverse; }
    void setReverse (bool shouldReverse) noexcept { reverse = shouldReverse; }
    void setLooping (bool shouldLoop) noexcept { looping = shouldLoop; }

private:
    struct Bounds
    {
        int loopStart; // first loop sample
        int lastLoop;  // last loop sample
        int fade;      // fade length at the loop bounds
    };

    Bounds currentBounds() const noexcept;
    juce::int64 wrappedSamples (double seconds) const noexcept;
    void read (juce::AudioBuffer<float>& out, int offset, int count);
    int renderReverse (juce::AudioBuffer<float>& out, const Bounds& b);
    void renderLooping (juce::AudioBuffer<float>& out, const Bounds& b);
    static void applyBoundFade (juce::AudioBuffer<float>& out, int offset, int count, int firstSourcePos, const Bounds& b);

    juce::AudioBuffer<float> buffer;
    std::unique_ptr<juce::MemoryAudioSource> source;
    double sampleRate;
    std::atomic<bool> playing { false };
    std::atomic<bool> reverse { false };
    std::atomic<bool> looping { false };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    float volume = 1.0f;
    double loopStart = 0.0;
    double loopEnd;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayer)
};
} // namespace plom::engine
