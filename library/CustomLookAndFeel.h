#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace plom::library
{
/** The dark look of the library's progress windows: a near-black box with
    its title, translucent rounded buttons and a thin progress line with the
    percentage under it. The alert window's message text is not drawn.

    Threads: message thread (it draws).
*/
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Array<int> getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

    //============================================================================== pure helpers
    /** "50%" for 0.5; nothing outside 0..1 (the bar is then indeterminate). */
    static std::optional<juce::String> progressText (double progress);
    /** Three widths of max(80, alertWidth - 64). */
    static juce::Array<int> buttonWidths (int alertWindowWidth);
    /** The drawn height of a button (at least 22 px) and its corner size. */
    static float buttonDrawHeight (int buttonHeight);
    static float buttonCornerSize (int buttonHeight);
    /** The x of the indeterminate segment at time t (ms) and its width. */
    static juce::Range<float> indeterminateSegment (int width, juce::uint32 timeMs);

protected:
    /** The clock the indeterminate segment follows (tests replace it). */
    virtual juce::uint32 currentTimeMs() const;
};
} // namespace plom::library
