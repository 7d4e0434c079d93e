/*
 * Checks and builds paths for the library. realPath resolves symlinks on the longest existing
 * ancestor and puts back the part that does not exist yet, and every containment test compares
 * paths resolved this way. folderUnder builds a candidate path as text under a base and refuses
 * dot components; the resolve functions then accept it only when its real path lies inside the
 * real base. The library variants read texts against the library's parent but require the result
 * to be the library folder or a place below it. filesBelow walks folders with an explicit stack
 * and a set of visited real paths; the wav helpers look only at a folder's direct files.
 */
#include "library/LibraryPaths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <vector>

namespace plom::library
{
namespace
{
// Splits on both separators and drops empty pieces, so "a//b/" and "\a\b" both give {"a", "b"}; a
// text of only separators gives an empty array.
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
    // An empty File has no path to resolve and stays empty.
    if (file == juce::File())
        return {};

    auto existing = file;
    juce::StringArray missingTail;

    // Climbs until some component exists; a link whose target is missing also stops the climb.
    // Each skipped name is put in front, so the tail keeps its order: for /a/b/c with only /a
    // existing, the tail is {b, c}.
    while (! existing.exists() && ! existing.isSymbolicLink())
    {
        const auto parent = existing.getParentDirectory();
        // The root is its own parent, so this ends the loop when nothing on the path exists.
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

    // Puts back the names that do not exist unchanged, so a file not yet created still gets a path
    // under its resolved ancestor that can be compared.
    for (auto& part : missingTail)
        resolved << "/" << part;

    return juce::File (resolved);
}

bool LibraryPaths::isInside (const juce::File& base, const juce::File& file)
{
    if (base == juce::File() || file == juce::File())
        return false;

    // Both sides are resolved, so a link inside base that points elsewhere counts as outside.
    // isAChildOf is strict: base itself is not inside.
    return realPath (file).isAChildOf (realPath (base));
}

juce::String LibraryPaths::legalFileName (const juce::String& name)
{
    // Trimming first makes " .. " count as ".." so it is refused; a name made only of characters
    // that are not legal can come out empty and names nothing.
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

    // Backslashes become separators before the leading-separator check, so "\PLOM" meets the
    // required rule.
    const auto text = folderText.trim().replaceCharacter ('\\', '/');

    if (rule == LibraryPaths::LeadingSeparator::required && ! text.startsWithChar ('/'))
        return {};

    // The whole relative text is made legal before it is split, so separators survive; a leading
    // separator only gives an empty first piece, which relativeComponents drops.
    const auto parts = relativeComponents (juce::File::createLegalPathName (text));
    if (parts.isEmpty())
        return {};

    // Dot components are refused, not normalised: one anywhere makes the whole text name nothing,
    // even where the result would stay inside the base.
    for (auto& part : parts)
        if (part == "." || part == "..")
            return {};

    // Joined onto the base's absolute path as text, so that no component
    // ("~", "~user") is read as a home folder.
    auto prefix = base.getFullPathName();
    // A base of "/" already ends with a separator; adding another would give "//".
    if (! prefix.endsWithChar ('/'))
        prefix << '/';

    return juce::File (prefix + parts.joinIntoString ("/"));
}

bool insideRealBase (const juce::File& realBase, const juce::File& file)
{
    // Takes a base that is already resolved, so a caller testing several paths resolves it once.
    return file != juce::File() && LibraryPaths::realPath (file).isAChildOf (realBase);
}
} // namespace

juce::File LibraryPaths::resolveFolder (const juce::File& base, const juce::String& folderText,
                                        LeadingSeparator rule)
{
    const auto folder = folderUnder (base, folderText, rule);
    // The path returned is the one built as text, not the resolved one, so callers get the path
    // under the base even when it passes through links.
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
    // Both are checked: the folder can lie inside while the file itself is a link that leads out
    // of the base.
    return insideRealBase (realBase, folder) && insideRealBase (realBase, file) ? file : juce::File();
}

juce::File LibraryPaths::resolveLibraryFolder (const juce::File& library, const juce::String& folderText,
                                               LeadingSeparator rule)
{
    if (library == juce::File())
        return {};

    // Texts name the library folder first, so they are read from its parent;
    // only what then lands in the library folder itself counts.
    const auto folder = folderUnder (library.getParentDirectory(), folderText, rule);
    if (folder == juce::File())
        return {};

    // Unlike resolveFolder, equality is accepted here. With library /home/u/PLOM, the text
    // "/PLOM/Samples" becomes /home/u/PLOM/Samples and passes, "/PLOM" names the library itself,
    // and "/Other" lands beside it and fails both tests.
    const auto realLibrary = realPath (library);
    const auto realFolder = realPath (folder);
    return realFolder == realLibrary || realFolder.isAChildOf (realLibrary) ? folder : juce::File();
}

juce::File LibraryPaths::resolveLibraryFile (const juce::File& library, const juce::String& folderText,
                                             const juce::String& fileName, LeadingSeparator rule)
{
    const auto name = legalFileName (fileName);
    const auto folder = resolveLibraryFolder (library, folderText, rule);

    if (folder == juce::File() || name.isEmpty())
        return {};

    const auto file = folder.getChildFile (name);
    // The file must lie strictly inside the library, and it is resolved first, so a link file that
    // points outside is refused.
    return insideRealBase (realPath (library), file) ? file : juce::File();
}

juce::Array<juce::File> LibraryPaths::filesBelow (const juce::Array<juce::File>& folders)
{
    juce::Array<juce::File> files;
    std::set<juce::String> visited; // real paths of the folders already listed
    std::vector<juce::File> pending (folders.begin(), folders.end());
    // Reversed so the first folder given is popped first; its subfolders go on top of the
    // remaining roots, so its whole tree is listed before the second root.
    std::reverse (pending.begin(), pending.end());

    // An explicit stack: a deep tree costs memory, not the thread's stack.
    while (! pending.empty())
    {
        const auto current = pending.back();
        pending.pop_back();

        // isDirectory follows links, so a link to a folder is walked, and a root that is not a
        // folder is skipped. Keying by real path skips a second route to the same folder, which
        // also ends link cycles.
        if (! current.isDirectory() || ! visited.insert (realPath (current).getFullPathName()).second)
            continue;

        // Not recursive: deeper levels come from the stack.
        for (const auto& entry : juce::RangedDirectoryIterator (current, false, "*", juce::File::findFilesAndDirectories))
        {
            if (entry.isDirectory())
                pending.push_back (entry.getFile());
            else
                files.add (entry.getFile());
        }
    }

    return files;
}

bool hasWavExtension (const juce::String& fileName)
{
    // Only the suffix is compared, so a file named just ".wav" matches too.
    return fileName.endsWithIgnoreCase (".wav");
}

juce::Array<juce::File> listWavFiles (const juce::File& folder)
{
    juce::Array<juce::File> result;

    // Only the folder's direct files are listed; subfolders are not entered.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (hasWavExtension (entry.getFile().getFileName()))
            result.add (entry.getFile());

    return result;
}

bool folderHoldsWav (const juce::File& folder)
{
    // Returns at the first match, without listing the rest of the folder.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (hasWavExtension (entry.getFile().getFileName()))
            return true;

    return false;
}
} // namespace plom::library
