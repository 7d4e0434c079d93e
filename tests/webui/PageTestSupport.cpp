/*
 * Implements the two test recorders. LogCapture makes itself JUCE's current logger for its
 * lifetime and stores each logged line under a mutex. EventCapture stores each script a message
 * handler would run, and parses the scripts back into PageEvents only when asked. Scripts are kept
 * raw, so events(), eventsNamed() and names() re-parse the whole list on every call, and clear()
 * drops everything captured so far.
 */
#include "PageTestSupport.h"

using namespace plom::webui;

namespace plom::test
{
namespace
{
// Prefix that every event script must carry; events() strips it, together with the final ')', to
// reach the JSON.
const juce::String scriptStart ("window.receiveMessageFromPlugin(");
}

LogCapture::LogCapture()
    : previous (juce::Logger::getCurrentLogger())
{
    // Installed in the constructor and undone in the destructor, so nested captures must be
    // destroyed in reverse order of creation for the right logger to come back.
    juce::Logger::setCurrentLogger (this);
}

LogCapture::~LogCapture()
{
    juce::Logger::setCurrentLogger (previous);
}

int LogCapture::countContaining (const juce::String& text) const
{
    std::lock_guard<std::mutex> guard (lock);
    int n = 0;
    // Counts lines, not occurrences: a line that holds the text twice still adds one.
    for (const auto& line : lines)
        n += line.contains (text) ? 1 : 0;
    return n;
}

void LogCapture::logMessage (const juce::String& message)
{
    std::lock_guard<std::mutex> guard (lock);
    // Guarded by the same mutex as countContaining, so a line logged from another thread cannot
    // race a test that is reading the count.
    lines.add (message);
}

void EventCapture::operator() (const juce::String& script)
{
    std::lock_guard<std::mutex> guard (lock);
    scripts.push_back (script);
}

WebMessageHandler::ScriptSink EventCapture::sink()
{
    // The sink captures this by pointer, so the EventCapture must outlive every handler that holds
    // the sink.
    return [this] (const juce::String& script) {
        (*this) (script);
    };
}

std::vector<PageEvent> EventCapture::events() const
{
    std::lock_guard<std::mutex> guard (lock);
    std::vector<PageEvent> result;

    for (const auto& script : scripts)
    {
        // A malformed script fails the test here but is still parsed below, where it yields a void
        // or garbled event rather than stopping the loop.
        EXPECT_TRUE (script.startsWith (scriptStart) && script.endsWith (")")) << script;
        // Example: 'window.receiveMessageFromPlugin({...})' keeps '{...}', because the prefix
        // length is dropped from the front and one character from the end.
        const auto json = script.substring (scriptStart.length(), script.length() - 1);
        const auto parsed = juce::JSON::parse (json);
        result.push_back ({ parsed["eventType"].toString(), parsed["data"], json });
    }

    return result;
}

std::vector<PageEvent> EventCapture::eventsNamed (const juce::String& eventType) const
{
    std::vector<PageEvent> result;
    // Filters a fresh result from events(), so the lock is taken only inside that call.
    for (auto& event : events())
        if (event.eventType == eventType)
            result.push_back (event);
    return result;
}

std::vector<juce::String> EventCapture::names() const
{
    std::vector<juce::String> result;
    for (auto& event : events())
        result.push_back (event.eventType);
    return result;
}

void EventCapture::clear()
{
    std::lock_guard<std::mutex> guard (lock);
    scripts.clear();
}
} // namespace plom::test
