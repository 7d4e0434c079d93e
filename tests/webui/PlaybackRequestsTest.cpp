// The playback and sound-setting requests, through JSON payloads into a real
// processor's parameters.

#include "HandlerFixture.h"
#include "sampler/PageRequestTables.h"
#include "sampler/SampleLoaderIds.h"
#include "support/ProcessorHost.h"
#include "support/TestSignals.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>

using namespace plom::sampler;
using namespace plom::webui;

using namespace plom::test;

using PlaybackRequests = HandlerTest;

namespace
{
// Builds a playMP3 payload with a fixed url and ID, bpm 128 and key 'Am'. extra is spliced in
// before the closing brace, so it must start with a comma.
const juce::String playJson (const juce::String& extra)
{
    return "{\"url\":\"https://cdn.example/a.mp3\",\"ID\":\"s1\",\"bpm\":\"128\",\"key\":\"Am\"" + extra + "}";
}
} // namespace

// One valid play checked end to end. The loop texts become seconds ('0:01:500' is 1.5 s and
// '0:03:000' is 3 s), key 'Am' becomes index 0 and minor, and playSample is recorded before
// queueDownload.
TEST_F (PlaybackRequests, PlayPassesTheParsedRequestOnInOrder)
{
    // Preset to true, so the minor key has to clear it.
    engine->currentSampleIsMajor = true;
    send ("Plugin::playMP3", playJson (",\"seek\":\"0\",\"loopStart\":\"0:01:500\",\"loopEnd\":\"0:03:000\""));

    ASSERT_EQ (engine->plays.size(), 1u);
    const auto& play = engine->plays[0];
    EXPECT_EQ (play.url.toString (false), "https://cdn.example/a.mp3");
    EXPECT_EQ (play.sampleId, "s1");
    EXPECT_DOUBLE_EQ (play.tempo, 128.0);
    ASSERT_TRUE (play.loop.has_value());
    EXPECT_DOUBLE_EQ (play.loop->first, 1.5);
    EXPECT_DOUBLE_EQ (play.loop->second, 3.0);
    EXPECT_EQ (play.keyIndex, 0);
    // A seek of '0' reaches the engine as 0.0001 rather than 0.
    EXPECT_DOUBLE_EQ (play.seek, 0.0001);
    EXPECT_EQ (engine->calls, (std::vector<std::string> { "playSample", "queueDownload" }));
    EXPECT_FALSE (engine->currentSampleIsMajor);

    EXPECT_EQ (cache->currentSampleCalls, 1);
    EXPECT_EQ (cache->sampleId, "s1");
    EXPECT_FLOAT_EQ (cache->tempo, 128.0f);
    EXPECT_EQ (cache->keyIndex, 0);
    EXPECT_FALSE (cache->isMajor);
    // A good request sends nothing back to the page.
    EXPECT_TRUE (capture.events().empty());
}

