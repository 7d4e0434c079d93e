#include "framework/Preferences.h"

#include "platform/FileStamp.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace brellix
{
namespace
{
    void postWarningBox (const juce::String& title, const juce::String& message)
    {
        // Alert windows are components: they are made on the message thread only.
        juce::MessageManager::callAsync ([title, message]
        {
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
    : file (fileToUse),
      tree (type),
      alert (alertFunction ? std::move (alertFunction) : AlertFunction (postWarningBox))
{
    tree.addListener (this);

    if (! load())
    {
        keepUnreadableFile = file.existsAsFile();
        showErrorOnceWith ("Could not load preferences file from location ");
    }

    watcher = std::make_unique<juce::TimeSliceThread> ("Preferences Watcher Thread");
    watcher->addTimeSliceClient (this, 1000);
    watcher->startThread();
}

Preferences::~Preferences()
{
    tree.removeListener (this);

    if (watcher != nullptr)
    {
        watcher->removeTimeSliceClient (this); // waits for a running slice
        watcher->signalThreadShouldExit();
        watcher->notify();
        watcher->waitForThreadToExit (-1); // the slice has returned: the thread ends promptly
        watcher.reset();
    }

    // A change made just before closing must not be lost.
    if (needsSave.exchange (0) != 0)
        save();
}

juce::var Preferences::getValue (const juce::String& key) const
{
    const juce::ScopedReadLock sl (lock);
    return tree.getProperty (juce::Identifier (key));
}

void Preferences::setValue (const juce::String& key, const juce::var& value)
{
    const juce::ScopedWriteLock sl (lock);
    tree.setProperty (juce::Identifier (key), value, nullptr);
}

juce::var Preferences::getValueOrInitialise (const juce::String& key, const juce::var& defaultValue)
{
    const juce::Identifier id (key);

    {
        const juce::ScopedReadLock sl (lock);
        if (tree.hasProperty (id))
            return tree.getProperty (id);
    }

    // Never upgrade a read lock: two threads doing so at once wait for each other.
    const juce::ScopedWriteLock sl (lock);
    if (! tree.hasProperty (id))
        tree.setProperty (id, defaultValue, nullptr);

    return tree.getProperty (id);
}

void Preferences::requestSave()
{
    needsSave = 1;

    if (watcher != nullptr)
        watcher->moveToFrontOfQueue (this); // makes a not-yet-due client run now
    else
        save();
}

bool Preferences::save()
{
    const juce::ScopedLock writer (saveLock);

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || ! file.hasWriteAccess())
    {
        showErrorOnceWith ("Could not save preferences file to location ");
        return false;
    }

    // A file we could not read may hold settings of a newer version: keep a
    // copy before the first save replaces it.
    if (keepUnreadableFile.exchange (false))
        file.copyFileTo (file.getSiblingFile (file.getFileName() + ".unreadable"));

    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream stream (bytes, false);
        const juce::ScopedReadLock sl (lock);
        tree.writeToStream (stream);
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
        showErrorOnceWith ("Could not save preferences file to location ");
        return false;
    }

    lastModificationTime = readModificationTime();
    return true;
}

bool Preferences::load()
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        if (file.getFullPathName().isEmpty() || file.isDirectory() || ! file.create().wasOk())
            return false;

        return save();
    }

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    auto loaded = juce::ValueTree::readFromStream (in);
    if (! loaded.isValid() || ! loaded.hasType (type))
        return false;

    const juce::ScopedWriteLock sl (lock);
    // Assignment keeps our listener attached and only sends a redirect, which
    // asks for no save.
    tree = loaded;
    return true;
}

int Preferences::useTimeSlice()
{
    if (needsSave.exchange (0) != 0)
        save();

    const auto modified = readModificationTime();
    if (modified != lastModificationTime.load())
        load();

    lastModificationTime = readModificationTime();
    return watchIntervalMs;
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
