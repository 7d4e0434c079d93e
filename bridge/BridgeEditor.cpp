/*
 * Shows the processor's link state and lets the user reach the desktop program. A 500 ms timer
 * polls isConnected and isSyncActive and, on each change, swaps the status text, the tutorial
 * picture against the output meter, and the open button against the connected label. The open
 * button first redials and launches the program only when that dial fails. The find, launch and
 * notify hooks fall back to the platform locator, the process launcher and an async message box
 * when left empty. The outer editor lays the content out at its base size, scales it with a
 * transform and stores the scale in the parameter state.
 */
#include "bridge/BridgeEditor.h"

#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"
#include "platform/AppLocator.h"
#include "webui/EditorTypeface.h"

namespace plom::bridge
{
const juce::Colour BridgeEditorComponent::backgroundColour (0xFF171717);
const juce::Colour BridgeEditorComponent::buttonColour (0xFF8465FF);

namespace
{
// The editor learns of link changes only through this poll, so the view can lag the link by up to
// half a second.
constexpr int pollIntervalMs = 500;

// The pictures are drawn here rather than shipped: only their pixel sizes
// and places are fixed.
juce::Image makeLogoImage()
{
    // The last argument clears the image, so the text sits on a transparent background.
    juce::Image image (juce::Image::ARGB, 133, 40, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (30.0f, juce::Font::bold));
    g.drawText ("PLOM", image.getBounds(), juce::Justification::centred);
    return image;
}

juce::Image makeTutorialImage()
{
    juce::Image image (juce::Image::ARGB, 564, 276, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x30));
    g.drawRoundedRectangle (image.getBounds().toFloat().reduced (8.0f), 24.0f, 6.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (44.0f));
    // At most two lines, matching the two-line text; the text shrinks rather than spilling past
    // the 30 px inset.
    g.drawFittedText ("Open PLOM\nand press play", image.getBounds().reduced (30), juce::Justification::centred, 2);
    return image;
}

// Asynchronous, so the message thread is not held while the box is open; it serves as the default
// notify hook.
void showMessageBox (bool warning, const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync (warning ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
                                            title, text, text::ok, nullptr, nullptr);
}
} // namespace

//==============================================================================
juce::Colour BridgeEditorComponent::RoundedButtonLookAndFeel::fillColour (juce::Colour colour, bool highlighted, bool down)
{
    // Pressed wins over hover: a button that is both hovered and down is darkened, not brightened.
    if (down)
        return colour.darker (pressedDarkening);

    if (highlighted)
        return colour.brighter (hoverBrightening);

    return colour;
}

void BridgeEditorComponent::RoundedButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                            const juce::Colour& background, bool highlighted, bool down)
{
    g.setColour (fillColour (background, highlighted, down));
    // Fills the whole button with a 14 px corner radius.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 14.0f);
}

