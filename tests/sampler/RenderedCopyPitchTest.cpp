/*
 * Checks that the rendered copy the sample cache writes for a dragged sample plays at the same
 * pitch the processor produced in its preview. Each case writes a 440 Hz sine to a WAV inside a
 * temporary library folder and loads it as the preview with a sound key. It then sets the key,
 * shift and lock-key parameters, renders one second and measures its frequency. A
 * ModifiedWavCache, driven by the same processor through a context whose render gate is held open,
 * is polled until it answers with a path other than the source. The frequency of that file must
 * match the preview's within one percent.
 */
#include "library/ModifiedWavCache.h"
#include "sampler/ProcessorRenderCache.h"
#include "sampler/SampleLoaderIds.h"
#include "support/AudioFixtures.h"
#include "support/ProcessorHost.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <thread>

using namespace plom::sampler;

namespace plom::test
{
namespace
{
namespace id = plom::sampler::paramid;
// One rate is shared by the host, the tone, the encoder and both measurements, so every sample
// offset below converts at this rate: 9600 samples is 0.2 s and 4800 is 0.1 s.
constexpr double rate = 48000.0;

/** The processor's own view for the render cache, with the gate held open
    (the test runs no bridge). */
struct OpenGateContext : ProcessorRenderContext
{
    using ProcessorRenderContext::ProcessorRenderContext;
    // Always true, so the cache may render as soon as it is asked, with no bridge to open the
    // gate.
    bool isRenderGateOpen() override { return true; }
};

// One row of the suite; the labels in the Values list call a soundKey of -1 keyless.
struct PitchCase
{
    // soundKey goes to both the preview and the cache; targetKey is written to the key parameter.
    int soundKey, targetKey;
    // Written to the shift parameter; the labels call a non-zero shift the transpose.
    float shift;
    bool lockKey;
};

class RenderedCopyPitchTest : public MessageLoopTest, public ::testing::WithParamInterface<PitchCase>
{};
} // namespace

// What the user heard in the preview is what the dragged copy sounds like.
TEST_P (RenderedCopyPitchTest, CopySoundsAtThePreviewsFrequency)
{
    const auto c = GetParam();
    ProcessorHost host { rate, 512 };
    auto& processor = host.processor();

    const auto library = makeTempFolder ("pitch").getChildFile ("PLOM");
    const auto source = library.getChildFile ("Samples").getChildFile ("tone.wav");
    source.getParentDirectory().createDirectory();
    // Two seconds of sine, that is 96000 samples, which is long enough for a one-second render.
    const auto tone = makeSine (440.0, 2.0, rate);
    // The write result is checked so that a failed write stops the test here, not as a confusing
    // failure in the cache.
    ASSERT_TRUE (source.replaceWithData (audio::encode (audio::FileKind::wav, tone, rate).getData(),
                                         audio::encode (audio::FileKind::wav, tone, rate).getSize()));
    processor.getPreferences().setValue (brellix::SettingsKeys::downloadLocation, library.getFullPathName());

    host.setPlayHeadInstalled (false);
    // The -1.0f and the sound key are passed again to setCurrentSample below, so the cache renders
    // the sample with the same settings that the preview used.
    host.loadPreview (tone, -1.0f, c.soundKey);
    host.setParameter (id::key, (float) c.targetKey);
    host.setParameter (id::shift, c.shift);
    host.setParameter (id::shouldPitchShift, 1.0f);
    host.setParameter (id::shouldLockKey, c.lockKey ? 1.0f : 0.0f);
    processor.startPlayback (true);

    const auto heard = host.renderSeconds (1.0);
    // Skips the first 0.2 s of playback and measures 0.6 s (28800 samples), leaving the last 0.2 s
    // of the one-second render unused.
    const auto previewHz = measureFrequency (heard.getReadPointer (0, 9600), 28800, rate);

    OpenGateContext context (processor);
    library::ModifiedWavCache::Options options;
    // A short debounce lets the request go out well within the 20 ms polling loop below.
    options.debounce = std::chrono::milliseconds (10);
    library::ModifiedWavCache cache (context, options);
    const juce::String ref ("{\"sampleId\":\"tone\"}");
    cache.setCurrentSample (ref, -1.0f, c.soundKey, true);

    juce::String answer;
    // While the copy is not ready, the cache answers with the source path itself. The loop retries
    // every 20 ms until the answer differs or eventWaitMs has passed.
    const auto until = juce::Time::getMillisecondCounterHiRes() + plom::test::eventWaitMs;
    do
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        answer = cache.getCachedFileOrRequest (ref, "", "/PLOM/Samples", "tone.wav", source.getFullPathName());
    } while (answer == source.getFullPathName() && juce::Time::getMillisecondCounterHiRes() < until);
    ASSERT_NE (answer, source.getFullPathName()) << "no rendered copy";

    juce::WavAudioFormat wav;
    // The released stream is handed to the reader, and the true flag has JUCE delete it if opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (answer).createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> copy ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&copy, 0, copy.getNumSamples(), 0, true, true);
    // Trims 4800 samples from each end of the copy, so a 96000-sample file is measured over 86400
    // samples. The rate is taken as 48 kHz, not read from the file.
    const auto copyHz = measureFrequency (copy.getReadPointer (0, 4800), copy.getNumSamples() - 9600, rate);

    // The tolerance scales with the preview, e.g. a 440 Hz preview allows 435.6 to 444.4 Hz.
    EXPECT_NEAR (copyHz, previewHz, previewHz * 0.01) << "sound key " << c.soundKey << ", target " << c.targetKey;
}

INSTANTIATE_TEST_SUITE_P (KeylessAndKeyed, RenderedCopyPitchTest,
                          ::testing::Values (PitchCase { -1, 0, 0.0f, true },  // keyless, lock on: no shift
                                             PitchCase { -1, 5, 2.0f, true },  // keyless, lock on: the transpose only
                                             PitchCase { -1, 0, 0.0f, false }, // keyless, lock off
                                             PitchCase { 3, 10, 0.0f, true },  // keyed, lock on: -5
                                             PitchCase { 3, 10, 2.0f, false }  // keyed, lock off: the transpose only
                                             ),
                          [] (const auto& caseInfo) {
    // Names the cases by index ("case0" to "case4") because test names may hold only letters,
    // digits and underscores.
    return "case" + std::to_string (caseInfo.index);
});
} // namespace plom::test
