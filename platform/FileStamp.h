#pragma once

#include <juce_core/juce_core.h>

namespace plom::platform
{
/** The file's modification time in nanoseconds, 0 when it cannot be read.

    JUCE reports Linux file times in whole seconds, which hides a change made
    within the same second as the last look; this reads the full stamp.
*/
juce::int64 modificationStamp (const juce::File& file);
} // namespace plom::platform
