#include "framework/Preferences.h"

#include "framework/ValueTreeReader.h"
#include "platform/FileLock.h"
#include "platform/FileStamp.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace brellix
{
namespace
{
namespace text
{
const juce::Identifier changeTimes { "change_times" }; // child: each key's last change, ms since 1970
const char* const lockSuffix = ".lock";
const char* const unreadableSuffix = ".unreadable";
const char* const loadFailed = "Could not load preferences file from location ";
const char* const saveFailed = "Could not save preferences file to location ";
} // namespace text

constexpr juce::int64 clockSlackMs = 60 * 1000; // a change time further ahead is a wrong clock or a forged file

struct DiskFile
{
    enum State
    {
        missing,
        unreadable,
        read
    } state = missing;
    juce::ValueTree tree;
};

DiskFile readDiskFile (const juce::File& file, const juce::Identifier& type)
{
    DiskFile result;

    if (! file.exists())
        return result;

    result.state = DiskFile::unreadable;
    const ValueTreeReadLimits limits;
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() > (juce::int64) limits.maxBytes)
        return result;

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) limits.maxBytes + 1);

    auto tree = readCompleteValueTree (bytes.getData(), bytes.getSize(), limits);

    if (tree.isValid() && tree.hasType (type))
    {
        result.state = DiskFile::read;
        result.tree = tree;
    }

    return result;
}

/** A change time written by another store, or 0 when there is none to believe. */
juce::int64 changeTimeIn (const juce::ValueTree& times, const juce::Identifier& key)
{
    const auto& stored = times[key];
    return (stored.isInt() || stored.isInt64()) ? (juce::int64) stored : 0;
}

void postWarningBox (const juce::String& title, const juce::String& message)
{
    // Alert windows are components: they are made on the message thread only.
    juce::MessageManager::callAsync ([title, message] {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle (title)
                                          .withMessage (message)
                                          .withButton ("Ok"),
                                      nullptr);
    });
}
} // namespace

Preferences::Preferences (const juce::File& fileToUse, AlertFunction alertFunction)
    : Preferences (fileToUse, std::move (alertFunction), Timing {})
{
}

Preferences::Preferences (const juce::File& fileToUse, AlertFunction alertFunction, Timing timingToUse)
    : timing (timingToUse),
      file (fileToUse),
      tree (type),
      alert (alertFunction ? std::move (alertFunction) : AlertFunction (postWarningBox))
{
    const auto outcome = synchronise (false);

    if (outcome == Outcome::unreadable || outcome == Outcome::failed)
        showErrorOnceWith (text::loadFailed);

    watcher = std::make_unique<juce::TimeSliceThread> ("Preferences Watcher Thread");
    watcher->addTimeSliceClient (this, timing.firstSliceMs);
    watcher->startThread();
}

Preferences::~Preferences()
{
    if (watcher != nullptr)
    {
        watcher->removeTimeSliceClient (this); // waits for a running slice
        watcher->signalThreadShouldExit();
        watcher->notify();
        watcher->waitForThreadToExit (-1); // the slice has returned: the thread ends promptly
        watcher.reset();
    }

    // A change made just before closing must not be lost.
    const bool requested = needsSave.exchange (0) != 0;

    if (requested || hasUnwrittenChanges())
        synchronise (requested);
}

juce::var Preferences::getValue (const juce::String& key) const
{
    const juce::ScopedReadLock sl (lock);
    return tree.getProperty (juce::Identifier (key));
}

void Preferences::setValue (const juce::String& key, const juce::var& value)
{
    if (! isStorableValue (value))
        return;

    const juce::Identifier id (key);
    const juce::ScopedWriteLock sl (lock);

    if (const auto* stored = tree.getPropertyPointer (id); stored != nullptr && stored->equalsWithSameType (value))
        return;

    tree.setProperty (id, value, nullptr);
    noteChangeLocked (id, false);
}

juce::var Preferences::getValueOrInitialise (const juce::String& key, const juce::var& defaultValue)
{
    const juce::Identifier id (key);

    {
        const juce::ScopedReadLock sl (lock);
        if (tree.hasProperty (id))
            return tree.getProperty (id);
    }

    if (! isStorableValue (defaultValue))
        return defaultValue;

    // Never upgrade a read lock: two threads doing so at once wait for each other.
    const juce::ScopedWriteLock sl (lock);
    if (! tree.hasProperty (id))
    {
        tree.setProperty (id, defaultValue, nullptr);
        noteChangeLocked (id, true);
    }

    return tree.getProperty (id);
}

void Preferences::noteChangeLocked (const juce::Identifier& key, bool isDefault)
{
    changes[key.toString()] = { juce::Time::currentTimeMillis(), ++changeSerial, isDefault };
}

bool Preferences::hasUnwrittenChanges() const
{
    const juce::ScopedReadLock sl (lock);
    return ! changes.empty();
}

