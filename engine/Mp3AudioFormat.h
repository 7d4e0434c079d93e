#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace plom::engine
{

/** Reads MPEG audio (layers 1 to 3, in practice MP3) through libmpg123.

    The page's previews are MP3 files; the framework's own formats on this
    platform do not decode them. Reading only: no writer is offered.

    The reader decodes to 32-bit float, knows the exact length (the stream is
    scanned once when it opens, so gapless lengths from encoder tags are
    honoured) and seeks sample-accurately on seekable input.

    Threads: any thread; one reader is used by one thread at a time.
*/
class Mp3AudioFormat : public juce::AudioFormat
{
public:
    Mp3AudioFormat();
    ~Mp3AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Returns nullptr when the stream holds no decodable MPEG audio. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mp3AudioFormat)
};
} // namespace plom::engine
