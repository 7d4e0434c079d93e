/*
 * Tests Preferences, a ValueTree store of settings kept in one file. The store creates the file
 * and its folders on first run, and writes changes when its watcher thread looks, on save or
 * requestSave, and at destruction. It merges other stores' changes to the same file by per-key
 * times kept in a "change_times" child. Writes take a sibling ".lock" file, with a bounded wait. A
 * file that does not read completely is moved aside as ".unreadable" and reported by exactly one
 * alert. The helpers poll the file and, on Linux, use inotify and /proc/self/fd to see renames and
 * lock waits.
 */
#include "framework/Preferences.h"
#include "TreeBytes.h"
#include "framework/SharedConstants.h"
#include "framework/ValueTreeReader.h"
#include "platform/FileLock.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using brellix::Preferences;

namespace
{
class PreferencesTest : public plom::test::MessageLoopTest
{
protected:
    Preferences::AlertFunction countingAlert()
    {
        // The count is atomic because an alert may come from the store's own thread; the strings
        // are read only after the store that alerted has been built.
        return [this] (const juce::String& title, const juce::String& message) {
            ++alerts;
            lastAlertTitle = title;
            lastAlertMessage = message;
        };
    }

    static juce::ValueTree readTree (const juce::File& f)
    {
        juce::FileInputStream in (f);
        // Gives an invalid tree when the file cannot be opened; unlike readStrictly below, it
        // reads with the stream reader directly.
        return in.openedOk() ? juce::ValueTree::readFromStream (in) : juce::ValueTree();
    }

    /** Waits (without a message loop: the watcher is a plain thread) until the predicate holds. */
    static bool waitFor (std::function<bool()> predicate, int timeoutMs = plom::test::eventWaitMs)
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

    /** A watcher that never looks by itself within a test, and a write that
        waits for the lock for as long. */
    static Preferences::Timing lookingOnlyWhenAsked()
    {
        Preferences::Timing t;
        // All three intervals are set to twice the longest waitFor, so within a test a slice never
        // comes and a lock wait never ends by timing out.
        t.firstSliceMs = t.sliceIntervalMs = t.lockWaitMs = 2 * plom::test::eventWaitMs;
        return t;
    }

    /** Returns once the wall clock has moved on: changes made before and
        after carry different times. */
    static void letTheClockTick()
    {
        const auto now = juce::Time::currentTimeMillis();
        // Spins until the millisecond time has advanced, so the next change carries a strictly
        // later time.
        while (juce::Time::currentTimeMillis() <= now)
            std::this_thread::yield();
    }

    juce::File settingsFile() const
    {
        // The nested a/b/c path makes the constructor create three missing folders.
        return plom::test::testHome().getChildFile ("a/b/c/settings.pref");
    }

    std::atomic<int> alerts { 0 };
    juce::String lastAlertTitle, lastAlertMessage;
};
} // namespace

TEST_F (PreferencesTest, FirstRunCreatesTheFolderChainAndWritesChangesSoon)
{
    Preferences prefs (settingsFile(), countingAlert());

    // The file exists straight after construction, holding an empty "preferences" tree.
    ASSERT_TRUE (settingsFile().existsAsFile());
    auto onDisk = readTree (settingsFile());
    EXPECT_TRUE (onDisk.hasType ("preferences"));
    EXPECT_EQ (onDisk.getNumProperties(), 0);

    prefs.setValue (brellix::SettingsKeys::downloadLocation, "/somewhere/PLOM");
    prefs.setValue (brellix::SettingsKeys::autoSync, false);

    // No save is called: the change must reach the file on the store's own schedule.
    EXPECT_TRUE (waitFor ([&] {
        return readTree (settingsFile())[brellix::SettingsKeys::downloadLocation] == "/somewhere/PLOM";
    }));
    EXPECT_EQ (alerts.load(), 0);
}

