#pragma once

#include "framework/ParameterManager.h"
#include "ipc/IPCMessage.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace plom::webui
{
/** The sound settings the desktop program shares with the bridge, read from
    the processor's parameters (plain values). */
struct BridgeSoundSettings
{
    bool shouldTimestretch = false;
    /** The factor as the page states it: 1 / "timestretch_factor". The
        bridge's page handler stores 1 / this, so both ends stretch alike. */
    double pageTimestretchFactor = 1.0;
    bool shouldPitchShift = false;
    bool shouldLockKey = false;
    juce::String keyText; // "A" ... "G#", the choice text of "key"
    float shift = 0.0f;
    bool shouldReverse = false;
};

/** Message thread (the parameter reads are lock-free, but the values should
    be of one moment). */
BridgeSoundSettings readBridgeSoundSettings (const brellix::ParameterManager& parameters);

/** The state push to a bridge, in the order the bridge applies it:
    timestretch, transpose, then key and pitch only when pitch shift is on,
    then reverse. Any thread. */
std::vector<ipc::IPCMessage> makeStateMessages (const BridgeSoundSettings& settings);

/** The link message for one page request the desktop program forwards to
    the bridge; none for a request the link does not carry (such as
    "Plugin::setBPM"). `current` fills what the request leaves out.

    Throws (PayloadError, std::invalid_argument, std::out_of_range) on a
    payload of the wrong kind: nothing is then sent. Any thread. */
std::optional<ipc::IPCMessage> makeForwardMessage (const std::string& requestName, const juce::var& data,
                                                   const BridgeSoundSettings& current);

/** Every link message the desktop program sends for one page request: its
    forward message, with what the bridge needs besides to end with the
    desktop's pitch settings. A pitch request switches pitch shift on, so the
    key goes before it (a bridge linked with pitch shift off was never told
    the key). A key request that also sets the transpose or the pitch switch
    is followed by the transpose (while pitch shift is on) and the switches.
    Empty for a request the link does not carry. Throws as makeForwardMessage
    does. Any thread. */
std::vector<ipc::IPCMessage> makeForwardMessages (const std::string& requestName, const juce::var& data,
                                                  const BridgeSoundSettings& current);

/** Seconds from a page value: a number as it is; a text as seconds ("2.5"),
    "m:s", "m:s:ms" or "h:m:s:ms" by its number of ":" (each separator one
    character, fields read as decimals). None for an empty or unreadable
    text, more than three ":", a result that is not finite, or any other
    kind of value. Any thread. */
std::optional<double> valueToOptionalDouble (const juce::var& value);

/** "Web::onBridgeStatus" data: {"isBridgePluginRunning", "isServerRunning",
    "isConnectedToBridge"}, in that order. Any thread. */
juce::var makeBridgeStatus (bool bridgePluginRunning, bool serverRunning, bool connectedToBridge);
} // namespace plom::webui
