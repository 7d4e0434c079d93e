// Both products in one process, linked as a user links them: the desktop
// processor with its server on loopback and its page host, the bridge
// processor dialling it over a real socket and driven by a fake host. The
// page's requests change the desktop's sound settings; the bridge must end
// with the same values.

#include "bridge/BrellixAudioProcessor.h"
#include "ipc/IpcTestSupport.h"
#include "sampler/BrellixAudioProcessor.h"
#include "support/FakePlayHead.h"
#include "support/ProcessorHost.h"
#include "support/TestSignals.h"
#include "webui/PageParameterIds.h"
#include "webui/PageTestSupport.h"
#include "webui/WebGUIComponent.h"

#include <cmath>
#include <vector>

using namespace plom::test;
namespace pageparam = plom::webui::pageparam;

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

/** The desktop processor learns that it is the desktop program from a
    registered application; only it asks. */
struct ScopedStandaloneMode
{
    ScopedStandaloneMode() { juce::JUCEApplicationBase::createInstance = &noApplication; }
    ~ScopedStandaloneMode() { juce::JUCEApplicationBase::createInstance = nullptr; }
};

/** The switches and the stretch: equal at every moment. */
const std::vector<juce::String>& alwaysShared()
{
    static const std::vector<juce::String> ids { pageparam::shouldPitchShift, pageparam::shouldLockKey,
                                                 pageparam::shouldTimestretch, pageparam::timestretchFactor,
                                                 pageparam::shouldReverse };
    return ids;
}

/** What pitch shifting plays with: equal whenever pitch shift is on (the
    state push leaves them out while it is off). */
const std::vector<juce::String>& pitchShared()
{
    static const std::vector<juce::String> ids { pageparam::key, pageparam::userSelectedKey, pageparam::shift };
    return ids;
}

/** The factor travels as a text of six decimals; every other value exactly. */
bool sameValue (const juce::String& id, float desktop, float bridge)
{
    if (id == pageparam::timestretchFactor)
        return std::abs (desktop - bridge) <= 1.0e-5f * desktop;

    return desktop == bridge;
}

/** A page request and the settings it must change on the desktop. */
struct SettingChange
{
    const char* request;
    const char* data;
    std::vector<juce::String> changes;
};
} // namespace

class LinkedProductsTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        plom::webui::WebGUIComponent::setScriptSinkForTesting ([this] (const juce::String& script) {
            page (script);
        });
        // The desktop's server listens on a port of this test's own, and the
        // bridge dials exactly that one: neither meets a peer of another's.
        port = plom::test::ipc::findFreePorts (1).first;
        desktop = std::make_unique<ProcessorHost> (48000.0, 512, 2, listeningOn (port));
        pageHost = std::make_shared<plom::webui::WebGUIComponent> (desktop->processor());
        desktop->processor().setWebGUIComponent (pageHost);
        ASSERT_EQ (plom::test::ipc::portsListenedOnByThisProcess(), juce::Array<int> (port));

        // A sound on the desktop: reverse is kept only with one loaded.
        desktop->loadPreview (makeSine (440.0, 2.0, desktop->sampleRate()), 120.0f);
    }

    void TearDown() override
    {
        bridgeHost.reset();
        bridge.reset();
        desktop->processor().setWebGUIComponent (nullptr);
        pageHost.reset();
        desktop.reset();
        plom::webui::WebGUIComponent::setScriptSinkForTesting ({});
    }

    void startBridge()
    {
        plom::bridge::BrellixAudioProcessor::Options options;
        options.clientPolicy.firstPort = port;
        options.clientPolicy.lastPort = port;
        options.clientPolicy.neverConnectedBaseMs = 200;
        options.clientPolicy.neverConnectedCapMs = 400;
        options.clientPolicy.everConnectedCapMs = 400;
        bridge = std::make_unique<plom::bridge::BrellixAudioProcessor> (options);
        bridgeHost = std::make_unique<ProcessorDriver> (*bridge, 48000.0, 512, 2);
    }

    /** Pumps the message loop while both hosts process a block per turn. */
    bool runWithAudioUntil (std::function<bool()> predicate, int timeoutMs = plom::test::eventWaitMs)
    {
        return runUntil ([&] {
            desktop->render (desktop->blockSize());
            if (bridgeHost != nullptr)
                bridgeHost->processOneBlock();
            return predicate();
        },
                         timeoutMs);
    }

    bool linked()
    {
        return runWithAudioUntil ([this] {
            return desktop->processor().isBridgeLinkUp() && bridge->isConnected();
        });
    }

    void sendFromPage (const juce::String& request, const juce::String& dataJson)
    {
        const auto message = "[{\"eventType\":\"" + request + "\",\"data\":" + dataJson + "}]";
        pageHost->onSendMessageToPlugin (juce::JSON::parse (message));
    }

    float desktopValue (const juce::String& id) { return desktop->processor().getParameterManager().getValue (id); }
    float bridgeValue (const juce::String& id) { return bridge->getParameterManager().getValue (id); }

    /** The ids both ends must hold alike now. */
    std::vector<juce::String> sharedNow()
    {
        auto ids = alwaysShared();
        if (desktopValue (pageparam::shouldPitchShift) > 0.5f)
            ids.insert (ids.end(), pitchShared().begin(), pitchShared().end());
        return ids;
    }

    bool bridgeMatchesDesktop()
    {
        for (const auto& id : sharedNow())
            if (! sameValue (id, desktopValue (id), bridgeValue (id)))
                return false;
        return true;
    }

    /** Waits until the bridge holds the desktop's settings; then checks each. */
    void expectBridgeMatchesDesktop()
    {
        runWithAudioUntil ([this] {
            return bridgeMatchesDesktop();
        });

        for (const auto& id : sharedNow())
            EXPECT_TRUE (sameValue (id, desktopValue (id), bridgeValue (id)))
                << id << ": desktop " << desktopValue (id) << ", bridge " << bridgeValue (id);
    }

    void unlinkBridge()
    {
        bridgeHost.reset();
        bridge.reset();
        ASSERT_TRUE (runWithAudioUntil ([this] {
            return ! desktop->processor().isBridgeLinkUp();
        }));
    }

    /** Sends the request and checks that it changed what it should on the desktop. */
    void applyOnDesktop (const SettingChange& change)
    {
        std::vector<float> before;
        for (const auto& id : change.changes)
            before.push_back (desktopValue (id));

        sendFromPage (change.request, change.data);

        for (size_t i = 0; i < change.changes.size(); ++i)
            EXPECT_NE (desktopValue (change.changes[i]), before[i]) << change.changes[i] << " did not change on the desktop";
    }

    ScopedStandaloneMode standaloneMode;
    EventCapture page;
    std::unique_ptr<ProcessorHost> desktop;
    std::shared_ptr<plom::webui::WebGUIComponent> pageHost;
    int port = 0;
    std::unique_ptr<plom::bridge::BrellixAudioProcessor> bridge;
    std::unique_ptr<ProcessorDriver> bridgeHost;
};

