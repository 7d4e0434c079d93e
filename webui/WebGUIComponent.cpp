/*
 * Hosts the web page inside a component. It builds the web view, binds the page's
 * sendMessageToPlugin call to the owner's message handler, embeds the view's native window, adds
 * the startup script and navigates to the start address. Scripts to the page all pass through
 * evaluateScript, which a test sink can take over. A 10 ms timer asks the owner to validate the
 * view every checkPeriodTicks ticks. An invalid view is replaced, rebound, re-embedded and
 * renavigated, and its zoom is reapplied. Posted work checks a SafePointer before touching the
 * component.
 */
#include "webui/WebGUIComponent.h"

#include "framework/ProgramKind.h"
#include "framework/SharedConstants.h"
#include "webui/PageAddress.h"
#include "webui/PageHostOwner.h"
#include "webui/PageJson.h"
#include "webui/PageParameterIds.h"
#include "webui/PageStartupScript.h"
#include "webui/PageViewOptions.h"
#include "webui/WebMessageHandler.h"
#include "webui/webview/WebView.h"

#include <cstdlib>

namespace plom::webui
{
namespace
{
// The same name is used to bind and to unbind, so the two must stay equal.
const juce::String bindingName ("sendMessageToPlugin");

struct TestOverrides
{
    juce::String startUrl;
    // With the 10 ms timer, the default of 1000 ticks checks the view about every ten seconds.
    int checkPeriodTicks = 1000;
    // When set, this takes every script instead of the view.
    std::function<void (const juce::String&)> scriptSink;
};

TestOverrides& testOverrides()
{
    // A function-local static shared by every component in the process.
    static TestOverrides overrides;
    return overrides;
}

double readResolution (PageHostOwner& owner)
{
    // 100 is the default resolution, which means a zoom of 1.0.
    return static_cast<double> (owner.getPreferences().getValueOrInitialise (brellix::SettingsKeys::resolution, 100.0));
}

/** The zoom member for a resolution preference: an exact 0 means 1.0. */
double zoomForResolution (double resolution)
{
    // A resolution of 150 gives 1.5; only an exact 0 is mapped to 1.0.
    return resolution == 0.0 ? 1.0 : resolution / 100.0;
}
} // namespace

WebGUIComponent::WebGUIComponent (PageHostOwner& ownerToUse)
    : owner (ownerToUse)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    webView = std::make_shared<plom::webview::WebView> (makePageViewOptions());

    // The handler exists before the binding, because the binding's callback forwards to it.
    messageHandler = owner.createMessageHandler (*this);
    setupBindings();
    embedView();
    owner.setWebView (webView);

    // Bindings and the embed come first, so the first document can already call the program.
    addStartupScriptAndNavigate();
    zoom = zoomForResolution (readResolution (owner));
    // Posted: the owner applies the zoom after the constructor returns.
    postApplyZoom();
    // "Web::setScale" goes out when the page is ready (pageIsReady): before
    // that the page has no receiver for it.

    startTimer (10);
}

WebGUIComponent::~WebGUIComponent()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    stopTimer();

    if (webView != nullptr)
        webView->unbind (bindingName);

    viewEmbed.reset();
    messageHandler.reset();
    webView.reset();
}

//==============================================================================
juce::String WebGUIComponent::getStartURL()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Read once: the environment may point the program at another deployment of the page.
    static const juce::String serviceAddress = pageaddress::startAddressFor (std::getenv (pageaddress::environmentVariable));
    const auto& overridden = testOverrides().startUrl;
    // A non-empty test address wins over the service address.
    return overridden.isNotEmpty() ? overridden : serviceAddress;
}

void WebGUIComponent::setStartURLForTesting (const juce::String& url)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    testOverrides().startUrl = url;
}

void WebGUIComponent::setCheckPeriodTicksForTesting (int ticks)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    testOverrides().checkPeriodTicks = juce::jmax (1, ticks);
}

void WebGUIComponent::setScriptSinkForTesting (std::function<void (const juce::String&)> sink)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    testOverrides().scriptSink = std::move (sink);
}

//==============================================================================
void WebGUIComponent::setupBindings()
{
    // The callback captures this; it is unbound in the destructor and before each replacement
    // view.
    webView->bind (bindingName, [this] (const juce::var& args) {
        onSendMessageToPlugin (args);
        // The page always gets an undefined result; replies go out as separate events.
        return juce::var();
    });
}

void WebGUIComponent::embedView()
{
    viewEmbed.reset();

    // A view with no native handle gets no embed component, so nothing shows until a recovery
    // brings a view that has one.
    if (const auto handle = webView->getViewHandle(); handle != 0)
    {
        viewEmbed = std::make_unique<juce::XEmbedComponent> (handle, true, false);
        addAndMakeVisible (*viewEmbed);
        viewEmbed->setBounds (getLocalBounds());
    }
}