TEST_F (PreferencesTest, GetValueOrInitialiseStoresTheDefaultOnce)
{
    Preferences prefs (settingsFile(), countingAlert());

    EXPECT_EQ ((int) prefs.getValueOrInitialise (brellix::SettingsKeys::resolution, 100), 100);
    // The stored 100 wins over the second default of 150.
    EXPECT_EQ ((int) prefs.getValueOrInitialise (brellix::SettingsKeys::resolution, 150), 100);
    EXPECT_EQ ((int) prefs.getValue (brellix::SettingsKeys::resolution), 100);
    EXPECT_TRUE (prefs.getValue ("missing").isVoid());
}

TEST_F (PreferencesTest, ConcurrentInitialisationDoesNotDeadlock)
{
    Preferences prefs (settingsFile(), countingAlert());

    // With offsets 0 and 25 and keys taken modulo 50, both threads initialise the same keys at the
    // same time; a deadlock shows up as a future not ready in time.
    auto initialiseMany = [&prefs] (int offset) {
        for (int i = 0; i < 200; ++i)
            prefs.getValueOrInitialise ("key" + juce::String ((i + offset) % 50), i);
    };

    auto a = std::async (std::launch::async, initialiseMany, 0);
    auto b = std::async (std::launch::async, initialiseMany, 25);
    ASSERT_EQ (a.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);
    ASSERT_EQ (b.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);
    EXPECT_FALSE (prefs.getValue ("key49").isVoid());
}

TEST_F (PreferencesTest, SettingTheStoredValueWritesNothing)
{
    Preferences prefs (settingsFile(), countingAlert());
    prefs.setValue (brellix::SettingsKeys::resolution, 100);
    ASSERT_TRUE (waitFor ([&] {
        return readTree (settingsFile()).hasProperty (brellix::SettingsKeys::resolution);
    }));

    const auto changeTime = [this] {
        return readTree (settingsFile()).getChildWithName ("change_times")[brellix::SettingsKeys::resolution];
    };
    // The change time stored for the first real change.
    const auto written = changeTime();
    letTheClockTick();
    prefs.setValue (brellix::SettingsKeys::resolution, 100);

    // Another store's write makes this one's watcher look; a look writes any
    // change still pending here, with its later time.
    Preferences other (settingsFile(), countingAlert());
    other.setValue ("probe", 1);
    // The forced write makes prefs' watcher look, and probe reaching prefs proves that look
    // happened before the time is compared.
    ASSERT_TRUE (other.save());
    ASSERT_TRUE (waitFor ([&] {
        return (int) prefs.getValue ("probe") == 1;
    }));
    // The unchanged time shows that setting the stored value again recorded no change.
    EXPECT_EQ (changeTime(), written);
}

TEST_F (PreferencesTest, TwoStoresOnOneFileSeeEachOthersChanges)
{
    Preferences a (settingsFile(), countingAlert());
    Preferences b (settingsFile(), countingAlert());

    a.setValue ("width", 1200);
    EXPECT_TRUE (waitFor ([&] {
        // b sees a's change only through the file, so this polls rather than checking once.
        return (int) b.getValue ("width") == 1200;
    }));

    b.setValue ("height", 800);
    EXPECT_TRUE (waitFor ([&] {
        return (int) a.getValue ("height") == 800;
    }));
    EXPECT_EQ ((int) a.getValue ("width"), 1200);

    // Changes following each other within one second are each seen.
    for (int width : { 1201, 1202, 1203 })
    {
        a.setValue ("width", width);
        EXPECT_TRUE (waitFor ([&] {
            return (int) b.getValue ("width") == width;
        })) << width;
    }
}

TEST_F (PreferencesTest, AChangePendingAtDestructionReachesTheFile)
{
    {
        Preferences prefs (settingsFile(), countingAlert());
        prefs.setValue ("width", 777);
    }

    // The destructor wrote the pending change, and a new store reads it back.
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

    // A property this version does not know survives the store rewriting the file.
    EXPECT_EQ (readTree (settingsFile())["from_a_newer_version"].toString(), "keep me");
}

