// Decoding and rate conversion of a ten-second stereo 44.1 kHz preview to
// 48 kHz, our path beside the bare libraries in the same binary, plus the
// memory the decoded-sound cache holds.

#include "support/AudioFixtures.h"

#include "engine/DecodedSampleCache.h"
#include "engine/PreviewAudioFormats.h"
#include "engine/PreviewDecoder.h"
#include "engine/SampleRateConversion.h"

#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <soxr.h>
#include <vorbis/vorbisfile.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

using namespace plom::engine;

using plom::test::audio::FileKind;

namespace
{
// 441000 frames: ten seconds at 44.1 kHz. Each bare decoder writes into a buffer exactly this long
// and drops anything a codec yields past it.
constexpr double sourceRate = 44100.0, deviceRate = 48000.0, seconds = 10.0;
constexpr int sourceFrames = (int) (sourceRate * seconds);

// Built on first call and kept for the program's life. The fixed seed gives the same noise on
// every run, so each encoded file and each timing works on the same input.
const juce::AudioBuffer<float>& sourceSound()
{
    static const auto sound = [] {
        // A chord with some noise, so the lossy encoders have work to do.
        auto s = plom::test::makeSine (440.0, sourceFrames / sourceRate, sourceRate, 2, 0.3f);
        juce::Random random (1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < sourceFrames; ++i)
                s.addSample (ch, i, 0.2f * (float) std::sin (i * 0.0917 * (ch + 1)) + 0.02f * (random.nextFloat() - 0.5f));
        return s;
    }();
    return sound;
}

// Each kind is encoded on its first request and served from the map afterwards. An empty result
// counts as not yet encoded, so it is tried again on the next call.
const juce::MemoryBlock& fileOf (FileKind kind)
{
    static std::map<FileKind, juce::MemoryBlock> files;
    auto& f = files[kind];
    if (f.getSize() == 0)
        f = plom::test::audio::encode (kind, sourceSound(), sourceRate);
    return f;
}

/** Wall time and the whole process's CPU time (every thread) since it was made. */
class ProcessClock
{
public:
    // Both start points are taken when the object is made. Construct it just before the timed loop
    // so that setup work falls outside both figures.
    double wallSeconds() const { return std::chrono::duration<double> (Clock::now() - wallStart).count(); }
    double cpuSeconds() const { return cpuNow() - cpuStart; }

private:
    using Clock = std::chrono::steady_clock;

    // Turns the timespec into seconds. For example, tv_sec 2 and tv_nsec 500000000 give 2.5.
    static double cpuNow()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    Clock::time_point wallStart = Clock::now();
    double cpuStart = cpuNow();
};

/** Seconds of sound handled per second of wall time, and per second of one
    core: our conversion runs two threads, the bare baselines one, so only the
    per-core figure compares the work each does. */
void reportRealTime (benchmark::State& state, const ProcessClock& clock)
{
    // Example: 50 iterations are 500 s of sound. If the run took 2 s of wall time and 3 s of CPU,
    // x_realtime is 250 (kIsRate divides by elapsed time), cores_busy is 1.5, and
    // x_realtime_per_core is about 167.
    const auto soundSeconds = seconds * (double) state.iterations();
    state.counters["x_realtime"] = benchmark::Counter (soundSeconds, benchmark::Counter::kIsRate);
    state.counters["cores_busy"] = clock.cpuSeconds() / clock.wallSeconds();
    state.counters["x_realtime_per_core"] = soundSeconds / clock.cpuSeconds();
}

//============================================================================== our path
void decodeAndConvert (benchmark::State& state, FileKind kind)
{
    const auto& file = fileOf (kind);
    const ProcessClock clock;
    for (auto _ : state)
    {
        // Asking for deviceRate makes the decoder convert 44.1 kHz to 48 kHz as well as decode.
        auto result = PreviewDecoder::decode (file, deviceRate);
        if (! result.ok())
            state.SkipWithError (result.error.toRawUTF8());
        benchmark::DoNotOptimize (result.buffer.getReadPointer (0));
    }
    reportRealTime (state, clock);
}

void decodeOnly (benchmark::State& state, FileKind kind)
{
    const auto& file = fileOf (kind);
    juce::AudioFormatManager formats;
    registerPreviewFormats (formats);
    const ProcessClock clock;
    for (auto _ : state)
    {
        // Same reader and reads as the preview path, without the conversion.
        auto result = PreviewDecoder::decode (file, sourceRate);
        benchmark::DoNotOptimize (result.buffer.getReadPointer (0));
    }
    reportRealTime (state, clock);
}

//============================================================================== bare libraries
struct MemoryReader
{
    // Holds a reference, so the block must outlive the reader. Reads clamp to what is left: with
    // 1000 bytes and position 900, a 4096-byte request copies 100, and the next returns 0, which
    // the callbacks below take as the end of the stream.
    const juce::MemoryBlock& data;
    size_t position = 0;

