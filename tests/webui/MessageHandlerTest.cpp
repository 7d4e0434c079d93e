// Dispatch, error reporting, senders and the hand-over to the bridge.

#include "HandlerFixture.h"

#include <thread>

using namespace plom::webui;

using namespace plom::test;

using MessageHandler = HandlerTest;

// Each case pairs a reportError text with the code it should map to: the page gets "[code] text"
// and the alert adds the code on a line of its own, e.g. "Invalid URL" gives
// "[WAV_SAVE_INVALID_URL] Invalid URL".
TEST_F (MessageHandler, ErrorRoutineCodesTheTextTellsThePageAndAlertsExceptForRenders)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Failed to create PLOM folder.", "SYNC_FS_CREATE_DIR_FAILED" },
        { "Missing or invalid URL for samples", "SYNC_URL_INVALID" },
        { "Invalid URL", "WAV_SAVE_INVALID_URL" },
        { "Something odd", "PLOM_UNKNOWN_ERROR" },
    };

    for (const auto& [message, code] : cases)
    {
        // Both records are cleared for each case, so the size checks count only this case's
        // output.
        capture.clear();
        alerts.clear();
        handler->reportError (message);

        ASSERT_EQ (errorTexts().size(), 1u);
        EXPECT_EQ (errorTexts()[0], juce::String ("[") + code + "] " + message);
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].title, "PLOM Sync Error");
        EXPECT_EQ (alerts[0].text, juce::String (message) + "\n\nError code: " + code);
    }

    capture.clear();
    alerts.clear();
    // The render-busy text still reaches the page with its code, but it raises no alert.
    handler->reportError ("Render already in progress. Please wait.");
    EXPECT_EQ (errorTexts(), std::vector<juce::String> { "[RENDER_ALREADY_IN_PROGRESS] Render already in progress. Please wait." });
    EXPECT_TRUE (alerts.empty());
}

TEST_F (MessageHandler, MalformedMessagesAreDroppedSilently)
{
    // Covers a non-string eventType, a missing one, non-object roots, and a null or array
    // eventType; none of them yields an event or an alert.
    for (const char* json : { "{\"eventType\":5,\"data\":{}}", "{}", "{\"data\":{}}", "5", "\"Plugin::init\"", "[]",
                              "{\"eventType\":null}", "{\"eventType\":[\"Plugin::init\"]}" })
        send (json);

    EXPECT_TRUE (capture.events().empty());
    EXPECT_TRUE (alerts.empty());
}

TEST_F (MessageHandler, UnknownNamesAreReportedWithCodeAndAlert)
{
    // Names are matched exactly: ones that differ from real names only in case, such as
    // plugin::init, are unknown too.
    for (const char* name : { "Plugin::nope", "plugin::init", "Plugin::openlink" })
    {
        capture.clear();
        alerts.clear();
        send ("{\"eventType\":\"" + juce::String (name) + "\"}");

        EXPECT_EQ (errorTexts(), std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Unknown message type: " + juce::String (name) });
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].text, "Unknown message type: " + juce::String (name) + "\n\nError code: PLOM_UNKNOWN_ERROR");
    }
}

TEST_F (MessageHandler, InitRepliesWithAGreetingStringWhateverTheData)
{
    // The reply is the same greeting string whether the data is an object, a number, null or an
    // array.
    for (const char* data : { "{}", "5", "null", "[1,2]" })
    {
        capture.clear();
        send ("Plugin::init", data);
        const auto events = capture.events();
        ASSERT_EQ (events.size(), 1u) << data;
        EXPECT_EQ (events[0].eventType, "Web::init");
        EXPECT_TRUE (events[0].data.isString());
        EXPECT_EQ (events[0].data.toString(), WebMessageHandler::greeting);
    }

    // A message with no data member at all is still answered, which makes two replies in all.
    send ("{\"eventType\":\"Plugin::init\"}"); // no data at all
    EXPECT_EQ (capture.eventsNamed ("Web::init").size(), 2u);
}

