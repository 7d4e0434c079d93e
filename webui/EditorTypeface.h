#pragma once

#include <juce_graphics/juce_graphics.h>

namespace plom::webui
{
/** The editor's typeface from the embedded font, made on first use and kept until the framework shuts down. Message thread. */
juce::Typeface::Ptr editorTypeface();
} // namespace plom::webui
