/*
 * Tests the bridge's editor and its content component: layout and scale, how texts and views
 * follow the link state on each tick, button shades, and the Open App flow. The fixture's launcher
 * hooks replace app discovery with one fixed file. They record every launch path and collect each
 * notice instead of showing it, so tests judge outcomes through launched and notices. Link state
 * comes from the fixture's test server, which is started, paused, resumed or stopped while the
 * message loop runs until the bridge reports the change.
 */
#include "BridgeTestSupport.h"

#include "bridge/BridgeEditor.h"
#include "bridge/BridgeIds.h"
#include "support/HostilePeers.h"

namespace plom::test
{
namespace
{
namespace text = bridge::text;
using bridge::BrellixAudioProcessorEditor;
using bridge::BridgeEditorComponent;

// One notice as the editor handed it to the notify hook: whether it is a warning, its title, and
// its body.
struct Notice
{
    bool warning;
    juce::String title, text;
};

class BridgeEditorTest : public BridgeLinkTest
{
protected:
    // findApp always answers app, even when that file does not exist. launch adds the path before
    // it calls the real launcher, so launched lists every attempt, whether it worked or not.
    BridgeEditorComponent::LauncherHooks hooks (juce::File app)
    {
        BridgeEditorComponent::LauncherHooks h;
        h.findApp = [app] {
            return app;
        };
        h.launch = [this] (const juce::File& f) {
            launched.add (f.getFullPathName());
            return plom::platform::ProcessLauncher::launch (f);
        };
        h.notify = [this] (bool warning, const juce::String& title, const juce::String& body) {
            notices.push_back ({ warning, title, body });
        };
        return h;
    }

    // Both are filled by the hooks' lambdas, which capture this. Tests read them only after
    // running the message loop.
    juce::StringArray launched;
    std::vector<Notice> notices;
};
} // namespace

TEST_F (BridgeEditorTest, BoundsInBothModesAndScale)
{
    auto& bridge = makeBridge (false);
    BrellixAudioProcessorEditor editor (bridge, hooks ({}));
    auto& content = editor.getContent();

    // The editor starts at the 300 by 222 base size, which the content keeps at every scale.
    EXPECT_EQ (editor.getWidth(), 300);
    EXPECT_EQ (editor.getHeight(), 222);

    // Unlinked at construction: the tutorial view, not an empty meter.
    EXPECT_TRUE (content.getTutorialView().isVisible());
    EXPECT_FALSE (content.getMeter().isVisible());
    EXPECT_EQ (content.getStatusLabel().getText(), text::notConnected);
    // Laid out by hand so that the bounds below are those of the unlinked layout.
    content.resized();
    EXPECT_EQ (content.getLogoView().getBounds(), juce::Rectangle<int> (117, 20, 65, 20));
    EXPECT_EQ (content.getStatusLabel().getBounds(), juce::Rectangle<int> (16, 44, 269, 40));
    EXPECT_EQ (content.getTutorialView().getBounds(), juce::Rectangle<int> (79, 87, 141, 69));
    EXPECT_EQ (content.getOpenAppButton().getBounds(), juce::Rectangle<int> (105, 183, 89, 28));
    EXPECT_EQ (content.getConnectedLabel().getBounds(), juce::Rectangle<int> (115, 182, 100, 30));

    // With sync active, the status label moves from y 44 to y 60 and the meter appears below it.
    content.setSyncActive (true);
    content.resized();
    EXPECT_EQ (content.getStatusLabel().getBounds(), juce::Rectangle<int> (16, 60, 269, 40));
    EXPECT_EQ (content.getMeter().getBounds(), juce::Rectangle<int> (20, 125, 270, 17));

    struct Case
    {
        int w, h;
        float scale;
    };
    // The scale is the height over 222, held within 0.8 and 1.5. For example, 150 / 222 is about
    // 0.68 and becomes 0.8, 400 / 222 is about 1.8 and becomes 1.5, and 277 / 222 stays as it is.
    // The content stays 300 by 222 and is scaled instead. The scale is stored in the state tree,
    // and the resize corner is 6% of the width set, e.g. 540 * 0.06 = 32.4, rounded to 32.
    for (const auto& c : { Case { 200, 150, 0.8f }, Case { 540, 400, 1.5f }, Case { 300, 222, 1.0f }, Case { 375, 277, 277.0f / 222.0f } })
    {
        editor.setBounds (0, 0, c.w, c.h);
        EXPECT_NEAR (editor.getScale(), c.scale, 1.0e-4f) << c.h;
        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 300, 222));
        EXPECT_NEAR ((float) bridge.getParameterManager().getValueTreeState().state[bridge::statekey::scaleFactor], c.scale, 1.0e-4f);
        const auto e = juce::roundToInt (c.w * 0.06f);
        EXPECT_EQ (editor.getResizeCorner()->getWidth(), e);
    }

    // The limits are the base size at scales 0.8 and 1.5: 300 * 0.8 = 240, 222 * 0.8 = 177.6 shown
    // as 177, 222 * 1.5 = 333. The aspect ratio is locked to the base size's.
    auto* constrainer = editor.getConstrainer();
    EXPECT_EQ (constrainer->getMinimumWidth(), 240);
    EXPECT_EQ (constrainer->getMinimumHeight(), 177);
    EXPECT_EQ (constrainer->getMaximumWidth(), 450);
    EXPECT_EQ (constrainer->getMaximumHeight(), 333);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 300.0 / 222.0, 1.0e-9);

    // Only the editor's own size sets the scale; the host's scale factor leaves the content
    // untouched.
    editor.setScaleFactor (2.0f); // ignored
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 300, 222));
}

