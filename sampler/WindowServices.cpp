/*
 * Builds the services behind the page's window requests and registers those requests with a
 * message handler. Each service is a lambda over the processor, its active editor, the page host
 * or the standalone shell. Services that reach the editor, page host or shell do nothing, or
 * return an empty value or a default, when that target is missing. Shell services act only in the
 * standalone program once the shell holds a plugin holder.
 */
#include "sampler/WindowServices.h"

#include "sampler/BrellixAudioProcessor.h"
#include "sampler/BrellixAudioProcessorEditor.h"
#include "sampler/SampleLoaderIds.h"
#include "webui/StandaloneShell.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"

namespace plom::sampler
{
namespace
{
webui::StandaloneShell* standaloneShell()
{
    // In a plugin build no shell is looked up, so every shell service sees null.
    return BrellixAudioProcessor::isStandalone() ? webui::StandaloneShell::get() : nullptr;
}

juce::DocumentWindow* mainWindow()
{
    auto* shell = standaloneShell();
    // A main window is sought only after the shell holds a plugin holder.
    return shell != nullptr && shell->hasPluginHolder() ? shell->findMainWindow() : nullptr;
}
} // namespace

webui::WindowRequests::Services makeWindowServices (BrellixAudioProcessor& processor, webui::WebGUIComponent* pageHost)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The page host owns the handler that holds these services, so it
    // outlives them; the processor outlives the page host.
    webui::WindowRequests::Services services;

    services.pageHostSize = [pageHost]() -> juce::Point<int> {
        // Without a page host the size is (0, 0).
        return pageHost != nullptr ? juce::Point<int> (pageHost->getWidth(), pageHost->getHeight()) : juce::Point<int>();
    };
    services.editorBounds = [&processor]() -> std::optional<juce::Rectangle<int>> {
        if (auto* editor = processor.getActiveEditor())
            return editor->getBounds();
        return std::nullopt;
    };
    services.setEditorBounds = [&processor] (juce::Rectangle<int> bounds) {
        if (auto* editor = processor.getActiveEditor())
            editor->setBounds (bounds); // the standalone window follows its content
    };
    services.storeSize = [&processor] (const juce::var& width, const juce::var& height) {
        processor.getPreferences().setValue (prefkey::width, width);
        processor.getPreferences().setValue (prefkey::height, height);
    };
    services.storeResolution = [&processor] (double percent) {
        processor.getPreferences().setValue (prefkey::resolution, percent);
    };
    services.requestSave = [&processor] {
        processor.getPreferences().requestSave();
    };
    services.mainDisplay = [] {
        return webui::sizing::currentMainDisplay();
    };
    services.userAreaForRect = [] (juce::Rectangle<int> area) -> std::optional<juce::Rectangle<int>> {
        if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (area))
            return display->userArea;
        return std::nullopt;
    };
    services.pageMaximumScale = [pageHost] {
        // Without a page host, the sizing default maximum scale is reported.
        return pageHost != nullptr ? pageHost->getMaximumScale() : webui::sizing::defaultPageMaximumScale;
    };
    services.setPageZoom = [pageHost] (double zoom) {
        if (pageHost != nullptr)
            pageHost->setZoom (zoom);
    };
    services.applyTheme = [&processor] (bool isDark) {
        // For any other editor type the cast fails and the request is ignored. The dark flag is
        // set before the theme is applied.
        if (auto* editor = dynamic_cast<BrellixAudioProcessorEditor*> (processor.getActiveEditor()))
        {
            editor->setDarkTheme (isDark);
            editor->applyTheme();
        }
    };
    services.reloadWebView = [pageHost] {
        if (pageHost != nullptr)
            pageHost->reloadWebView();
    };

    services.hasStandaloneHolder = [] {
        auto* shell = standaloneShell();
        return shell != nullptr && shell->hasPluginHolder();
    };
    services.mainWindowBounds = []() -> std::optional<juce::Rectangle<int>> {
        if (auto* window = mainWindow())
            return window->getBounds();
        return std::nullopt;
    };
    services.moveMainWindow = [] (juce::Point<int> topLeft) {
        if (auto* window = mainWindow())
            window->setBounds (window->getBounds().withPosition (topLeft));
    };
    services.showAudioSettingsDialog = [] {
        if (auto* shell = standaloneShell(); shell != nullptr && shell->hasPluginHolder())
            shell->showAudioSettingsDialog();
    };

    return services;
}

void registerWindowRequests (webui::WebMessageHandler& handler, BrellixAudioProcessor& processor,
                             webui::WebGUIComponent* pageHost)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto requests = std::make_shared<webui::WindowRequests> (makeWindowServices (processor, pageHost));
    // registerWith passes each request name and handler to this lambda, which adds it to the
    // message handler's table. handler is captured by reference, so the lambda may be used only
    // while this function runs.
    requests->registerWith ([&handler] (const std::string& name, webui::WindowRequests::Handler h) {
        handler.addHandler (name, std::move (h));
    });
}
} // namespace plom::sampler