void Preferences::requestSave()
{
    needsSave = 1;

    if (watcher != nullptr)
        watcher->moveToFrontOfQueue (this); // makes a not-yet-due client run now
    else
        synchronise (true);
}

bool Preferences::save()
{
    if (synchronise (true) != Outcome::failed)
        return true;

    showErrorOnceWith (text::saveFailed);
    return false;
}

bool Preferences::load()
{
    const auto outcome = synchronise (false);
    return outcome == Outcome::read || outcome == Outcome::written;
}

Preferences::Outcome Preferences::synchronise (bool forceWrite)
{
    const juce::ScopedLock writer (saveLock);

    if (file.getFullPathName().isEmpty() || file.isDirectory() || ! file.getParentDirectory().createDirectory().wasOk())
        return Outcome::failed;

    // Advisory: a peer stuck while holding it costs a bounded wait, then the
    // write goes ahead without it rather than not at all.
    const plom::platform::ScopedFileLock fileLock (file.getSiblingFile (file.getFileName() + text::lockSuffix),
                                                   timing.lockWaitMs);
    const auto disk = readDiskFile (file, type);

    // The file's settings, with this store's changes over them where they are
    // the later ones.
    juce::ValueTree merged;
    juce::uint64 mergedUpTo = 0;
    bool anyChangeOfOurs = false;

    {
        const juce::ScopedReadLock sl (lock);
        mergedUpTo = changeSerial;
        merged = disk.state == DiskFile::read ? disk.tree : tree.createCopy();
        auto times = merged.getOrCreateChildWithName (text::changeTimes, nullptr);
        const auto latestBelievable = juce::Time::currentTimeMillis() + clockSlackMs;

        for (const auto& [key, change] : changes)
        {
            const juce::Identifier id (key);
            const auto theirs = changeTimeIn (times, id);

            if (change.isDefault ? merged.hasProperty (id) : (theirs > change.timeMs && theirs <= latestBelievable))
                continue;

            if (const auto* ours = tree.getPropertyPointer (id))
                merged.setProperty (id, *ours, nullptr);
            else
                merged.removeProperty (id, nullptr);

            times.setProperty (id, change.timeMs, nullptr);
            anyChangeOfOurs = true;
        }
    }

    const bool mustWrite = forceWrite || anyChangeOfOurs || disk.state == DiskFile::missing;

    if (mustWrite)
    {
        // A file we could not read may hold settings of a newer version: keep
        // a copy before it is replaced.
        if (disk.state == DiskFile::unreadable)
            file.copyFileTo (file.getSiblingFile (file.getFileName() + text::unreadableSuffix));

        if (! writeFile (merged))
        {
            lastModificationTime = readModificationTime();
            return Outcome::failed; // the changes stay for the next try
        }
    }

    {
        const juce::ScopedWriteLock sl (lock);

        // Changes made while the file was written stay ahead of it.
        for (auto it = changes.begin(); it != changes.end();)
        {
            if (it->second.serial <= mergedUpTo)
            {
                it = changes.erase (it);
                continue;
            }

            const juce::Identifier id (it->first);

            if (const auto* ours = tree.getPropertyPointer (id))
                merged.setProperty (id, *ours, nullptr);
            else
                merged.removeProperty (id, nullptr);

            ++it;
        }

        tree = merged;
    }

    // Still under the file lock: no other store can have written since.
    lastModificationTime = readModificationTime();

    if (disk.state == DiskFile::unreadable)
        return Outcome::unreadable;

    return mustWrite ? Outcome::written : Outcome::read;
}

bool Preferences::writeFile (const juce::ValueTree& content)
{
    if (file.existsAsFile() && ! file.hasWriteAccess())
    {
        showErrorOnceWith (text::saveFailed);
        return false;
    }

    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream stream (bytes, false);
        content.writeToStream (stream);
    }

    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    bool written = false;

    {
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (out.openedOk())
        {
            out.write (bytes.getData(), bytes.getSize());
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    // JUCE's stream can miss a short final write: the size on disk is the proof.
    written = written && temp.getFile().getSize() == (juce::int64) bytes.getSize();

    if (! written || ! temp.overwriteTargetFileWithTemporary())
    {
        showErrorOnceWith (text::saveFailed);
        return false;
    }

    return true;
}

int Preferences::useTimeSlice()
{
    const bool requested = needsSave.exchange (0) != 0;

    if (requested || hasUnwrittenChanges() || readModificationTime() != lastModificationTime.load())
        synchronise (requested);

    return timing.sliceIntervalMs;
}

juce::int64 Preferences::readModificationTime() const
{
    return plom::platform::modificationStamp (file);
}

void Preferences::showErrorOnceWith (const juce::String& messageStart)
{
    if (showErrorOnce.exchange (false))
        alert ("File Write Error",
               messageStart + file.getFullPathName() + " Check file permissions and that the file exists.");
}
} // namespace brellix