TEST_F (PreferencesTest, UnreadableFilesGiveOneAlertAndAreNeverLost)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> write;
    };

    const Case cases[] = {
        { "wrong tree type", [] (const juce::File& f) {
             juce::FileOutputStream out (f);
             juce::ValueTree ("somethingElse").writeToStream (out);
         } },
        { "garbage bytes", [] (const juce::File& f) {
             f.replaceWithText ("\x07\x01 definitely not a tree");
         } },
    };

    for (const auto& c : cases)
    {
        alerts = 0;
        // A fresh folder for each case, so one case's .unreadable file cannot pass the next case's
        // check.
        const auto file = plom::test::makeTempFolder ("prefs").getChildFile ("settings.pref");
        c.write (file);
        juce::MemoryBlock original;
        file.loadFileAsData (original);

        {
            Preferences prefs (file, countingAlert());
            // The alert comes during construction, with this exact title and message.
            EXPECT_EQ (alerts.load(), 1) << c.name;
            EXPECT_EQ (lastAlertTitle, "File Write Error");
            EXPECT_EQ (lastAlertMessage, "Could not load preferences file from location " + file.getFullPathName() + " Check file permissions and that the file exists.");
            // The write this change causes, here or at destruction, must replace the unreadable
            // file without a second alert.
            prefs.setValue ("width", 5);
        }

        juce::MemoryBlock kept;
        file.getSiblingFile ("settings.pref.unreadable").loadFileAsData (kept);
        // The unreadable bytes are kept unchanged beside the new file.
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
    // A path below a regular file cannot be created, so construction alerts once.
    EXPECT_EQ (alerts.load(), 1);

    prefs.setValue ("width", 3);
    // save fails, but raises no further alert, and the value stays readable from memory.
    EXPECT_FALSE (prefs.save());
    EXPECT_EQ (alerts.load(), 1);
    EXPECT_EQ ((int) prefs.getValue ("width"), 3);
}

TEST_F (PreferencesTest, ADeletedFileIsWrittenAgainFromMemory)
{
    Preferences prefs (settingsFile(), countingAlert());
    prefs.setValue (brellix::SettingsKeys::resolution, 125);
    ASSERT_TRUE (waitFor ([&] {
        return readTree (settingsFile()).hasProperty (brellix::SettingsKeys::resolution);
    }));

    settingsFile().deleteFile();
    // With no further setValue, the store notices the file is gone and writes it again from what
    // it holds.
    EXPECT_TRUE (waitFor ([&] {
        return (int) readTree (settingsFile())[brellix::SettingsKeys::resolution] == 125;
    }));
}

TEST_F (PreferencesTest, TheDefaultAlertIsAWindowOnTheMessageThread)
{
    // The default alert needs a display, so without one the test is skipped.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";

    const auto blocker = plom::test::testHome().getChildFile ("blocker");
    blocker.replaceWithText ("x");

    std::thread offMessageThread ([&] {
        // Uses the default alert, built and destroyed on a thread that is not the message thread.
        Preferences prefs (blocker.getChildFile ("settings.pref"));
    });
    offMessageThread.join();

    // The alert was posted, not shown on the worker thread: it appears once the
    // message loop runs.
    EXPECT_TRUE (runUntil ([] {
        return juce::TopLevelWindow::getNumTopLevelWindows() > 0;
    }));

    // Walks the windows from last to first, accepting either the title in the name or any
    // AlertWindow.
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
    {
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i))
        {
            EXPECT_TRUE (w->getName().contains ("File Write Error") || dynamic_cast<juce::AlertWindow*> (w) != nullptr);
        }
    }

    // Closes the alert and waits until no window is left for later tests.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    EXPECT_TRUE (runUntil ([] {
        return juce::TopLevelWindow::getNumTopLevelWindows() == 0;
    }));
}

