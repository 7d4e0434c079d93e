#include "bridge/BridgeMessageHandler.h"

#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"
#include "bridge/BridgePreviewEngine.h"
#include "bridge/IpcMessageConversion.h"
#include "ipc/IPCPayloads.h"
#include "webui/NumberText.h"
#include "webui/PagePayload.h"

#include <cmath>
#include <limits>

namespace plom::bridge
{
namespace
{
webui::WebMessageHandler::Hooks silentHooks (BrellixAudioProcessor& processor)
{
    webui::WebMessageHandler::Hooks hooks;
    hooks.scriptSink = [] (const juce::String&) {};                 // there is no page: events go nowhere
    hooks.alert = [] (const juce::String&, const juce::String&) {}; // and no error is shown
    hooks.engine = std::make_unique<BridgePreviewEngine> (processor);
    hooks.isStandalone = [] {
        return false;
    };
    return hooks;
}
} // namespace

BridgeMessageHandler::BridgeMessageHandler (BrellixAudioProcessor& processorToUse)
    : processor (processorToUse),
      handler (std::make_unique<webui::WebMessageHandler> (processor.getParameterManager(), nullptr, silentHooks (processor)))
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    registerBridgeHandlers();
}

BridgeMessageHandler::~BridgeMessageHandler()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
}

void BridgeMessageHandler::handleIpcMessage (const plom::ipc::IPCMessage& message)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto request = ipcMessageToEvent (message);
    if (! request.isVoid())
        handleRequest (request);
}

void BridgeMessageHandler::handleRequest (const juce::var& request)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The handler catches what its handlers throw; its reports go nowhere.
    try
    {
        handler->handleMessage (request);
    }
    catch (const std::exception&)
    {
    }
}

void BridgeMessageHandler::registerBridgeHandlers()
{
    auto& parameters = processor.getParameterManager();

    // The key lock travels as "enabled" and pitch shifting as "shouldPitchShift".
    handler->addHandler ("Plugin::setTranspose", [&parameters] (const juce::var& data) {
        const auto lock = webui::payload::member (data, "enabled");
        parameters.setValue (paramid::shouldLockKey, lock.isBool() && (bool) lock ? 1.0f : 0.0f);

        const auto pitchShift = webui::payload::member (data, "shouldPitchShift");
        if (pitchShift.isBool())
            parameters.setValue (paramid::shouldPitchShift, (bool) pitchShift ? 1.0f : 0.0f);
    });

    // A factor that is not a finite number above 0 (a missing one reads 0)
    // is ignored: 1 / 0 would pin the stretch to its limit.
    handler->addHandler ("Plugin::setTimestretch", [&parameters] (const juce::var& data) {
        const auto state = webui::payload::member (data, "state");
        if (! state.isBool())
            return;

        const auto factor = webui::parseDoubleText (webui::payload::getText (data, "factor"));
        if (! plom::ipc::isUsableFactor (factor))
            return;

        // Held in the parameter's range (a hidden value is stored as given):
        // a huge factor must not make a stretch of 0.
        const auto& range = parameters.getDefinition (paramid::timestretchFactor).range;
        const auto value = juce::jlimit ((double) range.start, (double) range.end, 1.0 / factor);

        parameters.setValueNormalised (paramid::isLooping, (bool) state ? 1.0f : 0.0f);
        parameters.setValue (paramid::timestretchFactor, (float) value);
        parameters.setValue (paramid::shouldTimestretch, (bool) state ? 1.0f : 0.0f);
    });

    // The parameter always, the player's flag when a sound is loaded.
    handler->addHandler ("Plugin::setReverse", [this, &parameters] (const juce::var& data) {
        const auto reverse = webui::payload::member (data, "reverse");
        if (! reverse.isBool())
            return;

        parameters.setValueNormalised (paramid::shouldReverse, (bool) reverse ? 1.0f : 0.0f);
        processor.setPlayerReverse ((bool) reverse);
    });

    // A number from the link or a number text; a 32-bit float is refused.
    handler->addHandler ("Plugin::seek", [this] (const juce::var& data) {
        double seconds = 0.0;

        if (data.isDouble())
            seconds = (double) data;
        else if (data.isString())
            seconds = webui::parseDoubleText (data.toString().toStdString());
        else
            return;

        if (! std::isfinite (seconds))
            return;

        processor.setPositionSeconds (juce::jmax (0.0, seconds));
    });

    // Tonality has no effect in the bridge.
    handler->addHandler ("Plugin::setTonality", [] (const juce::var&) {});
}
} // namespace plom::bridge