TEST_F (BridgeEditorTest, TextsAndViewsFollowTheLinkOverTicks)
{
    startServer();
    auto& bridge = makeBridge();
    // The server's end too: it takes the bridge once it has handled the
    // hello, which may come after the bridge has seen its link made.
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected() && serverSawLink;
    }));

    // The content is built after linking, so its constructor alone must show the linked texts and
    // views, without a tick.
    BridgeEditorComponent content (bridge, hooks ({}));
    EXPECT_EQ (content.getStatusLabel().getText(), text::playingInSync);
    EXPECT_FALSE (content.getOpenAppButton().isVisible());
    EXPECT_TRUE (content.getConnectedLabel().isVisible());
    EXPECT_TRUE (content.getMeter().isVisible());

    // Linked: the disc and tick beside "Connected" (content coordinates, label at x 115).
    content.resized();
    auto image = content.createComponentSnapshot (content.getLocalBounds(), false, 1.0f);
    // A point inside the disc must differ from the background, and the corner pixel at (5, 5) must
    // be that background.
    EXPECT_NE (image.getPixelAt (85 + 12, 182 + 15 - 12 + 3), juce::Colour (0xFF171717)); // inside the disc
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xFF171717));

    // Pausing the server ends sync; after one tick the status asks to reconnect and the tutorial
    // view returns.
    ASSERT_TRUE (server->sendServerControl (plom::ipc::ServerAction::pause));
    ASSERT_TRUE (runUntil ([&] {
        return ! bridge.isSyncActive();
    }));
    // The content changes only when ticked, so each state change is followed by one explicit tick
    // before the checks.
    content.tick();
    EXPECT_EQ (content.getStatusLabel().getText(), text::reconnect);
    EXPECT_TRUE (content.getTutorialView().isVisible());

    ASSERT_TRUE (server->sendServerControl (plom::ipc::ServerAction::resume));
    ASSERT_TRUE (runUntil ([&] {
        return bridge.isSyncActive();
    }));
    content.tick();
    EXPECT_EQ (content.getStatusLabel().getText(), text::playingInSync);
    // Stopping the server drops the connection as well, which hides the meter and the Connected
    // label and brings back the Open App button.
    stopServer();
    ASSERT_TRUE (runUntil ([&] {
        return ! bridge.isConnected();
    }));
    content.tick(); // both flags dropped in one tick
    EXPECT_EQ (content.getStatusLabel().getText(), text::reconnect);
    EXPECT_TRUE (content.getOpenAppButton().isVisible());
    EXPECT_FALSE (content.getConnectedLabel().isVisible());
    EXPECT_FALSE (content.getMeter().isVisible());

    startServer();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected();
    }));
    content.tick(); // both flags back in one tick
    EXPECT_EQ (content.getStatusLabel().getText(), text::playingInSync);
    EXPECT_FALSE (content.getOpenAppButton().isVisible());
    EXPECT_TRUE (content.getMeter().isVisible());
}