//==============================================================================
BridgeEditorComponent::BridgeEditorComponent (BrellixAudioProcessor& processorToUse, LauncherHooks launcherHooks)
    : processor (processorToUse),
      hooks (std::move (launcherHooks)),
      meter (processorToUse)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! hooks.findApp)
        hooks.findApp = [] {
            return plom::platform::AppLocator::findDesktopApp();
        };
    if (! hooks.launch)
        hooks.launch = [] (const juce::File& app) {
            return plom::platform::ProcessLauncher::launch (app);
        };
    if (! hooks.notify)
        hooks.notify = showMessageBox;

    // Added hidden; setSyncActive alone decides whether the tutorial or the meter shows.
    tutorialView.setImage (makeTutorialImage(), juce::RectanglePlacement::centred);
    addChildComponent (tutorialView);

    logoImage = makeLogoImage();
    logoView.setImage (logoImage, juce::RectanglePlacement::centred);
    addAndMakeVisible (logoView);

    statusLabel.setText (text::notConnected, juce::dontSendNotification);
    statusLabel.setFont (juce::Font (webui::editorTypeface()).withHeight (14.0f).withExtraKerningFactor (0.06f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    statusLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (statusLabel);

    openAppButton.setButtonText (text::openApp);
    openAppButton.setColour (juce::TextButton::buttonColourId, buttonColour);
    openAppButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    openAppButton.addListener (this);
    openAppButton.setLookAndFeel (&buttonLook);
    addAndMakeVisible (openAppButton);

    connectedLabel.setText (text::connectedLabel, juce::dontSendNotification);
    connectedLabel.setFont (juce::Font (13.0f));
    connectedLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    connectedLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (connectedLabel);

    addAndMakeVisible (meter);

    // The view that fits the link as it is now (tutorial or meter), not as
    // it was at start; an editor opened while unlinked says so.
    lastConnected = processor.isConnected();
    // The order matters because setConnected and setSyncActive both write the status label and the
    // last writer wins.
    lastSyncActive = processor.isSyncActive();
    setConnected (lastConnected);
    setSyncActive (lastSyncActive);
    // Unlinked with sync off, setConnected (false) writes notConnected, setSyncActive (false)
    // overwrites it with reconnect, and this line puts notConnected back.
    if (! lastConnected)
        statusLabel.setText (text::notConnected, juce::dontSendNotification);

    setSize (BrellixAudioProcessorEditor::baseWidth, BrellixAudioProcessorEditor::baseHeight);
    // The timer starts only after the first layout state is set, so the first tick compares
    // against real values.
    startTimer (pollIntervalMs);
}

BridgeEditorComponent::~BridgeEditorComponent()
{
    // Stopped first so no tick runs on a component that is being torn down.
    stopTimer();
    openAppButton.removeListener (this);
    openAppButton.setLookAndFeel (nullptr); // before the look goes
}

void BridgeEditorComponent::setConnected (bool isConnected)
{
    statusLabel.setText (isConnected ? text::playingInSync : text::notConnected, juce::dontSendNotification);
    openAppButton.setVisible (! isConnected);
    connectedLabel.setVisible (isConnected);
    repaint();
}

void BridgeEditorComponent::setSyncActive (bool active)
{
    tutorialView.setVisible (! active);
    meter.setVisible (active);
    statusLabel.setText (active ? text::playingInSync : text::reconnect, juce::dontSendNotification);
}

// The setters run only on an edge of each flag; when both flip in one tick the sync setter runs
// last and its label text stands.
void BridgeEditorComponent::tick()
{
    const bool nowConnected = processor.isConnected();
    const bool nowSyncActive = processor.isSyncActive();

    if (nowConnected != lastConnected)
    {
        lastConnected = nowConnected;
        setConnected (nowConnected);
    }

    if (nowSyncActive != lastSyncActive)
    {
        lastSyncActive = nowSyncActive;
        setSyncActive (nowSyncActive);
    }

    // Runs every tick because the layout branch depends on whether the tutorial is visible, which
    // the setters above may just have changed.
    resized();
}

void BridgeEditorComponent::resized()
{
    const auto width = getWidth(), height = getHeight();
    // A 20 px margin on every side; W and H are the inner area, clamped to zero on a tiny window.
    const auto W = juce::jmax (0, width - 40);
    auto H = juce::jmax (0, height - 40);
    auto top = 20;

    const auto s = juce::jmin (20, H);
    logoView.setBounds (20 + (W - 65) / 2, 20 + (s - 20) / 2, 65, 20);
    top += s;
    H -= s;

    // Up to 30 px at the bottom is kept for the button row; y0 is its top.
    const auto b = juce::jmin (30, H);
    H -= b;
    const auto y0 = top + H;

    if (tutorialView.isVisible())
    {
        // 109 is the label's 40 plus the picture's 69, so g splits the rest into gaps. With height
        // 300: H is 210 here, g = 101 / 3 - 3 = 30, the label lands at y 70 and the picture at 110
        // + 30 - 1 = 139.
        const auto g = (H - 109) / 3 - 3;
        const auto gap = juce::jmin (H, g);
        H -= gap;
        top += gap;

        const auto l = juce::jmin (40, H);
        // When l shrinks below 40 the offset turns negative, keeping the label 40 high but centred
        // on the smaller slot.
        statusLabel.setBounds (20 + (W - 269) / 2, top + (l - 40) / 2, 269, 40);
        H -= l;
        top += l;

        const auto gap2 = juce::jmin (H, g);
        H -= gap2;
        const auto i = juce::jmin (69, H);
        tutorialView.setBounds (20 + (W - 141) / 2, top + gap2 + (i - 69) / 2 - 1, 141, 69);
    }
    else
    {
        // The meter view uses fixed offsets below the logo strip rather than the gap arithmetic.
        statusLabel.setBounds (20 + (width - 309) / 2, top + 20, 269, 40);
        meter.setBounds (20, top + 85, 270, 17);
        tutorialView.setBounds ((width - 141) / 2, (height - 69) / 2, 141, 69);
    }

    // Both are placed in the bottom row in either branch; setConnected shows only one of them at a
    // time.
    openAppButton.setBounds (20 + (W - 89) / 2, y0 + 11, 89, 28);
    connectedLabel.setBounds (W / 2 - 15, y0 + 10, 100, b);
}

void BridgeEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    if (getWidth() > 0)
    {
        // A one-pixel faint separator 50 px above the bottom edge.
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1A));
        g.fillRect (0, getHeight() - 50, getWidth(), 1);
    }

    // The check mark is drawn only while linked and while the connected label is the one showing.
    if (processor.isConnected() && ! openAppButton.isVisible() && connectedLabel.isVisible())
    {
        const auto bounds = connectedLabel.getBounds().toFloat();
        const auto cy = bounds.getY() + bounds.getHeight() / 2.0f;
        // The 24 px circle sits 30 px left of the label, leaving a 6 px gap, and is centred on the
        // label's height; dy is its top edge.
        const auto cx = bounds.getX() - 30.0f;
        const auto dy = cy - 12.0f;

        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0D));
        g.fillEllipse (cx, dy, 24.0f, 24.0f);

        juce::Path tick;
        tick.startNewSubPath (cx + 8.0f, cy);
        tick.lineTo (cx + 11.0f, dy + 15.0f);
        tick.lineTo (cx + 16.0f, dy + 9.0f);
        g.setColour (juce::Colours::white);
        g.strokePath (tick, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

void BridgeEditorComponent::buttonClicked (juce::Button* button)
{
    if (button == &openAppButton)
        openDesktopApp();
}

juce::File BridgeEditorComponent::findDesktopApp() const
{
    return hooks.findApp();
}

void BridgeEditorComponent::openDesktopApp()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The client may have given up: reconnection goes on again first. A
    // program that already runs is linked to, not started a second time.
    processor.enableAutoReconnect();
    // connectToServer returns true without calling back when already linked, so nothing is
    // launched then; the SafePointer covers an editor closed before the dial ends.
    processor.connectToServer (identity::serverHost, [safeThis = juce::Component::SafePointer<BridgeEditorComponent> (this)] (bool linked) {
        if (safeThis != nullptr && ! linked)
            safeThis->launchDesktopApp();
    });
}