// Each row is a payload with its expected outcome. Error rows expect no play, no download and
// exactly one error text; the other rows expect one play with the listed seek, tempo, key and
// mode.
TEST_F (PlaybackRequests, PlayPayloadTable)
{
    struct Case
    {
        const char* payload;
        const char* error; // nullptr: plays
        double seek = 0.0;
        double tempo = 0.0;
        int key = 0;
        bool isMajor = false;
        bool hasLoop = false;
    };

    // Per the rows, an unreadable, empty or infinite bpm plays with tempo -1, an empty key plays
    // as C major and 'H' plays as index 0. A numeric seek is refused for 5 and true but accepted
    // for 0.0 and 2.5. A loop needs both ends, and a 0-to-0 loop is dropped.
    const Case cases[] = {
        { R"({"url":"u","ID":"i","bpm":"90","key":"Dbm","seek":0.0})", nullptr, 0.0, 90.0, 4, false, false },
        { R"({"url":"u","ID":"i","bpm":"90","key":"-1","seek":2.5})", nullptr, 2.5, 90.0, 3, true, false },
        { R"({"url":"u","ID":"i","bpm":"abc","key":""})", nullptr, 0.0, -1.0, 3, true, false },
        { R"({"url":"u","ID":"i","bpm":"","key":"H"})", nullptr, 0.0, -1.0, 0, true, false },
        { R"({"url":"u","ID":"i","bpm":"inf","key":"C#"})", nullptr, 0.0, -1.0, 4, true, false },
        { R"({"url":"u","ID":"i","bpm":"100","key":"A","loopStart":"0:00:000","loopEnd":"0:00:000"})", nullptr, 0.0, 100.0, 0, true, false },
        { R"({"url":"u","ID":"i","bpm":"100","key":"A","loopStart":"0:01:500"})", nullptr, 0.0, 100.0, 0, true, false },
        { R"({"url":"u","ID":"i","bpm":"100","key":"A","loopStart":"1:00:00:000","loopEnd":"90"})", nullptr, 0.0, 100.0, 0, true, true },
        { R"({"url":"u","ID":"i","bpm":"1","key":"A","seek":5})", "Value is not a float64" },
        { R"({"url":"u","ID":"i","bpm":"1","key":"A","seek":true})", "Value is not a float64" },
        { R"({"url":"u","ID":"i","bpm":"1","key":"A","seek":"abc"})", "invalid stod argument" },
        { R"({"url":"u","ID":"i","bpm":"1","key":"A","seek":"nan"})", "invalid stod argument" },
        { R"({"url":"u","ID":"i","bpm":"1","key":"A","seek":"1e999"})", "stod argument out of range" },
        { R"({"url":"u","ID":"i","bpm":"1"})", "Value is not a string" },
        { R"({"url":"u","ID":7,"bpm":"1","key":"A"})", "Value is not a string" },
    };

    for (const auto& c : cases)
    {
        engine->plays.clear();
        engine->downloads.clear();
        capture.clear();
        // The mode starts opposite to the expected one, so each row proves it was written.
        engine->currentSampleIsMajor = ! c.isMajor;
        send ("Plugin::playMP3", c.payload);

        if (c.error != nullptr)
        {
            EXPECT_TRUE (engine->plays.empty() && engine->downloads.empty()) << c.payload;
            // Errors reach the page with the unknown-error code in brackets in front.
            EXPECT_EQ (errorTexts(), std::vector<juce::String> { juce::String ("[PLOM_UNKNOWN_ERROR] ") + c.error }) << c.payload;
            continue;
        }

        ASSERT_EQ (engine->plays.size(), 1u) << c.payload;
        const auto& play = engine->plays[0];
        EXPECT_DOUBLE_EQ (play.seek, c.seek) << c.payload;
        EXPECT_DOUBLE_EQ (play.tempo, c.tempo) << c.payload;
        EXPECT_EQ (play.keyIndex, c.key) << c.payload;
        EXPECT_EQ (engine->currentSampleIsMajor, c.isMajor) << c.payload;
        EXPECT_EQ (play.loop.has_value(), c.hasLoop) << c.payload;
        if (c.hasLoop)
        {
            // Only one row loops, so the expected pair is fixed: 1 hour = 3600 s up to 90 minutes
            // = 5400 s.
            EXPECT_EQ (*play.loop, std::make_pair (3600.0, 5400.0));
        }
        EXPECT_TRUE (errorTexts().empty()) << c.payload;
    }
}

// Tempos from 20 to 999 inclusive pass through. A readable positive tempo outside that range plays
// with -1 and sends one error to the page. Zero and negative tempos pass on as read, and
// unreadable text plays as -1 without a report.
TEST_F (PlaybackRequests, TemposOutsideTheFollowableRangePlayAsNoTempoAndThePageHearsWhy)
{
    struct Case
    {
        const char* bpm;
        double tempo;  // what the engine and the render cache get
        bool reported; // "Sound tempo out of range" sent to the page
    };

    const Case cases[] = {
        { "1e-6", -1.0, true }, // once a division by zero in the stretcher
        { "1e-30", -1.0, true },
        { "1e20", -1.0, true }, // once 3.4 s to render one second
        { "3.4e38", -1.0, true },
        { "19.99", -1.0, true },
        { "999.01", -1.0, true },
        { "20", 20.0, false }, // the range's own edges play
        { "999", 999.0, false },
        { "128", 128.0, false },
        { "0", 0.0, false }, // the page's "no tempo": nothing to report
        { "-1", -1.0, false },
        { "-1e20", (double) -1e20f, false }, // read as a float, as before
        { "abc", -1.0, false },
        { "1e39", -1.0, false }, // unreadable as a float: no tempo, as before
    };

    for (const auto& c : cases)
    {
        engine->plays.clear();
        capture.clear();
        // The bpm text is spliced into an otherwise fixed payload.
        send ("Plugin::playMP3", R"({"url":"u","ID":"i","key":"A","bpm":")" + juce::String (c.bpm) + "\"}");

        ASSERT_EQ (engine->plays.size(), 1u) << c.bpm; // the sound plays either way
        EXPECT_DOUBLE_EQ (engine->plays[0].tempo, c.tempo) << c.bpm;
        // The render cache takes a float, so the expected tempo is narrowed the same way before
        // the compare.
        EXPECT_FLOAT_EQ (cache->tempo, (float) c.tempo) << c.bpm;

        const auto expectedErrors = c.reported ? std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Sound tempo out of range" }
                                               : std::vector<juce::String> {};
        EXPECT_EQ (errorTexts(), expectedErrors) << c.bpm;
    }
}

