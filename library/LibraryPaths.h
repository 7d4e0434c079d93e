#pragma once

#include <juce_core/juce_core.h>

namespace plom::library
{
/** Turns folder and file-name texts that come from the page or from an index
    document into places inside the library folder, or into nothing.

    Every such text goes through here before anything is created, read,
    revealed or fetched: "\" counts as a separator, only the relative text is
    made legal, "." and ".." components are refused, and the result, with
    symlinks resolved, must lie inside the library folder. Such texts begin
    with the library folder's own name ("/PLOM/Samples/Kit"), so they are
    read against its parent, the base; a text that names a place outside the
    library folder (a sibling such as "/.config") names nothing (an empty
    juce::File).

    Threads: pure functions of the file system; any thread.
*/
struct LibraryPaths
{
    enum class LeadingSeparator
    {
        optional, // page texts: "PLOM/Samples" and "/PLOM/Samples" name the same folder
        required  // index texts are appended to the base as they stand: without a
                  // leading separator they name a sibling of the base, i.e. nothing
    };

    /** The folder a text names inside the library folder (the library folder
        itself included), or an empty File. */
    static juce::File resolveLibraryFolder (const juce::File& library, const juce::String& folderText,
                                            LeadingSeparator rule = LeadingSeparator::optional);

    /** The file `fileName` in the folder a text names, when it lies strictly
        inside the library folder; else an empty File. */
    static juce::File resolveLibraryFile (const juce::File& library, const juce::String& folderText,
                                          const juce::String& fileName,
                                          LeadingSeparator rule = LeadingSeparator::optional);

    /** The folder a text names inside the base, or an empty File. */
    static juce::File resolveFolder (const juce::File& base, const juce::String& folderText,
                                     LeadingSeparator rule = LeadingSeparator::optional);

    /** The file `fileName` in the folder a text names, or an empty File. The
        name is trimmed and made legal; "", "." and ".." name nothing. */
    static juce::File resolveFile (const juce::File& base, const juce::String& folderText,
                                   const juce::String& fileName,
                                   LeadingSeparator rule = LeadingSeparator::optional);

    /** The trimmed, legal form of a file name, or "" when it names no file. */
    static juce::String legalFileName (const juce::String& name);

    /** True when `file`, with symlinks resolved (also those of its existing
        ancestors), lies strictly inside `base` (also resolved). */
    static bool isInside (const juce::File& base, const juce::File& file);

    /** The path with every symlink of its longest existing ancestor resolved;
        the part that does not exist yet is appended unchanged. */
    static juce::File realPath (const juce::File& file);

    /** Every file below the folders, in their subfolders too, the first
        folder's first. Links to folders are followed, but never into a
        folder already visited in this walk (by real path), so link cycles
        and links into the same folder end the walk instead of repeating it. */
    static juce::Array<juce::File> filesBelow (const juce::Array<juce::File>& folders);
};

/** Case-insensitive ".wav" matching, as the Windows file system does it. */
bool hasWavExtension (const juce::String& fileName);

/** True when the folder directly holds at least one ".wav"/".WAV" file. */
bool folderHoldsWav (const juce::File& folder);

/** The ".wav" files directly inside the folder, any case. */
juce::Array<juce::File> listWavFiles (const juce::File& folder);
} // namespace plom::library
