/*
 * Declares the recorders and fakes shared by the web-UI tests. LogCapture and EventCapture observe
 * what reaches JUCE's log and which scripts a message handler would send to the page.
 * FakePreviewEngine and CountingRenderCache take the place of the preview engine and the render
 * cache, and write every request into a State struct held by shared_ptr. The test keeps its own
 * shared_ptr to that State, so it can preset answers such as hasPlayer, linkUp or reading before a
 * call and inspect the record afterwards, even after the handler owns the fake.
 */
#pragma once

#include "webui/PreviewEngine.h"
#include "webui/WebMessageHandler.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plom::test
{
using webui::PreviewEngine;
using webui::RenderCacheInterface;
using webui::WebMessageHandler;

/** One "Web::" event as the page would receive it. */
struct PageEvent
{
    juce::String eventType;
    // The event's parsed "data" member; void when the event has none.
    juce::var data;
    juce::String json; // the one-line JSON text itself
};

/** The lines written to JUCE's log while it exists (a view that cannot start
    says so there, once for each try). */
class LogCapture : private juce::Logger
{
public:
    // juce::Logger is inherited privately, so only JUCE's logging hook reaches logMessage, never
    // test code.
    LogCapture();
    ~LogCapture() override;

    /** How many lines so far hold the text. */
    int countContaining (const juce::String& text) const;

private:
    void logMessage (const juce::String& message) override;

    // The logger in place at construction, put back by the destructor; it is null when no logger
    // was set.
    juce::Logger* const previous;
    // Mutable so that the const countContaining can lock it.
    mutable std::mutex lock;
    juce::StringArray lines;
};

/** Collects the scripts a page would evaluate and reads the events back. */
class EventCapture
{
public:
    // Each call appends the script as given; nothing is parsed until events() is called.
    void operator() (const juce::String& script);
    // Wraps operator() in a ScriptSink bound to this object.
    WebMessageHandler::ScriptSink sink();

    std::vector<PageEvent> events() const;
    std::vector<PageEvent> eventsNamed (const juce::String& eventType) const;
    std::vector<juce::String> names() const;
    void clear();

private:
    mutable std::mutex lock;
    // Raw scripts in arrival order; events() keeps that order.
    std::vector<juce::String> scripts;
};

// Title and text pair of one alert.
struct Alert
{
    juce::String title, text;
};

/** A preview engine that records what it is asked. */
class FakePreviewEngine : public PreviewEngine
{
public:
    // One recorded playSample call, holding its arguments as received.
    struct PlayCall
    {
        juce::URL url;
        juce::String sampleId;
        double tempo;
        // Empty when no loop was passed; otherwise its first and second members are the start and
        // end in seconds.
        LoopRange loop;
        int keyIndex;
        double seek;
    };

    struct State
    {
        std::vector<PlayCall> plays;
        std::vector<juce::URL> downloads;
        // One entry per prefetchSamples call, holding that call's whole URL list; prefetches are
        // not added to calls.
        std::vector<std::vector<std::string>> prefetches;
        std::vector<std::string> forwarded;
        std::vector<std::string> calls; // every call's name, in order
        int pauses = 0, stops = 0;
        // Switches that a test sets: hasPlayer decides whether setPlayerReverse succeeds, linkUp
        // answers both isBridgeLinkUp and isBridgePluginRunning, and forwardThrows makes
        // forwardToBridge throw after the call is logged.
        bool hasPlayer = false, linkUp = false, bridgeMode = false, forwardThrows = false;
        // Stays empty until setPlayerReverse succeeds, so it is still empty after a request made
        // without a player.
        std::optional<bool> reverse;
        PlayerReading reading;
        // Returned by getSampleLengthSeconds; it is 2 seconds unless a test changes it.
        double lengthSeconds = 2.0;
        juce::String currentSampleId;
        // Starts true, so a test can see the handler switch it to false for a minor key.
        bool currentSampleIsMajor = true;
    };

    explicit FakePreviewEngine (std::shared_ptr<State> s)
        : state (std::move (s))
    {}

    void playSample (const juce::URL& url, const juce::String& id, double tempo, LoopRange loop, int key, double seek) override
    {
        state->plays.push_back ({ url, id, tempo, loop, key, seek });
        state->calls.push_back ("playSample");
    }
    void queueDownload (const juce::URL& url) override
    {
        state->downloads.push_back (url);
        state->calls.push_back ("queueDownload");
    }
    void prefetchSamples (const std::vector<std::string>& urls) override { state->prefetches.push_back (urls); }
    void pausePlayback() override
    {
        ++state->pauses;
        state->calls.push_back ("pausePlayback");
    }
    void stopPlayback() override
    {
        ++state->stops;
        state->calls.push_back ("stopPlayback");
    }
    bool setPlayerReverse (bool r) override
    {
        // Without a player the request is refused and nothing is recorded.
        if (! state->hasPlayer)
            return false;
        state->reverse = r;
        return true;
    }
    PlayerReading readPlayer() override { return state->reading; }
    double getSampleLengthSeconds() override { return state->lengthSeconds; }
    juce::String getCurrentSampleId() override { return state->currentSampleId; }
    void setCurrentSampleIsMajor (bool isMajor) override { state->currentSampleIsMajor = isMajor; }
    bool isBridgeLinkUp() override { return state->linkUp; }
    bool isBridgeMode() override { return state->bridgeMode; }
    bool isBridgePluginRunning() override { return state->linkUp; }
    void forwardToBridge (const std::string& name, const juce::var&) override
    {
        // The name is logged before the throw check, so calls shows every attempt while forwarded
        // holds only the calls that went through.
        state->calls.push_back ("forward:" + name);
        if (state->forwardThrows)
            throw std::runtime_error ("link went down");
        state->forwarded.push_back (name);
    }

    // Public and shared with the test, which presets and reads it directly.
    std::shared_ptr<State> state;
};

class CountingRenderCache : public RenderCacheInterface
{
public:
    struct State
    {
        int renderRequests = 0;
        int currentSampleCalls = 0;
        juce::String sampleId;
        float tempo = 0.0f;
        // Starts at -2; currentSampleCalls shows whether setCurrentSample ran at all.
        int keyIndex = -2;
        bool isMajor = false;
    };

    explicit CountingRenderCache (std::shared_ptr<State> s)
        : state (std::move (s))
    {}
    void setCurrentSample (const juce::String& id, float tempo, int key, bool major) override
    {
        ++state->currentSampleCalls;
        state->sampleId = id;
        state->tempo = tempo;
        state->keyIndex = key;
        state->isMajor = major;
    }
    // Only counted; tests compare this count with the number of requests that should have asked
    // for a render.
    void requestRenderForCurrentSample() override { ++state->renderRequests; }

    std::shared_ptr<State> state;
};
} // namespace plom::test
