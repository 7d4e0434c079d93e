#include "library/LibraryQueries.h"

#include "library/AtomicFileWriter.h"
#include "library/LibraryPaths.h"

namespace plom::library
{
namespace
{
bool folderHoldsAFile (const juce::File& folder)
{
    return folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFiles, "*") > 0;
}
} // namespace

juce::File LibraryQueries::folderToReveal (const juce::File& base, const juce::String& folderText)
{
    auto target = LibraryPaths::resolveFolder (base, folderText);

    if (target == juce::File())
        return {};

    if (target.existsAsFile() || target.getFileExtension() == ".zip")
        target = target.getParentDirectory();

    if (target.exists() && (target == base || LibraryPaths::isInside (base, target)))
        return target;

    return {};
}

juce::File LibraryQueries::existingFile (const juce::File& base, const juce::String& folderText,
                                         const juce::String& fileName)
{
    const auto file = LibraryPaths::resolveFile (base, folderText, fileName);
    return file != juce::File() && file.existsAsFile() ? file : juce::File();
}

juce::StringArray LibraryQueries::syncedFileNames (const juce::File& location)
{
    juce::StringArray names;

    if (location == juce::File())
        return names;

    for (auto* rootName : { "Samples", "OneShots", "Presets" })
        for (const auto& file : location.getChildFile (rootName).findChildFiles (juce::File::findFiles, true, "*"))
            if (! AtomicFileWriter::isTemporaryName (file.getFileName()))
                names.add (file.getFileName());

    return names;
}

bool LibraryQueries::isDownloaded (const juce::File& base, const juce::String& folderText, const juce::String& fileName)
{
    const auto legalName = LibraryPaths::legalFileName (fileName);
    const bool isArchive = legalName.endsWith (".zip");

    const auto folderFile = LibraryPaths::resolveFolder (base, folderText);
    const auto candidate = (isArchive || fileName.trim().isEmpty()) ? folderFile
                                                                   : LibraryPaths::resolveFile (base, folderText, fileName);

    if (candidate != juce::File() && (candidate.existsAsFile() || folderHoldsAFile (candidate)))
        return true;

    if (! isArchive)
        return false;

    const auto archive = LibraryPaths::resolveFile (base, folderText, fileName);
    return archive != juce::File() && archive.existsAsFile();
}
} // namespace plom::library
