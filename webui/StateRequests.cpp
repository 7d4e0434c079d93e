/*
 * Answers the page's state and bridge requests. registerStateRequests puts the handler and the
 * owner into one shared context, and each of the four table entries captures it. The state request
 * builds its object at once from parameters, preferences and the owner, then posts the reply,
 * holding the context only weakly. The bridge requests act only in the standalone program:
 * elsewhere the status is all false and the connect request does nothing.
 */
#include "webui/StateRequests.h"

#include "framework/SharedConstants.h"
#include "webui/BridgeLinkMessages.h"
#include "webui/KeyAndTimeText.h"
#include "webui/PageMessageNames.h"
#include "webui/PageParameterIds.h"
#include "webui/PagePayload.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"

#include <cmath>
#include <limits>
#include <utility>

namespace plom::webui
{
namespace
{
const juce::String productVersion (PLOM_PRODUCT_VERSION);
const juce::String buildType ("production");
// Key text used when the key lock is on but the handler holds no key text yet.
const juce::String keyWhenLockedWithoutText ("A");
// Key text used when the owner's key gives an empty display name, for example when no key is
// known.
const juce::String keyWhenUnknown ("C");

/** The requests' shared state: held by the handler's table, so it lives as
    long as the handler; posted work holds it weakly. */
struct StateRequestContext
{
    // Held by reference, not owned: the posted state reply reaches it only after its weak pointer
    // still locks and the handler is not shutting down.
    WebMessageHandler& handler;
    std::shared_ptr<PluginStateOwner> owner;
};

// With the lock parameter above 0.5 the handler's key text wins, or "A" if that is empty.
// Otherwise the owner's key is named, or "C". For example, a lock of 1.0 with empty text gives
// "A".
juce::String keyText (const brellix::ParameterManager& parameters, const std::string& currentKeyText,
                      PluginStateOwner& owner)
{
    if (parameters.getValue (pageparam::shouldLockKey) > 0.5f)
        return currentKeyText.empty() ? keyWhenLockedWithoutText : juce::String::fromUTF8 (currentKeyText.c_str());

    const auto name = keyDisplayName (owner.getCurrentSampleKey());
    return name.isNotEmpty() ? name : keyWhenUnknown;
}

/** The integer conversion of a stored resolution, held within int range:
    the settings file is read from disk and may hold any number. */
juce::String resolutionText (const juce::var& stored)
{
    // A double is clamped to plus or minus INT_MAX before the cast, and NaN or infinity become 0.
    // For example, 1e12 gives "2147483647" and 150.7 truncates to "150".
    if (stored.isDouble())
    {
        const auto value = static_cast<double> (stored);
        const auto limit = static_cast<double> (std::numeric_limits<int>::max());
        return juce::String (static_cast<int> (std::isfinite (value) ? juce::jlimit (-limit, limit, value) : 0.0));
    }

    // Any other stored kind goes through var's own int conversion.
    return juce::String (static_cast<int> (stored));
}

PageSize pageSizeOf (const WebGUIComponent* pageHost)
{
    // Without a page host the state reports a width and height of 0.
    return pageHost != nullptr ? PageSize { pageHost->getWidth(), pageHost->getHeight() } : PageSize {};
}

void handleGetPluginState (const std::shared_ptr<StateRequestContext>& context)
{
    auto& handler = context->handler;
    // The state is built now, on the request, so it reflects the values at request time and not at
    // delivery time.
    const auto state = makePluginState (handler.getParameters(), handler.getCurrentKeyText(), *context->owner,
                                        pageSizeOf (handler.getPageHost()));

    // Posted: the page gets the state after the events already queued.
    std::weak_ptr<StateRequestContext> weak = context;
    juce::MessageManager::callAsync ([weak, state] {
        // Dropped silently when the context is gone or the handler has begun shutting down.
        if (auto alive = weak.lock(); alive != nullptr && ! alive->handler.isShuttingDown())
            alive->handler.sendEvent (pageevent::onPluginState, state);
    });
}

void handleGetBridgeStatus (StateRequestContext& context)
{
    // These stay false outside the standalone program, which has no bridge link.
    bool linkUp = false, serverRunning = false, bridgeMode = false;
    auto& owner = *context.owner;

    if (owner.isStandalone())
    {
        linkUp = owner.isBridgeLinkUp();
        serverRunning = owner.isServerRunning();
        bridgeMode = owner.isConnectedToBridge();
    }

    context.handler.sendEvent (pageevent::onBridgeStatus, makeBridgeStatus (linkUp, serverRunning, bridgeMode));
}

void handleSetConnectedToBridge (StateRequestContext& context, const juce::var& data)
{
    auto& owner = *context.owner;

    if (! owner.isStandalone())
        return;

    // Only a real boolean true connects: a number 1 or a string "true" counts as off and
    // disconnects.
    const bool wanted = data.isBool() && static_cast<bool> (data);
    auto& parameters = context.handler.getParameters();

    if (! wanted)
    {
        // The parameter is set before the owner call, so the page's parameter matches the request
        // even if the owner call does more work.
        parameters.setValue (pageparam::isConnectedToBridge, 0.0f);
        owner.disconnectFromBridge();
        return;
    }

    parameters.setValue (pageparam::isConnectedToBridge, 1.0f);
    owner.connectToBridge();

    // After connecting, the current sample is re-rendered when a render cache exists; without one
    // the connect still stands.
    if (auto* cache = context.handler.getRenderCache())
        cache->requestRenderForCurrentSample();
}

void handleSetAutoSync (StateRequestContext& context, const juce::var& data)
{
    // A missing or non-boolean "autoSync" member stores false.
    const auto value = payload::member (data, "autoSync");
    context.owner->getPreferences().setValue (brellix::SettingsKeys::autoSync, value.isBool() && static_cast<bool> (value));
}
} // namespace

//==============================================================================
juce::String platformName (juce::SystemStats::OperatingSystemType type)
{
    using OS = juce::SystemStats::OperatingSystemType;

    // Linear lookup: any type not in this table, including every non-Windows system, gives
    // "Unknown OS".
    static const std::pair<OS, const char*> names[] = {
        { OS::Win2000, "Windows 2000" },
        { OS::WinXP, "Windows XP" },
        { OS::WinVista, "Windows Vista" },
        { OS::Windows7, "Windows 7" },
        { OS::Windows8_0, "Windows 8.0" },
        { OS::Windows8_1, "Windows 8.1" },
        { OS::Windows10, "Windows 10" },
        { OS::Windows11, "Windows 11" },
    };

    for (const auto& [os, name] : names)
        if (os == type)
            return name;

    return "Unknown OS";
}

juce::String shiftText (float shift)
{
    const auto steps = juce::roundToInt (shift);
    // Positive steps get a leading plus and zero stays bare: 2.4 gives "+2", 0.3 gives "0" and
    // -1.6 gives "-2".
    return steps >= 1 ? "+" + juce::String (steps) : juce::String (steps);
}

juce::var makePluginState (const brellix::ParameterManager& parameters, const std::string& currentKeyText,
                           PluginStateOwner& owner, PageSize pageSize)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto plain = [&parameters] (const juce::String& id) {
        return parameters.getValue (id);
    };
    auto& preferences = owner.getPreferences();

