// Time from a play request to the first audible output block, with the sound
// already decoded (cache hit) and fetched from a loopback server (miss).

#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"

#include "sampler/BrellixAudioProcessor.h"

#include <benchmark/benchmark.h>

using namespace plom::sampler;

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int blockSize = 512;

struct LatencyRig
{
    LatencyRig()
    {
        using plom::test::audio::FileKind;
        const auto file = plom::test::audio::encode (FileKind::mp3, plom::test::makeSine (440.0, 10.0, 44100.0, 2), 44100.0);
        folder.getChildFile ("ten.mp3").replaceWithData (file.getData(), file.getSize());
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::File folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("served"); // the scratch HOME
    bool made = folder.createDirectory().wasOk();
    plom::test::LoopbackHttpServer server { folder };
};

std::unique_ptr<BrellixAudioProcessor> makeRunningProcessor (juce::AudioBuffer<float>& block)
{
    auto processor = std::make_unique<BrellixAudioProcessor>();
    processor->setPlayConfigDetails (0, 2, deviceRate, blockSize);
    processor->prepareToPlay (deviceRate, blockSize);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi); // running before any request, as a device is
    return processor;
}

void pumpMessages()
{
    plom::test::dispatchMessagesFor (1);
}

/** Blocks until one is audible; the message loop runs between blocks. */
int blocksUntilAudible (BrellixAudioProcessor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    for (int n = 1; n < 100000; ++n)
    {
        processor.processBlock (block, midi);
        if (block.getMagnitude (0, blockSize) > 1.0e-3f)
            return n;
        pumpMessages();
    }
    return -1;
}

void firstAudibleBlock (benchmark::State& state, bool cached)
{
    // One rig per run, gone before the run ends: nothing of JUCE may outlive
    // main (a static here was torn down after JUCE's own statics, at exit).
    LatencyRig r;
    if (! r.server.isRunning())
    {
        state.SkipWithError ("no loopback server");
        return;
    }

    const juce::URL url (r.server.url ("/f/ten.mp3"));
    juce::AudioBuffer<float> block (2, blockSize);
    double blocks = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = makeRunningProcessor (block);
        if (cached)
        {
            processor->prefetchSamples ({ url });
            while (! processor->isSampleCached (url))
                pumpMessages();
        }
        state.ResumeTiming();

        processor->playSample (url, "ten", -1.0, std::nullopt, -1, 0.0);
        blocks += blocksUntilAudible (*processor, block);

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }

    state.counters["blocks_processed"] = blocks / (double) state.iterations();
}
} // namespace

BENCHMARK_CAPTURE (firstAudibleBlock, cache_hit, true)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (20);
BENCHMARK_CAPTURE (firstAudibleBlock, cache_miss_loopback, false)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (20);
