#include "library/LibraryPaths.h"

#include <climits>
#include <cstdlib>

namespace plom::library
{
namespace
{
juce::StringArray relativeComponents (juce::String text)
{
    juce::StringArray parts;
    parts.addTokens (text.replaceCharacter ('\\', '/'), "/", {});
    parts.removeEmptyStrings (false);
    return parts;
}
} // namespace

juce::File LibraryPaths::realPath (const juce::File& file)
{
    if (file == juce::File())
        return {};

    auto existing = file;
    juce::StringArray missingTail;

    while (! existing.exists() && ! existing.isSymbolicLink())
    {
        const auto parent = existing.getParentDirectory();
        if (parent == existing)
            break;
        missingTail.insert (0, existing.getFileName());
        existing = parent;
    }

    char buffer[PATH_MAX];
    // A dangling symlink does not resolve: it then counts as itself.
    juce::String resolved = ::realpath (existing.getFullPathName().toRawUTF8(), buffer) != nullptr
                              ? juce::String::fromUTF8 (buffer)
                              : existing.getFullPathName();

    for (auto& part : missingTail)
        resolved << "/" << part;

    return juce::File (resolved);
}

bool LibraryPaths::isInside (const juce::File& base, const juce::File& file)
{
    if (base == juce::File() || file == juce::File())
        return false;

    return realPath (file).isAChildOf (realPath (base));
}

juce::String LibraryPaths::legalFileName (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.trim());
    if (legal.isEmpty() || legal == "." || legal == "..")
        return {};
    return legal;
}

namespace
{
/** The folder a text names under the base, before any containment check. */
juce::File folderUnder (const juce::File& base, const juce::String& folderText, LibraryPaths::LeadingSeparator rule)
{
    if (base == juce::File())
        return {};

    const auto text = folderText.trim().replaceCharacter ('\\', '/');

    if (rule == LibraryPaths::LeadingSeparator::required && ! text.startsWithChar ('/'))
        return {};

    const auto parts = relativeComponents (juce::File::createLegalPathName (text));
    if (parts.isEmpty())
        return {};

    for (auto& part : parts)
        if (part == "." || part == "..")
            return {};

    // Joined onto the base's absolute path as text, so that no component
    // ("~", "~user") is read as a home folder.
    return juce::File (base.getFullPathName() + "/" + parts.joinIntoString ("/"));
}

bool insideRealBase (const juce::File& realBase, const juce::File& file)
{
    return file != juce::File() && LibraryPaths::realPath (file).isAChildOf (realBase);
}
} // namespace

juce::File LibraryPaths::resolveFolder (const juce::File& base, const juce::String& folderText,
                                        LeadingSeparator rule)
{
    const auto folder = folderUnder (base, folderText, rule);
    return insideRealBase (realPath (base), folder) ? folder : juce::File();
}

juce::File LibraryPaths::resolveFile (const juce::File& base, const juce::String& folderText,
                                      const juce::String& fileName, LeadingSeparator rule)
{
    const auto name = legalFileName (fileName);
    const auto folder = folderUnder (base, folderText, rule);

    if (folder == juce::File() || name.isEmpty())
        return {};

    const auto realBase = realPath (base);
    const auto file = folder.getChildFile (name);
    return insideRealBase (realBase, folder) && insideRealBase (realBase, file) ? file : juce::File();
}

bool hasWavExtension (const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase (".wav");
}

juce::Array<juce::File> listWavFiles (const juce::File& folder)
{
    juce::Array<juce::File> result;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (hasWavExtension (entry.getFile().getFileName()))
            result.add (entry.getFile());

    return result;
}

bool folderHoldsWav (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (hasWavExtension (entry.getFile().getFileName()))
            return true;

    return false;
}
} // namespace plom::library