namespace
{
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    // Serialises the tree the same way the store's file is written.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock firstBytes (const juce::MemoryBlock& bytes, size_t size)
{
    // Copies the first size bytes; size must not exceed bytes.getSize().
    return { bytes.getData(), size };
}

/** Reads the file as the store must: completely or not at all. */
juce::ValueTree readStrictly (const juce::File& f)
{
    juce::MemoryBlock bytes;
    // Invalid when the file cannot be loaded or its bytes do not form exactly one complete tree.
    return f.loadFileAsData (bytes) ? brellix::readCompleteValueTree (bytes.getData(), bytes.getSize()) : juce::ValueTree();
}

/** Holds the settings file's lock from another process until released:
    util-linux's flock, which execs the sleep itself, so killing it lets go. */
class LockHolder
{
public:
    explicit LockHolder (const juce::File& lockFile)
    {
        // Integer seconds of 3 × eventWaitMs / 1000, so the holder outlasts any single wait in a
        // test.
        const juce::String seconds (3 * plom::test::eventWaitMs / 1000);
        started = process.start (juce::StringArray { "flock", "--no-fork", "-x", lockFile.getFullPathName(), "sleep", seconds });

        // Held once a lock of our own can no longer be taken.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) plom::test::eventWaitMs;
        // Polls every 5 ms until a lock of our own with no wait fails. If the process ends or the
        // deadline passes, holding stays false, and each test asserts isHolding first.
        while (started && process.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        {
            if (! plom::platform::ScopedFileLock (lockFile, 0).isHeld())
            {
                holding = true;
                break;
            }
            juce::Thread::sleep (5);
        }
    }

    // Releasing in the destructor stops the lock from outliving the test.
    ~LockHolder() { release(); }

    bool isHolding() const { return holding; }
    bool stillRunning() const { return process.isRunning(); }

    void release()
    {
        if (process.isRunning())
            process.kill();
        // Waits for the process to exit so the lock is free on return.
        process.waitForProcessToFinish (plom::test::eventWaitMs);
    }

private:
    mutable juce::ChildProcess process;
    bool started = false, holding = false;
};

/** True while this process has the file open: a lock being waited for. */
bool openHere (const juce::File& file)
{
    struct stat wanted
    {};
    // A lock file that does not exist cannot be open, so false.
    if (::stat (file.getFullPathName().toRawUTF8(), &wanted) != 0)
        return false;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFilesAndDirectories))
    {
        struct stat held
        {};
        // stat follows each /proc/self/fd link to its target; matching device and inode means this
        // process has the file open.
        if (::stat (entry.getFile().getFullPathName().toRawUTF8(), &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}
} // namespace

TEST_F (PreferencesTest, FilesThatDoNotReadCompletelyAreUnreadableAndNeverUsedInPart)
{
    using plom::test::Bytes;
    // Count fields claiming the largest int must be refused rather than trusted for allocation or
    // looping.
    constexpr int huge = std::numeric_limits<int>::max();
    const auto inf = std::numeric_limits<double>::infinity();

    juce::ValueTree twoKeys ("preferences");
    twoKeys.setProperty ("download_location", "/music/PLOM", nullptr);
    twoKeys.setProperty ("width", 900, nullptr);
    // A valid two-key file whose prefixes make the cut-short cases below.
    const auto complete = bytesOf (twoKeys);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // Each case is invalid in a different way: counts too large or negative, data cut short,
    // lengths that disagree, no bytes, deep nesting, non-finite numbers, an unknown value kind, or
    // bytes after the tree.
    const Case cases[] = {
        { "array count 2^31-1", Bytes().text ("preferences").count (1).text ("a").count (6).byte (7).count (huge).block() },
        { "property count 2^31-1 in 7 bytes", Bytes().text ("a").count (huge).block() },
        { "child count 2^31-1", Bytes().text ("preferences").count (0).count (huge).block() },
        { "negative property count", Bytes().text ("preferences").count (-5).count (0).block() },
        { "the last value cut short", firstBytes (complete, complete.getSize() - 3) },
        { "the child count missing", firstBytes (complete, complete.getSize() - 1) },
        { "the last name cut short", firstBytes (complete, complete.getSize() - 9) },
        { "a text value longer than the file",
          Bytes().text ("preferences").count (1).text ("download_location").count (200).byte (5).text ("/music").count (0).block() },
        { "an int whose length says 9",
          Bytes().text ("preferences").count (1).text ("width").count (9).byte (1).int32 (900).int32 (0).count (0).block() },
        { "zero bytes", {} },
        { "arrays 100000 deep", plom::test::nestedArrays (100000) },
        { "children 100000 deep", plom::test::nestedChildren (100000) },
        { "NaN width", Bytes().text ("preferences").count (1).text ("width").count (9).byte (4).float64 (std::nan ("")).count (0).block() },
        { "infinite resolution", Bytes().text ("preferences").count (1).text ("resolution").count (9).byte (4).float64 (inf).count (0).block() },
        { "minus infinite width", Bytes().text ("preferences").count (1).text ("width").count (9).byte (4).float64 (-inf).count (0).block() },
        { "an unknown value kind", Bytes().text ("preferences").count (1).text ("width").count (3).byte (77).raw ("ab", 2).count (0).block() },
        { "bytes after the tree", [&] {
             // A complete tree followed by four stray bytes.
             auto b = complete;
             b.append ("junk", 4);
             return b;
         }() },
    };

    for (const auto& c : cases)
    {
        alerts = 0;
        const auto file = plom::test::makeTempFolder ("prefs").getChildFile ("settings.pref");
        // (replaceWithData deletes the file for no bytes)
        ASSERT_TRUE (c.bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (c.bytes.getData(), c.bytes.getSize()))
            << c.name;

        {
            Preferences prefs (file, countingAlert());

            EXPECT_EQ (alerts.load(), 1) << c.name;
            EXPECT_EQ (lastAlertMessage, "Could not load preferences file from location " + file.getFullPathName() + " Check file permissions and that the file exists.")
                << c.name;
            // Neither key of a partly readable file may appear in the store.
            EXPECT_TRUE (prefs.getValue ("download_location").isVoid()) << c.name;
            EXPECT_TRUE (prefs.getValue ("width").isVoid()) << c.name;
            prefs.setValue ("width", 5);
        }

        juce::MemoryBlock kept;
        file.getSiblingFile ("settings.pref.unreadable").loadFileAsData (kept);
        // The exact bytes, empty ones included, are kept as the .unreadable sibling.
        EXPECT_EQ (kept, c.bytes) << c.name;

        // Replaced by a file that reads completely, and no second alert.
        EXPECT_EQ ((int) readStrictly (file)["width"], 5) << c.name;
        Preferences reopened (file, countingAlert());
        EXPECT_EQ ((int) reopened.getValue ("width"), 5) << c.name;
        // Reopening the rewritten file raises no alert, so the count is still 1.
        EXPECT_EQ (alerts.load(), 1) << c.name;
    }
}

TEST_F (PreferencesTest, TwoStoresChangingDifferentKeysKeepBoth)
{
    {
        Preferences a (settingsFile(), countingAlert());
        Preferences b (settingsFile(), countingAlert());

        // Neither has seen the other's change when it writes.
        a.setValue ("width", 1100);
        b.setValue ("height", 700);

        // Each store wrote a file lacking the other's key, yet merging leaves both keys on disk
        // and in both stores.
        EXPECT_TRUE (waitFor ([&] {
            const auto onDisk = readTree (settingsFile());
            return (int) onDisk["width"] == 1100 && (int) onDisk["height"] == 700;
        }));
        EXPECT_TRUE (waitFor ([&] {
            return (int) a.getValue ("height") == 700 && (int) b.getValue ("width") == 1100;
        }));
    }

    Preferences reopened (settingsFile(), countingAlert());
    EXPECT_EQ ((int) reopened.getValue ("width"), 1100);
    EXPECT_EQ ((int) reopened.getValue ("height"), 700);
    EXPECT_EQ (alerts.load(), 0);
}

TEST_F (PreferencesTest, ASaveTakesTheOtherStoresChangesFirst)
{
    Preferences a (settingsFile(), countingAlert());
    Preferences b (settingsFile(), countingAlert());

    a.setValue ("download_location", "/a/PLOM");
    b.setValue ("resolution", 150.0);
    // b writes first; a's save must then read the file before writing, keeping b's resolution.
    ASSERT_TRUE (b.save());
    ASSERT_TRUE (a.save());

    const auto onDisk = readTree (settingsFile());
    EXPECT_EQ (onDisk["download_location"].toString(), "/a/PLOM");
    EXPECT_EQ ((double) onDisk["resolution"], 150.0);
    // Taken by the save itself, not by a later reload.
    EXPECT_EQ ((double) a.getValue ("resolution"), 150.0);
}

TEST_F (PreferencesTest, TheLatestChangeOfAKeyWinsWhicheverStoreWritesLast)
{
    Preferences a (settingsFile(), countingAlert());
    Preferences b (settingsFile(), countingAlert());

    struct Order
    {
        Preferences& first;
        Preferences& second;
        Preferences& writesFirst;
        Preferences& writesLast;
    };

    // Every pairing of who changes first with who writes first, so the outcome cannot rest on
    // write order.
    const Order orders[] = { { a, b, b, a }, { a, b, a, b }, { b, a, a, b }, { b, a, b, a } };
    int value = 0;

    for (const auto& order : orders)
    {
        order.first.setValue ("width", ++value);
        // Makes the second change strictly later, so it is the one expected to win.
        letTheClockTick();
        order.second.setValue ("width", ++value);

        ASSERT_TRUE (order.writesFirst.save());
        ASSERT_TRUE (order.writesLast.save());

        // value was just incremented, so the later change wins in every round.
        EXPECT_EQ ((int) readTree (settingsFile())["width"], value);
        // The last writer holds it at once, the other once its watcher has looked.
        EXPECT_EQ ((int) order.writesLast.getValue ("width"), value);
        EXPECT_TRUE (waitFor ([&] {
            return (int) order.writesFirst.getValue ("width") == value;
        })) << value;
    }
}

TEST_F (PreferencesTest, ADefaultNeverReplacesAValueAnotherStoreSet)
{
    Preferences a (settingsFile(), countingAlert());
    Preferences b (settingsFile(), countingAlert());

    a.setValue ("resolution", 150.0);
    ASSERT_TRUE (a.save());

    // b has not looked at the file since: it stores its default, later.
    letTheClockTick();
    // b returns its own default because it has not reloaded, though its time for the key is later
    // than a's.
    EXPECT_EQ ((double) b.getValueOrInitialise ("resolution", 100.0), 100.0);
    ASSERT_TRUE (b.save());

    EXPECT_EQ ((double) readTree (settingsFile())["resolution"], 150.0);
    // On save the value a really set wins over the default, both on disk and in b.
    EXPECT_EQ ((double) b.getValue ("resolution"), 150.0);
}

TEST_F (PreferencesTest, AChangeTimeFromTheFutureDoesNotPinAKey)
{
    juce::ValueTree forged ("preferences");
    forged.setProperty ("width", 1, nullptr);
    juce::ValueTree times ("change_times");
    // A change time far beyond any real clock, written into the file.
    times.setProperty ("width", std::numeric_limits<juce::int64>::max(), nullptr);
    forged.appendChild (times, nullptr);
    settingsFile().getParentDirectory().createDirectory();
    const auto bytes = bytesOf (forged);
    ASSERT_TRUE (settingsFile().replaceWithData (bytes.getData(), bytes.getSize()));

    Preferences prefs (settingsFile(), countingAlert());
    EXPECT_EQ ((int) prefs.getValue ("width"), 1);
    prefs.setValue ("width", 2);
    ASSERT_TRUE (prefs.save());

    // A later real change still wins over the forged time.
    EXPECT_EQ ((int) readTree (settingsFile())["width"], 2);
    EXPECT_EQ ((int) prefs.getValue ("width"), 2);
}

TEST_F (PreferencesTest, ManyStoresSavingAtOnceLoseNothing)
{
    // Four stores each write five keys of their own over 30 rounds, saving every other round, all
    // on separate threads.
    constexpr int numStores = 4, rounds = 30, keysPerStore = 5;

    {
        std::vector<std::unique_ptr<Preferences>> stores;
        for (int s = 0; s < numStores; ++s)
            stores.push_back (std::make_unique<Preferences> (settingsFile(), countingAlert()));

        std::vector<std::future<void>> writers;
        for (int s = 0; s < numStores; ++s)
        {
            writers.push_back (std::async (std::launch::async, [&stores, s] {
                for (int r = 0; r < rounds; ++r)
                {
                    // Keys never overlap between stores, so only a lost write could make a check
                    // fail.
                    stores[(size_t) s]->setValue ("s" + juce::String (s) + "_k" + juce::String (r % keysPerStore), r);

                    if (r % 2 == 0)
                        stores[(size_t) s]->save();
                }
            }));
        }

        for (auto& w : writers)
            ASSERT_EQ (w.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);
    }

    const auto onDisk = readTree (settingsFile());
    for (int s = 0; s < numStores; ++s)
        for (int k = 0; k < keysPerStore; ++k)
            EXPECT_EQ ((int) onDisk["s" + juce::String (s) + "_k" + juce::String (k)], rounds - keysPerStore + k)
                << "store " << s << " key " << k;

    EXPECT_EQ (alerts.load(), 0);
}

TEST_F (PreferencesTest, EachStoresPendingChangeReachesTheFileAtDestruction)
{
    {
        Preferences a (settingsFile(), countingAlert());
        Preferences b (settingsFile(), countingAlert());
        a.setValue ("width", 640);
        b.setValue ("height", 480);
    }

    const auto onDisk = readTree (settingsFile());
    // Both stores' pending changes survive being destroyed together.
    EXPECT_EQ ((int) onDisk["width"], 640);
    EXPECT_EQ ((int) onDisk["height"], 480);
}

TEST_F (PreferencesTest, ADragOfChangesIsWrittenOnceNotAtEveryChange)
{
    // With lookingOnlyWhenAsked, the only write after construction is the one requestSave causes.
    Preferences prefs (settingsFile(), countingAlert(), lookingOnlyWhenAsked());
    ASSERT_TRUE (settingsFile().existsAsFile());

    const int watch = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    // Added after construction, so the first-run write is not counted; each write is seen as a
    // file renamed into the folder.
    ASSERT_GE (inotify_add_watch (watch, settingsFile().getParentDirectory().getFullPathName().toRawUTF8(), IN_MOVED_TO), 0);

    // A window resize: a hundred sizes, gathered until the watcher looks.
    for (int i = 0; i < 100; ++i)
    {
        prefs.setValue ("width", 800 + i);
        prefs.setValue ("height", 600 + i);
    }
    // All 200 changes are pending when the single write is requested.
    prefs.requestSave();

    EXPECT_TRUE (waitFor ([&] {
        return (int) readTree (settingsFile())["width"] == 899;
    }));
    EXPECT_EQ ((int) readTree (settingsFile())["height"], 699);

    int writes = 0;
    // Aligned so each event record can be read in place.
    alignas (inotify_event) char buffer[16384];

    for (;;)
    {
        const auto n = ::read (watch, buffer, sizeof (buffer));
        // The watch is non-blocking, so read returns -1 once no events remain, which ends the
        // loop.
        if (n <= 0)
            break;

        for (ssize_t at = 0; at < n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
            if (event->len > 0 && juce::String (event->name) == settingsFile().getFileName())
                ++writes;
            // Each record is a header followed by len bytes of name.
            at += (ssize_t) (sizeof (inotify_event) + event->len);
        }
    }

    ::close (watch);
    // One rename of settings.pref means one write for the whole run of changes.
    EXPECT_EQ (writes, 1);
}

TEST_F (PreferencesTest, RequestSaveWritesWithoutWaitingForTheWatchersSlice)
{
    // The watcher never looks by itself within the wait: only the request writes.
    Preferences prefs (settingsFile(), countingAlert(), lookingOnlyWhenAsked());

    prefs.setValue ("download_location", "/now/PLOM");
    prefs.requestSave();
    EXPECT_TRUE (waitFor ([&] {
        return readTree (settingsFile())["download_location"] == "/now/PLOM";
    }));
}

TEST_F (PreferencesTest, AWriteWaitsWhileAnotherProcessHoldsTheLock)
{
    // The long lock wait keeps the watcher waiting, instead of timing out, while the holder has
    // the lock.
    Preferences prefs (settingsFile(), countingAlert(), lookingOnlyWhenAsked());
    const auto lockFile = settingsFile().getSiblingFile ("settings.pref.lock");
    LockHolder holder (lockFile);
    ASSERT_TRUE (holder.isHolding());

    prefs.setValue ("width", 321);
    prefs.requestSave();
    // The watcher opens the lock file to wait for it.
    ASSERT_TRUE (waitFor ([&] {
        // Seeing the lock file open here shows the write has started and is waiting.
        return openHere (lockFile);
    }));
    // While the lock is held, the new value must not be in the file.
    EXPECT_NE ((int) readTree (settingsFile())["width"], 321);

    holder.release();
    EXPECT_TRUE (waitFor ([&] {
        return (int) readTree (settingsFile())["width"] == 321;
    }));
}

TEST_F (PreferencesTest, ALockHolderThatNeverLetsGoDelaysASaveOnlyForAWhile)
{
    // The holder keeps the lock far beyond the wait: the save goes ahead
    // without it, while the holder still holds it.
    Preferences prefs (settingsFile(), countingAlert());
    LockHolder holder (settingsFile().getSiblingFile ("settings.pref.lock"));
    ASSERT_TRUE (holder.isHolding());

    prefs.setValue ("width", 654);
    auto saved = std::async (std::launch::async, [&prefs] {
        return prefs.save();
    });
    ASSERT_EQ (saved.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)), std::future_status::ready);
    // The save returns true after waiting, while the holder still has the lock.
    EXPECT_TRUE (saved.get());
    EXPECT_TRUE (holder.stillRunning());
    EXPECT_EQ ((int) readTree (settingsFile())["width"], 654);
}

