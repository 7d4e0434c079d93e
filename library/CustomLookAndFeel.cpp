/*
 * Gives alert windows a fixed colour palette, fonts, full-width buttons and custom drawing: the
 * window's name as a title over a filled box, buttons with rounded corners, and a thin progress
 * track with either a percentage or a moving segment. Static helpers compute the sizes, text and
 * segment position, so the drawing methods only place what the helpers return. currentTimeMs
 * supplies the clock that drives the moving segment.
 */
#include "library/CustomLookAndFeel.h"

namespace plom::library
{
CustomLookAndFeel::CustomLookAndFeel()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff171717));
    setColour (juce::AlertWindow::textColourId, juce::Colour (0xffffffff));
    setColour (juce::AlertWindow::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x2bffffff));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x45ffffff));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffb7b7b7));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffb7b7b7));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0x1fffffff));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xffa28bff));
}

juce::Font CustomLookAndFeel::getAlertWindowTitleFont()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return juce::Font (20.0f, juce::Font::plain);
}

juce::Font CustomLookAndFeel::getAlertWindowMessageFont()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return juce::Font (14.0f, juce::Font::plain);
}

juce::Font CustomLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return juce::Font (15.0f, juce::Font::plain);
}

juce::Array<int> CustomLookAndFeel::buttonWidths (int alertWindowWidth)
{
    // Each of the three entries is the window width less 64, never below 80: a 400-wide window
    // gives 336.
    const auto width = juce::jmax (80, alertWindowWidth - 64);
    return { width, width, width };
}

juce::Array<int> CustomLookAndFeel::getWidthsForTextButtons (juce::AlertWindow& window,
                                                             const juce::Array<juce::TextButton*>&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return buttonWidths (window.getWidth());
}

void CustomLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& window,
                                      const juce::Rectangle<int>& textArea, juce::TextLayout&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    g.fillAll (window.findColour (juce::AlertWindow::backgroundColourId));

    g.setColour (window.findColour (juce::AlertWindow::textColourId));
    g.setFont (getAlertWindowTitleFont());
    // The title starts at x 32, 10 pixels below the text area's top, spans its width less 62, and
    // is clipped to that rectangle.
    g.drawText (window.getName(),
                juce::Rectangle<int> (32, textArea.getY() + 10, juce::jmax (0, textArea.getWidth() - 62), 24),
                juce::Justification::centredLeft, true);

    g.setColour (window.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (0, 0, window.getWidth(), window.getHeight(), 1);
}

float CustomLookAndFeel::buttonDrawHeight (int buttonHeight)
{
    // The drawn height is one pixel less than the button, never below 22; a 30-pixel button gives
    // 29 and a corner size of 13.05.
    return (float) juce::jmax (22, buttonHeight - 1);
}

float CustomLookAndFeel::buttonCornerSize (int buttonHeight)
{
    return 0.45f * buttonDrawHeight (buttonHeight);
}

void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool highlighted, bool down)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto colour = button.findColour (highlighted || down ? juce::TextButton::buttonOnColourId
                                                               : juce::TextButton::buttonColourId);
    const auto width = (float) button.getWidth() - 1.0f;
    if (width <= 0.0f)
        return;

    const auto height = buttonDrawHeight (button.getHeight());
    const auto corner = buttonCornerSize (button.getHeight());

    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();

    juce::Path shape;
    // A corner is rounded only when the button connects on neither of its two sides; a button
    // connected on its left gets square left corners.
    shape.addRoundedRectangle (0.5f, 0.5f, width, height, corner, corner,
                               ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));
    g.setColour (colour);
    g.fillPath (shape);
}

std::optional<juce::String> CustomLookAndFeel::progressText (double progress)
{
    // NaN and any value outside 0 to 1, such as a negative progress, give no text, which selects
    // the moving segment; 0.456 gives "46%".
    if (! (progress >= 0.0 && progress <= 1.0))
        return std::nullopt;

    return juce::String (juce::jlimit (0, 100, juce::roundToInt (progress * 100.0))) + "%";
}

juce::Range<float> CustomLookAndFeel::indeterminateSegment (int width, juce::uint32 timeMs)
{
    // The segment is 20 percent of the width, at least 6, and sweeps once every 2000 ms; at width
    // 200 and 1000 ms, segment 40 and phase 0.5 give x 80, so the range is 80 to 120.
    const auto segment = juce::jmax (6.0f, 0.2f * (float) width);
    const auto phase = (float) (timeMs % 2000) / 2000.0f;
    const auto x = juce::jmax (0.0f, phase * (segment + (float) width) - segment);
    return { x, x + segment };
}

juce::uint32 CustomLookAndFeel::currentTimeMs() const
{
    return juce::Time::getMillisecondCounter();
}

void CustomLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto text = progressText (progress);
    const auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    g.setColour (background);
    // A 2-pixel track across the full width at y 2; the fill and the segment are drawn over it in
    // the same band.
    g.fillRoundedRectangle (0.0f, 2.0f, (float) width, 2.0f, 2.0f);

    g.setColour (foreground);

    if (text.has_value())
    {
        // The filled length is progress times width; 0.5 of 200 fills 100 pixels.
        const auto filled = juce::jmax (0.0f, (float) progress * (float) width);
        if (filled > 0.0f)
            g.fillRoundedRectangle (0.0f, 2.0f, filled, 2.0f, 2.0f);

        g.setFont (getAlertWindowMessageFont());
        // The percentage is centred in the area below the track, from y 8 down.
        g.drawText (*text, juce::Rectangle<int> (0, 8, width, juce::jmax (0, height - 8)),
                    juce::Justification::centred, true);
    }
    else
    {
        const auto segment = indeterminateSegment (width, currentTimeMs());
        g.fillRoundedRectangle (segment.getStart(), 2.0f, segment.getLength(), 2.0f, 2.0f);
    }
}
} // namespace plom::library
