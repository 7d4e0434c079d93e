#include "engine/PreviewAudioFormats.h"

#include "engine/Mp3AudioFormat.h"

namespace plom::engine
{

void registerPreviewFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();

    // Last, so that formats with a firm header are asked first; MPEG streams
    // carry no magic number of their own.
    manager.registerFormat (new Mp3AudioFormat(), false);
}
} // namespace plom::engine
