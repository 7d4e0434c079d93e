#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace plom::engine
{

/** The pitch step after the time stretcher: a streaming, band-limited
    resampler whose ratio (input frames read per output frame) may change on
    every call.

    Output frame j is the input interpolated at position j x ratio (summed over
    ratio changes), with a zero-phase windowed-sinc kernel whose cut-off
    follows the ratio, so output frame 0 is input frame 0 and a pitch-up is
    filtered below the new Nyquist frequency. After reset() the stream starts
    from silence, exactly: nothing of the last stream is kept.

    Threads: prepare() on any thread while nothing else uses it (allocates);
    the rest on one thread at a time (the time stretcher's, under its lock),
    without allocation.
*/
class PitchResampler
{
public:
    static constexpr int maxChannels = 2;
    /** Ratios are held within 1/highestRatio..highestRatio. */
    static constexpr double highestRatio = 8.0;

    /** Sizes the input store for capacity frames beyond the kernel's reach. Allocates. */
    void prepare (int numChannels, int capacity);

    /** Input frames that can be written now. */
    int getFreeSpace() noexcept;

    /** Appends n frames of every channel (at most getFreeSpace()); returns how many went in. */
    int write (const float* const* source, int n) noexcept;

    /** Writes up to maxFrames output frames of every channel into dest at the
        given ratio, as far as the input written so far reaches; returns how many. */
    int render (float* const* dest, int maxFrames, double ratio) noexcept;

    /** Input frames written that the next output frame has not reached yet
        (fractional: the next output frame may lie between two). */
    double getFramesAhead() const noexcept { return count - position; }

    /** Forgets all input and the position: the next stream starts at its frame 0. */
    void reset() noexcept;

private:
    double kernel (double x) const noexcept;
    void compact() noexcept;

    int channels = 0;
    int leftContext = 0; // zero frames before input frame 0, the kernel's widest reach
    std::vector<float> store[maxChannels];
    int storeSize = 0;
    int count = 0;       // frames held, the left context included
    double position = 0; // the next output frame's place in the store
    std::vector<float> table;
};
} // namespace plom::engine
