// The standalone program's own window class, driven in-process as the
// program's application builds it (framework holder, processor, editor and
// page host without a web view), on a private Xvfb: the resize corner's
// requests on the real editor, window drags from the page's requests with the
// positions read back from the native window, the audio settings dialog
// opened from the page, and the title bar's theme on the native window.

#include "StandaloneWindow.h"

#include "framework/Preferences.h"
#include "platform/WindowFrame.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/BrellixAudioProcessorEditor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/JackIsolation.h"
#include "support/TestEnvironment.h"
#include "webui/AudioSettingsDialog.h"
#include "webui/VirtualDisplay.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

using namespace plom::test;
using plom::platform::WindowFrame;
using plom::standalone::StandaloneWindow;

namespace
{
// Larger than the editor's largest size (1800 x 1200), so the resize limits
// are the rule's own and not the display's.
const bool displayRegistered = (plom::test::requireVirtualDisplay ("2560x1600x24"), true);

// No JACK server of the machine's, running or stopping, reaches these windows.
const bool jackKept = (plom::test::keepJackToThisProcess(), true);

// The program's application is what makes a process the standalone program
// (JUCEApplicationBase::isStandaloneApp); this one is never started.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}
const bool standaloneProgram = (juce::JUCEApplicationBase::createInstance = &noApplication, true);

juce::var objectWith (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return juce::var (object);
}

class StandaloneWindowTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::JUCEApplicationBase::isStandaloneApp());
        WindowFrame::setObserver ([this] (const WindowFrame::AttributeCall& call) {
            frameCalls.push_back (call);
        });
        plom::webui::StandaloneShell::set (&shell);
        // The window opens no audio device: none of the machine's can change what is tested here.
        const auto noDevice = juce::parseXML (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="" audioInputDeviceName=""/>)");
        settings.setValue ("audioSetup", noDevice.get());
        window = std::make_unique<StandaloneWindow> ("PLOM", &settings);
        window->setVisible (true);
        runFor (300);
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runFor (100);
        window.reset();
        plom::webui::StandaloneShell::set (nullptr);
        WindowFrame::setObserver ({});
        runFor (50);
    }

    plom::sampler::BrellixAudioProcessorEditor* editor() const
    {
        return dynamic_cast<plom::sampler::BrellixAudioProcessorEditor*> (window->getAudioProcessor()->getActiveEditor());
    }

    void send (const juce::String& eventType, juce::var data = juce::var (new juce::DynamicObject()))
    {
        auto* processor = dynamic_cast<plom::sampler::BrellixAudioProcessor*> (window->getAudioProcessor());
        ASSERT_NE (processor, nullptr);
        processor->getWebGUIComponent()->getMessageHandler().handleMessage (objectWith ({ { "eventType", eventType }, { "data", data } }));
        runFor (60);
    }

    /** Where the native window is, as the X server has it. */
    juce::Point<int> nativePosition() const
    {
        auto* peer = window->getPeer();
        return peer != nullptr ? peer->getBounds().getPosition() : juce::Point<int> (-99999, -99999);
    }

    void placeWindowAt (juce::Point<int> topLeft)
    {
        window->setTopLeftPosition (topLeft);
        ASSERT_TRUE (runUntil ([&] {
            return nativePosition() == topLeft;
        }));
    }

    bool windowReaches (juce::Point<int> topLeft)
    {
        return runUntil ([&] {
            return window->getPosition() == topLeft && nativePosition() == topLeft;
        });
    }

    juce::DialogWindow* findDialog (const juce::String& title) const
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); dialog != nullptr && dialog->getName() == title)
                return dialog;
        return nullptr;
    }

    /** The window's theme variant as the X server holds it, read through a
        connection of the test's own; "(none)" when it is not a UTF-8 text. */
    static std::string themeVariantOf (void* nativeWindow)
    {
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return "(no display)";

        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string text = "(none)";

        if (XGetWindowProperty (display, (::Window) reinterpret_cast<std::uintptr_t> (nativeWindow),
                                XInternAtom (display, WindowFrame::themeVariantProperty, False),
                                0, 64, False, AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr && type == XInternAtom (display, "UTF8_STRING", False) && format == 8)
            text.assign (reinterpret_cast<const char*> (data), count);

        if (data != nullptr)
            XFree (data);

        XCloseDisplay (display);
        return text;
    }

    plom::standalone::FrameworkStandaloneShell shell;
    juce::PropertySet settings; // the framework's holder reads its audio setup here
    std::unique_ptr<StandaloneWindow> window;
    std::vector<WindowFrame::AttributeCall> frameCalls; // what the platform layer was asked, for this test only
};
} // namespace

