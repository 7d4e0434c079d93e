#include "framework/Preferences.h"
#include "framework/SharedConstants.h"
#include "support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using brellix::Preferences;

namespace
{
class PreferencesTest : public plom::test::MessageLoopTest
{
protected:
    Preferences::AlertFunction countingAlert()
    {
        return [this] (const juce::String& title, const juce::String& message)
        {
            ++alerts;
            lastAlertTitle = title;
            lastAlertMessage = message;
        };
    }

    static juce::ValueTree readTree (const juce::File& f)
    {
        juce::FileInputStream in (f);
        return in.openedOk() ? juce::ValueTree::readFromStream (in) : juce::ValueTree();
    }

    /** Waits (without a message loop: the watcher is a plain thread) until the predicate holds. */
    static bool waitFor (std::function<bool()> predicate, int timeoutMs = 4000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! predicate())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep (20);
        }
        return true;
    }

    juce::File settingsFile() const
    {
        return plom::test::testHome().getChildFile ("a/b/c/settings.pref");
    }

    std::atomic<int> alerts { 0 };
    juce::String lastAlertTitle, lastAlertMessage;
};
} // namespace

TEST_F (PreferencesTest, FirstRunCreatesTheFolderChainAndWritesChangesSoon)
{
    Preferences prefs (settingsFile(), countingAlert());

    ASSERT_TRUE (settingsFile().existsAsFile());
    auto onDisk = readTree (settingsFile());
    EXPECT_TRUE (onDisk.hasType ("preferences"));
    EXPECT_EQ (onDisk.getNumProperties(), 0);

    prefs.setValue (brellix::SettingsKeys::downloadLocation, "/somewhere/PLOM");
    prefs.setValue (brellix::SettingsKeys::autoSync, false);

    EXPECT_TRUE (waitFor ([&] { return readTree (settingsFile())[brellix::SettingsKeys::downloadLocation] == "/somewhere/PLOM"; }));
    EXPECT_EQ (alerts.load(), 0);
}

TEST_F (PreferencesTest, GetValueOrInitialiseStoresTheDefaultOnce)
{
    Preferences prefs (settingsFile(), countingAlert());

    EXPECT_EQ ((int) prefs.getValueOrInitialise (brellix::SettingsKeys::resolution, 100), 100);
    EXPECT_EQ ((int) prefs.getValueOrInitialise (brellix::SettingsKeys::resolution, 150), 100);
    EXPECT_EQ ((int) prefs.getValue (brellix::SettingsKeys::resolution), 100);
    EXPECT_TRUE (prefs.getValue ("missing").isVoid());
}

