#include "sampler/BrellixAudioProcessor.h"
#include "sampler/PageRequestTables.h"
#include "webui/PageJson.h"
#include "webui/WebMessageHandler.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

using namespace plom::sampler;
using namespace plom::webui;

namespace
{
/** The native half of a page request: "Plugin::init" parsed from the page's
    JSON, dispatched, and its reply built as the script the view evaluates. */
void BM_PageInitRequestNativeSide (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;
    size_t scriptBytes = 0;

    WebMessageHandler::Hooks hooks;
    hooks.scriptSink = [&scriptBytes] (const juce::String& script) {
        scriptBytes += script.getNumBytesAsUTF8();
    };
    hooks.alert = [] (const juce::String&, const juce::String&) {};
    auto handler = makeMessageHandler (processor, nullptr, std::move (hooks));

    const juce::String request ("[{\"eventType\":\"Plugin::init\",\"data\":{}}]");

    for (auto _ : state)
        handler->handleMessage (juce::JSON::parse (request)[0]);

    benchmark::DoNotOptimize (scriptBytes);
}
BENCHMARK (BM_PageInitRequestNativeSide);

/** One position event as the editor sends it every 50 ms while a sound plays. */
void BM_SeekEventScript (benchmark::State& state)
{
    double position = 0.0;

    for (auto _ : state)
    {
        position += 0.04;
        benchmark::DoNotOptimize (plom::webui::makeEventScript ("Web::onSeekChanged", position));
    }
}
BENCHMARK (BM_SeekEventScript);

/** A sound-setting request that writes parameters and reports render progress. */
void BM_SetTimestretchRequest (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrellixAudioProcessor processor;

    WebMessageHandler::Hooks hooks;
    hooks.scriptSink = [] (const juce::String&) {};
    hooks.alert = [] (const juce::String&, const juce::String&) {};
    auto handler = makeMessageHandler (processor, nullptr, std::move (hooks));

    const auto message = juce::JSON::parse ("{\"eventType\":\"Plugin::setTimestretch\",\"data\":{\"state\":true,\"factor\":\"1.5\"}}");

    for (auto _ : state)
        handler->handleMessage (message);
}
BENCHMARK (BM_SetTimestretchRequest);
} // namespace