TEST_F (StandaloneWindowTest, TheProgramsWindowHoldsTheEditorAndIsItsMainWindow)
{
    ASSERT_NE (editor(), nullptr);
    EXPECT_TRUE (shell.hasPluginHolder());
    EXPECT_EQ (shell.findMainWindow(), window.get());
    EXPECT_EQ (editor()->findStandaloneWindow(), window.get());
    EXPECT_TRUE (window->hasBeenShown());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    ASSERT_NE (window->findOptionsButton(), nullptr);
    EXPECT_FALSE (window->findOptionsButton()->isVisible());
    EXPECT_EQ (window->pluginHolder->deviceManager.getCurrentAudioDevice(), nullptr);
}

TEST_F (StandaloneWindowTest, WindowDragTableMovesTheNativeWindow)
{
    const auto size = window->getBounds().getWidth();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    struct Case
    {
        const char* what;
        juce::Point<int> window, anchor, pointer, expected;
    };
    const Case cases[] = {
        { "a plain move", { 100, 100 }, { 500, 500 }, { 540, 530 }, { 140, 130 } },
        { "a move back and up", { 100, 100 }, { 500, 500 }, { 480, 470 }, { 80, 70 } },
        { "a 600 px report does not move", { 100, 100 }, { 500, 500 }, { 1100, 530 }, { 100, 100 } },
        { "the left edge keeps 100 px visible", { area.getX() - size + 300, 100 }, { 500, 500 }, { 100, 500 }, { area.getX() - size + 100, 100 } },
        { "the right edge keeps 100 px visible", { area.getRight() - 300, 100 }, { 500, 500 }, { 900, 500 }, { area.getRight() - 100, 100 } },
        { "the bottom keeps 30 px visible", { 100, area.getBottom() - 100 }, { 500, 500 }, { 500, 700 }, { 100, area.getBottom() - 30 } },
        { "not above the display's top", { 100, area.getY() + 50 }, { 500, 500 }, { 500, 300 }, { 100, area.getY() } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        placeWindowAt (c.window);
        send ("Plugin::beginDragWindow", objectWith ({ { "startScreenX", c.anchor.x }, { "startScreenY", c.anchor.y } }));
        send ("Plugin::dragWindow", objectWith ({ { "currentScreenX", c.pointer.x }, { "currentScreenY", c.pointer.y } }));
        EXPECT_TRUE (windowReaches (c.expected)) << window->getPosition().toString() << " / " << nativePosition().toString();
        EXPECT_EQ (window->getWidth(), size);
        send ("Plugin::endDragWindow");
    }
}

TEST_F (StandaloneWindowTest, AJumpReanchorsAtThePointerAndTheWindowWhereItIs)
{
    placeWindowAt ({ 100, 100 });
    send ("Plugin::beginDragWindow", objectWith ({ { "startScreenX", 500 }, { "startScreenY", 500 } }));
    send ("Plugin::dragWindow", objectWith ({ { "currentScreenX", 540 }, { "currentScreenY", 530 } }));
    ASSERT_TRUE (windowReaches ({ 140, 130 }));

    send ("Plugin::dragWindow", objectWith ({ { "currentScreenX", 1100 }, { "currentScreenY", 530 } })); // 600 px from the anchor
    EXPECT_TRUE (windowReaches ({ 140, 130 }));

    // The next report counts from the new anchor (1100, 530) and the window where it was.
    send ("Plugin::dragWindow", objectWith ({ { "currentScreenX", 1110 }, { "currentScreenY", 520 } }));
    EXPECT_TRUE (windowReaches ({ 150, 120 })) << nativePosition().toString();

    // After the drag ends, reports move nothing.
    send ("Plugin::endDragWindow");
    send ("Plugin::dragWindow", objectWith ({ { "currentScreenX", 1150 }, { "currentScreenY", 560 } }));
    EXPECT_TRUE (windowReaches ({ 150, 120 }));
}

TEST_F (StandaloneWindowTest, OpenAudioSettingsFromThePageOpensTheProgramsDialog)
{
    ASSERT_EQ (findDialog ("PLOM Audio Settings"), nullptr);
    send ("Plugin::openAudioSettings");

    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE (runUntil ([&] {
        return (dialog = findDialog ("PLOM Audio Settings")) != nullptr && dialog->isShowing();
    }));

    EXPECT_EQ (dialog->getName(), plom::webui::AudioSettingsDialog::title);
    EXPECT_EQ (dialog->getBackgroundColour(), juce::Colour (0xFF1F1F1Fu));
    EXPECT_TRUE (dialog->isUsingNativeTitleBar());
    EXPECT_FALSE (dialog->isResizable());
    ASSERT_NE (dialog->getPeer(), nullptr);

    // What the screen shows: a pixel of the dialog's content area, away from its controls.
    const auto snapshot = dialog->createComponentSnapshot (dialog->getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (2, snapshot.getHeight() - 2).getARGB() & 0x00FFFFFFu, 0x171717u);

    // The dialog is on the desktop too, yet the main window is still the program's.
    EXPECT_EQ (shell.findMainWindow(), window.get());
    ASSERT_NE (editor(), nullptr);
    EXPECT_EQ (editor()->findStandaloneWindow(), window.get());

    // Drags still move the main window, never the dialog.
    const auto dialogBounds = dialog->getBounds();
    placeWindowAt ({ 100, 100 });
    send ("Plugin::beginDragWindow", objectWith ({ { "startScreenX", 500 }, { "startScreenY", 500 } }));
    send ("Plugin::dragWindow", objectWith ({ { "currentScreenX", 520 }, { "currentScreenY", 510 } }));
    EXPECT_TRUE (windowReaches ({ 120, 110 }));
    EXPECT_EQ (dialog->getBounds(), dialogBounds);
    send ("Plugin::endDragWindow");
}

TEST_F (StandaloneWindowTest, FirstShowSetsDarkModeAndTheCaptionColourOnce)
{
    const auto handle = window->getWindowHandle();
    ASSERT_NE (handle, nullptr);

    auto count = [this, handle] (int attribute, juce::uint32 value) {
        return std::count_if (frameCalls.begin(), frameCalls.end(), [&] (const WindowFrame::AttributeCall& call) {
            return call.window == handle && call.attribute == attribute && call.value == value;
        });
    };
    EXPECT_EQ (count (WindowFrame::captionColour, StandaloneWindow::firstShowCaptionColour), 1);
    EXPECT_GE (count (WindowFrame::useImmersiveDarkMode, StandaloneWindow::firstShowDarkMode), 1);

    // The first show's pair, in this order, is the last thing asked for.
    ASSERT_GE (frameCalls.size(), 2u);
    EXPECT_EQ (frameCalls[frameCalls.size() - 2].attribute, WindowFrame::useImmersiveDarkMode);
    EXPECT_EQ (frameCalls[frameCalls.size() - 2].value, 1u);
    EXPECT_TRUE (frameCalls[frameCalls.size() - 2].applied);
    EXPECT_EQ (frameCalls.back().attribute, WindowFrame::captionColour);
    EXPECT_EQ (frameCalls.back().value, 0x282828u);
    EXPECT_FALSE (frameCalls.back().applied); // X11 has no caption colour
    EXPECT_EQ (themeVariantOf (handle), WindowFrame::darkVariant);

    frameCalls.clear();
    window->setVisible (false);
    runFor (100);
    window->setVisible (true);
    runFor (200);
    EXPECT_TRUE (frameCalls.empty());
    EXPECT_EQ (themeVariantOf (window->getWindowHandle()), WindowFrame::darkVariant);
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    ASSERT_NE (window->findOptionsButton(), nullptr);
    EXPECT_FALSE (window->findOptionsButton()->isVisible());
}

TEST_F (StandaloneWindowTest, EachThemeChangeReplacesTheWindowsThemeVariant)
{
    const auto handle = window->getWindowHandle();
    ASSERT_NE (handle, nullptr);
    ASSERT_EQ (themeVariantOf (handle), WindowFrame::darkVariant);

    // Each change replaces the value: an appended or stale one reads differently.
    const std::pair<bool, const char*> changes[] = {
        { false, WindowFrame::lightVariant },
        { false, WindowFrame::lightVariant },
        { true, WindowFrame::darkVariant },
        { false, WindowFrame::lightVariant },
        { true, WindowFrame::darkVariant },
        { true, WindowFrame::darkVariant },
    };

    for (const auto& [dark, expected] : changes)
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        frameCalls.clear();
        send ("Plugin::setTheme", objectWith ({ { "isDark", dark } }));
        ASSERT_TRUE (runUntil ([&] {
            return std::any_of (frameCalls.begin(), frameCalls.end(), [&] (const WindowFrame::AttributeCall& call) {
                return call.window == handle && call.attribute == WindowFrame::useImmersiveDarkMode;
            });
        }));
        EXPECT_EQ (themeVariantOf (handle), expected);

        // The caption, text and border colours have no X11 counterpart.
        for (const auto& call : frameCalls)
            EXPECT_EQ (call.applied, call.attribute == WindowFrame::useImmersiveDarkMode || call.attribute == WindowFrame::darkModeBefore20H1)
                << call.attribute;
    }
}