void WebGUIComponent::addStartupScriptAndNavigate()
{
    // The script goes in before the navigation starts, so the first document has it.
    const auto resolution = readResolution (owner);
    // A resolution of 125 gives the script a scale of 1.25.
    webView->addInitScript (createInitScript (resolution / 100.0, brellix::isStandaloneProgram()));
    webView->navigate (getStartURL());
}

void WebGUIComponent::postApplyZoom()
{
    juce::Component::SafePointer<WebGUIComponent> safeThis (this);

    juce::MessageManager::callAsync ([safeThis] {
        if (safeThis == nullptr)
            return;

        // The zoom is read when the post runs, so several quick setZoom calls all apply the last
        // value.
        safeThis->owner.applyEditorZoom (static_cast<float> (safeThis->zoom));
    });
}

void WebGUIComponent::resized()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (viewEmbed != nullptr)
        viewEmbed->setBounds (getLocalBounds());
}

//==============================================================================
void WebGUIComponent::onSendMessageToPlugin (const juce::var& args)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    try
    {
        // Only the first argument is used, and only when it is an object; anything else is ignored
        // without an error.
        if (auto* list = args.getArray(); list != nullptr && ! list->isEmpty() && list->getReference (0).isObject())
            messageHandler->handleMessage (list->getReference (0));
    }
    catch (const std::exception& e)
    {
        // Exceptions are turned into a page error instead of escaping into the view's callback.
        sendError (std::string ("Error processing message from client: ") + e.what());
    }
}

void WebGUIComponent::evaluateScript (const juce::String& script)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (const auto& sink = testOverrides().scriptSink)
    {
        sink (script);
        return;
    }

    // With no view or no native handle the script is dropped.
    if (webView != nullptr && webView->getViewHandle() != 0)
        webView->evaluateJavascript (script);
}

void WebGUIComponent::sendMessageToWeb (const juce::String& eventType, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    evaluateScript (makeEventScript (eventType, data));
}

void WebGUIComponent::sendRawMessageToWeb (const std::string& eventType, const std::string& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    sendMessageToWeb (juce::String::fromUTF8 (eventType.c_str()), juce::var (juce::String::fromUTF8 (data.c_str())));
}

void WebGUIComponent::sendError (const std::string& message)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    sendRawMessageToWeb ("Web::onError", message);
}

void WebGUIComponent::pageIsReady()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto scale = owner.getParameterManager().getValueTreeState().state.getProperty (pagestate::scaleFactor, 0.5);
    sendMessageToWeb ("Web::setScale", juce::String (static_cast<float> (static_cast<double> (scale))));
}

void WebGUIComponent::setZoom (double newZoom)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    zoom = newZoom;
    postApplyZoom();
}

void WebGUIComponent::setScaleRange (float current, float minimum, float maximum)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    currentScale = current;
    minimumScale = minimum;
    maximumScale = maximum;
}

void WebGUIComponent::reloadWebView()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    webView->navigate (getStartURL());
}

bool WebGUIComponent::simulateDragAndDrop (const juce::String& path, const juce::Image&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The press happened in the view's own window, which holds the pointer:
    // the view starts the drag there. Copy only: a move would take a library
    // file or a cached render away from under the program.
    return webView != nullptr && webView->beginFileDrag (juce::File (path));
}

//==============================================================================
void WebGUIComponent::timerCallback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (++tickCounter >= testOverrides().checkPeriodTicks)
    {
        tickCounter = 0;
        validateAndRecoverWebView();
    }
}

void WebGUIComponent::validateAndRecoverWebView()
{
    juce::Component::SafePointer<WebGUIComponent> safeThis (this);

    owner.validateWebViewAsync ([safeThis] (bool isValid) {
        // The answer is posted back to the message thread before the component is touched,
        // whichever thread the owner answers on.
        juce::MessageManager::callAsync ([safeThis, isValid] {
            if (safeThis != nullptr && ! isValid)
                safeThis->recoverWebView();
        });
    });
}

void WebGUIComponent::recoverWebView()
{
    // The owner drops its page host in createWebView: hold this one for
    // the whole recovery and hand it back at the end.
    auto self = weak_from_this().lock();

    auto newView = owner.createWebView();

    if (newView == nullptr)
    {
        // A failed replacement keeps the old view and bindings in place.
        if (self != nullptr)
            owner.setWebGUIComponent (self);
        return; // the next check tries again
    }

    if (webView != nullptr)
        webView->unbind (bindingName);

    webView = std::move (newView);
    setupBindings();
    embedView();
    addStartupScriptAndNavigate();

    // The zoom is re-read from the preference, which replaces any value set through setZoom.
    zoom = zoomForResolution (readResolution (owner));
    postApplyZoom();

    // Given back only after the new view is fully set up.
    if (self != nullptr)
        owner.setWebGUIComponent (self);
}
} // namespace plom::webui
