// The audio settings dialog's look: button fills drawn on an offscreen
// image, the styling pass, and the dialog itself on a device manager.

#include "webui/AudioSettingsLook.h"
#include "support/JackIsolation.h"
#include "support/TestEnvironment.h"
#include "webui/AudioSettingsDialog.h"

#include <gtest/gtest.h>

using namespace plom::webui;

namespace
{
// The dialog's device scan never meets a JACK server of the machine's.
const bool jackKept = (plom::test::keepJackToThisProcess(), true);

/** The centre pixel of a 60 x 24 button drawn on an opaque background. */
juce::Colour drawnCentre (bool highlighted, bool down, juce::Colour background)
{
    // The button's colour id and the red passed to drawButtonBackground below never reach the
    // expected values. The test builds those only from buttonFill, so the fill must come from the
    // look itself.
    juce::TextButton button ("b");
    button.setSize (60, 24);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red); // ignored

    // The image starts fully transparent; the opaque fill below lets the drawn pixel be compared
    // with background.overlaidWith(fill).
    juce::Image image (juce::Image::ARGB, 60, 24, true);
    juce::Graphics g (image);
    g.fillAll (background);
    AudioDeviceSelectorLookAndFeel::getInstance().drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
    // At 60 x 24 the centre (30, 12) lies well inside the rounded shape, away from any corner.
    return image.getPixelAt (30, 12);
}

// Compares only red, green and blue, within 2 per channel, so small rounding in the rasterised
// blend still passes. Both colours compared are opaque, so alpha carries no information here.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// The fixture supplies runUntil, which the dialog test uses to pump the message loop while it
// waits.
class AudioSettingsTest : public plom::test::MessageLoopTest
{
};
} // namespace

// Checks each of the four button states two ways: buttonFill must return the table's colour, and
// the pixel actually drawn must equal that colour overlaid on the background. Both checks run on
// black and on white, because a fill drawn opaque or with a different alpha would match on at most
// one of them.
TEST_F (AudioSettingsTest, ButtonFillsBlendOverTheBackground)
{
    struct Case
    {
        bool highlighted, down;
        juce::Colour fill;
    };
    // Pressed while hovered gets the hover fill, not the pressed one: in drawing, highlight wins
    // over down.
    const std::vector<Case> cases { { false, false, juce::Colour (0xb22a2a2a) },
                                    { true, false, juce::Colour (0x8ca28bff) },
                                    { false, true, juce::Colour (0xd9a28bff) },
                                    { true, true, juce::Colour (0x8ca28bff) } }; // pressed while hovered

    for (const auto background : { juce::Colours::black, juce::Colours::white })
        for (const auto& c : cases)
        {
            EXPECT_EQ (AudioDeviceSelectorLookAndFeel::buttonFill (c.highlighted, c.down), c.fill);
            // overlaidWith does the same alpha blend the renderer performs, which gives the
            // expected composite without drawing.
            const auto expected = background.overlaidWith (c.fill);
            const auto drawn = drawnCentre (c.highlighted, c.down, background);
            EXPECT_TRUE (near (drawn, expected)) << drawn.toDisplayString (true) << " vs " << expected.toDisplayString (true);
        }

    // Rounded corners, no outline: the corner pixel keeps the background.
    juce::TextButton button;
    button.setSize (60, 24);
    juce::Image image (juce::Image::ARGB, 60, 24, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    // An empty colour is passed; the fill still comes from buttonFill, and the corner at (0, 0)
    // lies outside the rounded shape.
    AudioDeviceSelectorLookAndFeel::getInstance().drawButtonBackground (g, button, {}, false, false);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::white);

    // A zero-sized button draws nothing and does not fail.
    juce::TextButton empty;
    // The 4 x 4 image only gives the Graphics a target; the check is that drawing a 0 x 0 button
    // returns without error.
    juce::Image none (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g2 (none);
    AudioDeviceSelectorLookAndFeel::getInstance().drawButtonBackground (g2, empty, {}, true, true);

    // The requested height of 40 is ignored; the look always answers with a 12-point font.
    EXPECT_FLOAT_EQ (AudioDeviceSelectorLookAndFeel::getInstance().getTextButtonFont (button, 40).getHeight(), 12.0f);
}

// Builds one child of each control kind the styling pass knows, plus a label nested one level
// down, so recursion is exercised.
TEST_F (AudioSettingsTest, StylingPassColoursEachKindAndSetsTheLookOnce)
{
    juce::Component root;
    juce::Label label ("l", "text");
    juce::ComboBox combo;
    juce::TextButton textButton ("t");
    juce::ToggleButton toggle ("g");
    juce::Slider slider;
    juce::ListBox list;
    juce::TextEditor editor;
    juce::Component inner;
    juce::Label nested ("n", "nested");
    for (auto* c : std::initializer_list<juce::Component*> { &label, &combo, &textButton, &toggle, &slider, &list, &editor, &inner })
        root.addAndMakeVisible (c);
    inner.addAndMakeVisible (nested);

    // Labels receive colour and font directly but keep their own look-and-feel, while combo boxes
    // and text buttons receive the shared singleton look.
    styleChildren (root);

    auto& look = AudioDeviceSelectorLookAndFeel::getInstance();
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xffffffff));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 12.0f);
    // The nested label is styled too, so the pass descends into child components and not just
    // root's direct children.
    EXPECT_FLOAT_EQ (nested.getFont().getHeight(), 12.0f);
    EXPECT_NE (&label.getLookAndFeel(), &look);
    EXPECT_EQ (&combo.getLookAndFeel(), &look);
    EXPECT_EQ (combo.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xb2171717));
    EXPECT_EQ (&textButton.getLookAndFeel(), &look);
    EXPECT_EQ (textButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2a2a2a));
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::textColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (slider.findColour (juce::Slider::thumbColourId), juce::Colour (0xffa28bff));
    EXPECT_EQ (list.findColour (juce::ListBox::backgroundColourId), juce::Colour (0xff171717));
    // The list box gets a colour but, like labels, not the shared look.
    EXPECT_NE (&list.getLookAndFeel(), &look);
    EXPECT_EQ (editor.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff171717));

    // A repeated pass must leave the same singleton in place rather than install a second or
    // different look.
    styleChildren (root); // a second pass changes nothing
    EXPECT_EQ (&combo.getLookAndFeel(), &look);

    // Sets the four controls that may hold the shared look back to the default, so none still
    // points at the singleton when the test's components are destroyed.
    for (auto* c : std::initializer_list<juce::Component*> { &combo, &textButton, &toggle, &slider })
        c->setLookAndFeel (nullptr);
}

