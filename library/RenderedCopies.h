#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace plom::library
{
/** The render cache's files in the library's "Processed" folder: their
    names, and the upkeep that keeps them within a byte budget.

    Only names the program itself makes are ever touched:
    "<name>__plommod_<12 lower-case hex digits>.wav" for a rendered copy, and
    the temporary files our writers make while a copy or a download into the
    folder is being written ("<name>.part-<12 lower-case hex digits>"), once
    stale. Anything else in the folder (the user's downloads among them) is
    left alone.

    Threads: any; the folder functions do file I/O and belong on a worker.
*/
namespace renderedcopies
{
/** Rendered copies take at most this many bytes together (1 GiB); the least
    recently used go first. */
constexpr juce::int64 byteBudget = juce::int64 (1) << 30;

/** A copy handed out (dragged, or answered to a drag or render request)
    within this time, or just rendered, is never removed; a temporary file
    untouched for this long belongs to a render that can no longer finish. */
inline const juce::RelativeTime recentUse { 60.0 }; // seconds

extern const char* const infix; // "__plommod_"
constexpr int hashDigits = 12;

/** "<stem>__plommod_<hash>.wav". */
juce::String fileName (const juce::String& stem, const juce::String& hash);

/** True for the name of a finished copy as fileName() makes it. */
bool isCopyName (const juce::String& name);

/** True for a temporary name of our writers: a copy's or a download's name,
    ".part-" and 12 lower-case hex digits. */
bool isPartName (const juce::String& name);

/** When each copy was last handed out in this run, by full path. */
using UseTimes = std::map<juce::String, juce::Time>;

struct Sweep
{
    int removedCopies = 0;
    int removedParts = 0;
    juce::int64 bytesKept = 0; // of the copies left
};

/** In `folder` (not below it): removes temporary files of ours untouched for
    `recentUse`, then removes copies, least recently used first (the later of
    a file's modification time and its entry in `used`), until the rest take
    at most `budget` bytes. A copy whose entry in `used` lies within
    `recentUse` of `now` is kept, even over the budget. Entries of `used`
    whose files are gone are dropped. */
Sweep sweep (const juce::File& folder, juce::int64 budget, UseTimes& used, juce::Time now);
} // namespace renderedcopies
} // namespace plom::library
