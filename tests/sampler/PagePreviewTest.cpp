// Previews asked for by the page, end to end: the page's request, the
// processor fetching the sound from a loopback server, the player, and the
// editor telling the page.

#include "webui/PageTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessorHost.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"
#include "sampler/BrellixAudioProcessorEditor.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace plom::sampler;
using namespace plom::webui;

using namespace plom::test;

namespace
{
class PagePreviewTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << server.startError();
        WebGUIComponent::setScriptSinkForTesting ([this] (const juce::String& script) { capture (script); });
        editor = std::make_unique<BrellixAudioProcessorEditor> (host.processor());
    }

    void TearDown() override
    {
        editor.reset();
        WebGUIComponent::setScriptSinkForTesting ({});
    }

    void serveWav (const juce::String& name, double seconds)
    {
        const auto sound = makeSine (1000.0, seconds, 44100.0);
        auto file = server.folder().getChildFile (name);
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        ASSERT_NE (stream, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release(); // the writer owns it now
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples()));
    }

    void send (const juce::String& eventType, const juce::String& dataJson)
    {
        editor->getPageHost()->getMessageHandler().handleMessage (
            juce::JSON::parse ("{\"eventType\":\"" + eventType + "\",\"data\":" + dataJson + "}"));
    }

    /** Audio and message thread in turns until the predicate holds. */
    bool playUntil (std::function<bool()> predicate, int timeoutMs = 5000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10)
        {
            if (predicate())
                return true;
            host.render (441);
            runFor (10);
        }
        return predicate();
    }

    LoopbackHttpServer server { makeTempFolder ("served") };
    ProcessorHost host { 44100.0, 441 };
    EventCapture capture;
    std::unique_ptr<BrellixAudioProcessorEditor> editor;
};
} // namespace

TEST_F (PagePreviewTest, APlayRequestFromThePageStartsThePreviewAndThePageHearsOfIt)
{
    serveWav ("a.wav", 2.0);
    send ("Plugin::playMP3", R"({"url":")" + server.url ("/f/a.wav") + R"(","ID":"sample-a","bpm":"120","key":"Am"})");

    ASSERT_TRUE (playUntil ([&] { return ! capture.eventsNamed ("Web::onStart").empty(); }));
    EXPECT_EQ (capture.eventsNamed ("Web::onStart")[0].json, "{\"eventType\":\"Web::onStart\",\"data\":{\"ID\":\"sample-a\"}}");
    EXPECT_EQ (host.processor().getCurrentSampleId(), "sample-a");
    EXPECT_FALSE (host.processor().currentSampleIsMajor.load());
    ASSERT_TRUE (playUntil ([&] { return ! capture.eventsNamed ("Web::onSeekChanged").empty(); }));

    send ("Plugin::pauseMP3", "{}");
    EXPECT_EQ (capture.eventsNamed ("Web::onPause")[0].json, "{\"eventType\":\"Web::onPause\",\"data\":{\"ID\":\"sample-a\"}}");
    ASSERT_TRUE (playUntil ([&] { return ! capture.eventsNamed ("Web::onStop").empty(); }));
}

TEST_F (PagePreviewTest, FetchRequestsPrefetchTheSounds)
{
    serveWav ("b.wav", 0.3);
    serveWav ("c.wav", 0.3);
    send ("Plugin::fetchMP3s", R"({"files":[")" + server.url ("/f/b.wav") + R"(",")" + server.url ("/f/c.wav") + R"("]})");

    ASSERT_TRUE (runUntil ([&]
    {
        return host.processor().isSampleCached (juce::URL (server.url ("/f/b.wav")))
            && host.processor().isSampleCached (juce::URL (server.url ("/f/c.wav")));
    }));
    EXPECT_TRUE (capture.eventsNamed ("Web::onStart").empty());
}
