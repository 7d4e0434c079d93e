#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace plom::engine
{

/** The pitch step after the time stretcher: a streaming, band-limited
    resampler whose ratio (input frames read per output frame) may change on
    every call.

    Output frame j is the input interpolated at position j x ratio (summed over
    ratio changes), with a zero-phase windowed-sinc kernel, so output frame 0
    is input frame 0. The kernel keeps the output flat up to 20 kHz at 44.1
    kHz (the same share of Nyquist at any rate) and keeps what folds back
    (above the new Nyquist frequency of a pitch-up, the images of a
    pitch-down) out of that band: the cut-off sits at the output's Nyquist
    frequency, except for a far pitch-down, whose images would land in the
    band, where a longer kernel cuts below the input's. After reset() the
    stream starts from silence, exactly: nothing of the last stream is kept.

    The kernel is read from a bank of its taps at evenly spaced fractional
    positions, built for the ratio in use: a new ratio rebuilds it in the next
    render() (a bounded pass, no allocation).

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
    /** A windowed sinc tabulated over its whole support, in samples of the
        lower of the two rates. */
    struct Kernel
    {
        std::vector<float> table;
        int halfLength = 0;
    };

    /** A kernel's taps for one ratio, a row per fractional position from 0
        to 1 (both ends included); rows are interpolated between. */
    struct Bank
    {
        std::vector<float> rows;
        int taps = 0;   // per row: the output frame's centre frame - taps/2 + 1 ... + taps/2
        int phases = 0; // rows - 1
        double ratio = 0.0;
    };

    static int halfTapsFor (const Kernel& kernel, double scale) noexcept;
    static int phasesFor (double scale) noexcept;
    static size_t bankSize (const Kernel& kernel, double scale) noexcept;
    void build (Bank& bank, const Kernel& kernel, double scale, double ratio) noexcept;
    void compact() noexcept;

    int channels = 0;
    int leftContext = 0; // zero frames before input frame 0, the kernel's widest reach
    std::vector<float> store[maxChannels];
    int storeSize = 0;
    int count = 0;       // frames held, the left context included
    double position = 0; // the next output frame's place in the store
    Kernel atOutputNyquist, belowInputNyquist;
    Bank bankAtOutputNyquist, bankBelowInputNyquist;
    std::vector<float> weights; // one output frame's tap weights
};
} // namespace plom::engine