TEST_F (MessageHandler, PayloadAccessErrorsReachThePageWithTheirTexts)
{
    // Plugin::setKey's payload readers raise these texts for a non-string key, a missing key and a
    // non-bool state; each one reaches the page under PLOM_UNKNOWN_ERROR.
    const std::pair<const char*, const char*> cases[] = {
        { "{\"key\":5}", "Value is not a string" },
        { "{}", "No string dictionary supplied" },
        { "{\"key\":\"A\",\"state\":\"yes\"}", "Value is not a bool" },
    };

    for (const auto& [data, text] : cases)
    {
        capture.clear();
        send ("Plugin::setKey", data);
        EXPECT_EQ (errorTexts(), std::vector<juce::String> { juce::String ("[PLOM_UNKNOWN_ERROR] ") + text }) << data;
    }
}

TEST_F (MessageHandler, RegisteredNamesAreThisBuildsRequests)
{
    for (const char* name : { "Plugin::init", "Plugin::playMP3", "Plugin::pauseMP3", "Plugin::stopMP3", "Plugin::seek",
                              "Plugin::setLoop", "Plugin::setKey", "Plugin::setBPM", "Plugin::setTimestretch",
                              "Plugin::setPitch", "Plugin::setTranspose", "Plugin::setVol", "Plugin::setReverse",
                              "Plugin::fetchMP3s", "Plugin::setTonality" })
        EXPECT_TRUE (handler->hasHandler (name)) << name;

    bool called = false;
    // addHandler adds to the table at run time, and the handler gets only the message's data
    // member.
    handler->addHandler ("Plugin::extra", [&] (const juce::var& data) {
        called = data["x"].toString() == "y";
    });
    send ("Plugin::extra", "{\"x\":\"y\"}");
    EXPECT_TRUE (called);
    EXPECT_TRUE (alerts.empty());
}

//==============================================================================
TEST_F (MessageHandler, NothingIsForwardedWhileTheLinkIsDownOrOutsideTheStandaloneProgram)
{
    // Link down (linkUp left unset) while standalone is true: nothing is forwarded.
    send ("Plugin::setVol", "\"0.5\"");
    send ("Plugin::stopMP3", "{}");
    EXPECT_TRUE (engine->forwarded.empty());

    // Link up but outside the standalone program: still nothing is forwarded.
    engine->linkUp = true;
    standalone = false;
    send ("Plugin::setVol", "\"0.5\"");
    EXPECT_TRUE (engine->forwarded.empty());
}

TEST_F (MessageHandler, ForwardsTheFourteenNamesAfterTheLocalHandler)
{
    engine->linkUp = true;

    // calls records the order: the local stopPlayback runs before the forward.
    send ("Plugin::stopMP3", "{}");
    EXPECT_EQ (engine->calls, (std::vector<std::string> { "stopPlayback", "forward:Plugin::stopMP3" }));

    send ("Plugin::getPluginState", "{}"); // unknown here, and not one of the fourteen
    send ("Plugin::init", "{}");
    send ("Plugin::setKey", "{\"key\":\"C-\"}");      // reported locally, still forwarded
    send ("Plugin::seek", "5");                       // ignored locally, still forwarded
    send ("Plugin::setTranspose", "{\"enabled\":1}"); // throws locally: not forwarded

    // A name is forwarded once its local handler returns, even when that handler reported an
    // error; an exception from the local handler, or a name with no handler, skips the forward,
    // and init is not among the forwarded names.
    EXPECT_EQ (engine->forwarded, (std::vector<std::string> { "Plugin::stopMP3", "Plugin::setKey", "Plugin::seek" }));
    EXPECT_EQ (errorTexts().size(), 3u); // unknown name, invalid key, not a bool
}

TEST_F (MessageHandler, AFailedForwardNeverRunsTheLocalHandlerAgain)
{
    engine->linkUp = true;
    // Even though the forward throws, each local handler runs exactly once and the failure raises
    // no alert.
    engine->forwardThrows = true;

    send ("Plugin::stopMP3", "{}");
    send ("Plugin::pauseMP3", "{}");

    EXPECT_EQ (engine->stops, 1);
    EXPECT_EQ (engine->pauses, 1);
    // A single Web::onPause shows that the pause handler ran once and was not run again after the
    // failed forward.
    EXPECT_EQ (capture.eventsNamed ("Web::onPause").size(), 1u);
    EXPECT_TRUE (alerts.empty());
}