TEST_F (BridgeEditorTest, ButtonShades)
{
    using Look = BridgeEditorComponent::RoundedButtonLookAndFeel;
    const juce::Colour base (0xFF8465FF);
    // The second argument is hover and the third is press; with neither, the colour comes back
    // unchanged.
    EXPECT_EQ (Look::fillColour (base, false, false), base);
    // The shades JUCE itself gives, whatever the colour.
    for (const auto colour : { base, juce::Colour (0x80000000), juce::Colour (0xFFFFFFFF), juce::Colour (0xFF0B9A64) })
    {
        EXPECT_EQ (Look::fillColour (colour, false, true), colour.darker (0.2f)) << colour.toString();
        EXPECT_EQ (Look::fillColour (colour, true, false), colour.brighter (0.1f)) << colour.toString();
        EXPECT_EQ (Look::fillColour (colour, true, true), colour.darker (0.2f)) << colour.toString(); // pressed wins
    }
    EXPECT_EQ (Look::fillColour (base, true, false), juce::Colour (0xFF8F73FF)); // red 143, green 115
    EXPECT_EQ (Look::fillColour (base, false, true), juce::Colour (0xFF6E54D4));

    auto& bridge = makeBridge (false);
    BridgeEditorComponent content (bridge, hooks ({}));
    content.resized();
    const auto image = content.createComponentSnapshot (content.getLocalBounds(), false, 1.0f);
    // The button sits at (105, 183); while unlinked it is visible and filled with the base colour.
    EXPECT_EQ (image.getPixelAt (105 + 44, 183 + 3), base); // the button's fill, clear of its text
}

TEST_F (BridgeEditorTest, AppNotFoundNamesThePath)
{
    auto& bridge = makeBridge (false);
    const auto missing = makeTempFolder ("install").getChildFile ("PLOM");
    // The hook points at a path that was never created, so the launcher stops at an information
    // notice, not a warning, and never calls launch.
    BridgeEditorComponent content (bridge, hooks (missing));
    content.openDesktopApp();

    ASSERT_TRUE (runUntil ([&] {
        return ! notices.empty();
    }));
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_FALSE (notices[0].warning);
    EXPECT_EQ (notices[0].title, "App Not Found");
    EXPECT_EQ (notices[0].text, "Could not find the PLOM desktop app.\n\nExpected location:\n" + missing.getFullPathName() + "\n\nPlease make sure the PLOM desktop app is installed.");
    EXPECT_TRUE (launched.isEmpty());
}

TEST_F (BridgeEditorTest, ALaunchFailureSaysLaunchFailed)
{
    auto& bridge = makeBridge (false);
    const auto notExecutable = makeTempFolder ("install").getChildFile ("PLOM");
    notExecutable.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n"); // not marked executable

    // The file exists but cannot run, so launching fails with a warning notice and the bridge
    // stays unlinked.
    BridgeEditorComponent content (bridge, hooks (notExecutable));
    content.openDesktopApp();

    ASSERT_TRUE (runUntil ([&] {
        return ! notices.empty();
    }));
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_TRUE (notices[0].warning);
    EXPECT_EQ (notices[0].title, "Launch Failed");
    EXPECT_EQ (notices[0].text, "Could not launch the PLOM desktop app. Please try opening it manually.");
    EXPECT_FALSE (bridge.isConnected());
}

TEST_F (BridgeEditorTest, ARunningProgramIsLinkedNotStartedAgain)
{
    startServer();
    auto& bridge = makeBridge (false);
    const auto app = makeTempFolder ("install").getChildFile ("PLOM");

    // The server is already up, so Open App finds the link on the port instead of launching. Even
    // 200 ms later the file has not been run and no notice has appeared.
    BridgeEditorComponent content (bridge, hooks (app));
    content.openDesktopApp();
    EXPECT_TRUE (runUntil ([&] {
        return bridge.isConnected();
    }));
    runFor (200);
    EXPECT_TRUE (launched.isEmpty());
    EXPECT_TRUE (notices.empty());
}

