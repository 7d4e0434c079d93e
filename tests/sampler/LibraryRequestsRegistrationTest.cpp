/*
 * Checks that the message handler built by makeMessageHandler for a BrellixAudioProcessor
 * registers each library request name and sends three of them through to library code. Page
 * replies are captured through the scriptSink hook and alert titles through the alert hook, so
 * each handled message is expected to add exactly one script. The library is a temporary
 * Documents/PLOM folder stored as the processor's download location.
 */
#include "library/LibraryTestSupport.h"
#include "support/TestEnvironment.h"

#include "framework/SharedConstants.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/PageRequestTables.h"
#include "webui/WebMessageHandler.h"

#include <gtest/gtest.h>

using namespace plom::sampler;
using namespace plom::webui;

namespace
{
// Empty fixture; all of its support comes from plom::test::MessageLoopTest.
class LibraryRequestsRegistration : public plom::test::MessageLoopTest
{};
} // namespace

TEST_F (LibraryRequestsRegistration, ThePageHandlerServesTheLibraryRequests)
{
    const auto library = plom::test::makeTempFolder ("Documents").getChildFile ("PLOM");
    // One sample in OneShots gives getSyncedFiles a name to report.
    plom::test::writeFile (library.getChildFile ("OneShots/kick.wav"), plom::test::patternBytes (10));

    BrellixAudioProcessor processor;
    processor.getPreferences().setValue (brellix::SettingsKeys::downloadLocation, library.getFullPathName());

    juce::StringArray scripts, alerts;
    WebMessageHandler::Hooks hooks;
    hooks.scriptSink = [&] (const juce::String& script) {
        scripts.add (script);
    };
    hooks.alert = [&] (const juce::String& title, const juce::String&) {
        alerts.add (title);
    };
    auto handler = makeMessageHandler (processor, nullptr, std::move (hooks));

    // Every name must be registered; the streamed name shows which one is missing when the check
    // fails.
    for (auto* name : { "Plugin::syncSounds", "Plugin::syncPack", "Plugin::setDownloadLocation", "Plugin::openLink",
                        "Plugin::openFolder", "Plugin::getFilePath", "Plugin::getSyncedFiles", "Plugin::queryFileList",
                        "Plugin::downloadWAV", "Plugin::renderModifiedWAV", "Plugin::dragSample", "Plugin::dragRowSample" })
        EXPECT_TRUE (handler->hasHandler (name)) << name;

    handler->handleMessage (juce::JSON::parse (R"({"eventType": "Plugin::getSyncedFiles", "data": null})"));
    ASSERT_EQ (scripts.size(), 1);
    EXPECT_TRUE (scripts[0].contains ("Web::onSyncedFilesResult"));
    EXPECT_TRUE (scripts[0].contains ("kick.wav"));
    // The reply names the file but must not expose the library's absolute path.
    EXPECT_FALSE (scripts[0].contains (library.getFullPathName()));

    // A javascript: URL is refused, so the page gets a coded error script and the user gets one
    // alert titled PLOM Sync Error.
    handler->handleMessage (juce::JSON::parse (R"js({"eventType": "Plugin::openLink", "data": "javascript:alert(1)"})js"));
    ASSERT_EQ (scripts.size(), 2);
    EXPECT_TRUE (scripts[1].contains ("[WAV_SAVE_INVALID_URL] Invalid URL"));
    EXPECT_EQ (alerts, juce::StringArray ({ "PLOM Sync Error" }));

    // A number where a sync URL is expected ends in the generic unexpected-sync error rather than
    // a start.
    handler->handleMessage (juce::JSON::parse (R"({"eventType": "Plugin::syncSounds", "data": {"samples": 1}})"));
    ASSERT_EQ (scripts.size(), 3);
    EXPECT_TRUE (scripts[2].contains ("[SYNC_SOUNDS_UNEXPECTED] Error syncing sounds"));
}