TEST_F (MessageHandler, AFailedForwardLeavesOneLogLineNamingTheRequest)
{
    struct CapturingLogger : juce::Logger
    {
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } log;

    // The logger is process-wide; it is taken down again before any assertion can end the test
    // early.
    juce::Logger::setCurrentLogger (&log);
    engine->linkUp = true;

    send ("Plugin::setVol", "\"0.5\""); // forwarded: no line
    engine->forwardThrows = true;
    send ("Plugin::playMP3", R"({"url":"https://cdn.example/private-take.mp3","ID":"s-7","bpm":"120","key":"C"})");
    send ("Plugin::stopMP3", "{}");
    juce::Logger::setCurrentLogger (nullptr);

    // Only the two failed forwards log, one line each, naming the event type.
    ASSERT_EQ (log.lines.size(), 2) << log.lines.joinIntoString ("\n").toStdString();
    EXPECT_TRUE (log.lines[0].contains ("Plugin::playMP3")) << log.lines[0];
    EXPECT_TRUE (log.lines[1].contains ("Plugin::stopMP3")) << log.lines[1];
    for (const auto& line : log.lines)
    {
        // Each line must be a single line and must hold none of the payload's values.
        EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line;
        for (const char* payload : { "private-take", "cdn.example", "s-7" })
            EXPECT_FALSE (line.contains (payload)) << line;
    }
}

//==============================================================================
TEST_F (MessageHandler, OtherThreadsPostTheirEventsToTheMessageThread)
{
    // All four calls come from a thread other than the message thread, so each must be posted to
    // the message thread rather than sent directly.
    std::thread worker ([this] {
        handler->reportError ("Render already in progress. Please wait.");
        handler->sendRenderMessage ("id-1", 0.25f);
        handler->sendProgressMessage ("id-1", 100.0f);
        handler->reportError ("Error syncing pack: x");
    });
    worker.join();

    // Posting is asynchronous: nothing is captured until runUntil pumps the message loop.
    EXPECT_TRUE (capture.events().empty()); // nothing before the loop runs
    // Four events but only one alert: the sync-pack error raises an alert, while the render-busy
    // one does not.
    ASSERT_TRUE (runUntil ([this] {
        return capture.events().size() == 4 && alerts.size() == 1;
    }));

    const auto events = capture.events();
    // Events keep their posting order, so index 1 is the render message.
    EXPECT_EQ (events[1].eventType, "Web::onRenderProgress");
    EXPECT_EQ (events[1].data["id"].toString(), "id-1");
    EXPECT_DOUBLE_EQ (static_cast<double> (events[1].data["progress"]), 0.25);
    // The exact JSON fixes the member order (id, then progress) and the number text 0.25.
    EXPECT_EQ (events[1].json, "{\"eventType\":\"Web::onRenderProgress\",\"data\":{\"id\":\"id-1\",\"progress\":0.25}}");
    // sendProgressMessage uses a different event name from sendRenderMessage.
    EXPECT_EQ (events[2].eventType, "Web::onModifiedWAVProgress");
    EXPECT_EQ (events[3].data.toString(), "[SYNC_PACK_UNEXPECTED] Error syncing pack: x");
}

TEST_F (MessageHandler, PostedWorkDoesNothingOnceTheHandlerIsGone)
{
    std::thread worker ([this] {
        handler->reportError ("Sync already in progress.");
        handler->sendRenderMessage ("id", 0.5f);
    });
    worker.join();

    // The handler is destroyed while its posts are still queued; runFor then pumps the loop, so
    // the queued work runs and must find nothing to do.
    handler.reset();
    runFor (100);

    EXPECT_TRUE (capture.events().empty());
    EXPECT_TRUE (alerts.empty());
}

TEST (PagePath, DropsOneLeadingSlashTrimsAndMakesLegal)
{
    // Only one leading slash is dropped, so //x keeps its second one; surrounding spaces and the ?
    // are removed.
    EXPECT_EQ (plom::webui::fileFromPagePath ("/PLOM/Samples/a.wav"), "PLOM/Samples/a.wav");
    EXPECT_EQ (plom::webui::fileFromPagePath ("//x"), "/x");
    EXPECT_EQ (plom::webui::fileFromPagePath ("  PLOM/b?.wav "), "PLOM/b.wav");
}
