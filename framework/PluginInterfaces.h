#pragma once

#include <atomic>

namespace brellix
{
/** Marks a processor built on this framework. It has no operations. */
class BrellixPluginProcessor
{
public:
    virtual ~BrellixPluginProcessor() = default;
};

/** The latest block levels of a processor's output, for a meter. The sample
    loader leaves it empty; the bridge's configuration fills it.

    The audio thread writes, the message thread reads; each level is one
    atomic value, so a read always sees a level that was written.
*/
class MeterSource
{
public:
    virtual ~MeterSource() = default;

    /** Audio thread. The peak magnitude of each channel of one block: with
        one channel both levels are that channel's. No allocation, no lock. */
    void measureBlock (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Audio thread: both levels 0, for a block that leaves silent early. */
    void measureSilence() noexcept;

    float getLeftLevel() const noexcept { return leftLevel.load (std::memory_order_relaxed); }
    float getRightLevel() const noexcept { return rightLevel.load (std::memory_order_relaxed); }

private:
    std::atomic<float> leftLevel { 0.0f };
    std::atomic<float> rightLevel { 0.0f };
};
} // namespace brellix