// A loop point that a time text cannot hold drops the loop but keeps the play and sends one 'Loop
// point out of range' error; a whole day, 86400 s, is still accepted.
TEST_F (PlaybackRequests, LoopPointsPastADayPlayWithoutALoopAndThePageHearsWhy)
{
    struct Case
    {
        const char* loopStart;
        const char* loopEnd;
        std::optional<std::pair<double, double>> loop;
    };

    const Case cases[] = {
        { "40000000:00:000", "0:03:000", std::nullopt },
        { "0:01:000", "99999999:0:0", std::nullopt },
        { "99999999999999999999:0:0", "0:03:000", std::nullopt },
        { "0:0:99999999999999999999", "0:03:000", std::nullopt },
        { "596524:00:00:000", "0:03:000", std::nullopt },
        { "1440:00:001", "0:03:000", std::nullopt },
        { "0:01:000", "1440:00:000", std::make_pair (1.0, 86400.0) }, // a whole day still loops
    };

    for (const auto& c : cases)
    {
        engine->plays.clear();
        capture.clear();
        send ("Plugin::playMP3", R"({"url":"u","ID":"i","key":"A","bpm":"120","loopStart":")" + juce::String (c.loopStart) + R"(","loopEnd":")" + juce::String (c.loopEnd) + "\"}");

        ASSERT_EQ (engine->plays.size(), 1u) << c.loopStart << " .. " << c.loopEnd;
        // The whole optional is compared, so an unexpected loop and wrong seconds both fail.
        EXPECT_EQ (engine->plays[0].loop, c.loop) << c.loopStart << " .. " << c.loopEnd;
        EXPECT_DOUBLE_EQ (engine->plays[0].tempo, 120.0);

        const auto expectedErrors = c.loop ? std::vector<juce::String> {}
                                           : std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Loop point out of range" };
        EXPECT_EQ (errorTexts(), expectedErrors) << c.loopStart << " .. " << c.loopEnd;
    }
}

// Seek texts are read as doubles, but the position parameter is a float. Values past float range
// clamp to its maximum, negatives and values too small for a float give 0, and the result stays
// finite.
TEST_F (PlaybackRequests, FarSeeksAreKeptWithinFloatRange)
{
    struct Case
    {
        const char* text;
        float position;
    };

    const Case cases[] = {
        { "\"1e15\"", 1e15f },                              // the player wraps it round the sound
        { "\"1e300\"", std::numeric_limits<float>::max() }, // past float range
        { "\"1.7976931348623157e308\"", std::numeric_limits<float>::max() },
        { "\"-1e300\"", 0.0f },
        { "\"4e-46\"", 0.0f },
    };

    for (const auto& c : cases)
    {
        send ("Plugin::seek", c.text);
        EXPECT_FLOAT_EQ (param ("position"), c.position) << c.text;
        EXPECT_TRUE (std::isfinite (param ("position"))) << c.text;
    }
}

TEST_F (PlaybackRequests, PauseRepliesWithTheCurrentSampleAndStopStops)
{
    // The reply is Web::onPause carrying the current sample ID, which is empty here because the
    // fake's currentSampleId is unset.
    send ("Plugin::pauseMP3", "{}");
    send ("Plugin::stopMP3", "{}");

    EXPECT_EQ (engine->calls, (std::vector<std::string> { "pausePlayback", "stopPlayback" }));
    const auto pauses = capture.eventsNamed ("Web::onPause");
    ASSERT_EQ (pauses.size(), 1u);
    EXPECT_EQ (pauses[0].json, "{\"eventType\":\"Web::onPause\",\"data\":{\"ID\":\"\"}}");
}

