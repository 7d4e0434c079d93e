#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <mutex>
#include <unordered_map>

namespace plom::engine
{

/** One decoded sound, at the device rate it was converted to. */
struct DecodedSample
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    juce::int64 lastUsed = 0; // steady-clock ticks at the last store or hit
};

/** The decoded sounds kept in memory, keyed by address text: at most
    `capacity` of them and at most the byte budget of samples; the least
    recently stored or played goes first. The sound just stored always stays,
    so one larger than the whole budget is held alone until the next store.

    A sound only counts as present at the rate it was converted to, so after a
    device-rate change nothing stored before it can play at the wrong speed
    (flush() then frees that memory).

    Threads: any thread but the audio thread; every call takes `cacheLock` for
    its own duration only.
*/
class DecodedSampleCache
{
public:
    static constexpr int capacity = 60;
    /** Samples held at most: about 23 minutes of stereo at 48 kHz. */
    static constexpr size_t defaultByteBudget = size_t (512) << 20;

    explicit DecodedSampleCache (size_t byteBudget = defaultByteBudget);

    /** On a hit with at least one sample at `rate`: copies the sound out, marks
        it used and returns true. */
    bool fetch (const juce::String& key, double rate, juce::AudioBuffer<float>& bufferOut);

    /** Stores (or replaces) a sound, then evicts the least recently used
        others while more than `capacity` sounds or more bytes than the budget
        are held. */
    void store (const juce::String& key, juce::AudioBuffer<float> buffer, double rate);

    bool contains (const juce::String& key, double rate) const;

    /** Drops every sound that is not at `rate`. */
    void keepOnlyRate (double rate);
    void clear();

    int size() const;
    /** Bytes held by the samples of every cached sound. */
    size_t sampleBytes() const;

private:
    /** Strictly increasing steady-clock ticks, so two quick stores never tie. */
    juce::int64 nextUseTick();
    void erase (std::unordered_map<juce::String, DecodedSample>::iterator it);

    const size_t byteBudget;

    mutable std::mutex cacheLock;
    std::unordered_map<juce::String, DecodedSample> entries;
    juce::int64 lastTick = 0;
    size_t heldBytes = 0; // the samples of every entry, kept in step with `entries`
};
} // namespace plom::engine
