/*
 * Carries page requests to their handlers and sends page-bound events back out. handleMessage
 * reads the request name, runs the handler stored under it in the table and, in the standalone
 * program with the bridge link up, also hands the listed playback requests to the engine's bridge.
 * Any thrown std::exception becomes a reportError. Events leave through sendEvent, which builds a
 * script for the script sink, by default the page host's current view. reportError and the
 * progress senders may be called from any thread; off the message thread their work is posted,
 * guarded by a weak copy of aliveToken that the destructor resets after the shutdown steps.
 */
#include "webui/WebMessageHandler.h"

#include "framework/ProgramKind.h"
#include "webui/ErrorCodes.h"
#include "webui/PageJson.h"
#include "webui/PagePayload.h"
#include "webui/WebGUIComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_set>

namespace plom::webui
{
namespace
{
const juce::String errorAlertTitle ("PLOM Sync Error");

// True only when a message manager already exists and the caller is its thread;
// getInstanceWithoutCreating means a late call never brings a new manager into being.
bool onMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

// Asynchronous, with no owner component and no callback, so this returns at once and nothing runs
// when the box is closed.
void showErrorBox (const juce::String& title, const juce::String& text)
{
    juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text, nullptr, nullptr);
}

// The message, one blank line, then the code on its own line after "Error code: ".
juce::String alertText (const juce::String& code, const juce::String& message)
{
    return message + "\n\nError code: " + code;
}
} // namespace

const char* const WebMessageHandler::greeting = "Hello from PLOM";

WebMessageHandler::WebMessageHandler (brellix::ParameterManager& parametersToUse, WebGUIComponent* host, Hooks hooks)
    : parameters (parametersToUse),
      pageHost (host),
      scriptSink (std::move (hooks.scriptSink)),
      alert (std::move (hooks.alert)),
      isStandalone (std::move (hooks.isStandalone)),
      engine (std::move (hooks.engine)),
      renderCache (std::move (hooks.renderCache))
{
    // Empty hooks are filled before registerHandlers runs, so every handler may call scriptSink,
    // alert and isStandalone without checking them; the default sink reads pageHost when each
    // script is sent.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! scriptSink)
        scriptSink = [this] (const juce::String& script) {
            // The page host's current view only: an event never creates a view.
            if (pageHost != nullptr)
                pageHost->evaluateScript (script);
        };

    if (! alert)
        alert = showErrorBox;

    if (! isStandalone)
        isStandalone = [] {
            return brellix::isStandaloneProgram();
        };

    // shouldForwardToBridge and getEngine dereference the engine without a check; this assertion
    // states that precondition in debug builds.
    jassert (engine != nullptr);
    registerHandlers();
}

WebMessageHandler::~WebMessageHandler()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    shuttingDown = true;

    // The steps run in the order they were added, with shuttingDown already true, so anything they
    // trigger can see isShuttingDown.
    for (auto& step : shutdownSteps)
        step();

    // Once the token is reset, every task still queued by runOnMessageThread finds its weak copy
    // expired and skips its work, so no posted error or progress event reaches this handler
    // afterwards.
    aliveToken.reset();
    // Reset here, after the shutdown steps have ended the tasks that use the cache, rather than
    // left to member destruction order.
    renderCache.reset(); // its destructor waits for its worker
}

//==============================================================================
void WebMessageHandler::registerHandlers()
{
    addHandler ("Plugin::init", [this] (const juce::var&) {
        handleInit();
    });
    registerPlaybackHandlers();
}

// Assignment, not insert: a later call with the same name replaces the earlier handler.
void WebMessageHandler::addHandler (const std::string& name, Handler handler)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    handlers[name] = std::move (handler);
}

void WebMessageHandler::addShutdownStep (std::function<void()> step)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    shutdownSteps.push_back (std::move (step));
}

bool WebMessageHandler::hasHandler (const std::string& name) const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return handlers.find (name) != handlers.end();
}

void WebMessageHandler::handleInit()
{
    // The greeting goes out before pageIsReady, so the page gets "Web::init" before the host's
    // "Web::setScale".
    sendEvent (std::string ("Web::init"), std::string (greeting));

    if (pageHost != nullptr)
        pageHost->pageIsReady();
}

//==============================================================================
void WebMessageHandler::handleMessage (const juce::var& message)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto eventType = payload::member (message, "eventType");

    // A message whose eventType member is not a string is dropped silently: no handler runs and no
    // error is reported.
    if (! eventType.isString())
        return;

    const auto name = eventType.toString().toStdString();
    const auto data = payload::member (message, "data");

    try
    {
        // An unknown name is reported, not thrown, so the bridge check below still runs for it.
        if (auto found = handlers.find (name); found != handlers.end())
            found->second (data);
        else
            reportError ("Unknown message type: " + name);

        // Forwarding follows the local handler and happens only if that handler did not throw; an
        // exception skips the bridge and goes straight to reportError.
        if (shouldForwardToBridge (name))
            forwardMessageToBridge (name, data);
    }
    catch (const std::exception& e)
    {
        // Only std::exception is caught; its what() text is coded by errorCodeForMessage like any
        // other error.
        reportError (e.what());
    }
}

