// Previews asked for by the page, end to end: the page's request, the
// processor fetching the sound from a loopback server, the player, and the
// editor telling the page.

#include "sampler/BrellixAudioProcessorEditor.h"
#include "sampler/PageRequestTables.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessorHost.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"
#include "webui/PageTestSupport.h"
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
    // The server must be running before anything else is set up. The script sink is installed
    // before the editor exists, so scripts the editor's page component would run, including any
    // from its construction, are passed to capture instead.
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << server.startError();
        WebGUIComponent::setScriptSinkForTesting ([this] (const juce::String& script) {
            capture (script);
        });
        editor = std::make_unique<BrellixAudioProcessorEditor> (host.processor());
    }

    // The editor is destroyed while the sink still points at capture. Only then is the sink
    // cleared, so a later test cannot reach this fixture through the captured this pointer.
    void TearDown() override
    {
        editor.reset();
        WebGUIComponent::setScriptSinkForTesting ({});
    }

    void serveWav (const juce::String& name, double seconds)
    {
        // The tone is a 1 kHz sine at 44.1 kHz, written as a 16-bit, two-channel WAV into the
        // folder the server serves from.
        const auto sound = makeSine (1000.0, seconds, 44100.0);
        auto file = server.folder().getChildFile (name);
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        ASSERT_NE (stream, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // Without the release, the unique_ptr and the writer would both delete the stream. The
        // writer flushes and closes the file when it goes out of scope at the end of this method.
        stream.release(); // the writer owns it now
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples()));
    }

    void send (const juce::String& eventType, const juce::String& dataJson)
    {
        // Builds the envelope the page sends, with eventType and data, and hands it to the
        // editor's own handler. eventType is pasted in unescaped and dataJson must already be
        // valid JSON text, otherwise the parse yields nothing usable.
        editor->getPageHost()->getMessageHandler().handleMessage (
            juce::JSON::parse ("{\"eventType\":\"" + eventType + "\",\"data\":" + dataJson + "}"));
    }

    /** Audio and message thread in turns, 10 ms of sound each. */
    void playTurns (int turns)
    {
        for (int i = 0; i < turns; ++i)
        {
            // 441 samples is 10 ms at the host's 44.1 kHz, so each turn puts equal amounts of
            // sound and message-loop time in turn.
            host.render (441);
            runFor (10);
        }
    }

    /** Audio and message thread in turns until the predicate holds. */
    bool playUntil (const std::function<bool()>& predicate)
    {
        // The predicate is tested before each turn, so a condition that already holds returns true
        // without rendering. Otherwise turns continue until eventWaitMs has passed, then false is
        // returned.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) plom::test::eventWaitMs;

        while (! predicate())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            playTurns (1);
        }

        return true;
    }

    // Members are destroyed in reverse order, so the editor goes first, then capture, then the
    // processor's host, and the server is stopped last.
    LoopbackHttpServer server { makeTempFolder ("served") };
    ProcessorHost host { 44100.0, 441 };
    EventCapture capture;
    std::unique_ptr<BrellixAudioProcessorEditor> editor;
};
} // namespace

TEST_F (PagePreviewTest, APlayRequestFromThePageStartsThePreviewAndThePageHearsOfIt)
{
    serveWav ("a.wav", 2.0);
    // bpm and key arrive as strings, as the page sends them. "Am" is a minor key, which the
    // currentSampleIsMajor check below depends on.
    send ("Plugin::playMP3", R"({"url":")" + server.url ("/f/a.wav") + R"(","ID":"sample-a","bpm":"120","key":"Am"})");

    ASSERT_TRUE (playUntil ([&] {
        return ! capture.eventsNamed ("Web::onStart").empty();
    }));
    EXPECT_EQ (capture.eventsNamed ("Web::onStart")[0].json, "{\"eventType\":\"Web::onStart\",\"data\":{\"ID\":\"sample-a\"}}");
    EXPECT_EQ (host.processor().getCurrentSampleId(), "sample-a");
    EXPECT_FALSE (host.processor().currentSampleIsMajor.load());
    // Seek updates only come once the preview is playing and time passes, so at least one is
    // awaited.
    ASSERT_TRUE (playUntil ([&] {
        return ! capture.eventsNamed ("Web::onSeekChanged").empty();
    }));

    send ("Plugin::pauseMP3", "{}");
    // onPause is read straight after send without waiting, so it must be reported while the pause
    // message is handled. onStop only follows later, through further turns.
    EXPECT_EQ (capture.eventsNamed ("Web::onPause")[0].json, "{\"eventType\":\"Web::onPause\",\"data\":{\"ID\":\"sample-a\"}}");
    ASSERT_TRUE (playUntil ([&] {
        return ! capture.eventsNamed ("Web::onStop").empty();
    }));
}

