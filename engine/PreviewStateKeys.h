#pragma once

#include <juce_core/juce_core.h>

/** Properties on the root of a processor's state tree that the preview
    service keeps: the sound that plays, restored with the state. */
namespace plom::engine::previewstate
{
inline const juce::Identifier currentMp3Id { "current_mp3_id" };
inline const juce::Identifier currentMp3Url { "current_mp3_url" };
} // namespace plom::engine::previewstate