// A quoted number is parsed, clamped into the parameter and echoed to the page as the raw number,
// so -2 is echoed although the position becomes 0.
TEST_F (PlaybackRequests, SeekClampsThePositionAndEchoesTheRawValue)
{
    send ("Plugin::seek", "\"-2\"");
    EXPECT_FLOAT_EQ (param (paramid::position), 0.0f);
    send ("Plugin::seek", "\"12.5\"");
    EXPECT_NEAR (param (paramid::position), 12.5f, 0.01f);

    const auto seeks = capture.eventsNamed ("Web::onSeekChanged");
    ASSERT_EQ (seeks.size(), 2u);
    EXPECT_EQ (seeks[0].json, "{\"eventType\":\"Web::onSeekChanged\",\"data\":-2}");
    EXPECT_DOUBLE_EQ (static_cast<double> (seeks[1].data), 12.5);

    // Unquoted numbers, unreadable or non-finite texts, objects and null are all dropped without a
    // parameter change or an error event.
    for (const char* ignored : { "2", "\"abc\"", "\"nan\"", "\"inf\"", "{}", "null" })
        send ("Plugin::seek", ignored);
    EXPECT_EQ (capture.events().size(), 2u); // nothing sent, nothing reported
    EXPECT_NEAR (param (paramid::position), 12.5f, 0.01f);
}

// Only a JSON true or false changes the flag; a quoted 'false' or a 0 is ignored without a report.
TEST_F (PlaybackRequests, SetLoopTakesBoolsOnly)
{
    send ("Plugin::setLoop", "true");
    EXPECT_FLOAT_EQ (param (paramid::isLooping), 1.0f);
    send ("Plugin::setLoop", "\"false\"");
    send ("Plugin::setLoop", "0");
    EXPECT_FLOAT_EQ (param (paramid::isLooping), 1.0f);
    send ("Plugin::setLoop", "false");
    EXPECT_FLOAT_EQ (param (paramid::isLooping), 0.0f);
    EXPECT_TRUE (capture.events().empty());
}

