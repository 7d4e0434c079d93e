#pragma once

#include <juce_core/juce_core.h>

namespace plom::library
{
/** Turns folder and file-name texts that come from the page or from an index
    document into places inside the library base (the parent of the library
    folder), or into nothing.

    Every such text goes through here before anything is created, read,
    revealed or fetched: "\" counts as a separator, only the relative text is
    made legal, "." and ".." components are refused, and the result, with
    symlinks resolved, must lie strictly inside the base. A text that names a
    place outside the base names nothing (an empty juce::File).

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
};

/** Case-insensitive ".wav" matching, as the Windows file system does it. */
bool hasWavExtension (const juce::String& fileName);

/** True when the folder directly holds at least one ".wav"/".WAV" file. */
bool folderHoldsWav (const juce::File& folder);

/** The ".wav" files directly inside the folder, any case. */
juce::Array<juce::File> listWavFiles (const juce::File& folder);
} // namespace plom::library
