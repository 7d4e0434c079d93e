/*
 * Holds the page's request names, prefixed "Plugin::", as std::string and its event names,
 * prefixed "Web::", as juce::String; each is an inline constant, so every file that includes this
 * header shares one object per name.
 */
#pragma once

#include <juce_core/juce_core.h>

/** Names of the page's requests and events that the bridge link and the
    state requests use, each written once. */
namespace plom::webui::pagerequest
{
// Request names are std::string to match the name type that request handlers are registered under.
inline const std::string playMP3 { "Plugin::playMP3" };
inline const std::string pauseMP3 { "Plugin::pauseMP3" };
inline const std::string stopMP3 { "Plugin::stopMP3" };
inline const std::string seek { "Plugin::seek" };
inline const std::string setLoop { "Plugin::setLoop" };
inline const std::string setKey { "Plugin::setKey" };
inline const std::string setTimestretch { "Plugin::setTimestretch" };
inline const std::string setPitch { "Plugin::setPitch" };
inline const std::string setTranspose { "Plugin::setTranspose" };
inline const std::string setVol { "Plugin::setVol" };
inline const std::string setReverse { "Plugin::setReverse" };
inline const std::string setTonality { "Plugin::setTonality" };
inline const std::string fetchMP3s { "Plugin::fetchMP3s" };
inline const std::string getPluginState { "Plugin::getPluginState" };
inline const std::string getBridgeStatus { "Plugin::getBridgeStatus" };
inline const std::string setConnectedToBridge { "Plugin::setConnectedToBridge" };
inline const std::string setAutoSync { "Plugin::setAutoSync" };
} // namespace plom::webui::pagerequest

namespace plom::webui::pageevent
{
// Event names are juce::String, the type makePageMessage and makeEventScript take for an event
// type, so they pass in without conversion.
inline const juce::String onStart { "Web::onStart" };
inline const juce::String onStop { "Web::onStop" };
inline const juce::String onSeekChanged { "Web::onSeekChanged" };
inline const juce::String onBPMChanged { "Web::onBPMChanged" };
inline const juce::String onDAWInfoChanged { "Web::onDAWInfoChanged" };
inline const juce::String onBridgeStatus { "Web::onBridgeStatus" };
inline const juce::String onPluginState { "Web::onPluginState" };
} // namespace plom::webui::pageevent
