#pragma once

#include <juce_core/juce_core.h>

/** Properties the processor keeps on the root of its state tree. */
namespace plom::statekey
{
inline const juce::Identifier currentMp3Id { "current_mp3_id" };
inline const juce::Identifier currentMp3Url { "current_mp3_url" };
} // namespace plom::statekey