// A valid key sets key, userSelectedKey, shift and the pitch-shift switch, and keeps the key text.
// It then sends one render-progress event and asks the cache for one render.
TEST_F (PlaybackRequests, SetKeyValidatesThenSetsKeyShiftAndSwitch)
{
    send ("Plugin::setKey", R"({"key":"D#m","shift":"-3","state":false})");

    // 'D#m' gives index 6, the D# slot; the trailing 'm' only sets the mode.
    EXPECT_FLOAT_EQ (param (paramid::key), 6.0f);
    EXPECT_FLOAT_EQ (param (paramid::userSelectedKey), 6.0f);
    EXPECT_FLOAT_EQ (param (paramid::shift), -3.0f);
    EXPECT_FLOAT_EQ (param (paramid::shouldPitchShift), 0.0f);
    EXPECT_EQ (handler->getCurrentKeyText(), "D#m");
    EXPECT_EQ (capture.names(), std::vector<juce::String> { "Web::onRenderProgress" });
    EXPECT_EQ (capture.events()[0].json, "{\"eventType\":\"Web::onRenderProgress\",\"data\":{\"id\":\"\",\"progress\":0}}");
    EXPECT_EQ (cache->renderRequests, 1);

    // Keys with a stray sign, an inner space or text outside ASCII are refused with one error each
    // and change nothing.
    for (const char* rejected : { "C-", "C m", "\xc3\x84" })
    {
        capture.clear();
        send ("Plugin::setKey", "{\"key\":\"" + juce::String::fromUTF8 (rejected) + "\"}");
        EXPECT_EQ (errorTexts(), std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Invalid key sent" }) << rejected;
    }
    EXPECT_FLOAT_EQ (param (paramid::key), 6.0f);
    EXPECT_EQ (handler->getCurrentKeyText(), "D#m"); // a rejected text is not kept
    // Refused keys do not reach the render cache.
    EXPECT_EQ (cache->renderRequests, 1);

    // "-1" is the page's own "no key": C. A bad shift is ignored, the rest goes on.
    send ("Plugin::setKey", R"({"key":"-1","shift":"lots"})");
    // '-1' gives index 3, which is C in the key table.
    EXPECT_FLOAT_EQ (param (paramid::key), 3.0f);
    EXPECT_FLOAT_EQ (param (paramid::shift), -3.0f);
    EXPECT_EQ (cache->renderRequests, 2);

    // A wrong "state" stops before the progress event and the render request.
    capture.clear();
    send ("Plugin::setKey", R"({"key":"E","state":"on"})");
    // The key is already applied when the bad 'state' is found, so the key change stays even
    // though an error is reported.
    EXPECT_FLOAT_EQ (param (paramid::key), 7.0f);
    EXPECT_EQ (capture.names(), std::vector<juce::String> { "Web::onError" });
    EXPECT_EQ (cache->renderRequests, 2);
}

// setBPM writes the value into the state tree under statekey::bpm and asks for a render, leaving
// the bpm parameter unchanged.
TEST_F (PlaybackRequests, SetBpmStoresAStateTreePropertyOnly)
{
    const float bpmParameter = param (paramid::bpm);
    send ("Plugin::setBPM", "\"97.5\"");

    const auto& state = processor->getParameterManager().getValueTreeState().state;
    EXPECT_DOUBLE_EQ (static_cast<double> (state.getProperty (statekey::bpm)), 97.5);
    EXPECT_FLOAT_EQ (param (paramid::bpm), bpmParameter);
    EXPECT_EQ (cache->renderRequests, 1);

    // Unreadable text, infinity and an unquoted number all give the same error and leave the
    // stored value and the render count alone.
    for (const char* bad : { "\"x\"", "\"inf\"", "97" })
    {
        capture.clear();
        send ("Plugin::setBPM", bad);
        EXPECT_EQ (errorTexts(), std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Error parsing BPM from string." }) << bad;
    }
    EXPECT_DOUBLE_EQ (static_cast<double> (state.getProperty (statekey::bpm)), 97.5);
    EXPECT_EQ (cache->renderRequests, 1);
}

// A valid request sets looping from 'state', stores the reciprocal of 'factor' (2 becomes 0.5) and
// turns stretching on, then sends the bpm change before the render progress.
TEST_F (PlaybackRequests, SetTimestretchSetsAllThenReportsInOrder)
{
    send ("Plugin::setTimestretch", R"({"state":true,"factor":"2"})");

    EXPECT_FLOAT_EQ (param (paramid::isLooping), 1.0f);
    EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 0.5f);
    EXPECT_FLOAT_EQ (param (paramid::shouldTimestretch), 1.0f);
    EXPECT_EQ (capture.names(), (std::vector<juce::String> { "Web::onBPMChanged", "Web::onRenderProgress" }));
    // The bpm sent to the page is the bpm parameter's current value.
    EXPECT_DOUBLE_EQ (static_cast<double> (capture.events()[0].data["bpm"]), static_cast<double> (param (paramid::bpm)));
    EXPECT_EQ (cache->renderRequests, 1);

    // Nothing changes on any bad input.
    for (const char* bad : { R"({"state":false,"factor":"x"})", R"({"state":false,"factor":"0"})",
                             R"({"state":false,"factor":"-2"})", R"({"state":false,"factor":"nan"})",
                             R"({"state":false,"factor":"inf"})", R"({"state":"no","factor":"2"})",
                             R"({"state":false})" })
    {
        capture.clear();
        // Zero, negative, non-finite or unreadable factors, a non-bool state and a missing factor
        // all give this one error.
        send ("Plugin::setTimestretch", bad);
        EXPECT_EQ (errorTexts(), std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Error parsing timestretch from string." }) << bad;
        EXPECT_FLOAT_EQ (param (paramid::isLooping), 1.0f) << bad;
        EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 0.5f) << bad;
        EXPECT_FLOAT_EQ (param (paramid::shouldTimestretch), 1.0f) << bad;
    }
    EXPECT_EQ (cache->renderRequests, 1);

    capture.clear();
    // Factor 0.8 stores 1 / 0.8 = 1.25. With state false, looping and stretching both turn off and
    // no bpm event is sent.
    send ("Plugin::setTimestretch", R"({"state":false,"factor":"0.8"})");
    EXPECT_FLOAT_EQ (param (paramid::isLooping), 0.0f);
    EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 1.25f);
    EXPECT_FLOAT_EQ (param (paramid::shouldTimestretch), 0.0f);
    EXPECT_EQ (capture.names(), std::vector<juce::String> { "Web::onRenderProgress" });
}

// Per these expectations, '++2' sets a shift of 2, and each accepted pitch turns pitch shifting on
// and sends a render-progress event.
TEST_F (PlaybackRequests, PitchTransposeVolumeAndTonality)
{
    send ("Plugin::setPitch", R"({"pitch":"++2"})");
    EXPECT_FLOAT_EQ (param (paramid::shift), 2.0f);
    EXPECT_FLOAT_EQ (param (paramid::shouldPitchShift), 1.0f);
    send ("Plugin::setPitch", R"({"pitch":"+3"})");
    EXPECT_FLOAT_EQ (param (paramid::shift), 3.0f);
    EXPECT_EQ (capture.eventsNamed ("Web::onRenderProgress").size(), 2u);

    send ("Plugin::setTranspose", R"({"enabled":true})");
    EXPECT_FLOAT_EQ (param (paramid::shouldLockKey), 1.0f);

    send ("Plugin::setVol", "\"0.25\"");
    EXPECT_NEAR (param (paramid::volume), 0.25f, 0.01f);

    // The tonality match is case-sensitive: only 'minor' sets the minor flag, and 'Minor' clears
    // it.
    send ("Plugin::setTonality", R"({"tonality":"minor"})");
    EXPECT_FLOAT_EQ (param (paramid::userSelectedKeyIsMinor), 1.0f);
    send ("Plugin::setTonality", R"({"tonality":"Minor"})");
    EXPECT_FLOAT_EQ (param (paramid::userSelectedKeyIsMinor), 0.0f);
    // The six accepted requests above lead to four render requests in total.
    EXPECT_EQ (cache->renderRequests, 4);

    capture.clear();
    send ("Plugin::setPitch", R"({"pitch":"up"})");
    send ("Plugin::setVol", "\"loud\"");
    send ("Plugin::setTonality", R"({"tonality":1})");
    send ("Plugin::setTranspose", R"({"enabled":"yes"})");
    // Each bad value gives its own error text, in request order, and also raises one alert.
    EXPECT_EQ (errorTexts(), (std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Error parsing pitch value",
                                                          "[PLOM_UNKNOWN_ERROR] Error parsing volume from string.",
                                                          "[PLOM_UNKNOWN_ERROR] Invalid tonality data",
                                                          "[PLOM_UNKNOWN_ERROR] Value is not a bool" }));
    EXPECT_EQ (alerts.size(), 4u);
    EXPECT_FLOAT_EQ (param (paramid::shift), 3.0f);
}

