/*
 * Copies a library folder tree file by file into another folder, and removes the old tree only
 * after checking that every file arrived. checkFolders refuses identical or nested folders by
 * their resolved real paths. copyFiles walks the source, skips .DS_Store, writes each file through
 * AtomicFileWriter and counts copies and failures against a total that countFiles can supply.
 * removeSourceIfComplete repeats the guard, then checks every source file's presence and size at
 * the destination before deleting.
 */
#include "library/LibraryCopier.h"

#include "library/AtomicFileWriter.h"
#include "library/LibraryPaths.h"

namespace plom::library
{
namespace
{
juce::RangedDirectoryIterator filesBelow (const juce::File& folder)
{
    // Recursive and files only; noCycles keeps a symlink loop from being walked forever.
    return juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                          juce::File::FollowSymlinks::noCycles);
}

bool isClutter (const juce::File& file)
{
    // A .DS_Store is neither copied nor required at the destination before the delete.
    return file.getFileName() == ".DS_Store";
}
} // namespace

bool filesHaveSameContent (const juce::File& a, const juce::File& b)
{
    // A missing file or a differing size answers false without opening either file.
    if (! a.existsAsFile() || ! b.existsAsFile() || a.getSize() != b.getSize())
        return false;

    juce::FileInputStream ina (a), inb (b);
    if (! ina.openedOk() || ! inb.openedOk())
        return false;

    juce::HeapBlock<char> bufa (65536), bufb (65536);

    for (;;)
    {
        const auto na = ina.read (bufa.get(), 65536);
        const auto nb = inb.read (bufb.get(), 65536);

        // Files of equal size read in equal steps, so a differing count or a read error means they
        // differ or cannot be read.
        if (na != nb || na < 0)
            return false;
        // Both streams ended together with every block equal.
        if (na == 0)
            return true;
        if (std::memcmp (bufa.get(), bufb.get(), (size_t) na) != 0)
            return false;
    }
}

LibraryCopier::LibraryCopier (juce::File src, juce::File dst, Callbacks cbs)
    : source (std::move (src)),
      destination (std::move (dst)),
      callbacks (std::move (cbs))
{
}

LibraryCopier::Guard LibraryCopier::checkFolders (const juce::File& src, const juce::File& dst)
{
    const auto realSource = LibraryPaths::realPath (src);
    const auto realDestination = LibraryPaths::realPath (dst);

    // Real paths are compared, so a symlink that points at the other folder is caught as well.
    if (realSource == realDestination)
        return Guard::sameFolder;
    if (realDestination.isAChildOf (realSource))
        return Guard::destinationInsideSource;
    if (realSource.isAChildOf (realDestination))
        return Guard::sourceInsideDestination;
    return Guard::ok;
}

int LibraryCopier::countFiles (const juce::File& folder) const
{
    int count = 0;

    for (const auto& entry : filesBelow (folder))
    {
        juce::ignoreUnused (entry);
        // Stops early on exit, so the count can fall short of the real number of files.
        if (shouldExit())
            break;
        ++count;
    }

    return count;
}

bool LibraryCopier::copyOne (const juce::File& from, const juce::File& to) const
{
    juce::FileInputStream in (from);
    if (! in.openedOk())
        return false;

    // The copy goes to a temporary file and takes the target name only on commit, so a cancelled
    // or failed copy leaves nothing under that name.
    AtomicFileWriter out (to, 16384);
    if (! out.openedOk())
        return false;

    // commit runs only when the whole stream was written.
    return out.writeFromStream (in, from.getSize(), callbacks.shouldExit) && out.commit();
}

void LibraryCopier::copyFiles (Counts& counts) const
{
    // The guard is checked again here, so no copy runs into an identical or nested folder whatever
    // the caller did.
    if (checkFolders (source, destination) != Guard::ok)
        return;

    destination.createDirectory();

    const auto report = [&] {
        // Example: a total of 200 with 150 copied and 10 failed reports 0.8. With a total of 0
        // nothing is reported, so there is no division by zero.
        if (callbacks.progress && counts.total > 0)
            callbacks.progress ((double) (counts.copied + counts.failed) / (double) counts.total);
    };

    for (const auto& entry : filesBelow (source))
    {
        if (shouldExit())
            break;

        const auto file = entry.getFile();
        if (isClutter (file))
            continue;

        // Keeps each file's path relative to the source: source/a/b.wav goes to
        // destination/a/b.wav.
        const auto target = destination.getChildFile (file.getRelativePathFrom (source));

        // An existing file is never overwritten.
        if (target.existsAsFile())
        {
            if (callbacks.status)
                callbacks.status ("Skipping: " + file.getFileName());

            // Only an equal file may stand in for the source's copy.
            if (filesHaveSameContent (file, target))
                ++counts.copied;
            else
                ++counts.failed;

            report();
            continue;
        }

        if (callbacks.status)
            callbacks.status ("Copying: " + file.getFileName());

        const auto parent = target.getParentDirectory();
        // Missing parent folders are created on demand; failing to create one counts the file as
        // failed.
        const bool ok = (parent.isDirectory() || parent.createDirectory().wasOk()) && copyOne (file, target);

        if (ok)
            ++counts.copied;
        else if (! shouldExit())
            ++counts.failed;

        report();
    }
}

bool LibraryCopier::destinationHoldsEverything() const
{
    for (const auto& entry : filesBelow (source))
    {
        const auto file = entry.getFile();
        if (isClutter (file))
            continue;

        const auto target = destination.getChildFile (file.getRelativePathFrom (source));
        // Checks size only, not content; a source file that has become unreadable as a file also
        // blocks the delete.
        if (! file.existsAsFile() || ! target.existsAsFile() || target.getSize() != file.getSize())
            return false;
    }

    return true;
}

bool LibraryCopier::removeSourceIfComplete() const
{
    // The guard is repeated, so a delete never runs on identical or nested folders.
    if (checkFolders (source, destination) != Guard::ok || ! destinationHoldsEverything())
        return false;

    // Returns the delete's own result, so a delete that did not finish reports false.
    return source.deleteRecursively();
}

juce::String LibraryCopier::completionText (const Counts& counts)
{
    return "Completed: " + juce::String (counts.copied) + " files copied, " + juce::String (counts.failed) + " files failed";
}
} // namespace plom::library
