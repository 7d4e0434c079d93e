/*
 * Answers the page's questions about the library by resolving each text through LibraryPaths and
 * then looking at the disk. A file counts as a sound by its name alone: it must be neither an
 * archive name nor a temporary name of the atomic file writer. The local helpers check whether a
 * folder directly holds a sound, and they accept the library folder itself as well as anything
 * strictly inside it.
 */
#include "library/LibraryQueries.h"

#include "library/AtomicFileWriter.h"
#include "library/LibraryPaths.h"
#include "library/ZipUnpacker.h"

namespace plom::library
{
namespace
{
bool folderHoldsASound (const juce::File& folder)
{
    // A missing folder, or a path that is a file, holds no sound; only direct files are looked at,
    // not subfolders.
    if (! folder.isDirectory())
        return false;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (LibraryQueries::isSoundFile (entry.getFile()))
            return true;

    return false;
}

bool isLibraryOrInside (const juce::File& library, const juce::File& folder)
{
    // isInside is strict, so equal real paths are tested separately to admit the library folder
    // itself.
    return LibraryPaths::realPath (folder) == LibraryPaths::realPath (library) || LibraryPaths::isInside (library, folder);
}
} // namespace

bool LibraryQueries::isSoundFile (const juce::File& file)
{
    const auto name = file.getFileName();
    // Judged by name alone; the file need not exist.
    return ! isArchiveName (name) && ! AtomicFileWriter::isTemporaryName (name);
}

juce::File LibraryQueries::folderToReveal (const juce::File& library, const juce::String& folderText)
{
    auto target = LibraryPaths::resolveLibraryFolder (library, folderText);

    if (target == juce::File())
        return {};

    // An existing file, or an archive name even after the archive is gone, shows the folder that
    // holds it.
    if (target.existsAsFile() || isArchiveName (target.getFileName()))
        target = target.getParentDirectory();

    // Tested again after moving to the parent: for a file directly in the library, the parent is
    // the library itself, which this test admits.
    if (target.exists() && isLibraryOrInside (library, target))
        return target;

    return {};
}

juce::File LibraryQueries::existingFile (const juce::File& library, const juce::String& folderText,
                                         const juce::String& fileName)
{
    const auto file = LibraryPaths::resolveLibraryFile (library, folderText, fileName);
    return file != juce::File() && file.existsAsFile() ? file : juce::File();
}

juce::StringArray LibraryQueries::syncedFileNames (const juce::File& library)
{
    juce::StringArray names;

    if (library == juce::File())
        return names;

    juce::Array<juce::File> roots;
    // Roots that are missing or are not folders are skipped by filesBelow.
    for (auto* rootName : { "Samples", "OneShots", "Presets" })
        roots.add (library.getChildFile (rootName));

    for (const auto& file : LibraryPaths::filesBelow (roots))
        if (isSoundFile (file))
            names.add (file.getFileName());

    return names;
}

bool LibraryQueries::isDownloaded (const juce::File& library, const juce::String& folderText, const juce::String& fileName)
{
    const auto legalName = LibraryPaths::legalFileName (fileName);

    // Tested on the raw trimmed name, so a name that legalising empties (such as "..") goes on to
    // resolveLibraryFile and gives false, instead of being taken as a folder entry.
    if (fileName.trim().isEmpty())
        return folderHoldsASound (LibraryPaths::resolveLibraryFolder (library, folderText));

    const auto file = LibraryPaths::resolveLibraryFile (library, folderText, fileName);

    if (file == juce::File())
        return false;

    if (! isArchiveName (legalName))
        return file.existsAsFile();

    // An archive counts as downloaded only once it is gone and its folder holds a sound.
    return ! file.exists() && folderHoldsASound (file.getParentDirectory());
}
} // namespace plom::library