TEST_F (PreferencesTest, NonFiniteNumbersAreRefusedSoTheFileStaysReadable)
{
    const auto inf = std::numeric_limits<double>::infinity();

    {
        Preferences prefs (settingsFile(), countingAlert());
        prefs.setValue ("resolution", 125.0);

        // NaN, both infinities, and an array nesting a NaN must all be refused.
        const juce::var hostile[] = { std::nan (""), inf, -inf, juce::Array<juce::var> { 1, juce::Array<juce::var> { std::nan ("") } } };
        for (const auto& value : hostile)
        {
            prefs.setValue ("resolution", value);
            // Each refused value leaves the earlier 125 in place.
            EXPECT_EQ ((double) prefs.getValue ("resolution"), 125.0);
        }

        // The infinite default is returned to the caller but never stored.
        EXPECT_TRUE (std::isinf ((double) prefs.getValueOrInitialise ("zoom", inf)));
        EXPECT_TRUE (prefs.getValue ("zoom").isVoid());
    }

    // The file must still read completely, and it holds no zoom key.
    const auto onDisk = readStrictly (settingsFile());
    ASSERT_TRUE (onDisk.isValid());
    EXPECT_EQ ((double) onDisk["resolution"], 125.0);
    EXPECT_FALSE (onDisk.hasProperty ("zoom"));
}

TEST_F (PreferencesTest, UnknownChildrenInTheFileAreKept)
{
    juce::ValueTree tree ("preferences");
    juce::ValueTree newer ("from_a_newer_version");
    newer.setProperty ("colour", "teal", nullptr);
    tree.appendChild (newer, nullptr);
    settingsFile().getParentDirectory().createDirectory();
    const auto bytes = bytesOf (tree);
    ASSERT_TRUE (settingsFile().replaceWithData (bytes.getData(), bytes.getSize()));

    {
        Preferences prefs (settingsFile(), countingAlert());
        prefs.setValue ("width", 10);
    }

    // A child this version does not know survives the rewrite with its property intact.
    EXPECT_EQ (readTree (settingsFile()).getChildWithName ("from_a_newer_version")["colour"].toString(), "teal");
}
