#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace plom::engine
{

/** Registers every format a preview may arrive in: the framework's basic
    formats (WAV, AIFF, FLAC, Ogg Vorbis here) and MP3 beside them.

    Threads: any; the manager is the caller's own.
*/
void registerPreviewFormats (juce::AudioFormatManager& manager);
} // namespace plom::engine
