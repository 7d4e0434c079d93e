/*
 * Checks how AppLocator::findDesktopApp turns a one-line config file into the desktop program's
 * location. A trimmed absolute folder on the first line gets the program's name appended. Anything
 * else gives the fallback install folder: an absent, empty or relative config, an oversized file,
 * or something that is not a regular file. The hostile-file cases run the lookup on a thread of
 * its own under a time bound, so a read that blocks on a FIFO becomes a test failure instead of a
 * hung run.
 */
#include "platform/AppLocator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plom::test
{
using plom::platform::AppLocator;

namespace
{
/** findDesktopApp on a thread of its own, given up to the hang bound: a
    reader stuck on a FIFO is freed (a writer opens and closes it) and reported. */
juce::String findWithinTheHangBound (const juce::File& config, const juce::File& fifo)
{
    std::packaged_task<juce::String()> task ([config] {
        return AppLocator::findDesktopApp (config).getFullPathName();
    });
    auto result = task.get_future();
    std::thread finder (std::move (task));

    // Past eventWaitMs the lookup counts as hung: the test fails, but it still has to unblock the
    // thread before it can join it.
    if (result.wait_for (std::chrono::milliseconds (plom::test::eventWaitMs)) != std::future_status::ready)
    {
        ADD_FAILURE() << "still reading at the hang bound";
        // Opening the write end lets a reader that is blocked opening the FIFO through, and
        // closing it gives that reader end of file; with O_NONBLOCK the open fails at once when no
        // reader waits, so this step never blocks.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
    }

    // Joined before returning, so the thread never outlives the call; get() then yields the path
    // or rethrows what findDesktopApp threw.
    finder.join();
    return result.get();
}
} // namespace

TEST (AppLocator, ConfigTable)
{
    const auto folder = makeTempFolder ("etc");
    const auto fallback = AppLocator::fallbackInstallFolder().getChildFile ("PLOM");

    struct Case
    {
        const char* name;
        juce::String content; // written when not null
        bool write;
        juce::File expected;
    };

    // Only the first line counts: the whitespace case passes because its trimmed first line is
    // absolute, while a blank first line gives the fallback even though a valid folder follows.
    // The huge case is 20000 bytes, over the 4 KiB limit.
    const Case cases[] = {
        { "a folder", "/srv/PLOM INC/PLOM", true, juce::File ("/srv/PLOM INC/PLOM/PLOM") },
        { "a folder and a newline", "/srv/plom\n", true, juce::File ("/srv/plom/PLOM") },
        { "white space around", "  /srv/plom  \r\n# comment\n", true, juce::File ("/srv/plom/PLOM") },
        { "special characters kept", "/srv/a b'c\"$d", true, juce::File ("/srv/a b'c\"$d/PLOM") },
        { "absent", {}, false, fallback },
        { "empty", "", true, fallback },
        { "blank first line", "\n/srv/plom\n", true, fallback },
        { "relative", "opt/plom", true, fallback },
        { "huge", juce::String::repeatedString ("/x", 10000), true, fallback },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One config path serves every case and is deleted first, so the absent case never sees
        // the file the previous case wrote.
        const auto config = folder.getChildFile ("install-path");
        config.deleteFile();
        if (c.write)
        {
            ASSERT_TRUE (config.replaceWithText (c.content));
        }

        EXPECT_EQ (AppLocator::findDesktopApp (config).getFullPathName(), c.expected.getFullPathName());
    }

    EXPECT_EQ (fallback.getFullPathName(), "/opt/PLOM INC/PLOM/PLOM");
    EXPECT_EQ (AppLocator::findDesktopApp (juce::File()).getFullPathName(), fallback.getFullPathName());
    EXPECT_EQ (AppLocator::installPathFile().getFullPathName(), "/etc/plom/install-path");
}

// Only a regular file (after links) of at most 4 KiB is read: a FIFO or a
// device reports size 0 whatever a read would return.
TEST (AppLocator, HostileFilesGiveTheFallbackWithoutBlockingOrGrowing)
{
    const auto folder = makeTempFolder ("hostile");
    const auto fallback = AppLocator::fallbackInstallFolder().getChildFile ("PLOM").getFullPathName();
    const auto fifo = folder.getChildFile ("fifo");
    // This FIFO is both a case and the pipe findWithinTheHangBound opens to free a stuck reader.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto link = [&] (const juce::String& name, const juce::String& target) {
        const auto file = folder.getChildFile (name);
        // symlink does not check its target, which is how the dangling link and the self-referring
        // loop are made.
        EXPECT_EQ (::symlink (target.toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
        return file;
    };
    const auto text = [&] (const juce::String& name, const juce::String& content) {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (content, false, false, "\n"));
        return file;
    };
    // Pads the valid first line with '#' up to the byte count: for 4096 that is ten bytes of path
    // and newline plus 4086 marks, written with bare newlines so bytes equal characters.
    const auto padded = [&] (const juce::String& name, int bytes) {
        const juce::String firstLine = "/srv/plom\n";
        return text (name, firstLine + juce::String::repeatedString ("#", bytes - firstLine.length()));
    };

    struct Case
    {
        const char* name;
        std::function<juce::File()> make;
        juce::String expected;
    };

    const Case cases[] = {
        { "a FIFO", [&] {
             return fifo;
         },
          fallback },
        { "a link to a FIFO", [&] {
             return link ("to-fifo", fifo.getFullPathName());
         },
          fallback },
        { "/dev/zero", [] {
             return juce::File ("/dev/zero");
         },
          fallback },
        { "a link to /dev/zero", [&] {
             return link ("to-zero", "/dev/zero");
         },
          fallback },
        { "a link to /dev/urandom", [&] {
             return link ("to-urandom", "/dev/urandom");
         },
          fallback },
        { "/dev/null", [] {
             return juce::File ("/dev/null");
         },
          fallback },
        { "a directory", [&] {
             return folder.getChildFile ("dir").createDirectory().wasOk() ? folder.getChildFile ("dir") : juce::File();
         },
          fallback },
        { "a dangling link", [&] {
             return link ("dangling", folder.getChildFile ("nothing").getFullPathName());
         },
          fallback },
        { "a link loop", [&] {
             return link ("loop", folder.getChildFile ("loop").getFullPathName());
         },
          fallback },
        { "a sparse file of 1 TiB", [&] {
             const auto file = text ("sparse", "/srv/plom\n");
             // Extends the file to 1 << 40 bytes without allocating them; the first line is still
             // a valid folder, so only the size check can reject it.
             EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 1 << 40), 0);
             return file;
         },
          fallback },
        { "4097 bytes", [&] {
             return padded ("over", 4097);
         },
          fallback },
        { "exactly 4096 bytes", [&] {
             // The limit is inclusive: 4096 bytes are read, 4097 are not.
             return padded ("limit", 4096);
         },
          "/srv/plom/PLOM" },
        { "a link to a small file", [&] {
             return link ("to-good", text ("good", "/srv/plom\n").getFullPathName());
         },
          "/srv/plom/PLOM" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (findWithinTheHangBound (c.make(), fifo), c.expected);
    }
}
} // namespace plom::test