TEST_F (LinkedProductsTest, EachSettingChangedOnThePageReachesTheBridge)
{
    startBridge();
    ASSERT_TRUE (linked());
    ASSERT_TRUE (desktop->processor().isConnectedToBridge());
    expectBridgeMatchesDesktop();

    // Each row changes at least one shared setting from the row before, so
    // the wait cannot be met by the bridge's earlier values.
    const SettingChange rows[] = {
        { "Plugin::setTimestretch", R"({"state":true,"factor":"1.25"})", { pageparam::timestretchFactor } },
        { "Plugin::setTimestretch", R"({"state":true,"factor":"0.5"})", { pageparam::timestretchFactor } },
        { "Plugin::setTimestretch", R"({"state":true,"factor":"2"})", { pageparam::timestretchFactor } },
        { "Plugin::setTimestretch", R"({"state":false,"factor":"1.5"})", { pageparam::shouldTimestretch, pageparam::timestretchFactor } },
        { "Plugin::setTimestretch", R"({"state":true,"factor":"0.75"})", { pageparam::shouldTimestretch, pageparam::timestretchFactor } },
        { "Plugin::setPitch", R"({"pitch":"-7"})", { pageparam::shift } },
        { "Plugin::setPitch", R"({"pitch":"+12"})", { pageparam::shift } },
        { "Plugin::setPitch", R"({"pitch":"-12"})", { pageparam::shift } },
        { "Plugin::setPitch", R"({"pitch":"2.5"})", { pageparam::shift } },
        { "Plugin::setTranspose", R"({"enabled":true})", { pageparam::shouldLockKey } },
        { "Plugin::setKey", R"({"key":"Eb"})", { pageparam::key, pageparam::userSelectedKey } },
        { "Plugin::setKey", R"({"key":"G#"})", { pageparam::key, pageparam::userSelectedKey } },
        { "Plugin::setTranspose", R"({"enabled":false})", { pageparam::shouldLockKey } },
        { "Plugin::setKey", R"({"key":"C","shift":"-5","state":false})", { pageparam::key, pageparam::shift, pageparam::shouldPitchShift } },
        { "Plugin::setKey", R"({"key":"A","shift":"4","state":true})", { pageparam::key, pageparam::shift, pageparam::shouldPitchShift } },
        { "Plugin::setTonality", R"({"tonality":"minor"})", { pageparam::userSelectedKeyIsMinor } },
        { "Plugin::setReverse", R"({"reverse":true})", { pageparam::shouldReverse } },
        { "Plugin::setReverse", R"({"reverse":false})", { pageparam::shouldReverse } },
        { "Plugin::setPitch", R"({"pitch":"-1"})", { pageparam::shift } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.request) + " " + row.data);
        applyOnDesktop (row);
        expectBridgeMatchesDesktop();
    }

    EXPECT_TRUE (bridge->isConnected());
    EXPECT_TRUE (page.eventsNamed ("Web::onError").empty());
}

TEST_F (LinkedProductsTest, ABridgeThatLinksLaterTakesTheDesktopsSettings)
{
    const std::vector<SettingChange> settings[] = {
        // Pitch shift on: key and transpose travel too.
        { { "Plugin::setTimestretch", R"({"state":true,"factor":"0.5"})", { pageparam::timestretchFactor } },
          { "Plugin::setKey", R"({"key":"D","shift":"-3","state":true})", { pageparam::key, pageparam::shift } },
          { "Plugin::setTranspose", R"({"enabled":true})", { pageparam::shouldLockKey } },
          { "Plugin::setReverse", R"({"reverse":true})", { pageparam::shouldReverse } } },
        // Stretch off at the highest factor.
        { { "Plugin::setTimestretch", R"({"state":false,"factor":"2"})", { pageparam::shouldTimestretch, pageparam::timestretchFactor } },
          { "Plugin::setPitch", R"({"pitch":"+7"})", { pageparam::shift } } },
    };

    for (const auto& desktopSettings : settings)
    {
        SCOPED_TRACE (desktopSettings.front().data);
        for (const auto& change : desktopSettings)
            applyOnDesktop (change);

        startBridge();
        ASSERT_TRUE (linked());
        expectBridgeMatchesDesktop();

        unlinkBridge();
    }
}

TEST_F (LinkedProductsTest, PitchShiftSwitchedOnAfterTheLinkBringsTheKeyAndTransposeAlong)
{
    // Pitch shift off when the bridge links: it is told neither the key nor the shift.
    const SettingChange pitchShiftOff { "Plugin::setKey", R"({"key":"E","shift":"-4","state":false})", { pageparam::key, pageparam::shouldPitchShift } };
    const SettingChange switchesOn[] = {
        { "Plugin::setPitch", R"({"pitch":"+2"})", { pageparam::shouldPitchShift, pageparam::shift } },
        { "Plugin::setKey", R"({"key":"F","state":true})", { pageparam::key, pageparam::shouldPitchShift } },
        { "Plugin::setKey", R"({"key":"B","shift":"9","state":true})", { pageparam::key, pageparam::shouldPitchShift } },
    };

    for (const auto& switchOn : switchesOn)
    {
        SCOPED_TRACE (juce::String (switchOn.request) + " " + switchOn.data);
        sendFromPage ("Plugin::setKey", R"({"key":"A","shift":"0","state":true})");
        applyOnDesktop (pitchShiftOff);

        startBridge();
        ASSERT_TRUE (linked());
        expectBridgeMatchesDesktop();

        applyOnDesktop (switchOn);
        expectBridgeMatchesDesktop();
        ASSERT_EQ (bridgeValue (pageparam::shouldPitchShift), 1.0f);

        unlinkBridge();
    }
}
