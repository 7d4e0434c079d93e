// Both products' processors made and destroyed over and over while every core
// is busy, as a host does on a scan or a project switch during a render: their
// threads end by being joined, so nothing ever stops one by force (which on
// Linux aborts the whole host).

#include "bridge/BrellixAudioProcessor.h"
#include "ipc/IpcTestSupport.h"
#include "sampler/BrellixAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "support/LoadGenerator.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessorHost.h"
#include "support/TestEnvironment.h"

#include <functional>
#include <mutex>
#include <vector>

using namespace plom::test;

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

/** Every line written to JUCE's log, from any thread. */
struct LogLines : juce::Logger
{
    LogLines() { juce::Logger::setCurrentLogger (this); }
    ~LogLines() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard (linesLock);
        lines.add (message);
    }

    juce::StringArray snapshot() const
    {
        const std::lock_guard<std::mutex> guard (linesLock);
        return lines;
    }

    mutable std::mutex linesLock;
    juce::StringArray lines;
};

/** Six preview addresses served at 2 KB/s: their jobs are still fetching
    when the processor goes. */
std::vector<juce::URL> slowPreviews (LoopbackHttpServer& server)
{
    using namespace plom::test::audio;
    const auto sound = encode (FileKind::wav, makeSine (440.0, 1.0, 48000.0, 2), 48000.0);
    std::vector<juce::URL> urls;

    for (int i = 0; i < 6; ++i)
    {
        const auto name = "preview" + juce::String (i) + ".wav";
        server.folder().getChildFile (name).replaceWithData (sound.getData(), sound.getSize());
        urls.emplace_back (server.url ("/slow/2048/" + name));
    }

    return urls;
}
} // namespace

class ProcessorLifecycle : public MessageLoopTest
{
};

TEST_F (ProcessorLifecycle, EitherProductsProcessorGoesWhileEveryCoreIsBusyWithoutAThreadStoppedByForce)
{
    LoopbackHttpServer server { makeTempFolder ("served") };
    ASSERT_TRUE (server.isRunning()) << server.startError();
    const auto previews = slowPreviews (server);

    // Bound but never listening: the bridge's dials are refused, and it links
    // with no other test's program. The desktop listens on a port of its own.
    const auto ports = ipc::findFreePorts (2);
    const ipc::HeldPort refusing (ports.first, false);
    ASSERT_TRUE (refusing.isHeld());
    plom::bridge::BrellixAudioProcessor::Options bridgeOptions;
    bridgeOptions.clientPolicy.firstPort = ports.first;
    bridgeOptions.clientPolicy.lastPort = ports.first;

    struct Case
    {
        const char* name;
        bool standaloneProgram;
        std::function<void()> makeUseAndDestroy;
    };
    const Case cases[] = {
        { "the sample loader in a host", false, [&] {
             plom::sampler::BrellixAudioProcessor processor;
             processor.prefetchSamples (previews);
         } },
        { "the sample loader as the desktop program, its server listening", true, [&] {
             plom::sampler::BrellixAudioProcessor processor (listeningOn (ports.last));
             processor.prefetchSamples (previews);
         } },
        { "the bridge, dialling a program that is not there", false, [&] {
             plom::bridge::BrellixAudioProcessor processor (bridgeOptions);
             processor.prefetchSamples (previews);
         } },
    };

    constexpr int rounds = 15;
    LogLines log;
    const BusyCores busy;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::JUCEApplicationBase::createInstance = c.standaloneProgram ? &noApplication : nullptr;

        for (int round = 0; round < rounds; ++round)
            c.makeUseAndDestroy();

        juce::JUCEApplicationBase::createInstance = nullptr;
    }

    for (const auto& line : log.snapshot())
        EXPECT_FALSE (line.contains ("killing thread by force")) << line;
}
