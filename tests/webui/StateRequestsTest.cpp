// The page's state and bridge requests: "Plugin::getPluginState",
// "Plugin::getBridgeStatus", "Plugin::setConnectedToBridge" and
// "Plugin::setAutoSync", against a recording owner and a real processor's
// parameters and preferences.

#include "webui/StateRequests.h"
#include "HandlerFixture.h"
#include "framework/SharedConstants.h"
#include "sampler/SampleLoaderIds.h"

#include <limits>

using namespace plom::sampler;
using namespace plom::webui;

using namespace plom::test;

namespace
{
/** A processor's state and bridge side that records what it is asked. */
class RecordingStateOwner : public PluginStateOwner
{
public:
    // Answers each query from a public field the test sets, and records connect and disconnect
    // requests. The preferences are the real processor's, so stored settings can be checked.
    explicit RecordingStateOwner (brellix::Preferences& p)
        : preferences (p)
    {}

    bool isStandalone() override { return standalone; }
    brellix::Preferences& getPreferences() override { return preferences; }
    int getCurrentSampleKey() override { return sampleKey; }
    bool isCurrentSampleMajor() override { return major; }
    juce::String getCurrentUrlText() override { return url; }
    juce::String getCurrentSampleId() override { return sampleId; }
    bool isBridgeLinkUp() override { return linkUp; }
    bool isServerRunning() override { return serverRunning; }
    bool isConnectedToBridge() override { return bridgeMode; }
    void connectToBridge() override { calls.push_back ("connect"); }
    void disconnectFromBridge() override { calls.push_back ("disconnect"); }

    brellix::Preferences& preferences;
    // Defaults are a standalone app, a major sound, link and server down, and no bridge mode. A
    // sampleKey of -1 is how no sound is given.
    bool standalone = true, major = true, linkUp = false, serverRunning = false, bridgeMode = false;
    int sampleKey = -1;
    juce::String url, sampleId;
    // The connect and disconnect requests, in the order they arrived.
    std::vector<std::string> calls;
};

// The state's member names, in the exact order the page must receive them.
const std::vector<juce::String> stateMembers { "bpm", "key", "tonality", "shift", "shouldPitchShift",
                                               "shouldTimestretch", "timestretchFactor", "volume", "isPlaying",
                                               "isReverse", "isLooping", "downloadLocation", "currentMP3", "width",
                                               "height", "ID", "autoSync", "resolution", "version", "buildType",
                                               "platform", "connectedToBridge" };
} // namespace

class StateRequests : public HandlerTest
{
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        // Built after the base set-up, because it needs the processor's preferences.
        owner = std::make_shared<RecordingStateOwner> (processor->getPreferences());
        registerStateRequests (*handler, owner);
    }

    void TearDown() override
    {
        handler.reset();
        owner.reset();
        HandlerTest::TearDown();
    }

    /** Asks for the state and pumps until it arrives; the data, or void. */
    juce::var requestState()
    {
        capture.clear();
        send ("Plugin::getPluginState", "{}");
        // The reply must not arrive during send; it is posted to the message loop, which runUntil
        // then pumps.
        EXPECT_TRUE (capture.eventsNamed ("Web::onPluginState").empty()) << "the reply must be posted";
        runUntil ([this] {
            return ! capture.eventsNamed ("Web::onPluginState").empty();
        });
        const auto events = capture.eventsNamed ("Web::onPluginState");
        // Returns a void var when zero or several replies arrived, so each member read on it then
        // comes back void too.
        return events.size() == 1 ? events[0].data : juce::var();
    }

    // Reads the member as text, so numbers are compared as the page's strings, such as "+2" or
    // "1.25".
    juce::String stateMember (const char* name) { return requestState()[name].toString(); }

    void setParam (const juce::String& id, float value) { processor->getParameterManager().setValue (id, value); }

    std::shared_ptr<RecordingStateOwner> owner;
};

