/*
 * Gives each message-handler test a fresh processor and a WebMessageHandler built on its parameter
 * manager, with every outside effect sent into fixture fields: page scripts go to capture, alerts
 * to alerts, and the fake preview engine and counting render cache share their State objects with
 * the test through engine and cache. Tests drive the handler with send, which parses JSON text and
 * calls handleMessage, and then read those fields. The standalone flag is read through a lambda
 * each time it is asked for, so a test can change it after SetUp without rebuilding the handler.
 */
#pragma once

#include "PageTestSupport.h"
#include "sampler/BrellixAudioProcessor.h"
#include "support/TestEnvironment.h"

#include <memory>
#include <vector>

namespace plom::test
{
using sampler::BrellixAudioProcessor;

/** A real processor and a message handler whose page, alerts, preview
    engine and render cache are captured. */
class HandlerTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        // The processor must exist before makeHandler, because the handler is built from the
        // processor's parameter manager.
        processor = std::make_unique<BrellixAudioProcessor>();
        makeHandler();
    }

    void TearDown() override
    {
        // The handler was built from the processor's parameter manager, so it is released before
        // the processor.
        handler.reset();
        processor.reset();
    }

    void makeHandler()
    {
        WebMessageHandler::Hooks hooks;
        hooks.scriptSink = capture.sink();
        // Captures this, so alerts raised at any later time land in the fixture's alerts vector.
        hooks.alert = [this] (const juce::String& title, const juce::String& text) {
            alerts.push_back ({ title, text });
        };
        // The fake engine shares the engine State, so a test sets linkUp or forwardThrows and
        // reads forwarded, calls, stops and pauses through engine while the handler owns the fake.
        hooks.engine = std::make_unique<FakePreviewEngine> (engine);
        hooks.renderCache = std::make_unique<CountingRenderCache> (cache);
        // Read at call time, so a change to standalone in the middle of a test affects the next
        // message.
        hooks.isStandalone = [this] {
            return standalone;
        };
        // hooks is moved into the handler, so every hook must be filled in before this line.
        handler = std::make_unique<WebMessageHandler> (processor->getParameterManager(), nullptr, std::move (hooks));
    }

    /** Sends one page message given as JSON text. */
    void send (const juce::String& json)
    {
        handler->handleMessage (juce::JSON::parse (json));
    }

    void send (const juce::String& eventType, const juce::String& dataJson)
    {
        // dataJson is spliced in as raw JSON, so string data must come already quoted, e.g. send
        // ("Plugin::setVol", "\"0.5\"") builds {"eventType":"Plugin::setVol","data":"0.5"};
        // eventType is not escaped.
        send ("{\"eventType\":\"" + eventType + "\",\"data\":" + dataJson + "}");
    }

    float param (const juce::String& id) const { return processor->getParameterManager().getValue (id); }

    std::vector<juce::String> errorTexts() const
    {
        std::vector<juce::String> texts;
        // Keeps only error events, in the order they were captured; the data of each is the text
        // the page would show.
        for (auto& event : capture.eventsNamed ("Web::onError"))
            texts.push_back (event.data.toString());
        return texts;
    }

    std::unique_ptr<BrellixAudioProcessor> processor;
    EventCapture capture;
    std::vector<Alert> alerts;
    std::shared_ptr<FakePreviewEngine::State> engine = std::make_shared<FakePreviewEngine::State>();
    std::shared_ptr<CountingRenderCache::State> cache = std::make_shared<CountingRenderCache::State>();
    bool standalone = true;
    std::unique_ptr<WebMessageHandler> handler;
};
} // namespace plom::test
