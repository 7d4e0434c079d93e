// The bridge's playhead reports turned into page events, step by step, and
// the events of reports handled together merged for the page.

#include "webui/PlayheadFollower.h"
#include "JsonSame.h"
#include "webui/PlayheadEventBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plom::webui;
using plom::ipc::PlayheadSyncMessage;
using plom::test::jsonText;
using plom::test::sameJson;

namespace
{
// One row of a follower scenario: a bridge report fed to the follower together with the local
// sound's length and whether a page host exists, and then what the follower must return for that
// report.
struct Step
{
    const char* what;
    PlayheadSyncMessage report;
    // Length in seconds of the locally loaded sound; 0 stands for no player. Lengths from above 0
    // up to 1 s change the seek value the page receives.
    double localLength;
    // Whether a page is there to receive events; without one the follower still takes a tempo but
    // must return no events.
    bool pageHost;
    // The tempo the follower must report as taken for this report, or nullopt when it must keep
    // its last one.
    std::optional<float> tempoTaken;
    std::vector<const char*> events; // names, in order
    std::optional<double> seek;      // the "Web::onSeekChanged" value, when sent
};

// Each step runs against the same follower, so its tempo and playing state carry from one step
// into the next. A scenario therefore depends on the order of its steps.
void runSteps (PlayheadFollower& follower, const std::vector<Step>& steps)
{
    for (const auto& step : steps)
    {
        // Labels every failure below with the step's text, so a failing row can be found in a long
        // scenario.
        SCOPED_TRACE (step.what);
        // Each call passes the sound id "s-7", which the start and stop events must carry back as
        // their "ID".
        const auto outcome = follower.follow (step.report, { step.localLength, "s-7" }, step.pageHost);

        // ASSERT returns from runSteps at the first wrong step, so the later steps, which depend
        // on the follower's state, are not checked against a broken state.
        ASSERT_EQ (outcome.tempoTaken.has_value(), step.tempoTaken.has_value());
        if (step.tempoTaken)
        {
            EXPECT_FLOAT_EQ (*outcome.tempoTaken, *step.tempoTaken);
        }

        // Comparing whole name vectors checks the number of events and their order as well as
        // their names.
        std::vector<juce::String> got, wanted;
        for (const auto& e : outcome.events)
            got.push_back (e.eventType);
        for (const auto* name : step.events)
            wanted.push_back (name);
        ASSERT_EQ (got, wanted);

        for (const auto& e : outcome.events)
        {
            if (e.eventType == "Web::onSeekChanged")
            {
                ASSERT_TRUE (step.seek.has_value());
                // The seek event's data is a plain number, not an object.
                EXPECT_DOUBLE_EQ ((double) e.data, *step.seek);
            }
            else if (e.eventType == "Web::onStart" || e.eventType == "Web::onStop")
            {
                EXPECT_TRUE (sameJson (e.data, juce::JSON::parse (R"({"ID":"s-7"})"))) << jsonText (e.data);
            }
            else if (e.eventType == "Web::onBPMChanged")
            {
                // The expected JSON is rebuilt from the report's own tempo written with six
                // decimals, so it compares as a number with the event's "bpm".
                EXPECT_TRUE (sameJson (e.data, juce::JSON::parse ("{\"bpm\":" + juce::String (step.report.bpm, 6) + "}"))) << jsonText (e.data);
            }
            else if (e.eventType == "Web::onDAWInfoChanged")
            {
                auto* o = e.data.getDynamicObject();
                ASSERT_NE (o, nullptr);
                // Properties are checked by index, which fixes the order the page receives: bpm,
                // then playing, then position.
                EXPECT_EQ (o->getProperties().getName (0).toString(), "bpm");
                EXPECT_EQ (o->getProperties().getName (1).toString(), "playing");
                EXPECT_EQ (o->getProperties().getName (2).toString(), "position");
                EXPECT_DOUBLE_EQ ((double) e.data["bpm"], step.report.bpm);
                EXPECT_EQ ((bool) e.data["playing"], step.report.playing);
                EXPECT_DOUBLE_EQ ((double) e.data["position"], step.report.position);
            }
        }
    }
}

// 4 s is above the 1 s limit for short sounds, so with this length the seek value is always the
// report's position.
constexpr double longSound = 4.0;
const char* const bpmChanged = "Web::onBPMChanged";
const char* const dawInfo = "Web::onDAWInfoChanged";
const char* const seek = "Web::onSeekChanged";
const char* const start = "Web::onStart";
const char* const stop = "Web::onStop";
} // namespace