TEST_F (StateRequests, StateHasTheTwentyTwoMembersInOrderWithTheirTypes)
{
    processor->getPreferences().setValue (prefkey::resolution, 125.0);
    owner->url = "https://cdn.example/a.mp3";
    owner->sampleId = "s-1";

    capture.clear();
    send ("Plugin::getPluginState", "{}");
    runUntil ([this] {
        return ! capture.eventsNamed ("Web::onPluginState").empty();
    });
    const auto events = capture.eventsNamed ("Web::onPluginState");
    ASSERT_EQ (events.size(), 1u);
    const auto& state = events[0].data;

    // The key order as the page receives it, from the raw text.
    auto* object = state.getDynamicObject();
    ASSERT_NE (object, nullptr);
    std::vector<juce::String> names;
    for (const auto& property : object->getProperties())
        names.push_back (property.name.toString());
    EXPECT_EQ (names, stateMembers);
    // Checks the raw JSON text: the bpm is written as the integer 120 and the shift as the string
    // "0".
    EXPECT_TRUE (events[0].json.contains ("\"bpm\":120,\"key\":\"C\",\"tonality\":\"major\",\"shift\":\"0\"")) << events[0].json;

    // A JSON number may parse as int, int64 or double depending on its text, so any of these
    // counts.
    auto isNumber = [] (const juce::var& v) {
        return v.isInt() || v.isInt64() || v.isDouble();
    };
    EXPECT_TRUE (isNumber (state["bpm"]));
    EXPECT_TRUE (isNumber (state["volume"]));
    for (const char* text : { "key", "tonality", "shift", "timestretchFactor", "downloadLocation", "currentMP3", "ID",
                              "resolution", "version", "buildType", "platform" })
        EXPECT_TRUE (state[text].isString()) << text;
    for (const char* flag : { "shouldPitchShift", "shouldTimestretch", "isPlaying", "isReverse", "isLooping", "autoSync",
                              "connectedToBridge" })
        EXPECT_TRUE (state[flag].isBool()) << flag;
    EXPECT_TRUE (state["width"].isInt());
    EXPECT_TRUE (state["height"].isInt());

    EXPECT_DOUBLE_EQ ((double) state["bpm"], 120.0);
    EXPECT_DOUBLE_EQ ((double) state["volume"], 1.0);
    EXPECT_EQ (state["currentMP3"].toString(), "https://cdn.example/a.mp3");
    EXPECT_EQ (state["ID"].toString(), "s-1");
    EXPECT_EQ (state["resolution"].toString(), "125");
    EXPECT_EQ (state["version"].toString(), "1.6");
    EXPECT_EQ (state["buildType"].toString(), "production");
    EXPECT_EQ (state["platform"].toString(), "Unknown OS");
    EXPECT_EQ (state["downloadLocation"].toString(),
               processor->getPreferences().getValue (prefkey::downloadLocation).toString());
    // Width reads 0 here because no page host exists in this fixture.
    EXPECT_EQ ((int) state["width"], 0); // no page host
}

TEST_F (StateRequests, ShiftIsRoundedHalfToEvenWithAPlusFromOne)
{
    // The shift is rounded half to even, so 2.5 gives 2, 3.5 gives 4, and ±0.5 give 0. Values of
    // one and more get a leading "+", and negatives keep their "-".
    const std::pair<float, const char*> rows[] = { { 2.5f, "+2" }, { 3.5f, "+4" }, { 0.4f, "0" }, { -1.6f, "-2" }, { 1.0f, "+1" }, { 0.5f, "0" }, { -0.5f, "0" }, { 12.0f, "+12" }, { -12.0f, "-12" } };

    for (const auto& [shift, text] : rows)
        EXPECT_EQ (shiftText (shift), text) << shift;

    // The same rounding applies end to end, from the shift parameter to the state.
    setParam (paramid::shift, 2.5f);
    EXPECT_EQ (stateMember ("shift"), "+2");
}

TEST_F (StateRequests, FactorIsTheReciprocalAsText)
{
    // The text is 1 divided by the parameter: 0.8 gives 1.25, and whole results drop their
    // decimals, so 0.5 gives "2".
    const std::pair<float, const char*> rows[] = { { 0.5f, "2" }, { 0.8f, "1.25" }, { 1.0f, "1" }, { 2.0f, "0.5" } };

    for (const auto& [factor, text] : rows)
    {
        setParam (paramid::timestretchFactor, factor);
        EXPECT_EQ (stateMember ("timestretchFactor"), text) << factor;
    }
}

TEST_F (StateRequests, ResolutionIsTheStoredValuesIntegerPart)
{
    // Truncation is toward zero: 110.6 gives 110 and -3.7 gives -3. A stored string is read as a
    // number. Huge values are clamped to ±2147483647, with the same magnitude on both sides.
    const std::pair<juce::var, const char*> rows[] = { { 125.0, "125" },
                                                       { 110.6, "110" },
                                                       { 90, "90" },
                                                       { "150", "150" },
                                                       { -3.7, "-3" },
                                                       // a settings file may hold any number
                                                       { 1.0e20, "2147483647" },
                                                       { -1.0e20, "-2147483647" } };

    for (const auto& [stored, text] : rows)
    {
        processor->getPreferences().setValue (prefkey::resolution, stored);
        EXPECT_EQ (stateMember ("resolution"), text) << stored.toString();
    }
}