TEST_F (PreferencesTest, ConcurrentInitialisationDoesNotDeadlock)
{
    Preferences prefs (settingsFile(), countingAlert());

    auto initialiseMany = [&prefs] (int offset)
    {
        for (int i = 0; i < 200; ++i)
            prefs.getValueOrInitialise ("key" + juce::String ((i + offset) % 50), i);
    };

    auto a = std::async (std::launch::async, initialiseMany, 0);
    auto b = std::async (std::launch::async, initialiseMany, 25);
    ASSERT_EQ (a.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    ASSERT_EQ (b.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_FALSE (prefs.getValue ("key49").isVoid());
}

TEST_F (PreferencesTest, SettingTheStoredValueWritesNothing)
{
    Preferences prefs (settingsFile(), countingAlert());
    prefs.setValue (brellix::SettingsKeys::resolution, 100);
    ASSERT_TRUE (waitFor ([&] { return readTree (settingsFile()).hasProperty (brellix::SettingsKeys::resolution); }));

    const auto written = settingsFile().getLastModificationTime();
    juce::Thread::sleep (50);
    prefs.setValue (brellix::SettingsKeys::resolution, 100);
    juce::Thread::sleep (1200);
    EXPECT_EQ (settingsFile().getLastModificationTime(), written);
}

TEST_F (PreferencesTest, TwoStoresOnOneFileSeeEachOthersChanges)
{
    Preferences a (settingsFile(), countingAlert());
    Preferences b (settingsFile(), countingAlert());

    a.setValue ("width", 1200);
    EXPECT_TRUE (waitFor ([&] { return (int) b.getValue ("width") == 1200; }));

    b.setValue ("height", 800);
    EXPECT_TRUE (waitFor ([&] { return (int) a.getValue ("height") == 800; }));
    EXPECT_EQ ((int) a.getValue ("width"), 1200);

    // Changes following each other within one second are each seen.
    for (int width : { 1201, 1202, 1203 })
    {
        a.setValue ("width", width);
        EXPECT_TRUE (waitFor ([&] { return (int) b.getValue ("width") == width; })) << width;
    }
}

TEST_F (PreferencesTest, AChangePendingAtDestructionReachesTheFile)
{
    {
        Preferences prefs (settingsFile(), countingAlert());
        prefs.setValue ("width", 777);
    }

    EXPECT_EQ ((int) readTree (settingsFile())["width"], 777);

    Preferences reopened (settingsFile(), countingAlert());
    EXPECT_EQ ((int) reopened.getValue ("width"), 777);
}

TEST_F (PreferencesTest, UnknownKeysInTheFileAreKept)
{
    juce::ValueTree tree ("preferences");
    tree.setProperty ("from_a_newer_version", "keep me", nullptr);
    settingsFile().getParentDirectory().createDirectory();
    {
        juce::FileOutputStream out (settingsFile());
        tree.writeToStream (out);
    }

    {
        Preferences prefs (settingsFile(), countingAlert());
        prefs.setValue ("width", 10);
    }

    EXPECT_EQ (readTree (settingsFile())["from_a_newer_version"].toString(), "keep me");
}

TEST_F (PreferencesTest, UnreadableFilesGiveOneAlertAndAreNeverLost)
{
    struct Case { const char* name; std::function<void (const juce::File&)> write; };

    const Case cases[] = {
        { "wrong tree type", [] (const juce::File& f)
          {
              juce::FileOutputStream out (f);
              juce::ValueTree ("somethingElse").writeToStream (out);
          } },
        { "garbage bytes", [] (const juce::File& f) { f.replaceWithText ("\x07\x01 definitely not a tree"); } },
    };

    for (const auto& c : cases)
    {
        alerts = 0;
        const auto file = plom::test::makeTempFolder ("prefs").getChildFile ("settings.pref");
        c.write (file);
        juce::MemoryBlock original;
        file.loadFileAsData (original);

        {
            Preferences prefs (file, countingAlert());
            EXPECT_EQ (alerts.load(), 1) << c.name;
            EXPECT_EQ (lastAlertTitle, "File Write Error");
            EXPECT_EQ (lastAlertMessage, "Could not load preferences file from location " + file.getFullPathName()
                                             + " Check file permissions and that the file exists.");
            prefs.setValue ("width", 5);
        }

        juce::MemoryBlock kept;
        file.getSiblingFile ("settings.pref.unreadable").loadFileAsData (kept);
        EXPECT_EQ (kept, original) << c.name;
        EXPECT_EQ (alerts.load(), 1) << c.name;
    }
}

TEST_F (PreferencesTest, AnUnwritablePathAlertsOnceAndKeepsValuesInMemory)
{
    // CI runs as root, so a permission bit would not stop it: a regular file
    // where a folder should be does.
    const auto blocker = plom::test::testHome().getChildFile ("blocker");
    blocker.replaceWithText ("I am a file");
    const auto file = blocker.getChildFile ("settings.pref");

    Preferences prefs (file, countingAlert());
    EXPECT_EQ (alerts.load(), 1);

    prefs.setValue ("width", 3);
    EXPECT_FALSE (prefs.save());
    EXPECT_EQ (alerts.load(), 1);
    EXPECT_EQ ((int) prefs.getValue ("width"), 3);
}

TEST_F (PreferencesTest, ADeletedFileIsWrittenAgainFromMemory)
{
    Preferences prefs (settingsFile(), countingAlert());
    prefs.setValue (brellix::SettingsKeys::resolution, 125);
    ASSERT_TRUE (waitFor ([&] { return readTree (settingsFile()).hasProperty (brellix::SettingsKeys::resolution); }));

    settingsFile().deleteFile();
    EXPECT_TRUE (waitFor ([&] { return (int) readTree (settingsFile())[brellix::SettingsKeys::resolution] == 125; }));
}

TEST_F (PreferencesTest, TheDefaultAlertIsAWindowOnTheMessageThread)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";

    const auto blocker = plom::test::testHome().getChildFile ("blocker");
    blocker.replaceWithText ("x");

    std::thread offMessageThread ([&] { Preferences prefs (blocker.getChildFile ("settings.pref")); });
    offMessageThread.join();

    // The alert was posted, not shown on the worker thread: it appears once the
    // message loop runs.
    EXPECT_TRUE (runUntil ([] { return juce::TopLevelWindow::getNumTopLevelWindows() > 0; }, 3000));

    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
    {
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i))
        {
            EXPECT_TRUE (w->getName().contains ("File Write Error") || dynamic_cast<juce::AlertWindow*> (w) != nullptr);
        }
    }

    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    runFor (100);
}