TEST (PlayheadFollower, TempoStepsAboveATenthAreTakenOver)
{
    PlayheadFollower follower;
    runSteps (follower, {
                            { "first report", { 0.5, 120.0, false, false }, longSound, true, 120.0f, { bpmChanged, dawInfo, seek }, 0.5 },
                            { "jitter", { 0.6, 120.05, false, false }, longSound, true, std::nullopt, { seek }, 0.6 },
                            { "exactly a tenth", { 0.7, 120.1, false, false }, longSound, true, std::nullopt, { seek }, 0.7 },
                            { "a step", { 0.8, 120.2, false, false }, longSound, true, 120.2f, { bpmChanged, dawInfo, seek }, 0.8 },
                            { "down again", { 0.9, 90.0, false, false }, longSound, true, 90.0f, { bpmChanged, dawInfo, seek }, 0.9 },
                        });
}

TEST (PlayheadFollower, UnusableTemposAreNeverTakenOver)
{
    PlayheadFollower follower;
    // Zero, negative, NaN, both infinities and an absurdly large value must all be rejected,
    // whether or not a tempo was taken before.
    const double tempos[] = { 0.0, -120.0, std::nan (""), std::numeric_limits<double>::infinity(), 1.0e300,
                              -std::numeric_limits<double>::infinity() };

    for (const auto bpm : tempos)
    {
        const auto outcome = follower.follow ({ 1.0, bpm, false, false }, { longSound, "s" }, true);
        EXPECT_FALSE (outcome.tempoTaken.has_value()) << bpm;
        // A rejected tempo still leaves the position report, so exactly one event, the seek, comes
        // back.
        EXPECT_EQ (outcome.events.size(), 1u) << bpm; // the position only
    }

    // -1.0 is the follower's value when no tempo has ever been taken.
    EXPECT_EQ (follower.getLastTempo(), -1.0);
}

TEST (PlayheadFollower, ShortLocalSoundsReportTheirEnd)
{
    PlayheadFollower follower;
    // Priming the follower takes 120 as the tempo, so the rows below show only the effect of the
    // sound's length.
    follower.follow ({ 0.0, 120.0, false, false }, { longSound, "s" }, true);

    // Lengths above 0 and up to 1 s make the seek value 1.0, whatever the position (0.3, 0.7,
    // 0.4). At 1.001 s, or with no player (length 0), the position itself is sent.
    runSteps (follower, {
                            { "0.8 s sound", { 0.3, 120.0, false, false }, 0.8, true, std::nullopt, { seek }, 1.0 },
                            { "0.8 s sound again", { 0.7, 120.0, false, false }, 0.8, true, std::nullopt, { seek }, 1.0 },
                            { "exactly 1 s", { 0.4, 120.0, false, false }, 1.0, true, std::nullopt, { seek }, 1.0 },
                            { "just over 1 s", { 0.4, 120.0, false, false }, 1.001, true, std::nullopt, { seek }, 0.4 },
                            { "no player", { 0.3, 120.0, false, false }, 0.0, true, std::nullopt, { seek }, 0.3 },
                        });
}

TEST (PlayheadFollower, PlayingEdgesAreReportedOnceEach)
{
    PlayheadFollower follower;
    // The primed report is stopped, so the first "starts" row is a real edge from stopped to
    // playing.
    follower.follow ({ 0.0, 120.0, false, false }, { longSound, "s-7" }, true);

    // A start or stop event follows the seek only when the playing flag changes. The fourth report
    // field, recording, never produces one.
    runSteps (follower, {
                            { "starts", { 0.1, 120.0, true, false }, longSound, true, std::nullopt, { seek, start }, 0.1 },
                            { "plays on", { 0.2, 120.0, true, false }, longSound, true, std::nullopt, { seek }, 0.2 },
                            { "recording changes nothing", { 0.3, 120.0, true, true }, longSound, true, std::nullopt, { seek }, 0.3 },
                            { "stops", { 0.3, 120.0, false, false }, longSound, true, std::nullopt, { seek, stop }, 0.3 },
                            { "stays stopped", { 0.3, 120.0, false, false }, longSound, true, std::nullopt, { seek }, 0.3 },
                        });
}

