#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace plom::platform
{
/** The whole content of a regular file of at most `maxBytes` (links
    followed); nothing for anything else, or for a file that changed size
    while it was read. A FIFO, a device or a directory is never read: their
    sizes say nothing about what a read returns, and a FIFO's open or read
    would block.

    Threads: any (blocking file I/O: not the audio thread).
*/
std::optional<juce::MemoryBlock> readSmallRegularFile (const juce::File& file, juce::int64 maxBytes);
} // namespace plom::platform