TEST_F (StateRequests, KeyFollowsTheKeyLock)
{
    // With the lock off the key follows the sound's key index; -1 and 12 both read as "C".
    EXPECT_EQ (stateMember ("key"), "C"); // no sound, lock off
    owner->sampleKey = 9;
    EXPECT_EQ (stateMember ("key"), "F#");
    owner->sampleKey = 12;
    EXPECT_EQ (stateMember ("key"), "C");

    // With the lock on, the key is the handler's own stored text, changed by "Plugin::setKey". An
    // empty key returns it to "A".
    setParam (paramid::shouldLockKey, 1.0f);
    EXPECT_EQ (stateMember ("key"), "A"); // the handler's first key text

    send ("Plugin::setKey", R"({"key":"F#m"})");
    EXPECT_EQ (stateMember ("key"), "F#m");
    send ("Plugin::setKey", R"({"key":""})");
    EXPECT_EQ (stateMember ("key"), "A");
}

TEST_F (StateRequests, TheTransposeSwitchReadsBackAsShouldPitchShift)
{
    // The page's transpose switch sets the key lock, and a reloaded page reads
    // it back as "shouldPitchShift": the pitch switch must not show through.
    const struct
    {
        const char* request;
        float pitchShift;
        bool shown;
    } rows[] = {
        { R"({"enabled":true})", 0.0f, true },
        { R"({"enabled":false})", 1.0f, false },
        { R"({"enabled":true})", 1.0f, true },
        { R"({"enabled":false})", 0.0f, false },
    };

    for (const auto& row : rows)
    {
        // The pitch parameter is set against the request in half the rows, to show it does not
        // leak into the state.
        setParam (paramid::shouldPitchShift, row.pitchShift);
        send ("Plugin::setTranspose", row.request);
        EXPECT_EQ ((bool) requestState()["shouldPitchShift"], row.shown) << row.request << " " << row.pitchShift;
        // The transpose request leaves the pitch parameter as it was.
        EXPECT_EQ (param (paramid::shouldPitchShift), row.pitchShift) << row.request;
    }
}

TEST_F (StateRequests, FlagsReportTheirOwnParameters)
{
    // The pitch parameter is off but the key lock is on, and the state's "shouldPitchShift" must
    // follow the lock.
    setParam (paramid::shouldPitchShift, 0.0f);
    setParam (paramid::shouldLockKey, 1.0f);
    setParam (paramid::shouldTimestretch, 0.0f);
    setParam (paramid::shouldReverse, 1.0f);
    processor->getParameterManager().setValueNormalised (paramid::isLooping, 1.0f);
    processor->getParameterManager().setValueNormalised (paramid::isPlaying, 1.0f);
    // A minor sound reads as "minor". "connectedToBridge" follows the link being up, even though
    // bridge mode stays off.
    owner->major = false;
    owner->linkUp = true;
    processor->getPreferences().setValue (prefkey::autoSync, true);

    const auto state = requestState();
    EXPECT_TRUE ((bool) state["shouldPitchShift"]);
    EXPECT_FALSE ((bool) state["shouldTimestretch"]);
    EXPECT_TRUE ((bool) state["isReverse"]);
    EXPECT_TRUE ((bool) state["isLooping"]);
    EXPECT_TRUE ((bool) state["isPlaying"]);
    EXPECT_EQ (state["tonality"].toString(), "minor");
    EXPECT_TRUE ((bool) state["connectedToBridge"]);
    EXPECT_TRUE ((bool) state["autoSync"]);
}

TEST_F (StateRequests, StateIsOfTheMomentOfTheRequest)
{
    setParam (paramid::volume, 0.25f);
    capture.clear();
    send ("Plugin::getPluginState", "{}");
    // The volume changes between request and reply; the reply must still carry the value from the
    // moment of the request.
    setParam (paramid::volume, 0.75f); // after the request, before the reply
    runUntil ([this] {
        return ! capture.eventsNamed ("Web::onPluginState").empty();
    });
    ASSERT_EQ (capture.eventsNamed ("Web::onPluginState").size(), 1u);
    EXPECT_DOUBLE_EQ ((double) capture.eventsNamed ("Web::onPluginState")[0].data["volume"], 0.25);
}

TEST_F (StateRequests, APostedReplyDoesNothingOnceTheHandlerIsGone)
{
    send ("Plugin::getPluginState", "{}");
    // The reply was posted before the handler went away; pumping afterwards must deliver nothing.
    handler.reset();
    runFor (100);
    EXPECT_TRUE (capture.eventsNamed ("Web::onPluginState").empty());
}

TEST_F (StateRequests, BridgeStatusIsSentAtOnceAndAllFalseInAPlugin)
{
    owner->linkUp = true;
    owner->serverRunning = true;
    owner->bridgeMode = false;

    // No pumping is needed: the status is sent during send, and "null" data is accepted.
    send ("Plugin::getBridgeStatus", "null");
    auto events = capture.eventsNamed ("Web::onBridgeStatus");
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].json, R"({"eventType":"Web::onBridgeStatus","data":{"isBridgePluginRunning":true,"isServerRunning":true,"isConnectedToBridge":false}})");

    // In a plugin every flag is false, although the owner still reports link and server up.
    owner->standalone = false;
    capture.clear();
    send ("Plugin::getBridgeStatus", "{}");
    events = capture.eventsNamed ("Web::onBridgeStatus");
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].json, R"({"eventType":"Web::onBridgeStatus","data":{"isBridgePluginRunning":false,"isServerRunning":false,"isConnectedToBridge":false}})");
}