void BridgeEditorComponent::launchDesktopApp()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto app = findDesktopApp();

    // An empty path or one that is not an existing file gets an information notice, not a warning.
    if (app.getFullPathName().isEmpty() || ! app.existsAsFile())
    {
        hooks.notify (false, text::appNotFoundTitle, text::appNotFoundText (app.getFullPathName()));
        return;
    }

    // A launch that did not start gets a warning box and no dial.
    if (! hooks.launch (app).started)
    {
        hooks.notify (true, text::launchFailedTitle, text::launchFailedText);
        return;
    }

    // The program is probably not listening yet: the reconnect timer links later.
    processor.connectToServer (identity::serverHost);
}

//==============================================================================
BrellixAudioProcessorEditor::BrellixAudioProcessorEditor (BrellixAudioProcessor& processorToUse,
                                                          BridgeEditorComponent::LauncherHooks hooks)
    : juce::AudioProcessorEditor (processorToUse),
      processor (processorToUse),
      content (processorToUse, std::move (hooks))
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    addAndMakeVisible (content);

    // The host's constrainer is shared by the resize corner and the limits set below.
    auto* sizeLimits = getConstrainer();
    resizeCorner = std::make_unique<brellix::ResizeCorner> (this, sizeLimits);
    addAndMakeVisible (*resizeCorner);

    setSize (baseWidth, baseHeight);

    sizeLimits->setFixedAspectRatio ((double) baseWidth / baseHeight);
    const auto minW = (int) (baseWidth * minScale), minH = (int) (baseHeight * minScale);
    // jmax keeps each maximum at least its minimum, even if maxScale were below minScale.
    const auto maxW = juce::jmax (minW, (int) (baseWidth * maxScale)), maxH = juce::jmax (minH, (int) (baseHeight * maxScale));
    sizeLimits->setSizeLimits (minW, minH, maxW, maxH);

    // Host resizing on, JUCE's own corner off, since the ResizeCorner above is used instead.
    setResizable (true, false);
}

BrellixAudioProcessorEditor::~BrellixAudioProcessorEditor()
{
    resizeCorner.reset(); // before the content
}

void BrellixAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void BrellixAudioProcessorEditor::resized()
{
    // Height alone sets the scale because the aspect ratio is fixed; a window 1.5 times the base
    // height gives 1.5, clamped to the limits.
    scale = juce::jlimit (minScale, maxScale, (float) getHeight() / (float) baseHeight);

    auto state = processor.getParameterManager().getValueTreeState().state;
    // Written only on change, so state-tree listeners do not fire on every resize.
    if (! state.hasProperty (statekey::scaleFactor) || (float) state[statekey::scaleFactor] != scale)
        state.setProperty (statekey::scaleFactor, scale, nullptr);

    // The content always keeps its base size; the transform scales both its drawing and its mouse
    // coordinates.
    content.setBounds (0, 0, baseWidth, baseHeight);
    content.setTransform (juce::AffineTransform::scale (scale));

    if (resizeCorner != nullptr)
    {
        // The corner is a square 6% of the width, e.g. 24 px on a 400 px-wide window, at the
        // bottom-right.
        const auto e = (float) getWidth() * 0.06f;
        resizeCorner->setBounds (juce::roundToInt ((float) getWidth() - e), juce::roundToInt ((float) getHeight() - e),
                                 juce::roundToInt (e), juce::roundToInt (e));
    }
}
} // namespace plom::bridge