// Without a player the reverse flag stays off and the engine is not told, yet one render is still
// requested; with a player both the engine and the flag change. Malformed payloads add no render
// and no error event.
TEST_F (PlaybackRequests, ReverseNeedsAPlayerButAlwaysAsksForARender)
{
    send ("Plugin::setReverse", R"({"reverse":true})");
    EXPECT_FLOAT_EQ (param (paramid::shouldReverse), 0.0f);
    EXPECT_FALSE (engine->reverse.has_value());
    EXPECT_EQ (cache->renderRequests, 1);

    engine->hasPlayer = true;
    send ("Plugin::setReverse", R"({"reverse":true})");
    EXPECT_EQ (engine->reverse, std::optional<bool> (true));
    EXPECT_FLOAT_EQ (param (paramid::shouldReverse), 1.0f);

    send ("Plugin::setReverse", R"({"reverse":"false"})");
    send ("Plugin::setReverse", "{}");
    EXPECT_EQ (cache->renderRequests, 2);
    EXPECT_TRUE (capture.events().empty());
}

// The file list goes to the prefetcher. A missing list is ignored without a report, a non-string
// entry is reported and nothing from that list is prefetched, and bridge mode skips prefetching.
TEST_F (PlaybackRequests, FetchPrefetchesTextsUnlessInBridgeMode)
{
    send ("Plugin::fetchMP3s", R"({"files":["a","b"]})");
    send ("Plugin::fetchMP3s", "{}");
    send ("Plugin::fetchMP3s", R"({"files":["a",3]})");
    ASSERT_EQ (engine->prefetches.size(), 1u);
    EXPECT_EQ (engine->prefetches[0], (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ (errorTexts(), std::vector<juce::String> { "[PLOM_UNKNOWN_ERROR] Value is not a string" });

    engine->bridgeMode = true;
    send ("Plugin::fetchMP3s", R"({"files":["c"]})");
    EXPECT_EQ (engine->prefetches.size(), 1u);
}

TEST_F (PlaybackRequests, NumbersReadTheSameUnderACommaLocale)
{
    // The requests are read under a locale with decimal commas, and the locale is restored before
    // checking, so the failure output runs under the old locale.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";

    send ("Plugin::setTimestretch", R"({"state":true,"factor":"0.5"})");
    send ("Plugin::playMP3", R"({"url":"u","ID":"i","bpm":"92.5","key":"A","seek":"1.5"})");
    std::setlocale (LC_ALL, previous.c_str());

    // Factor 0.5 must read as one half, stored as 1 / 0.5 = 2.
    EXPECT_FLOAT_EQ (param (paramid::timestretchFactor), 2.0f);
    ASSERT_EQ (engine->plays.size(), 1u);
    EXPECT_DOUBLE_EQ (engine->plays[0].tempo, 92.5);
    EXPECT_DOUBLE_EQ (engine->plays[0].seek, 1.5);
}

//==============================================================================
namespace
{
// Fixture that drives a handler built on a real processor from ProcessorHost, so requests reach
// the processor's own player instead of a fake engine.
class PlaybackRequestsOnThePlayer : public MessageLoopTest
{
protected:
    void send (const juce::String& eventType, const juce::String& dataJson)
    {
        // Wraps the type and the raw data JSON in one message object and hands the parsed var to
        // the handler, as the page would.
        handler->handleMessage (juce::JSON::parse ("{\"eventType\":\"" + eventType + "\",\"data\":" + dataJson + "}"));
    }

    // Declared before handler, so the processor exists when the handler is built from it.
    ProcessorHost host { 48000.0, 512 };
    std::unique_ptr<WebMessageHandler> handler = [this] {
        WebMessageHandler::Hooks hooks; // the processor's own preview engine
        hooks.scriptSink = capture.sink();
        // Alerts are discarded in this fixture.
        hooks.alert = [] (const juce::String&, const juce::String&) {};
        return makeMessageHandler (host.processor(), nullptr, std::move (hooks));
    }();
    EventCapture capture;
};
} // namespace

// Reverse only takes effect once a sound is playing. Pause then stops playback and replies with
// onPause, and stop, after a restart, stops playback and clears the isPlaying parameter.
TEST_F (PlaybackRequestsOnThePlayer, ReversePauseAndStopReachThePlayer)
{
    send ("Plugin::setReverse", R"({"reverse":true})"); // no sound yet: nothing changes
    EXPECT_EQ (host.processor().getParameterManager().getValue (paramid::shouldReverse), 0.0f);

    auto& processor = host.processor();
    // Loads a generated sine and starts playback from the load callback, using the lock-holding
    // start.
    host.loadPreview (makeSine (440.0, 1.0, 48000.0), -1.0f, -1, true,
                      [&processor] (SamplePlayer&) {
        processor.startPlaybackHoldingLock (false);
    });
    // Renders a short stretch so the load and start have run before playing is checked.
    host.renderSeconds (0.1);
    ASSERT_TRUE (processor.isPreviewPlaying());

    send ("Plugin::setReverse", R"({"reverse":true})");
    EXPECT_EQ (processor.getParameterManager().getValue (paramid::shouldReverse), 1.0f);

    send ("Plugin::pauseMP3", "{}");
    EXPECT_FALSE (processor.isPreviewPlaying());
    EXPECT_EQ (capture.eventsNamed ("Web::onPause").size(), 1u);

    // Restarted directly on the processor, so that stopMP3 has something to stop.
    processor.startPlayback (false);
    send ("Plugin::stopMP3", "{}");
    EXPECT_FALSE (processor.isPreviewPlaying());
    EXPECT_EQ (processor.getParameterManager().getValue (paramid::isPlaying), 0.0f);
}