TEST (PlayheadFollower, WithoutAPageHostOnlyTheTempoIsTaken)
{
    PlayheadFollower follower;

    // With no host the follower keeps the tempo but not the playing state. When the host returns,
    // the playing report is still an edge, so the start is sent. The tempo is not sent again
    // because it was already taken.
    runSteps (follower, {
                            { "no host: tempo only", { 0.1, 128.0, true, false }, longSound, false, 128.0f, {}, std::nullopt },
                            // The playing state was not reported, so the page hears the start now.
                            { "host back", { 0.2, 128.0, true, false }, longSound, true, std::nullopt, { seek, start }, 0.2 },
                        });
}

TEST (PlayheadFollower, ResetForgetsTempoAndPlayingState)
{
    PlayheadFollower follower;
    follower.follow ({ 0.1, 120.0, true, false }, { longSound, "s-7" }, true);
    // reset clears both the last tempo and the playing flag, so an unchanged 120 and an ongoing
    // playback count as new again.
    follower.reset();

    // A reconnected bridge with the same tempo, already playing, is reported afresh.
    runSteps (follower, {
                            { "after reset", { 0.2, 120.0, true, false }, longSound, true, 120.0f, { bpmChanged, dawInfo, seek, start }, 0.2 },
                        });
}

namespace
{
/** The names and JSON of a batch's merged events, one "name data" text each. */
std::vector<juce::String> merged (PlayheadEventBatch& batch)
{
    // take() empties the batch, so a second call returns nothing until more events are added.
    std::vector<juce::String> texts;
    for (const auto& e : batch.take())
        texts.push_back (e.eventType + " " + jsonText (e.data));
    return texts;
}
} // namespace

TEST (PlayheadEventBatch, ReportsHandledTogetherLeaveThePageInTheStateTheyEndedIn)
{
    struct Case
    {
        const char* what;
        std::vector<PlayheadSyncMessage> reports;
        std::vector<juce::String> page;
    };

    // Merging keeps one event of each kind. The seek comes from the last report. The tempo and DAW
    // info come from the last report that took a tempo: in the third case the 90.05 report is not
    // taken, so the DAW info shows position 0.2. A start and a later stop leave only the stop. The
    // order stays tempo, DAW info, seek, then start or stop.
    const Case cases[] = {
        { "one report: its own events, in its own order",
          { { 0.5, 120.0, true, false } },
          { R"(Web::onBPMChanged {"bpm": 120.0})", R"(Web::onDAWInfoChanged {"bpm": 120.0, "playing": true, "position": 0.5})",
            "Web::onSeekChanged 0.5", R"(Web::onStart {"ID": "s-7"})" } },
        { "positions: the last one",
          { { 0.1, 120.0, false, false }, { 0.2, 120.0, false, false }, { 0.3, 120.0, false, false } },
          { R"(Web::onBPMChanged {"bpm": 120.0})", R"(Web::onDAWInfoChanged {"bpm": 120.0, "playing": false, "position": 0.1})",
            "Web::onSeekChanged 0.3" } },
        { "tempo steps: the last one taken, with its DAW info",
          { { 0.1, 120.0, false, false }, { 0.2, 90.0, false, false }, { 0.3, 90.05, false, false } },
          { R"(Web::onBPMChanged {"bpm": 90.0})", R"(Web::onDAWInfoChanged {"bpm": 90.0, "playing": false, "position": 0.2})",
            "Web::onSeekChanged 0.3" } },
        { "started and stopped again: the page ends stopped",
          { { 0.1, 120.0, false, false }, { 0.2, 120.0, true, false }, { 0.3, 120.0, false, false } },
          { R"(Web::onBPMChanged {"bpm": 120.0})", R"(Web::onDAWInfoChanged {"bpm": 120.0, "playing": false, "position": 0.1})",
            "Web::onSeekChanged 0.3", R"(Web::onStop {"ID": "s-7"})" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new follower and batch for each case, so the first report of every case takes its
        // tempo.
        PlayheadFollower follower;
        PlayheadEventBatch batch;

        for (const auto& report : c.reports)
            batch.add (follower.follow (report, { longSound, "s-7" }, true).events);

        EXPECT_FALSE (batch.isEmpty());
        EXPECT_EQ (merged (batch), c.page);
        // After take() the batch reports empty, and a second merge returns no texts.
        EXPECT_TRUE (batch.isEmpty()); // taken
        EXPECT_TRUE (merged (batch).empty());
    }
}
