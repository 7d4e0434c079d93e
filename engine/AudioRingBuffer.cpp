/*
 * Implements the per-channel ring. write copies into the free space starting at writeIndex. read
 * copies from readIndex and separately consumes `advance` samples. Both split a copy that crosses
 * the end of the storage into two parts.
 */
#include "engine/AudioRingBuffer.h"

#include <algorithm>

namespace plom::engine
{

void AudioRingBuffer::setSize (int capacity, float value)
{
    for (auto& c : channels)
    {
        c.data.assign ((size_t) std::max (capacity, 0), value);
        c.writeIndex = c.readIndex = c.fill = 0;
    }
}

int AudioRingBuffer::write (int channel, const float* source, int n) noexcept
{
    if (channel < 0 || channel >= numChannels || source == nullptr)
        return 0;

    auto& c = channels[(size_t) channel];
    const auto capacity = (int) c.data.size();
    // Input beyond the free space is dropped. With zero capacity n becomes 0 or less, so nothing
    // is copied and no modulo by zero happens.
    n = std::min (n, capacity - c.fill);

    if (n <= 0)
        return 0;

    const auto first = std::min (n, capacity - c.writeIndex);
    std::copy (source, source + first, c.data.begin() + c.writeIndex);
    // Example with capacity 8, writeIndex 6 and n 5. Three samples go to slots 6..7 and two to
    // slots 0..1, and writeIndex ends at 3.
    std::copy (source + first, source + n, c.data.begin());
    c.writeIndex = (c.writeIndex + n) % capacity;
    c.fill += n;
    return n;
}

int AudioRingBuffer::read (int channel, float* dest, int n, int advance) noexcept
{
    if (channel < 0 || channel >= numChannels)
        return 0;

    auto& c = channels[(size_t) channel];
    const auto capacity = (int) c.data.size();
    n = std::clamp (n, 0, c.fill);
    advance = std::clamp (advance, 0, c.fill);

    // Also prevents the modulo by zero below when setSize was never called or was given 0.
    if (capacity == 0)
        return 0;

    if (dest != nullptr && n > 0)
    {
        const auto first = std::min (n, capacity - c.readIndex);
        std::copy (c.data.begin() + c.readIndex, c.data.begin() + c.readIndex + first, dest);
        std::copy (c.data.begin(), c.data.begin() + (n - first), dest + first);
    }

    // Copying and consuming are independent. A null dest or n of 0 just consumes, and an advance
    // of 0 just peeks.
    c.readIndex = (c.readIndex + advance) % capacity;
    c.fill -= advance;
    return n;
}

void AudioRingBuffer::clear() noexcept
{
    for (auto& c : channels)
        c.writeIndex = c.readIndex = c.fill = 0;
}
} // namespace plom::engine
