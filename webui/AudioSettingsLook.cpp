/*
 * Defines the dark look shared by the device selector, and the pass that styles a component tree
 * to match. The look sets default colours for combo boxes, buttons, sliders, lists and popup
 * menus. It draws text-button backgrounds as rounded fills chosen from the button state rather
 * than from the button's colour. `getInstance` creates the single instance lazily; as
 * `DeletedAtShutdown` it is deleted by the framework, and its destructor clears the static
 * pointer. `styleChildren` walks a tree depth-first, giving each recognised widget type fixed
 * colours and giving combo boxes, buttons and sliders the shared look.
 */
#include "webui/AudioSettingsLook.h"

namespace plom::webui
{
using namespace audiosettings;

// Null until the first `getInstance` call, and null again after the instance is deleted, so a
// later call builds a new one.
AudioDeviceSelectorLookAndFeel* AudioDeviceSelectorLookAndFeel::instance = nullptr;

AudioDeviceSelectorLookAndFeel::AudioDeviceSelectorLookAndFeel()
{
    // Colours set on the look are the defaults for every component that uses it and has not set
    // its own.
    setColour (juce::ComboBox::backgroundColourId, comboBackground);
    setColour (juce::ComboBox::outlineColourId, outline);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::TextButton::buttonColourId, outline);
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::TextButton::textColourOnId, text);
    setColour (juce::ToggleButton::textColourId, text);
    setColour (juce::Slider::trackColourId, accent);
    setColour (juce::Slider::thumbColourId, accent);
    setColour (juce::Slider::textBoxTextColourId, text);
    setColour (juce::Slider::textBoxOutlineColourId, outline);
    setColour (juce::ListBox::backgroundColourId, listBackground);
    setColour (juce::ListBox::textColourId, text);
    setColour (juce::ListBox::outlineColourId, outline);
    setColour (juce::PopupMenu::backgroundColourId, listBackground);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, menuHighlight);
    setColour (juce::PopupMenu::highlightedTextColourId, text);
}

juce::Colour AudioDeviceSelectorLookAndFeel::buttonFill (bool highlighted, bool down)
{
    // Hover is tested first, so a pressed button under the pointer still gets the highlighted
    // fill.
    if (highlighted)
        return buttonHighlighted;

    return down ? buttonPressed : buttonNormal;
}

void AudioDeviceSelectorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // One pixel smaller with a half-pixel offset puts the edges on pixel centres; `jmax` keeps a
    // zero-sized button from giving a negative size.
    const float width = juce::jmax (static_cast<float> (button.getWidth()) - 1.0f, 0.0f);
    const float height = juce::jmax (static_cast<float> (button.getHeight()) - 1.0f, 0.0f);

    g.setColour (buttonFill (shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
    // The corner radius is a quarter of the shorter side, e.g. a 100 x 24 button gives 99 x 23 and
    // a radius of 5.75.
    g.fillRoundedRectangle (0.5f, 0.5f, width, height, 0.25f * juce::jmin (width, height));
}

juce::Font AudioDeviceSelectorLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // The button height is ignored, so every text button gets the same 12 px text.
    return juce::Font (fontHeight, juce::Font::plain);
}

AudioDeviceSelectorLookAndFeel::~AudioDeviceSelectorLookAndFeel()
{
    // Only the registered instance clears the pointer, so deleting any other instance leaves it
    // intact.
    if (instance == this)
        instance = nullptr;
}

AudioDeviceSelectorLookAndFeel& AudioDeviceSelectorLookAndFeel::getInstance()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (instance == nullptr)
        instance = new AudioDeviceSelectorLookAndFeel();

    return *instance;
}

namespace
{
void useSelectorLook (juce::Component& component)
{
    auto& look = AudioDeviceSelectorLookAndFeel::getInstance();

    // `getLookAndFeel` also reports a look inherited from a parent, so controls inside the
    // selector already resolve to this look and are not given their own.
    if (&component.getLookAndFeel() != &look)
        component.setLookAndFeel (&look);
}

void styleOne (juce::Component& component)
{
    // The casts are tried in order and the first match wins, so each component takes exactly one
    // branch; unlisted types are left unchanged.
    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        label->setColour (juce::Label::textColourId, text);
        // Only the height changes; the label keeps its typeface and style.
        label->setFont (label->getFont().withHeight (fontHeight));
    }
    else if (auto* combo = dynamic_cast<juce::ComboBox*> (&component))
    {
        useSelectorLook (*combo);
        combo->setColour (juce::ComboBox::backgroundColourId, comboBackground);
        combo->setColour (juce::ComboBox::outlineColourId, outline);
        combo->setColour (juce::ComboBox::textColourId, text);
    }
    else if (auto* textButton = dynamic_cast<juce::TextButton*> (&component))
    {
        useSelectorLook (*textButton);
        textButton->setColour (juce::TextButton::buttonColourId, outline);
        textButton->setColour (juce::TextButton::textColourOffId, text);
    }
    else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&component))
    {
        useSelectorLook (*toggle);
        toggle->setColour (juce::ToggleButton::textColourId, text);
    }
    else if (auto* slider = dynamic_cast<juce::Slider*> (&component))
    {
        useSelectorLook (*slider);
        slider->setColour (juce::Slider::trackColourId, accent);
        slider->setColour (juce::Slider::thumbColourId, accent);
        slider->setColour (juce::Slider::textBoxTextColourId, text);
        slider->setColour (juce::Slider::textBoxOutlineColourId, outline);
    }
    else if (auto* list = dynamic_cast<juce::ListBox*> (&component))
    {
        // List boxes and text editors get colours but keep whatever look they resolve to.
        list->setColour (juce::ListBox::backgroundColourId, listBackground);
        list->setColour (juce::ListBox::textColourId, text);
        list->setColour (juce::ListBox::outlineColourId, outline);
    }
    else if (auto* editor = dynamic_cast<juce::TextEditor*> (&component))
    {
        editor->setColour (juce::TextEditor::backgroundColourId, listBackground);
        editor->setColour (juce::TextEditor::outlineColourId, outline);
        editor->setColour (juce::TextEditor::textColourId, text);
    }
}
} // namespace

void styleChildren (juce::Component& component)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    styleOne (component);

    // Parents are styled before their children. Controls the selector builds later are reached
    // only by the next pass.
    for (auto* child : component.getChildren())
        styleChildren (*child);
}
} // namespace plom::webui
