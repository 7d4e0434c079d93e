#pragma once

#include "ipc/IPCMessage.h"
#include "webui/WebMessageHandler.h"

#include <memory>

namespace plom::bridge
{
class BrellixAudioProcessor;

/** The bridge's build of the page-message handler: the sample loader's
    handler table (webui), with no page host, no render cache, events and
    error reports going nowhere, and the bridge's own forms of the requests
    that differ (play with the one-shot flag, transpose, time stretch,
    reverse, seek, tonality). Fed only by link messages.

    Message thread only.
*/
class BridgeMessageHandler
{
public:
    explicit BridgeMessageHandler (BrellixAudioProcessor& processor);
    ~BridgeMessageHandler();

    /** Converts one link message into its page request and runs it. Every
        failure ends the call silently. */
    void handleIpcMessage (const plom::ipc::IPCMessage& message);

    /** Runs a page request as the page would have sent it (tests). */
    void handleRequest (const juce::var& request);

private:
    void registerBridgeHandlers();

    BrellixAudioProcessor& processor;
    std::unique_ptr<webui::WebMessageHandler> handler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeMessageHandler)
};
} // namespace plom::bridge
