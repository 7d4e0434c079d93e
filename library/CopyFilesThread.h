#pragma once

#include "library/CustomLookAndFeel.h"
#include "library/LibraryCopier.h"
#include "library/ProgressWindowThread.h"

namespace plom::library
{
/** Moves the library folder behind a "Copying Files" progress window (see
    LibraryCopier for what it copies, when it refuses and when the old folder
    is removed).

    Threads: construction, launch and destruction on the message thread; run
    on its own thread. Never killed: a stop is seen between buffers.
*/
class CopyFilesThread : public ProgressWindowThread
{
public:
    /** How long the completion message shows before the old folder goes. */
    static constexpr int readingPauseMs = 2000;

    CopyFilesThread (const juce::String& sourceFolder, const juce::String& destinationFolder,
                     int pauseBeforeRemovalMs = readingPauseMs);
    ~CopyFilesThread() override;

    void run() override;

    /** The counters of the last run (safe to read once the thread has ended). */
    LibraryCopier::Counts getCounts() const;
    bool sourceWasRemoved() const noexcept { return removedSource; }

private:
    void cancelWork() override { notify(); } // ends the pause before the delete

    CustomLookAndFeel look;
    juce::File source, destination;
    const int pauseBeforeRemoval;

    mutable juce::CriticalSection countsLock;
    LibraryCopier::Counts counts;
    std::atomic<bool> removedSource { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CopyFilesThread)
};
} // namespace plom::library
