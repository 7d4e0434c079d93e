// The desktop side of the bridge link on a real standalone processor: its
// server on a loopback port, a bridge speaking the wire format on a real
// socket, the page host's events captured, the audio rendered as a host does.

#include "ipc/IpcTestSupport.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/BridgeWirePeer.h"
#include "support/ProcessorHost.h"
#include "support/TestSignals.h"
#include "webui/PageTestSupport.h"
#include "webui/WebGUIComponent.h"

using namespace plom::sampler;
using namespace plom::webui;

using namespace plom::test;

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

/** Registers a standalone application for the test's lifetime: the processor
    asks for one to learn that it is the desktop program. */
struct ScopedStandaloneMode
{
    explicit ScopedStandaloneMode (bool on) { juce::JUCEApplicationBase::createInstance = on ? &noApplication : nullptr; }
    ~ScopedStandaloneMode() { juce::JUCEApplicationBase::createInstance = nullptr; }
};

juce::String pageMessage (const juce::String& eventType, const juce::String& dataJson)
{
    return "[{\"eventType\":\"" + eventType + "\",\"data\":" + dataJson + "}]";
}

juce::String statusJson (bool running, bool server, bool connected)
{
    auto flag = [] (bool b) {
        return juce::String (b ? "true" : "false");
    };
    return R"({"eventType":"Web::onBridgeStatus","data":{"isBridgePluginRunning":)" + flag (running) + R"(,"isServerRunning":)" + flag (server) + R"(,"isConnectedToBridge":)" + flag (connected) + "}}";
}

const juce::String playRequest (R"({"url":"http://127.0.0.1:1/a.mp3","ID":"s-1","bpm":"128","key":"Am","loopStart":"0:01.5","loopEnd":"0:03"})");
} // namespace

/** A processor as the desktop program makes it (or, with standalone off, as a
    plug-in host does), with its page host and a captured page. */
class BridgeLinkTest : public MessageLoopTest
{
protected:
    explicit BridgeLinkTest (bool standaloneProgram = true)
        : standalone (standaloneProgram)
    {}

    void SetUp() override
    {
        WebGUIComponent::setScriptSinkForTesting ([this] (const juce::String& script) {
            page (script);
        });
        // The server listens on a port of this test's own: no bridge but
        // the test's reaches it.
        port = plom::test::ipc::findFreePorts (1).first;
        audio = std::make_unique<ProcessorHost> (48000.0, 512, 2, listeningOn (port));
        pageHost = std::make_shared<WebGUIComponent> (processor());
        processor().setWebGUIComponent (pageHost);

        if (standalone)
        {
            ASSERT_EQ (plom::test::ipc::portsListenedOnByThisProcess(), juce::Array<int> (port));
        }
    }

    void TearDown() override
    {
        bridge.close();
        processor().setWebGUIComponent (nullptr);
        pageHost.reset();
        audio.reset();
        WebGUIComponent::setScriptSinkForTesting ({});
        WebGUIComponent::setCheckPeriodTicksForTesting (1000);
    }

    BrellixAudioProcessor& processor() { return audio->processor(); }
    float param (const juce::String& id) { return processor().getParameterManager().getValue (id); }
    void setParam (const juce::String& id, float value) { processor().getParameterManager().setValue (id, value); }

    void sendFromPage (const juce::String& eventType, const juce::String& dataJson)
    {
        pageHost->onSendMessageToPlugin (juce::JSON::parse (pageMessage (eventType, dataJson)));
    }

    /** Polls the bridge while the message loop runs, until it holds `count` frames. */
    bool bridgeReceives (size_t count)
    {
        return runUntil ([this, count] {
            bridge.poll();
            return bridge.frames().size() >= count;
        });
    }

    /** Connects the bridge, says hello and waits for the link and the state push. */
    void linkBridge()
    {
        ASSERT_TRUE (bridge.connect (port));
        ASSERT_TRUE (bridge.sayHello());
        ASSERT_TRUE (runUntil ([this] {
            return processor().isBridgeLinkUp();
        }));
        ASSERT_TRUE (bridgeReceives (processor().getParameterManager().getValue (paramid::shouldPitchShift) > 0.5f ? 5 : 3));
    }

