#pragma once

#include "framework/ParameterManager.h"
#include "framework/Preferences.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace plom::webui
{
class WebMessageHandler;

/** What the page's state and bridge requests need of the processor: the
    sound in the player, the preferences and the desktop side of the bridge
    link. Message thread only. */
class PluginStateOwner
{
public:
    virtual ~PluginStateOwner() = default;

    /** The standalone program (only it has the link to the bridge). */
    virtual bool isStandalone() = 0;
    virtual brellix::Preferences& getPreferences() = 0;

    /** The sound in the player: key 0 (A) to 11 (G#), or -1 when none is known. */
    virtual int getCurrentSampleKey() = 0;
    virtual bool isCurrentSampleMajor() = 0;
    virtual juce::String getCurrentUrlText() = 0;
    virtual juce::String getCurrentSampleId() = 0;

    /** A bridge plug-in is on the link. */
    virtual bool isBridgeLinkUp() = 0;
    /** The link's server listens (read under the processor's server lock). */
    virtual bool isServerRunning() = 0;
    /** Bridge mode is on. */
    virtual bool isConnectedToBridge() = 0;
    virtual void connectToBridge() = 0;
    virtual void disconnectFromBridge() = 0;
};

/** The page host's size, as the state object reports it. */
struct PageSize
{
    int width = 0;
    int height = 0;
};

/** "Web::onPluginState" data: the 22 members in the page's order, read now.
    `currentKeyText` is the handler's last key text. Message thread. */
juce::var makePluginState (const brellix::ParameterManager& parameters, const std::string& currentKeyText,
                           PluginStateOwner& owner, PageSize pageSize);

/** The state object's "platform" text. Any thread. */
juce::String platformName (juce::SystemStats::OperatingSystemType type);

/** "+N" for N >= 1, else the plain integer, of the transpose rounded half to even. Any thread. */
juce::String shiftText (float shift);

/** Adds "Plugin::getPluginState", "Plugin::getBridgeStatus",
    "Plugin::setConnectedToBridge" and "Plugin::setAutoSync" to the handler.
    The handler's table keeps the owner; the posted state reply does nothing
    once the handler is gone. Message thread. */
void registerStateRequests (WebMessageHandler& handler, std::shared_ptr<PluginStateOwner> owner);
} // namespace plom::webui