TEST_F (StandaloneWindowTest, CornerDeltasFromTheStartSizeTheEditorAndTheWindow)
{
    auto* processor = dynamic_cast<plom::sampler::BrellixAudioProcessor*> (window->getAudioProcessor());
    ASSERT_NE (editor(), nullptr);
    ASSERT_EQ (editor()->getBounds().getWidth(), 1220);
    ASSERT_EQ (editor()->getBounds().getHeight(), 720);
    ASSERT_GE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getWidth(), 2000);
    placeWindowAt ({ 100, 100 });

    struct Case
    {
        juce::var dx, dy;
        int width, height;
    };
    // Each delta counts from the size at resizeStart, not from the last delta.
    const Case cases[] = {
        { "900", "-400", 1800, 500 },   // both clamped: 2120 -> 1800, 320 -> 500
        { "10.9", {}, 1230, 720 },      // truncated; an absent dy is 0
        { "-10.9", "0.99", 1209, 720 }, // truncation, not flooring
        { "-300", "500", 980, 1200 },   // the minimum width, the maximum height
        { "nan", "10", 980, 1200 },     // non-finite: silent, nothing changes
        { "px12", "10", 980, 1200 },    // unparseable: silent
        { "12px", "10", 1232, 730 },    // a number before other text counts as the number
        { "100", "50", 1320, 770 },
    };

    send ("Plugin::resizeStart");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dx.toString() + ", " + c.dy.toString());
        auto* data = new juce::DynamicObject();
        if (! c.dx.isVoid())
            data->setProperty ("dx", c.dx);
        if (! c.dy.isVoid())
            data->setProperty ("dy", c.dy);
        send ("Plugin::resizeDelta", juce::var (data));

        EXPECT_EQ (editor()->getWidth(), c.width);
        EXPECT_EQ (editor()->getHeight(), c.height);
        EXPECT_EQ (processor->getWebGUIComponent()->getBounds(), editor()->getLocalBounds());
        // The window follows its content and stays where it was.
        EXPECT_TRUE (runUntil ([&] {
            auto* peer = window->getPeer();
            return peer != nullptr && peer->getBounds() == juce::Rectangle<int> (100, 100, c.width, c.height);
        }))
            << window->getBounds().toString();
        EXPECT_EQ ((int) processor->getPreferences().getValue (plom::sampler::prefkey::width), c.width);
        EXPECT_EQ ((int) processor->getPreferences().getValue (plom::sampler::prefkey::height), c.height);
    }
}

