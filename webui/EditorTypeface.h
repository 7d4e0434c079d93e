#pragma once

#include <juce_graphics/juce_graphics.h>

namespace plom::webui
{
/** The editor's typeface, made once per process from the embedded font. Message thread. */
juce::Typeface::Ptr editorTypeface();
} // namespace plom::webui