TEST_F (StateRequests, SetConnectedToBridgeIsOnOnlyForTheBoolTrue)
{
    struct Row
    {
        const char* data;
        const char* call;
        float parameter;
        int renders;
    };

    // Only the JSON bool true connects. A string "true", 1, an object or null all disconnect and
    // set the parameter to 0.
    const Row rows[] = {
        { "true", "connect", 1.0f, 1 },
        { "false", "disconnect", 0.0f, 0 },
        { R"("true")", "disconnect", 0.0f, 0 },
        { "1", "disconnect", 0.0f, 0 },
        { "{}", "disconnect", 0.0f, 0 },
        { "null", "disconnect", 0.0f, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.data);
        owner->calls.clear();
        cache->renderRequests = 0;
        // The parameter starts opposite to the expected result, so every row must actually change
        // it.
        setParam (paramid::isConnectedToBridge, row.parameter > 0.5f ? 0.0f : 1.0f);

        send ("Plugin::setConnectedToBridge", row.data);
        EXPECT_EQ (owner->calls, (std::vector<std::string> { row.call }));
        EXPECT_EQ (param (paramid::isConnectedToBridge), row.parameter);
        // A render is requested only when connecting, and exactly once.
        EXPECT_EQ (cache->renderRequests, row.renders);
        EXPECT_TRUE (errorTexts().empty());
    }
}

TEST_F (StateRequests, SetConnectedToBridgeDoesNothingInAPlugin)
{
    // In a plugin neither request reaches the owner, and the parameter keeps its default of 0.
    owner->standalone = false;
    send ("Plugin::setConnectedToBridge", "true");
    send ("Plugin::setConnectedToBridge", "false");
    EXPECT_TRUE (owner->calls.empty());
    EXPECT_EQ (param (paramid::isConnectedToBridge), 0.0f);
    EXPECT_EQ (cache->renderRequests, 0);
}

TEST_F (StateRequests, AutoSyncStoresOnlyTheBoolTrue)
{
    auto& preferences = processor->getPreferences();
    // Only a bool true stored under "autoSync" turns it on. A missing key, 1, "true", null and an
    // array all store false.
    const std::pair<const char*, bool> rows[] = { { R"({"autoSync":true})", true }, { R"({})", false }, { R"({"autoSync":1})", false }, { R"({"autoSync":"true"})", false }, { R"({"autoSync":false})", false }, { "null", false }, { "[true]", false } };

    for (const auto& [data, stored] : rows)
    {
        // The stored value starts opposite to the expected one, so every row must write.
        preferences.setValue (prefkey::autoSync, ! stored);
        send ("Plugin::setAutoSync", data);
        const auto value = preferences.getValue (prefkey::autoSync);
        // Whatever the input, the value stored is a bool.
        EXPECT_TRUE (value.isBool()) << data;
        EXPECT_EQ ((bool) value, stored) << data;
    }

    // The request gets no reply and raises no alert.
    EXPECT_TRUE (capture.events().empty()); // no reply
    EXPECT_TRUE (alerts.empty());

    // Read back from the file after a save.
    send ("Plugin::setAutoSync", R"({"autoSync":true})");
    // Saving and reading the file back proves the stored bool survives on disk.
    ASSERT_TRUE (preferences.save());
    brellix::Preferences reread (preferences.getFile());
    EXPECT_TRUE ((bool) reread.getValue (prefkey::autoSync));

    // The number 1 is stored as the bool false, and it reads back as a bool after a save too.
    send ("Plugin::setAutoSync", R"({"autoSync":1})");
    ASSERT_TRUE (preferences.save());
    brellix::Preferences rereadAgain (preferences.getFile());
    const auto value = rereadAgain.getValue (prefkey::autoSync);
    EXPECT_TRUE (value.isBool());
    EXPECT_FALSE ((bool) value);
}
