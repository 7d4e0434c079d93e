/*
 * Adapts libmpg123 to the framework's AudioFormat. createReaderFor opens a decoder that pulls
 * bytes from the juce::InputStream through two callbacks, fixes its output to 32-bit float at the
 * stream's own rate and channel count, scans the whole stream for its exact length and rewinds. It
 * then wraps all of this in an Mp3Reader, which owns both the decoder and the stream. The reader
 * keeps a decode position so that consecutive reads continue without seeking, and it deinterleaves
 * the decoder's frames into the caller's channels.
 */
#include "engine/Mp3AudioFormat.h"

#include <mpg123.h>

#include <limits>
#include <mutex>
#include <vector>

namespace plom::engine
{

namespace
{
const char* const mp3FormatName = "MP3 file";

/** How far the decoder may skip junk before the first frame. Kept small so that
    data of another kind is not taken for MPEG audio after a lucky sync word. */
constexpr long resyncLimitBytes = 4096;

// Every constructed format calls this, from any thread. call_once runs mpg123_init a single time
// per process and makes concurrent callers wait until it has finished.
void initialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once (once, [] {
        mpg123_init();
    });
}

// The decoder reads through these, with the juce::InputStream as its handle.
mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t numBytes)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    // InputStream::read takes an int count, so a request above INT_MAX bytes is cut down to that
    // size. The returned count tells the decoder how much actually arrived.
    const auto chunk = (int) juce::jmin (numBytes, (size_t) std::numeric_limits<int>::max());
    return (mpg123_ssize_t) stream->read (buffer, chunk);
}

// Turns the lseek-style request into an absolute position, counted from the current position or
// the total length. Returns -1 when the length is unknown, the target is negative or setPosition
// fails; otherwise returns the position actually reached.
off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    juce::int64 target = offset;

    if (whence == SEEK_CUR)
        target += stream->getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = stream->getTotalLength();
        if (total < 0)
            return -1;
        target += total;
    }

    if (target < 0 || ! stream->setPosition (target))
        return -1;

    return (off_t) stream->getPosition();
}

struct HandleDeleter
{
    void operator() (mpg123_handle* h) const noexcept { mpg123_delete (h); }
};
using HandlePtr = std::unique_ptr<mpg123_handle, HandleDeleter>;

