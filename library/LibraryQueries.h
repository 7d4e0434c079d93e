#pragma once

#include <juce_core/juce_core.h>

namespace plom::library
{
/** The page's questions about the library on disk. Every folder or file text
    goes through LibraryPaths: a text that resolves outside the library base
    names nothing.

    Threads: pure functions of the file system; any thread.
*/
struct LibraryQueries
{
    /** The folder to show for a page text inside the base (a file or an
        archive shows its folder), or an empty File when it names nothing
        that exists. */
    static juce::File folderToReveal (const juce::File& base, const juce::String& folderText);

    /** The file a page names, when it exists inside the base; else an empty File. */
    static juce::File existingFile (const juce::File& base, const juce::String& folderText,
                                    const juce::String& fileName);

    /** The names of the library's files under "Samples", "OneShots" and
        "Presets" (unfinished downloads left out). */
    static juce::StringArray syncedFileNames (const juce::File& location);

    /** True when a listed entry is on disk: the file itself; for an archive
        or a folder entry, its folder holding any file (an archive is unpacked
        there and deleted) or the archive itself. */
    static bool isDownloaded (const juce::File& base, const juce::String& folderText, const juce::String& fileName);
};
} // namespace plom::library