TEST_F (AudioSettingsTest, DialogIsTitledDarkStyledAndRestyledOnDeviceChanges)
{
    // The manager is never opened: the dialog has to build and style itself without an active
    // device.
    juce::AudioDeviceManager manager;
    juce::Value mute (true);
    AudioSettingsDialog::Setup setup;
    setup.maxOutputChannels = 2;
    setup.muteInput = &mute;
    // launch shows the dialog through the message loop, so it is found by polling below rather
    // than returned.
    AudioSettingsDialog::launch (manager, setup);

    juce::DialogWindow* dialog = nullptr;
    // Scans every desktop component for a DialogWindow and waits until one is showing; if several
    // exist, the last one found is kept.
    ASSERT_TRUE (runUntil ([&] {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* d = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                dialog = d;
        return dialog != nullptr && dialog->isShowing();
    }));

    EXPECT_EQ (dialog->getName(), "PLOM Audio Settings");
    EXPECT_EQ (dialog->getBackgroundColour(), juce::Colour (0xff1f1f1f));
    auto* content = dynamic_cast<AudioSettingsContent*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);
    // At least 500 wide, so the selector's controls have room for their layout.
    EXPECT_GE (content->getWidth(), 500);
    EXPECT_EQ (content->findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff1f1f1f));

    // Walks the content tree and returns false at the first label whose colour is not white or
    // whose font height is not 12. It also counts labels, so a tree with no labels fails rather
    // than passing trivially.
    auto allLabelsStyled = [&] (bool reportFailures) {
        int labels = 0;
        std::function<bool (juce::Component&)> check = [&] (juce::Component& c) {
            // A combo box's own text label takes the combo box's font.
            auto* label = dynamic_cast<juce::Label*> (&c);
            if (label != nullptr && dynamic_cast<juce::ComboBox*> (c.getParentComponent()) == nullptr)
            {
                ++labels;
                if (label->findColour (juce::Label::textColourId) != juce::Colour (0xffffffff) || label->getFont().getHeight() != 12.0f)
                {
                    // While polling, the walk runs with reportFailures false, so labels that are
                    // not yet restyled do not record failures before the final check.
                    if (reportFailures)
                        ADD_FAILURE() << "unstyled label: '" << label->getText() << "' height " << label->getFont().getHeight()
                                      << " colour " << label->findColour (juce::Label::textColourId).toString();
                    return false;
                }
            }
            for (auto* child : c.getChildren())
                if (! check (*child))
                    return false;
            return true;
        };
        const bool styled = check (*content);
        if (labels == 0 && reportFailures)
            ADD_FAILURE() << "no labels; children: " << content->getNumChildComponents();
        return styled && labels > 0;
    };
    EXPECT_TRUE (allLabelsStyled (true));

    // The pixels: the content is filled FF171717 where no control is.
    const auto snapshot = content->createComponentSnapshot (content->getLocalBounds());
    // Two pixels in from the bottom-right corner no control is drawn, so the painted fill shows.
    // That fill is ff171717, not the ff1f1f1f background colour id checked above.
    EXPECT_EQ (snapshot.getPixelAt (content->getWidth() - 2, content->getHeight() - 2), juce::Colour (0xff171717));
    // Writes a PNG of the whole dialog to the temp folder for inspection. Deleting first means the
    // size check only passes for a file written by this run.
    const auto shot = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plom-audio-settings.png");
    shot.deleteFile();
    if (auto stream = shot.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (dialog->createComponentSnapshot (dialog->getLocalBounds()), *stream);
    EXPECT_GT (shot.getSize(), 0);

    // A device-manager change (a new device type) rebuilds the selector's
    // controls; the pass after it styles the new ones.
    manager.setCurrentAudioDeviceType ("ALSA", true);
    manager.sendChangeMessage();
    // Messages are handled in order: once this one has run, so has the change.
    auto changeHandled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([changeHandled] {
        *changeHandled = true;
    });
    // The loop's own result is ignored; the reporting call after it records any label still
    // unstyled.
    runUntil ([&] {
        return *changeHandled && allLabelsStyled (false);
    });
    EXPECT_TRUE (allLabelsStyled (true));

    // The test owns the dialog it found; deleting it here happens before the device manager goes
    // out of scope.
    delete dialog;
}