    // The DynamicObject is reference-counted; the var returned at the end takes it over.
    auto* object = new juce::DynamicObject();
    object->setProperty ("bpm", static_cast<double> (plain (pageparam::bpm)));
    object->setProperty ("key", keyText (parameters, currentKeyText, owner));
    object->setProperty ("tonality", owner.isCurrentSampleMajor() ? "major" : "minor");
    object->setProperty ("shift", shiftText (plain (pageparam::shift)));
    // The page's transpose switch sets the key lock and reads it back under this name.
    object->setProperty ("shouldPitchShift", plain (pageparam::shouldLockKey) != 0.0f);
    object->setProperty ("shouldTimestretch", plain (pageparam::shouldTimestretch) != 0.0f);
    // The page gets the reciprocal of the stored factor, as text: a stored 0.8 reads as "1.25".
    object->setProperty ("timestretchFactor", juce::String (static_cast<double> (1.0f / plain (pageparam::timestretchFactor))));
    object->setProperty ("volume", static_cast<double> (plain (pageparam::volume)));
    object->setProperty ("isPlaying", plain (pageparam::isPlaying) != 0.0f);
    object->setProperty ("isReverse", plain (pageparam::shouldReverse) != 0.0f);
    object->setProperty ("isLooping", plain (pageparam::isLooping) != 0.0f);
    // The stored preference var is passed through unchanged, whatever kind it holds.
    object->setProperty ("downloadLocation", preferences.getValue (brellix::SettingsKeys::downloadLocation));
    object->setProperty ("currentMP3", owner.getCurrentUrlText());
    object->setProperty ("width", pageSize.width);
    object->setProperty ("height", pageSize.height);
    object->setProperty ("ID", owner.getCurrentSampleId());
    object->setProperty ("autoSync", static_cast<bool> (preferences.getValue (brellix::SettingsKeys::autoSync)));
    // The stored resolution goes out as integer text through the clamping conversion above.
    object->setProperty ("resolution", resolutionText (preferences.getValue (brellix::SettingsKeys::resolution)));
    object->setProperty ("version", productVersion);
    object->setProperty ("buildType", buildType);
    object->setProperty ("platform", platformName (juce::SystemStats::getOperatingSystemType()));
    // This reports the link state, not bridge mode, and unlike the bridge status it is read even
    // outside the standalone program.
    object->setProperty ("connectedToBridge", owner.isBridgeLinkUp());
    return juce::var (object);
}

void registerStateRequests (WebMessageHandler& handler, std::shared_ptr<PluginStateOwner> owner)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto context = std::make_shared<StateRequestContext> (StateRequestContext { handler, std::move (owner) });

    handler.addHandler (pagerequest::getPluginState, [context] (const juce::var&) {
        handleGetPluginState (context);
    });
    handler.addHandler (pagerequest::getBridgeStatus, [context] (const juce::var&) {
        handleGetBridgeStatus (*context);
    });
    handler.addHandler (pagerequest::setConnectedToBridge, [context] (const juce::var& data) {
        handleSetConnectedToBridge (*context, data);
    });
    handler.addHandler (pagerequest::setAutoSync, [context] (const juce::var& data) {
        handleSetAutoSync (*context, data);
    });
}
} // namespace plom::webui
