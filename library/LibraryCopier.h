#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plom::library
{
/** Moves the library folder: copies every file of the old folder to the same
    relative place under the new one and, only once every file is confirmed
    there, removes the old folder.

    Data-loss guards: nothing is copied or deleted when the two folders are
    the same, or one lies inside the other (real paths, symlinks resolved); a
    file already at the destination counts as copied only when its content is
    equal, otherwise as failed (and the old folder stays); before the delete
    every source file is checked again at the destination with its size.

    Threads: a worker thread; the callbacks are called on it.
*/
class LibraryCopier
{
public:
    struct Callbacks
    {
        std::function<bool()> shouldExit;                 // polled between files and buffers
        std::function<void (const juce::String&)> status; // "Copying: x", "Skipping: x"
        std::function<void (double)> progress;            // 0..1
    };

    enum class Guard
    {
        ok,
        sameFolder,
        destinationInsideSource,
        sourceInsideDestination
    };

    struct Counts
    {
        int total = 0, copied = 0, failed = 0;
    };

    LibraryCopier (juce::File source, juce::File destination, Callbacks callbacks);

    /** Whether a move between these folders may run at all. */
    static Guard checkFolders (const juce::File& source, const juce::File& destination);

    /** The number of files below the folder, all depths (stops early on exit). */
    int countFiles (const juce::File& folder) const;

    /** Copies every file; the counters start from `counts`. */
    void copyFiles (Counts& counts) const;

    /** True when every file of the source (but ".DS_Store") is at the
        destination with the same size. */
    bool destinationHoldsEverything() const;

    /** Removes the source folder once destinationHoldsEverything() holds. */
    bool removeSourceIfComplete() const;

    /** "Completed: N files copied, M files failed". */
    static juce::String completionText (const Counts& counts);

private:
    bool shouldExit() const { return callbacks.shouldExit && callbacks.shouldExit(); }
    bool copyOne (const juce::File& from, const juce::File& to) const;

    juce::File source, destination;
    Callbacks callbacks;
};

/** True when the two files have the same size and bytes. */
bool filesHaveSameContent (const juce::File& a, const juce::File& b);
} // namespace plom::library