    bool pageReceives (const juce::String& eventType, size_t count = 1)
    {
        return runUntil ([this, eventType, count] {
            return page.eventsNamed (eventType).size() >= count;
        });
    }

    std::vector<juce::String> pageJson() const
    {
        std::vector<juce::String> texts;
        for (const auto& e : page.events())
            texts.push_back (e.json);
        return texts;
    }

    /** Plays a looped 440 Hz tone through a playing host transport and
        renders a quarter second; its level. */
    float renderedLevel()
    {
        auto out = audio->renderSeconds (0.25);
        return out.getMagnitude (0, 0, out.getNumSamples());
    }

    void startTone()
    {
        audio->loadPreview (makeSine (440.0, 2.0, audio->sampleRate()), 120.0f);
        audio->playHead().bpm = 120.0;
        audio->playHead().playing = true;
        processor().startPlayback (false); // also after a pause while the host played
    }

    bool standalone;
    ScopedStandaloneMode standaloneMode { standalone };
    EventCapture page;
    std::unique_ptr<ProcessorHost> audio;
    std::shared_ptr<WebGUIComponent> pageHost;
    BridgeWirePeer bridge;
    int port = 0;
};

TEST_F (BridgeLinkTest, ConnectPushesTheSettingsInOrderAndTellsThePage)
{
    struct Row
    {
        bool pitchShift;
        std::vector<juce::String> frames;
    };

    const Row rows[] = {
        { false, { "timestretch_params", "transpose_params", "reverse_params" } },
        { true, { "timestretch_params", "transpose_params", "key_params", "pitch_params", "reverse_params" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.pitchShift ? "pitch shift on" : "pitch shift off");
        setParam (paramid::shouldPitchShift, row.pitchShift ? 1.0f : 0.0f);
        setParam (paramid::shouldLockKey, 1.0f);
        setParam (paramid::key, 5.0f); // "D"
        setParam (paramid::shift, 3.0f);
        setParam (paramid::shouldTimestretch, 1.0f);
        setParam (paramid::timestretchFactor, 0.8f); // the page said 1.25
        setParam (paramid::shouldReverse, 1.0f);
        page.clear();

        linkBridge();
        ASSERT_EQ (bridge.types(), row.frames);

        const auto& frames = bridge.frames();
        EXPECT_EQ ((bool) frames[0]["data"]["shouldTimestretch"], true);
        EXPECT_NEAR ((double) frames[0]["data"]["timestretchFactor"], 1.25, 1e-6);
        EXPECT_EQ ((bool) frames[1]["data"]["enabled"], row.pitchShift);
        EXPECT_EQ ((bool) frames[1]["data"]["lockKey"], true);

        if (row.pitchShift)
        {
            EXPECT_EQ (frames[2]["data"]["targetKey"].toString(), "D");
            EXPECT_DOUBLE_EQ ((double) frames[3]["data"]["pitch"], 3.0);
        }

        EXPECT_EQ ((bool) frames.back()["data"]["shouldReverse"], true);
        EXPECT_GT ((juce::int64) frames[0]["timestamp"], 0);

        EXPECT_EQ (param (paramid::isConnectedToBridge), 1.0f);
        EXPECT_TRUE (processor().isConnectedToBridge());
        EXPECT_EQ (pageJson(), (std::vector<juce::String> { statusJson (true, true, true) }));

        bridge.close();
        ASSERT_TRUE (runUntil ([this] {
            return ! processor().isBridgeLinkUp();
        }));
        bridge.clearFrames();
    }
}

TEST_F (BridgeLinkTest, TheWholeRoadFromPageToBridgeAndBack)
{
    startTone();
    EXPECT_GT (renderedLevel(), 0.2f) << "the desktop program plays on its own";

    linkBridge();
    bridge.clearFrames();

    // A page preview request goes to the bridge as sample_load.
    sendFromPage ("Plugin::playMP3", playRequest);
    ASSERT_TRUE (bridgeReceives (1));
    ASSERT_EQ (bridge.types(), (std::vector<juce::String> { "sample_load" }));
    const auto load = bridge.frames()[0]["data"];
    EXPECT_EQ (load["url"].toString(), "http://127.0.0.1:1/a.mp3");
    EXPECT_EQ (load["id"].toString(), "s-1");
    EXPECT_DOUBLE_EQ ((double) load["bpm"], 128.0);
    EXPECT_EQ (load["key"].toString(), "Am");
    ASSERT_EQ (load["loopPoints"].size(), 2);
    EXPECT_DOUBLE_EQ ((double) load["loopPoints"][0], 1.5);
    EXPECT_DOUBLE_EQ ((double) load["loopPoints"][1], 3.0);

    // The desktop program is muted while the bridge plays.
    startTone();
    EXPECT_EQ (renderedLevel(), 0.0f);

    // The bridge's playhead comes back as page events.
    page.clear();
    ASSERT_TRUE (bridge.sendPlayhead (0.5, 128.0, true));
    ASSERT_TRUE (pageReceives ("Web::onStart"));
    EXPECT_EQ (page.names(), (std::vector<juce::String> { "Web::onBPMChanged", "Web::onDAWInfoChanged", "Web::onSeekChanged", "Web::onStart" }));
    const auto events = page.events();
    EXPECT_EQ (events[0].json, R"({"eventType":"Web::onBPMChanged","data":{"bpm":128}})");
    EXPECT_EQ (events[1].json, R"({"eventType":"Web::onDAWInfoChanged","data":{"bpm":128,"playing":true,"position":0.5}})");
    EXPECT_EQ (events[2].json, R"({"eventType":"Web::onSeekChanged","data":0.5})");
    EXPECT_EQ (events[3].data["ID"].toString(), processor().getCurrentSampleId());
    EXPECT_EQ (param (paramid::bpm), 128.0f);

    // The bridge goes while the local preview plays: stopped, unmuted, the page told.
    ASSERT_TRUE (processor().isPreviewPlaying());
    page.clear();
    bridge.close();
    ASSERT_TRUE (pageReceives ("Web::onBridgeStatus"));
    EXPECT_EQ (page.events().back().json, statusJson (false, true, false));
    EXPECT_FALSE (processor().isPreviewPlaying());
    EXPECT_FALSE (processor().isConnectedToBridge());
    EXPECT_FALSE (processor().isBridgeLinkUp());
    EXPECT_EQ (param (paramid::isConnectedToBridge), 0.0f);
}

TEST_F (BridgeLinkTest, ModeOnWithoutABridgeForwardsNothingAndIsSilent)
{
    // A stranger on the port that never says hello is no bridge.
    BridgeWirePeer stranger;
    ASSERT_TRUE (stranger.connect (port));

    sendFromPage ("Plugin::setConnectedToBridge", "true");
    EXPECT_TRUE (processor().isConnectedToBridge());
    EXPECT_EQ (param (paramid::isConnectedToBridge), 1.0f);
    EXPECT_EQ (pageJson(), (std::vector<juce::String> { statusJson (false, true, false) }));

    startTone();
    EXPECT_EQ (renderedLevel(), 0.0f);

    sendFromPage ("Plugin::playMP3", playRequest);
    sendFromPage ("Plugin::setVol", R"("0.5")");
    runFor (200);
    stranger.poll();
    EXPECT_TRUE (stranger.frames().empty());

    // Switched off: audible again, and the page is told.
    page.clear();
    sendFromPage ("Plugin::setConnectedToBridge", "false");
    EXPECT_FALSE (processor().isConnectedToBridge());
    EXPECT_EQ (param (paramid::isConnectedToBridge), 0.0f);
    EXPECT_EQ (page.names(), (std::vector<juce::String> { "Web::onBridgeStatus", "Web::onSeekChanged", "Web::onStop" }));
    EXPECT_EQ (page.events()[0].json, statusJson (false, true, false));
    startTone();
    EXPECT_GT (renderedLevel(), 0.2f);
}

TEST_F (BridgeLinkTest, TheUserSwitchesModeWhileABridgeIsLinked)
{
    linkBridge();
    bridge.clearFrames();
    page.clear();

    sendFromPage ("Plugin::setConnectedToBridge", "false");
    ASSERT_TRUE (bridgeReceives (1));
    EXPECT_EQ (bridge.types(), (std::vector<juce::String> { "server_control" }));
    EXPECT_EQ (bridge.frames()[0]["data"]["action"].toString(), "pause");
    EXPECT_EQ (page.names(), (std::vector<juce::String> { "Web::onSeekChanged", "Web::onStop", "Web::onBridgeStatus" }));
    EXPECT_EQ (page.events()[0].json, R"({"eventType":"Web::onSeekChanged","data":0})");
    EXPECT_EQ (page.events()[2].json, statusJson (true, true, false));
    EXPECT_EQ (param (paramid::isConnectedToBridge), 0.0f);

    // Linked but mode off: the page tells the two apart, nothing is forwarded.
    page.clear();
    sendFromPage ("Plugin::getBridgeStatus", "{}");
    EXPECT_EQ (pageJson(), (std::vector<juce::String> { statusJson (true, true, false) }));
    sendFromPage ("Plugin::getPluginState", "{}");
    ASSERT_TRUE (pageReceives ("Web::onPluginState"));
    EXPECT_TRUE ((bool) page.eventsNamed ("Web::onPluginState")[0].data["connectedToBridge"]);

    bridge.clearFrames();
    sendFromPage ("Plugin::setVol", R"("0.5")");
    ASSERT_TRUE (bridge.sendPlayhead (1.0, 100.0, true)); // ignored with the mode off
    runFor (200);
    bridge.poll();
    EXPECT_TRUE (bridge.frames().empty());
    EXPECT_TRUE (page.eventsNamed ("Web::onStart").empty());
    EXPECT_NE (param (paramid::bpm), 100.0f);

    // Back on: resumed, then the settings again. The page is told at once,
    // before the loop turns again: the report above may still be on its way
    // (the desktop answers nothing a bridge sends, so no frame can show it
    // has been handled), and once the mode is on the desktop rightly follows
    // it.
    page.clear();
    sendFromPage ("Plugin::setConnectedToBridge", "true");
    EXPECT_EQ (page.names(), (std::vector<juce::String> { "Web::onSeekChanged", "Web::onStop", "Web::onBridgeStatus" }));
    EXPECT_EQ (page.events()[2].json, statusJson (true, true, true));
    EXPECT_EQ (param (paramid::isConnectedToBridge), 1.0f);
    ASSERT_TRUE (bridgeReceives (1 + 5));
    EXPECT_EQ (bridge.types()[0], "server_control");
    EXPECT_EQ (bridge.frames()[0]["data"]["action"].toString(), "resume");
    EXPECT_EQ (bridge.types()[1], "timestretch_params");
}

TEST_F (BridgeLinkTest, AReconnectedBridgeIsReportedAfresh)
{
    for (int link = 0; link < 2; ++link)
    {
        SCOPED_TRACE (link);
        linkBridge();
        page.clear();

        // The same tempo and playing state on both links.
        ASSERT_TRUE (bridge.sendPlayhead (0.25, 120.0, true));
        ASSERT_TRUE (pageReceives ("Web::onStart"));
        EXPECT_EQ (page.names(), (std::vector<juce::String> { "Web::onBPMChanged", "Web::onDAWInfoChanged", "Web::onSeekChanged", "Web::onStart" }));

        bridge.close();
        ASSERT_TRUE (runUntil ([this] {
            return ! processor().isBridgeLinkUp();
        }));
        bridge.clearFrames();
    }
}

TEST_F (BridgeLinkTest, ShortLocalSoundsShowTheirEndWhileTheBridgePlays)
{
    audio->loadPreview (makeSine (440.0, 0.8, audio->sampleRate()));
    linkBridge();

    // Each report on its own, as a bridge sends them.
    size_t reports = 0;
    for (const double position : { 0.1, 0.4, 0.7 })
    {
        ASSERT_TRUE (bridge.sendPlayhead (position, 120.0, true));
        ASSERT_TRUE (pageReceives ("Web::onSeekChanged", ++reports));
    }

    for (const auto& event : page.eventsNamed ("Web::onSeekChanged"))
        EXPECT_EQ (event.json, R"({"eventType":"Web::onSeekChanged","data":1})");
}

TEST_F (BridgeLinkTest, AFloodOfReportsLeavesThePageWhereTheBridgeEnded)
{
    linkBridge();
    page.clear();

    // Sent while this thread (the message thread) is busy sending, so they
    // wait for it together and are handled in few turns: the page is told
    // where the bridge ended, not every step of the way.
    constexpr int reports = 500;
    for (int i = 1; i <= reports; ++i)
        ASSERT_TRUE (bridge.sendPlayhead (i * 0.01, i < reports ? 120.0 : 96.0, i % 2 == 0));

    ASSERT_TRUE (runUntil ([this] {
        const auto seeks = page.eventsNamed ("Web::onSeekChanged");
        return ! seeks.empty() && std::abs ((double) seeks.back().data - reports * 0.01) < 1.0e-9;
    }));
    runPending();

    EXPECT_EQ (param (paramid::bpm), 96.0f);
    EXPECT_EQ (page.eventsNamed ("Web::onBPMChanged").back().json, R"({"eventType":"Web::onBPMChanged","data":{"bpm":96}})");
    EXPECT_EQ (page.names().back(), "Web::onStart"); // the last report played
    EXPECT_LT (page.eventsNamed ("Web::onSeekChanged").size(), (size_t) reports);
    EXPECT_TRUE (processor().isBridgeLinkUp());
}

TEST_F (BridgeLinkTest, BadReportsFromTheBridgeAreDroppedAndTheLinkStays)
{
    linkBridge();
    page.clear();

    const juce::String reports[] = {
        R"({"type":"playhead_sync","data":"x","timestamp":1})",
        R"({"type":"playhead_sync","data":[1,2],"timestamp":1})",
        R"({"type":"playhead_sync","data":{"position":"abc","bpm":"fast","playing":"yes"},"timestamp":1})",
        R"({"type":"playhead_sync","data":{"position":1e15,"bpm":1e300,"playing":false},"timestamp":1})",
        R"({"type":"playhead_sync","data":{"position":-5,"bpm":-120,"playing":false},"timestamp":1})",
        R"({"type":"sample_load","data":{"url":"http://x/"},"timestamp":1})",
    };

    for (const auto& report : reports)
        ASSERT_TRUE (bridge.sendEnvelope (report));

    ASSERT_TRUE (bridge.sendPlayhead (2.0, 96.0, false));
    ASSERT_TRUE (pageReceives ("Web::onBPMChanged"));
    runFor (100);

    EXPECT_TRUE (processor().isBridgeLinkUp());
    EXPECT_EQ (param (paramid::bpm), 96.0f);
    EXPECT_EQ (page.eventsNamed ("Web::onBPMChanged").size(), 1u);
    for (const auto& event : page.events())
        EXPECT_FALSE (event.json.contains ("null") || event.json.contains ("inf")) << event.json;
}

TEST_F (BridgeLinkTest, AForwardThatFailsIsDroppedAndTheLinkGoesOn)
{
    linkBridge();
    bridge.clearFrames();
    page.clear();

    // The page handler takes an unreadable tempo as none and plays; the
    // forward cannot read it and is dropped, without an error for the page.
    sendFromPage ("Plugin::playMP3", R"({"url":"http://127.0.0.1:1/b.mp3","ID":"s-2","bpm":"abc","key":"C"})");
    // A good request afterwards still goes through.
    sendFromPage ("Plugin::setVol", R"("0.5")");

    ASSERT_TRUE (bridgeReceives (1));
    runFor (100);
    bridge.poll();
    ASSERT_EQ (bridge.types(), (std::vector<juce::String> { "playback_control" }));
    EXPECT_EQ (bridge.frames()[0]["data"]["action"].toString(), "set_volume");
    EXPECT_TRUE (page.eventsNamed ("Web::onError").empty());
    EXPECT_TRUE (processor().isConnectedToBridge());
}

TEST_F (BridgeLinkTest, StateObjectOfTheRealProcessor)
{
    pageHost->setSize (900, 640);
    processor().getPreferences().setValue (prefkey::resolution, 110.6);

    sendFromPage ("Plugin::getPluginState", "{}");
    ASSERT_TRUE (pageReceives ("Web::onPluginState"));
    auto state = page.eventsNamed ("Web::onPluginState")[0].data;
    EXPECT_EQ (state.getDynamicObject()->getProperties().size(), 22);
    EXPECT_EQ ((int) state["width"], 900);
    EXPECT_EQ ((int) state["height"], 640);
    EXPECT_EQ (state["resolution"].toString(), "110");
    EXPECT_EQ (state["key"].toString(), "C");
    EXPECT_EQ (state["timestretchFactor"].toString(), "1");
    EXPECT_FALSE ((bool) state["shouldPitchShift"]); // the key lock is off by default
    EXPECT_FALSE ((bool) state["connectedToBridge"]);
    EXPECT_FALSE ((bool) state["autoSync"]);

    // After settings change through the page and a bridge links.
    sendFromPage ("Plugin::setTimestretch", R"({"state":true,"factor":"1.25"})");
    sendFromPage ("Plugin::setPitch", R"({"pitch":"-3"})");
    sendFromPage ("Plugin::setAutoSync", R"({"autoSync":true})");
    sendFromPage ("Plugin::setTranspose", R"({"enabled":true})");
    sendFromPage ("Plugin::setKey", R"({"key":"Eb"})");
    linkBridge();

    page.clear();
    sendFromPage ("Plugin::getPluginState", "{}");
    ASSERT_TRUE (pageReceives ("Web::onPluginState"));
    state = page.eventsNamed ("Web::onPluginState")[0].data;
    EXPECT_EQ (state["timestretchFactor"].toString(), "1.25");
    EXPECT_EQ (state["shift"].toString(), "-3");
    EXPECT_EQ (state["key"].toString(), "Eb");
    EXPECT_TRUE ((bool) state["shouldPitchShift"]); // the transpose switch, read back
    EXPECT_TRUE ((bool) state["autoSync"]);
    EXPECT_TRUE ((bool) state["connectedToBridge"]);
}

TEST_F (BridgeLinkTest, EventsStillReachThePageAfterTheViewIsRecovered)
{
    // Every check of the view fails here (no helper): recovery runs and the
    // processor keeps its page host.
    LogCapture log;
    WebGUIComponent::setCheckPeriodTicksForTesting (2);
    ASSERT_TRUE (runUntil ([&] {
        return log.countContaining ("WebView:") >= 2; // two recoveries, each view unable to start
    }));
    ASSERT_EQ (processor().getWebGUIComponent(), pageHost);

    page.clear();
    linkBridge();
    EXPECT_EQ (pageJson(), (std::vector<juce::String> { statusJson (true, true, true) }));
}

class PluginBridgeRequestsTest : public BridgeLinkTest
{
protected:
    PluginBridgeRequestsTest()
        : BridgeLinkTest (false)
    {}
};

TEST_F (PluginBridgeRequestsTest, APlugInHasNoLinkAndIgnoresTheSwitch)
{
    ASSERT_FALSE (BrellixAudioProcessor::isStandalone());
    EXPECT_FALSE (processor().isServerRunning());

    sendFromPage ("Plugin::getBridgeStatus", "{}");
    EXPECT_EQ (pageJson(), (std::vector<juce::String> { statusJson (false, false, false) }));

    page.clear();
    sendFromPage ("Plugin::setConnectedToBridge", "true");
    EXPECT_FALSE (processor().isConnectedToBridge());
    EXPECT_EQ (param (paramid::isConnectedToBridge), 0.0f);
    EXPECT_TRUE (page.events().empty());

    startTone();
    EXPECT_GT (renderedLevel(), 0.2f);
}