TEST_F (BridgeEditorTest, OpenAppAndLoadingNeverWaitForThePort)
{
    // A dial time-out beyond the suite's hang bound, so that waiting for the
    // port would be seen as a hang.
    struct Case
    {
        const char* name;
        bool fullQueue;
    };
    const Case cases[] = {
        { "nothing listens (refused)", false },
        { "accept queue full (no answer)", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<FullAcceptQueue> queue;
        if (c.fullQueue)
        {
            // Holds the bridge's only port with a full accept queue, so a dial gets no answer
            // rather than a refusal.
            queue = std::make_unique<FullAcceptQueue> (ports.first);
            ASSERT_TRUE (queue->isFull());
        }

        bridge::BrellixAudioProcessor::Options options;
        // There is only one port, and the dial and attempt time-outs are twice the wait bound, so
        // any call that waited on the port would overrun eventWaitMs.
        options.clientPolicy.firstPort = ports.first;
        options.clientPolicy.lastPort = ports.first;
        options.clientPolicy.dialTimeoutMs = 2 * eventWaitMs;
        options.clientPolicy.attemptTimeoutMs = 2 * eventWaitMs;

        // How long each takes is benchmarked (BridgeHostileDesktopBench).
        auto start = juce::Time::getMillisecondCounterHiRes();
        auto bridge = std::make_unique<bridge::BrellixAudioProcessor> (options);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, eventWaitMs) << "constructing";

        const auto missing = makeTempFolder ("install").getChildFile ("PLOM");
        auto content = std::make_unique<BridgeEditorComponent> (*bridge, hooks (missing));
        start = juce::Time::getMillisecondCounterHiRes();
        content->openDesktopApp();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, eventWaitMs) << "Open App";

        // Refused at once: the launcher goes on. Unanswered: it waits in the background.
        if (! c.fullQueue)
            EXPECT_TRUE (runUntil ([&] {
                return ! notices.empty();
            }));
        else
            runFor (300);

        // The editor goes before the processor. The processor's destructor must return within the
        // bound even while a dial to the silent port may still be pending.
        content.reset();
        start = juce::Time::getMillisecondCounterHiRes();
        bridge.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, eventWaitMs) << "destroying";
        notices.clear();
    }
}

TEST_F (BridgeEditorTest, TheLaunchedProgramIsLinkedByTheReconnection)
{
    // A fake desktop program: writes a marker holding its argv[0], then
    // serves the link (the frame peer) on the bridge's port.
    const auto folder = makeTempFolder ("we've \"quoted\" $HOME `x` dir");
    const auto marker = folder.getChildFile ("marker");
    const auto app = folder.getChildFile ("PLOM");
    // The marker path is escaped for a double-quoted shell string. printf writes $0, the path the
    // program was started by, and exec then hands the process to the peer script serving on the
    // bridge's first port.
    app.replaceWithText ("#!/bin/sh\nprintf '%s' \"$0\" > \"" + marker.getFullPathName().replace ("\"", "\\\"").replace ("$", "\\$").replace ("`", "\\`") + "\"\n"
                                                                                                                                                            "exec " PLOM_TEST_PYTHON " '" PLOM_IPC_PEER_SCRIPT "' serve " +
                             juce::String (ports.first) + " expect-eof\n",
                         false, false, "\n");
    ASSERT_TRUE (app.setExecutePermission (true));

    auto& bridge = makeBridge (false);
    BridgeEditorComponent content (bridge, hooks (app));
    content.openDesktopApp();

    // No notice is expected here: the launch itself must have succeeded.
    EXPECT_TRUE (notices.empty());
    ASSERT_TRUE (runUntil ([&] {
        return marker.loadFileAsString().isNotEmpty(); // the shell makes the file before printf fills it
    }));
    // The program must have been started by its full path, unchanged, quotes and all.
    EXPECT_EQ (marker.loadFileAsString(), app.getFullPathName());
    EXPECT_TRUE (runUntil ([&] {
        return bridge.isConnected();
    }));
}

TEST_F (BridgeEditorTest, ManyEditorsComeAndGo)
{
    auto& bridge = makeBridge (false);
    for (int i = 0; i < 100; ++i)
    {
        // Each editor is built and destroyed against the same bridge; the width grows by one each
        // time while the height stays 222.
        auto editor = std::make_unique<BrellixAudioProcessorEditor> (bridge, hooks ({}));
        editor->setBounds (0, 0, 300 + i, 222);
    }
}
} // namespace plom::test
