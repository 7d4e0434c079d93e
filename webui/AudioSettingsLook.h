#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plom::webui
{
/** The dark colours of the standalone program's audio settings dialog. */
namespace audiosettings
{
inline const juce::Colour dialogBackground { 0xff1f1f1f };
inline const juce::Colour contentFill { 0xff171717 };
inline const juce::Colour newListBackground { 0xff1f1f1f }; // list boxes until the next styling pass
inline const juce::Colour listBackground { 0xff171717 };
inline const juce::Colour comboBackground { 0xb2171717 };
inline const juce::Colour outline { 0xff2a2a2a };
inline const juce::Colour text { 0xffffffff };
inline const juce::Colour accent { 0xffa28bff };
inline const juce::Colour menuHighlight { 0x40a28bff };
inline const juce::Colour buttonNormal { 0xb22a2a2a };
inline const juce::Colour buttonHighlighted = accent.withAlpha (static_cast<juce::uint8> (140)); // round (0.55 x 255)
inline const juce::Colour buttonPressed = accent.withAlpha (static_cast<juce::uint8> (217));     // round (0.85 x 255)
inline constexpr float fontHeight = 12.0f;
} // namespace audiosettings

/** The look of the device selector in the audio settings dialog: dark
    colours, violet accents, rounded translucent buttons without an outline,
    plain 12 px button text. One instance per process (`getInstance`).

    Threads: message thread (it draws).
*/
class AudioDeviceSelectorLookAndFeel : public juce::LookAndFeel_V4,
                                       private juce::DeletedAtShutdown
{
public:
    AudioDeviceSelectorLookAndFeel();
    ~AudioDeviceSelectorLookAndFeel() override;

    /** The button's own colour is ignored: B22A2A2A, 8CA28BFF while the
        pointer is over it, D9A28BFF pressed without the pointer over it. */
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    /** The fill for a button state. */
    static juce::Colour buttonFill (bool highlighted, bool down);

    /** The process-wide instance, made on first use and deleted when the
        framework shuts down (after the windows that use it). */
    static AudioDeviceSelectorLookAndFeel& getInstance();

private:
    static AudioDeviceSelectorLookAndFeel* instance;
};

/** Styles a component and, recursively, its children for the dark dialog:
    labels, combo boxes, buttons, sliders, list boxes and text editors get
    their colours; combo boxes, buttons and sliders also the device-selector
    look (not set again when already set). Message thread. */
void styleChildren (juce::Component& component);
} // namespace plom::webui