// A second sound asked for while the first plays: "is_playing" stays 1, yet
// the page hears that the new sound started, and the stop names it.
TEST_F (PagePreviewTest, ANewSoundWhileAnotherPlaysReachesThePage)
{
    serveWav ("a.wav", 2.0);
    serveWav ("b.wav", 2.0);
    send ("Plugin::playMP3", R"({"url":")" + server.url ("/f/a.wav") + R"(","ID":"sample-a","bpm":"120","key":"Am"})");
    ASSERT_TRUE (playUntil ([&] {
        return capture.eventsNamed ("Web::onStart").size() == 1;
    }));

    send ("Plugin::playMP3", R"({"url":")" + server.url ("/f/b.wav") + R"(","ID":"sample-b","bpm":"120","key":"Am"})");
    ASSERT_TRUE (playUntil ([&] {
        return capture.eventsNamed ("Web::onStart").size() == 2;
    }));
    EXPECT_EQ (capture.eventsNamed ("Web::onStart")[1].json, "{\"eventType\":\"Web::onStart\",\"data\":{\"ID\":\"sample-b\"}}");
    // Switching sounds while playing must not report a stop for the first one.
    EXPECT_TRUE (capture.eventsNamed ("Web::onStop").empty());

    // The same sound again is no new sound.
    send ("Plugin::playMP3", R"({"url":")" + server.url ("/f/b.wav") + R"(","ID":"sample-b","bpm":"120","key":"Am"})");
    // 30 turns give the repeated request 300 ms in which a wrong second start could show up.
    playTurns (30);
    EXPECT_EQ (capture.eventsNamed ("Web::onStart").size(), 2u);

    send ("Plugin::pauseMP3", "{}");
    ASSERT_TRUE (playUntil ([&] {
        return ! capture.eventsNamed ("Web::onStop").empty();
    }));
    EXPECT_EQ (capture.eventsNamed ("Web::onStop")[0].json, "{\"eventType\":\"Web::onStop\",\"data\":{\"ID\":\"sample-b\"}}");
}

// Numbers a page can send that once overflowed, divided by zero or read
// before the sound: the request still plays, the audio thread lives on, and
// the page hears what was refused. The processor's own page handler, its
// error boxes caught (a box left open at exit shows up as leaked objects).
TEST_F (PagePreviewTest, HostileNumbersFromThePageNeverStopTheAudio)
{
    // Instead of the editor, this test builds its own handler over the processor. Scripts go to
    // page and error boxes go to boxes, so no dialog is actually opened.
    EventCapture page;
    std::vector<juce::String> boxes;
    WebMessageHandler::Hooks hooks;
    hooks.scriptSink = page.sink();
    hooks.alert = [&boxes] (const juce::String&, const juce::String& text) {
        boxes.push_back (text);
    };
    const auto handler = makeMessageHandler (host.processor(), nullptr, std::move (hooks));

    auto sendToHandler = [&handler] (const juce::String& eventType, const juce::String& dataJson) {
        handler->handleMessage (juce::JSON::parse ("{\"eventType\":\"" + eventType + "\",\"data\":" + dataJson + "}"));
    };

    serveWav ("h.wav", 2.0);
    host.playHead().playing = true; // the stretch follows the host
    // The values sent are a near-zero tempo, a seek far past the end of the sound, and a loop
    // start far beyond its length. The test expects each refused value to be reported while the
    // play request itself still goes through.
    sendToHandler ("Plugin::playMP3", R"({"url":")" + server.url ("/f/h.wav") + R"(","ID":"sample-h","bpm":"1e-6","key":"Am","seek":1e15,)" + R"("loopStart":"40000000:00:000","loopEnd":"0:01:000"})");

    ASSERT_TRUE (playUntil ([&] {
        return host.processor().getCurrentSampleId() == "sample-h";
    }));
    // A tempo of -1 is how the processor marks a sound without a tempo, so the refused bpm leaves
    // the sound playing without one.
    EXPECT_FLOAT_EQ (host.processor().currentSampleBpm.load(), -1.0f) << "played as a sound without a tempo";

    std::vector<juce::String> errors;
    for (const auto& event : page.eventsNamed ("Web::onError"))
        errors.push_back (event.data.toString());
    EXPECT_EQ (errors, (std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Sound tempo out of range",
                                                    "[PLOM_UNKNOWN_ERROR] Loop point out of range" }));
    // Each refusal opens exactly one error box, matching the two errors sent to the page.
    EXPECT_EQ (boxes.size(), 2u);

    auto listen = [this] (const char* what) {
        // The first quarter second is discarded. The half second after it must be finite, audible
        // and near the served 1 kHz, and the position must stay within the sound's 2 s.
        host.render (44100 / 4);
        const auto out = host.render (44100 / 2);
        EXPECT_TRUE (allFinite (out)) << what;
        EXPECT_GT (rms (out.getReadPointer (0), out.getNumSamples()), 0.1f) << what;
        EXPECT_NEAR (measureFrequency (out.getReadPointer (0), out.getNumSamples(), 44100.0), 1000.0, 20.0) << what;

        const auto position = host.processor().getPreviewPositionSeconds();
        EXPECT_GE (position, 0.0f) << what;
        EXPECT_LE (position, 2.0f) << what;
    };

    listen ("after the play request");

    // The seek value is sent as a JSON string, the form the page uses.
    sendToHandler ("Plugin::seek", R"("1e15")");
    listen ("after a far seek");

    // With the host stopped, the tempo no longer follows it. 0.1 s is rendered so the processor
    // sees the stop before the same sound is asked for again.
    host.playHead().playing = false;
    host.render (4410);
    sendToHandler ("Plugin::playMP3", R"({"url":")" + server.url ("/f/h.wav") + R"(","ID":"sample-h","bpm":"1e20","key":"Am","seek":1e15})");
    listen ("after the same sound again, far in, at 1e20 bpm");
}

TEST_F (PagePreviewTest, FetchRequestsPrefetchTheSounds)
{
    serveWav ("b.wav", 0.3);
    serveWav ("c.wav", 0.3);
    send ("Plugin::fetchMP3s", R"({"files":[")" + server.url ("/f/b.wav") + R"(",")" + server.url ("/f/c.wav") + R"("]})");

    // Only downloads are awaited, so runUntil is used without audio turns. No onStart may follow,
    // because prefetching must not start playback.
    ASSERT_TRUE (runUntil ([&] {
        return host.processor().isSampleCached (juce::URL (server.url ("/f/b.wav"))) && host.processor().isSampleCached (juce::URL (server.url ("/f/c.wav")));
    }));
    EXPECT_TRUE (capture.eventsNamed ("Web::onStart").empty());
}