TEST_F (StandaloneWindowTest, ResizeEndWritesTheSizeToThePreferencesAndTheSettingsFile)
{
    auto* processor = dynamic_cast<plom::sampler::BrellixAudioProcessor*> (window->getAudioProcessor());
    const auto file = processor->getPreferences().getFile();

    send ("Plugin::resizeStart");
    send ("Plugin::resizeDelta", objectWith ({ { "dx", "10.9" }, { "dy", "-20.5" } }));
    ASSERT_EQ (editor()->getWidth(), 1230);
    ASSERT_EQ (editor()->getHeight(), 699); // trunc (720 - 20.5)
    send ("Plugin::resizeEnd");
    EXPECT_EQ ((int) processor->getPreferences().getValue (plom::sampler::prefkey::width), 1230);
    EXPECT_EQ ((int) processor->getPreferences().getValue (plom::sampler::prefkey::height), 699);

    // Another reader of the settings file sees the new size once it is saved.
    auto readBack = [&file] (const juce::String& key) {
        brellix::Preferences reader (file, [] (const juce::String&, const juce::String&) {});
        return reader.getValue (key);
    };
    EXPECT_TRUE (runUntil ([&] {
        return file.existsAsFile() && (int) readBack (plom::sampler::prefkey::width) == 1230 && (int) readBack (plom::sampler::prefkey::height) == 699;
    }))
        << file.loadFileAsString();
}