    size_t read (void* dest, size_t bytes)
    {
        const auto n = std::min (bytes, data.getSize() - position);
        std::memcpy (dest, static_cast<const char*> (data.getData()) + position, n);
        position += n;
        return n;
    }
};

void bareMpg123 (const juce::MemoryBlock& file, juce::AudioBuffer<float>& out)
{
    int error = 0;
    auto* h = mpg123_new (nullptr, &error);
    // Only 44.1 kHz stereo float32 is allowed as output, so every byte read can be treated as
    // interleaved float pairs.
    mpg123_param (h, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none (h);
    mpg123_format (h, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    // Feed mode with the whole file handed over at once; the reads then drain it.
    mpg123_open_feed (h);
    mpg123_feed (h, static_cast<const unsigned char*> (file.getData()), file.getSize());

    std::vector<float> interleaved (8192 * 2);
    int frame = 0;
    for (;;)
    {
        size_t done = 0;
        const auto r = mpg123_read (h, reinterpret_cast<unsigned char*> (interleaved.data()), interleaved.size() * sizeof (float), &done);
        // done counts bytes, at 8 per stereo float frame: 65536 bytes are 8192 frames. The count
        // is clamped to the room left in out.
        const int frames = juce::jmin ((int) (done / (2 * sizeof (float))), out.getNumSamples() - frame);
        for (int i = 0; i < frames; ++i)
        {
            out.setSample (0, frame + i, interleaved[(size_t) i * 2]);
            out.setSample (1, frame + i, interleaved[(size_t) i * 2 + 1]);
        }
        frame += frames;
        // Frames are copied before this test, so the last read's output is kept. The loop stops on
        // any result other than OK or a format report.
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_delete (h);
}

struct FlacState
{
    MemoryReader reader;
    juce::AudioBuffer<float>& out;
    int frame = 0;
};

void bareFlac (const juce::MemoryBlock& file, juce::AudioBuffer<float>& out)
{
    // reader starts at offset 0 of file, and frame starts at 0.
    FlacState st { { file }, out };
    auto* d = FLAC__stream_decoder_new();
    // The arguments are the read callback, then null seek, tell, length and eof callbacks, the
    // write callback, no metadata callback, and an error callback that ignores errors.
    FLAC__stream_decoder_init_stream (
        d,
        [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* c) {
        *bytes = static_cast<FlacState*> (c)->reader.read (buffer, *bytes);
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        },
        nullptr, nullptr, nullptr, nullptr,
        [] (const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const buffer[], void* c) {
        auto& s = *static_cast<FlacState*> (c);
        // Maps the integer range onto [-1, 1). 24-bit samples are scaled by 1/8388608, and 16-bit
        // ones by 1/32768.
        const auto scale = 1.0f / (float) (1 << (f->header.bits_per_sample - 1));
        const int n = juce::jmin ((int) f->header.blocksize, s.out.getNumSamples() - s.frame);
        // Only channels 0 and 1 are copied.
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* dest = s.out.getWritePointer (ch, s.frame);
            for (int i = 0; i < n; ++i)
                dest[i] = (float) buffer[ch][i] * scale;
        }
        s.frame += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    },
        nullptr,
        [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {},
        &st);
    FLAC__stream_decoder_process_until_end_of_stream (d);
    FLAC__stream_decoder_delete (d);
}

void bareVorbis (const juce::MemoryBlock& file, juce::AudioBuffer<float>& out)
{
    MemoryReader reader { file };
    ov_callbacks callbacks {};
    callbacks.read_func = [] (void* ptr, size_t size, size_t n, void* c) {
        // vorbisfile counts in items of size bytes, so the byte count from the reader is divided
        // back into items.
        return static_cast<MemoryReader*> (c)->read (ptr, size * n) / size;
    };
    OggVorbis_File vf;
    // If opening fails, out is left as it came.
    if (ov_open_callbacks (&reader, &vf, nullptr, 0, callbacks) != 0)
        return;

    int frame = 0, section = 0;
    while (frame < out.getNumSamples())
    {
        float** pcm = nullptr;
        // Returns frames per channel, at most 4096, in channel arrays the library owns until the
        // next read. Zero means the end of the stream, and a negative value means an error.
        const auto n = ov_read_float (&vf, &pcm, 4096, &section);
        if (n <= 0)
            break;
        const int count = juce::jmin ((int) n, out.getNumSamples() - frame);
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (out.getWritePointer (ch, frame), pcm[ch], (size_t) count * sizeof (float));
        frame += count;
    }
    ov_clear (&vf);
}

void bareWav (const juce::MemoryBlock& file, juce::AudioBuffer<float>& out)
{
    // 24-bit little-endian interleaved, after the header (the data chunk is last).
    const auto* bytes = static_cast<const unsigned char*> (file.getData());
    // The samples are the file's last frames × 6 bytes: two channels at three bytes each. For
    // 441000 frames, that is 2646000 bytes from the end.
    const size_t dataStart = file.getSize() - (size_t) out.getNumSamples() * 6;
    for (int i = 0; i < out.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* p = bytes + dataStart + (size_t) i * 6 + (size_t) ch * 3;
            // The three bytes go into the top 24 bits, and the arithmetic shift right by 8
            // sign-extends them. For example, bytes FF FF 7F give 8388607 (just under 1.0), and 00
            // 00 80 give -8388608 (-1.0).
            const auto v = (int32_t) ((juce::uint32) p[0] << 8 | (juce::uint32) p[1] << 16 | (juce::uint32) p[2] << 24) >> 8;
            out.setSample (ch, i, (float) v * (1.0f / 8388608.0f));
        }
}

void bareDecode (benchmark::State& state, FileKind kind)
{
    const auto& file = fileOf (kind);
    const ProcessClock clock;
    for (auto _ : state)
    {
        // A new buffer each iteration, so the allocation is timed along with the decode.
        juce::AudioBuffer<float> out (2, sourceFrames);
        switch (kind)
        {
            case FileKind::mp3:
                bareMpg123 (file, out);
                break;
            case FileKind::flac:
                bareFlac (file, out);
                break;
            case FileKind::ogg:
                bareVorbis (file, out);
                break;
            case FileKind::wav:
                bareWav (file, out);
                break;
        }
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    reportRealTime (state, clock);
}

//============================================================================== conversion alone
void convertOurs (benchmark::State& state)
{
    // Declared outside the loop, so the same buffer is passed to every conversion.
    juce::AudioBuffer<float> out;
    const ProcessClock clock;
    for (auto _ : state)
    {
        SampleRateConversion::convert (sourceSound(), sourceRate, deviceRate, out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    reportRealTime (state, clock);
}

void convertBareSoxr (benchmark::State& state, unsigned long recipe, double passbandEnd)
{
    const auto& in = sourceSound();
    // Uses our length formula, so soxr is asked for the same number of output frames as our
    // conversion.
    const auto outLength = (size_t) SampleRateConversion::convertedLength (sourceFrames, sourceRate, deviceRate);
    juce::AudioBuffer<float> out (2, (int) outLength);
    // Quality comes from the recipe. A positive passbandEnd overrides the recipe's passband, while
    // 0 keeps soxr's own.
    auto quality = soxr_quality_spec (recipe, 0);
    if (passbandEnd > 0.0)
        quality.passband_end = passbandEnd;
    // Split float32 on both sides matches AudioBuffer's separate channel arrays, so no
    // interleaving copy is timed.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);

    const ProcessClock clock;
    for (auto _ : state)
    {
        size_t idone = 0, odone = 0;
        // The const_cast only drops the const of the pointer array to fit soxr's output parameter.
        soxr_oneshot (sourceRate, deviceRate, 2, in.getArrayOfReadPointers(), (size_t) sourceFrames, &idone,
                      const_cast<float**> (out.getArrayOfWritePointers()), outLength, &odone, &io, &quality, nullptr);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    reportRealTime (state, clock);
}

//============================================================================== memory
void cacheMemory (benchmark::State& state)
{
    // 480000 frames per sound. Two channels of floats are 3840000 bytes of samples before the
    // cache's own overhead.
    const auto frames = (int) (deviceRate * seconds);
    for (auto _ : state)
    {
        DecodedSampleCache cache;
        // Keys "0", "1", … are all distinct, so the cache ends up holding capacity sounds with
        // none replacing another.
        for (int i = 0; i < DecodedSampleCache::capacity; ++i)
            cache.store (juce::String (i), juce::AudioBuffer<float> (2, frames), deviceRate);
        state.counters["bytes_per_sound"] = (double) cache.sampleBytes() / cache.size();
        state.counters["bytes_full_cache"] = (double) cache.sampleBytes();
    }
}
} // namespace

// Wall time is reported for every run, because our path uses more than one thread.
BENCHMARK_CAPTURE (decodeAndConvert, mp3, FileKind::mp3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (decodeAndConvert, flac, FileKind::flac)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (decodeAndConvert, ogg, FileKind::ogg)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (decodeAndConvert, wav, FileKind::wav)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (decodeOnly, mp3, FileKind::mp3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (decodeOnly, flac, FileKind::flac)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (decodeOnly, ogg, FileKind::ogg)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (decodeOnly, wav, FileKind::wav)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (bareDecode, mpg123, FileKind::mp3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (bareDecode, libFLAC, FileKind::flac)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (bareDecode, vorbisfile, FileKind::ogg)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (bareDecode, wav24, FileKind::wav)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (convertOurs)->Unit (benchmark::kMillisecond)->UseRealTime();
// The first run passes our passband end with 24-bit quality. The two default_ runs pass 0, so soxr
// keeps each recipe's own passband.
BENCHMARK_CAPTURE (convertBareSoxr, same_24bit_wide, SOXR_24_BITQ, SampleRateConversion::passbandEnd)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (convertBareSoxr, default_24bit, SOXR_24_BITQ, 0.0)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (convertBareSoxr, default_20bit, SOXR_20_BITQ, 0.0)->Unit (benchmark::kMillisecond)->UseRealTime();
// One iteration is enough: this run reports byte counts, not time.
BENCHMARK (cacheMemory)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