bool WebMessageHandler::shouldForwardToBridge (const std::string& name)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    static const std::unordered_set<std::string> forwarded {
        "Plugin::playMP3",
        "Plugin::pauseMP3",
        "Plugin::stopMP3",
        "Plugin::seek",
        "Plugin::setLoop",
        "Plugin::setKey",
        "Plugin::setBPM",
        "Plugin::setTimestretch",
        "Plugin::setPitch",
        "Plugin::setTranspose",
        "Plugin::setVol",
        "Plugin::setReverse",
        "Plugin::fetchMP3s",
        "Plugin::setTonality",
    };

    // The link state is read on every call and the name must be in the fixed set; the standalone
    // test is left to forwardMessageToBridge.
    return engine->isBridgeLinkUp() && forwarded.count (name) > 0;
}

void WebMessageHandler::forwardMessageToBridge (const std::string& name, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! isStandalone())
        return;

    try
    {
        engine->forwardToBridge (name, data);
    }
    catch (const std::exception& e)
    {
        // A link failure is a value: the local handler has run once and stays
        // run; the bridge simply misses this request. The line names the
        // request only: its data may be the user's.
        juce::Logger::writeToLog ("Bridge forward of " + juce::String (name) + " failed: " + juce::String (e.what()));
    }
}

//==============================================================================
void WebMessageHandler::runOnMessageThread (std::function<void()> work)
{
    // On the message thread the work runs at once, inside the caller, so a reportError from a
    // handler sends its event before handleMessage returns.
    if (onMessageThread())
    {
        work();
        return;
    }

    // The lambda keeps only a weak copy, so lock() yields null once the destructor has reset the
    // token.
    std::weak_ptr<bool> alive = aliveToken;
    juce::MessageManager::callAsync ([alive, work = std::move (work)] {
        if (alive.lock() != nullptr)
            work();
    });
}

void WebMessageHandler::reportError (std::string message)
{
    // The code is computed on the calling thread; only copies go into the lambda, so message may
    // be destroyed as soon as this returns.
    const auto code = errorCodeForMessage (message);
    const auto text = juce::String::fromUTF8 (message.c_str());
    const auto codeText = juce::String (code);

    runOnMessageThread ([this, code, text, codeText] {
        // The page sees the code in brackets before the text, e.g. code X with "Unknown message
        // type: Foo" becomes "[X] Unknown message type: Foo".
        sendEvent (std::string ("Web::onError"), ("[" + codeText + "] " + text).toStdString());

        // A render already in progress is shown to the page only; every other code also raises the
        // warning box.
        if (code != renderAlreadyInProgressCode)
            alert (errorAlertTitle, alertText (codeText, text));
    });
}

void WebMessageHandler::sendEvent (const std::string& eventType, const std::string& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    sendEvent (juce::String::fromUTF8 (eventType.c_str()), juce::var (juce::String::fromUTF8 (data.c_str())));
}

void WebMessageHandler::sendEvent (const juce::String& eventType, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    scriptSink (makeEventScript (eventType, data));
}

void WebMessageHandler::sendProgress (const char* eventType, const juce::String& id, float progress)
{
    // eventType is captured as a raw pointer; both callers pass string literals, which outlive any
    // posted task.
    runOnMessageThread ([this, eventType, id, progress] {
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("progress", static_cast<double> (progress));
        sendEvent (juce::String (eventType), juce::var (object));
    });
}

void WebMessageHandler::sendRenderMessage (const juce::String& id, float progress)
{
    sendProgress ("Web::onRenderProgress", id, progress);
}

void WebMessageHandler::sendProgressMessage (const juce::String& id, float progress)
{
    sendProgress ("Web::onModifiedWAVProgress", id, progress);
}

//==============================================================================
void showNativeErrorAlert (const juce::String& code, const juce::String& message)
{
    // On the message thread the box shows at once; elsewhere copies of code and message are
    // posted, with no alive check because nothing here belongs to an object.
    if (onMessageThread())
    {
        showErrorBox (errorAlertTitle, alertText (code, message));
        return;
    }

    juce::MessageManager::callAsync ([code, message] {
        showErrorBox (errorAlertTitle, alertText (code, message));
    });
}

juce::String fileFromPagePath (const juce::String& pagePath)
{
    // Only one leading slash goes, and only when it is the first character: "//a" becomes "/a",
    // and " /x" keeps its slash, giving "/x" after trimming.
    auto path = pagePath.startsWithChar ('/') ? pagePath.substring (1) : pagePath;
    return juce::File::createLegalPathName (path.trim());
}
} // namespace plom::webui
