#pragma once

#include <juce_core/juce_core.h>

namespace plom::library
{
/** The page's questions about the library on disk. Every folder or file text
    goes through LibraryPaths: a text that resolves outside the library folder
    names nothing. `library` is the library folder itself (the download
    location); the page's texts begin with its name ("/PLOM/Samples").

    Threads: pure functions of the file system; any thread.
*/
struct LibraryQueries
{
    /** The folder to show for a page text inside the library folder (a file
        or an archive shows its folder), or an empty File when it names
        nothing that exists. */
    static juce::File folderToReveal (const juce::File& library, const juce::String& folderText);

    /** The file a page names, when it exists inside the library folder; else an empty File. */
    static juce::File existingFile (const juce::File& library, const juce::String& folderText,
                                    const juce::String& fileName);

    /** The names of the library's sounds under "Samples", "OneShots" and
        "Presets": unfinished downloads and archives left out, a folder
        reached twice through links listed once. */
    static juce::StringArray syncedFileNames (const juce::File& library);

    /** True when a listed entry is on disk: the file itself; for a folder
        entry, its folder holding a sound; for an archive, its folder holding
        a sound and the archive gone (a kept archive still has entries to
        unpack). An archive itself never counts as a sound. */
    static bool isDownloaded (const juce::File& library, const juce::String& folderText, const juce::String& fileName);

    /** True for a file that counts as a sound of the library: neither an
        archive nor an unfinished download. */
    static bool isSoundFile (const juce::File& file);
};
} // namespace plom::library
