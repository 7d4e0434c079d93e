#include "library/ZipUnpacker.h"

#include "library/AtomicFileWriter.h"
#include "library/LibraryPaths.h"

namespace plom::library
{
namespace
{
// The end-of-central-directory record alone: a valid archive with no entries.
constexpr juce::int64 emptyArchiveSize = 22;

juce::String stemOf (const juce::String& fileName)
{
    const auto dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}
} // namespace

bool isWantedZipEntry (const juce::String& name)
{
    if (name.endsWithChar ('/') || name.endsWithChar ('\\'))
        return false;

    if (name.startsWith ("__MACOSX") || name.contains ("/.DS_Store") || name.contains ("\\.DS_Store")
        || name.contains ("desktop.ini") || name.contains ("Thumbs.db"))
        return false;

    return hasWavExtension (name);
}

juce::String flatEntryName (const juce::String& entryName)
{
    const auto lastSeparator = juce::jmax (entryName.lastIndexOfChar ('/'), entryName.lastIndexOfChar ('\\'));
    return LibraryPaths::legalFileName (entryName.substring (lastSeparator + 1));
}

juce::File firstFreeWavTarget (const juce::File& folder, const juce::String& fileName)
{
    auto target = folder.getChildFile (fileName);

    for (int counter = 1; target.existsAsFile(); ++counter)
        target = folder.getChildFile (stemOf (target.getFileName()) + "_" + juce::String (counter) + ".wav");

    return target;
}

UnpackResult extractWavFilesFromZip (const juce::File& archive, const juce::File& destination,
                                     std::function<bool()> shouldCancel)
{
    UnpackResult result;

    if (! archive.existsAsFile())
        return result;

    juce::Array<juce::File> written;

    {
        juce::ZipFile zip (archive);

        if (zip.getNumEntries() == 0 && archive.getSize() > emptyArchiveSize)
        {
            result.archiveUnreadable = true;
            return result;
        }

        if (! destination.isDirectory() && ! destination.createDirectory())
        {
            result.destinationUnavailable = true;
            return result;
        }

        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            if (shouldCancel && shouldCancel())
            {
                result.cancelled = true;
                break;
            }

            const auto* entry = zip.getEntry (i);
            if (entry == nullptr || ! isWantedZipEntry (entry->filename))
                continue;

            const auto name = flatEntryName (entry->filename);
            if (name.isEmpty())
                continue;

            ++result.wantedEntries;

            std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
            if (in == nullptr)
                continue;

            AtomicFileWriter out (firstFreeWavTarget (destination, name));
            if (! out.openedOk())
                continue;

            if (out.writeFromStream (*in, entry->uncompressedSize, shouldCancel) && out.commit())
            {
                written.add (out.getTarget());
                ++result.writtenEntries;
            }
            else if (shouldCancel && shouldCancel())
            {
                result.cancelled = true;
                break;
            }
        }
    } // the archive is closed here

    if (result.complete())
    {
        result.archiveDeleted = archive.deleteFile();
    }
    else
    {
        // An archive whose files are partly there would never be fetched or
        // unpacked again (a ".wav" in its folder counts as "synced").
        for (auto& file : written)
            file.deleteFile();
    }

    return result;
}
} // namespace plom::library
