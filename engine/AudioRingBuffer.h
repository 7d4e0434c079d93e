#pragma once

#include <array>
#include <vector>

namespace plom::engine
{

/** A fixed two-channel ring of float samples. Each channel keeps its own
    write index, read index and fill; channel 0's fill is the ring's fill.

    Writes and reads are bounded by the free space and the fill, so a caller
    can never overrun it. Threads: sized on any thread before use; used by one
    thread at a time (the time stretcher guards it with its lock). No
    allocation after setSize().
*/
class AudioRingBuffer
{
public:
    static constexpr int numChannels = 2;

    /** Both channels get capacity samples of value; indices and fills reset. Allocates. */
    void setSize (int capacity, float value);

    /** Copies up to n samples in; returns how many fitted. */
    int write (int channel, const float* source, int n) noexcept;

    /** Copies n samples out (at most the fill) and advances by advance (at most
        the fill); returns how many were copied. */
    int read (int channel, float* dest, int n, int advance) noexcept;

    /** Empties the ring (the samples themselves are kept). */
    void clear() noexcept;

    int getFill() const noexcept { return channels[0].fill; }
    int getCapacity() const noexcept { return (int) channels[0].data.size(); }
    int getFreeSpace() const noexcept { return getCapacity() - getFill(); }

private:
    struct Channel
    {
        std::vector<float> data;
        int writeIndex = 0;
        int readIndex = 0;
        int fill = 0;
    };

    std::array<Channel, numChannels> channels;
};
} // namespace plom::engine