/** A decoder opened on a stream with a fixed float format, or nothing. */
HandlePtr openDecoder (juce::InputStream& stream, long& rate, int& channels, juce::int64& length)
{
    int error = MPG123_OK;
    HandlePtr handle (mpg123_new (nullptr, &error));
    if (handle == nullptr)
        return {};

    auto* h = handle.get();
    // Suppresses library messages, trims encoder delay and padding from gapless tags, forces float
    // output and refuses streams that change their parameters part-way.
    mpg123_param (h, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_NO_FRANKENSTEIN, 0.0);
    mpg123_param (h, MPG123_RESYNC_LIMIT, resyncLimitBytes, 0.0);

    // Float output at the stream's own rate and channel count, nothing else.
    mpg123_format_none (h);
    const long* rates = nullptr;
    size_t numRates = 0;
    // Accepts every rate the library supports, in mono or stereo float only, so the format the
    // decoder settles on is the stream's own.
    mpg123_rates (&rates, &numRates);
    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    // The stream is only borrowed here; the null cleanup callback leaves closing and deleting it
    // to the reader's base class or the caller.
    if (mpg123_replace_reader_handle (h, readFromStream, seekInStream, nullptr) != MPG123_OK || mpg123_open_handle (h, &stream) != MPG123_OK)
        return {};

    int encoding = 0;
    // Reading the format decodes the first frame header. Anything other than float with one or two
    // channels is refused.
    if (mpg123_getformat (h, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels < 1 || channels > 2)
        return {};

    // Fixes the format for the whole stream, then measures it exactly.
    mpg123_format_none (h);
    mpg123_format (h, rate, channels, MPG123_ENC_FLOAT_32);

    // The scan reads the entire input once to count frames, which is why the length below is exact
    // rather than estimated from the bitrate.
    if (mpg123_scan (h) != MPG123_OK)
        return {};

    // The length is in frames per channel; 0 or a negative error value rejects the stream.
    length = (juce::int64) mpg123_length (h);
    if (length <= 0)
        return {};

    return handle;
}

class Mp3Reader : public juce::AudioFormatReader
{
public:
    Mp3Reader (juce::InputStream* source, HandlePtr decoderToUse, long rate, int channels, juce::int64 length)
        : juce::AudioFormatReader (source, mp3FormatName),
          decoder (std::move (decoderToUse))
    {
        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    ~Mp3Reader() override
    {
        decoder.reset(); // closes before the base deletes the stream it reads
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // The helper zeroes the part of the request past lengthInSamples and shrinks numSamples to
        // what remains. For example, with a length of 1000, start 900 and 200 requested, the last
        // 100 frames are cleared and 100 are decoded.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        // Sequential reads skip seeking: decodePosition is where the previous read stopped. Any
        // other start makes a sample-accurate seek.
        if (startSampleInFile != decodePosition)
        {
            if (mpg123_seek (decoder.get(), (off_t) startSampleInFile, SEEK_SET) < 0)
                return false;
            decodePosition = startSampleInFile;
        }

        const auto channels = (int) numChannels;
        // The scratch buffer is reused across calls, so it only grows to the largest request ever
        // made.
        interleaved.resize ((size_t) numSamples * (size_t) channels);

        int framesDone = 0;
        while (framesDone < numSamples)
        {
            size_t bytesDone = 0;
            const auto wanted = (size_t) (numSamples - framesDone) * (size_t) channels * sizeof (float);
            const auto result = mpg123_read (decoder.get(),
                                             reinterpret_cast<unsigned char*> (interleaved.data() + (size_t) framesDone * (size_t) channels),
                                             wanted, &bytesDone);
            // Bytes become whole frames; for stereo, 4096 bytes are 4096 / 8 = 512 frames.
            framesDone += (int) (bytesDone / (sizeof (float) * (size_t) channels));

            if (result == MPG123_DONE)
                break;
            // NEW_FORMAT is tolerated because the format was pinned when the decoder was opened,
            // so the layout cannot change.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                return false;
            if (bytesDone == 0 && result == MPG123_OK)
                break; // no progress: treat the rest as silence
        }

        // Advances only by the frames actually decoded. After a short read, the next request
        // therefore starts elsewhere and triggers a seek.
        decodePosition += framesDone;

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            // Destination pointers hold floats, since the reader reports usesFloatingPointData;
            // null channels are skipped.
            auto* dest = reinterpret_cast<float*> (destChannels[ch]);
            if (dest == nullptr)
                continue;

            dest += startOffsetInDestBuffer;
            // Destination channels beyond the stream's channel count get silence.
            if (ch >= channels)
            {
                std::fill (dest, dest + numSamples, 0.0f);
                continue;
            }

            for (int i = 0; i < framesDone; ++i)
                dest[i] = interleaved[(size_t) i * (size_t) channels + (size_t) ch];
            // Frames the decoder could not supply are filled with zeros.
            std::fill (dest + framesDone, dest + numSamples, 0.0f);
        }

        return true;
    }

private:
    HandlePtr decoder;
    juce::int64 decodePosition = 0;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mp3Reader)
};
} // namespace

Mp3AudioFormat::Mp3AudioFormat()
    : juce::AudioFormat (mp3FormatName, ".mp3")
{
    initialiseLibraryOnce();
}

Mp3AudioFormat::~Mp3AudioFormat() = default;

juce::Array<int> Mp3AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mp3AudioFormat::getPossibleBitDepths()
{
    // No bit depths are offered, because no writer exists.
    return {};
}

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails)
{
    // A null stream returns nullptr with nothing to delete.
    if (sourceStream == nullptr)
        return nullptr;

    long rate = 0;
    int channels = 0;
    juce::int64 length = 0;

    // On failure the decoder handle is destroyed at the end of this block, so it is closed before
    // the stream it reads from is deleted.
    if (auto decoder = openDecoder (*sourceStream, rate, channels, length))
    {
        // Back to the first sample: scanning left the decoder at the end.
        if (mpg123_seek (decoder.get(), 0, SEEK_SET) >= 0)
            return new Mp3Reader (sourceStream, std::move (decoder), rate, channels, length);
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;

    return nullptr;
}
} // namespace plom::engine
