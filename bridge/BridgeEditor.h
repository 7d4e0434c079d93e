#pragma once

#include "bridge/StereoMeter.h"
#include "framework/ResizeCorner.h"
#include "platform/ProcessLauncher.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace plom::bridge
{
class BrellixAudioProcessor;

/** The bridge editor's fixed-size (300x222) content: logo, status text,
    Open App button or "Connected" label with a check mark, the stereo meter
    while the link plays in sync, or the tutorial picture. Polls the
    processor's two link flags every 500 ms. Message thread only.
*/
class BridgeEditorComponent : public juce::Component,
                              public juce::Button::Listener,
                              private juce::Timer
{
public:
    /** The button's look: a rounded fill, darker when pressed, lighter when hovered. */
    struct RoundedButtonLookAndFeel : juce::LookAndFeel_V4
    {
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background,
                                   bool highlighted, bool down) override;
        static juce::Colour fillColour (juce::Colour colour, bool highlighted, bool down);

        // JUCE's own shades: each channel times 1/1.2 when pressed, and its
        // distance to white times 1/1.1 when hovered.
        static constexpr float pressedDarkening = 0.2f;
        static constexpr float hoverBrightening = 0.1f;
    };

    /** What the launcher talks to; empty members get the real ones. */
    struct LauncherHooks
    {
        std::function<juce::File()> findApp;
        std::function<plom::platform::ProcessLauncher::Result (const juce::File&)> launch;
        std::function<void (bool warning, const juce::String& title, const juce::String& text)> notify;
    };

    explicit BridgeEditorComponent (BrellixAudioProcessor& processor, LauncherHooks hooks = {});
    ~BridgeEditorComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    void setConnected (bool connected);
    void setSyncActive (bool active);

    /** One poll of the processor's flags (the timer's work). */
    void tick();

    /** The desktop program's executable. Never fails. */
    juce::File findDesktopApp() const;
    /** Links to a running desktop program, or starts it and links. Returns
        at once: the dial runs off the message thread, and the program is
        started only once it has failed. */
    void openDesktopApp();

    // Read by tests and the editor.
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::Label& getConnectedLabel() noexcept { return connectedLabel; }
    juce::TextButton& getOpenAppButton() noexcept { return openAppButton; }
    StereoMeter& getMeter() noexcept { return meter; }
    juce::ImageComponent& getLogoView() noexcept { return logoView; }
    juce::ImageComponent& getTutorialView() noexcept { return tutorialView; }

    static const juce::Colour backgroundColour;
    static const juce::Colour buttonColour;

private:
    void timerCallback() override { tick(); }
    /** The dial found no running program: start it and dial again. */
    void launchDesktopApp();

    BrellixAudioProcessor& processor;
    LauncherHooks hooks;
    juce::ImageComponent logoView;
    juce::Label statusLabel { "status" };
    juce::TextButton openAppButton;
    juce::Label connectedLabel { "connected" };
    StereoMeter meter;
    juce::Image logoImage;
    bool lastConnected = false;
    RoundedButtonLookAndFeel buttonLook;
    juce::ImageComponent tutorialView;
    bool lastSyncActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeEditorComponent)
};

/** The bridge's editor: scales the fixed content to the window (0.8 .. 1.5),
    keeps the aspect 300:222, and has its own resize corner. Host scale
    requests are ignored. Message thread only. */
class BrellixAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit BrellixAudioProcessorEditor (BrellixAudioProcessor& processor,
                                          BridgeEditorComponent::LauncherHooks hooks = {});
    ~BrellixAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void setScaleFactor (float) override {}
    void mouseDown (const juce::MouseEvent&) override {}

    BridgeEditorComponent& getContent() noexcept { return content; }
    brellix::ResizeCorner* getResizeCorner() noexcept { return resizeCorner.get(); }
    float getScale() const noexcept { return scale; }

    static constexpr int baseWidth = 300;
    static constexpr int baseHeight = 222;
    static constexpr float minScale = 0.8f;
    static constexpr float maxScale = 1.5f;

private:
    BrellixAudioProcessor& processor;
    BridgeEditorComponent content;
    std::unique_ptr<brellix::ResizeCorner> resizeCorner;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrellixAudioProcessorEditor)
};
} // namespace plom::bridge
