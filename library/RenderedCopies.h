#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <set>

namespace plom::library
{
/** The render cache's files in the library's "Processed" folder: their
    names, the record of the copies handed out, and the upkeep that keeps the
    others within a byte budget.

    Only names the program itself makes are ever touched:
    "<name>__plommod_<12 lower-case hex digits>.wav" for a rendered copy, and
    the temporary files our writers make while a copy, a download or the
    record is being written ("<name>.part-<12 lower-case hex digits>"), once
    stale. Anything else in the folder (the user's downloads among them) is
    left alone.

    A copy whose path ever left the program (a drag, an answer to the page)
    may be part of a project in another program, so it is the user's: the
    record names it and no sweep removes it, in this run or any later one.
    Only copies rendered and never handed out are the cache's to remove.

    Threads: any; the folder functions do file I/O and belong on a worker or,
    for a hand-out, on the thread that hands the path out.
*/
namespace renderedcopies
{
/** Copies rendered and never handed out take at most this many bytes
    together (1 GiB); the least recently used go first. */
constexpr juce::int64 byteBudget = juce::int64 (1) << 30;

/** A temporary file untouched for this long belongs to a write that can no
    longer finish. */
inline const juce::RelativeTime staleAfter { 60.0 }; // seconds

extern const char* const infix; // "__plommod_"
constexpr int hashDigits = 12;

/** The record of handed-out copies, beside them: its name, the lock file
    its writers take (flock; the standalone program and every plug-in
    instance share the folder), and its bounds. */
extern const char* const recordFileName; // ".plom-handed-out"
extern const char* const recordLockName; // ".plom-handed-out.lock"
constexpr int recordVersion = 1;
constexpr int maxRecordedCopies = 20000;
/** More than the longest record can take: 20000 names of at most 80
    characters of up to 4 UTF-8 bytes, the infix, hash and suffix. */
constexpr juce::int64 maxRecordBytes = juce::int64 (8) << 20;
/** How long a hand-out or a sweep waits for another holder of the lock. */
constexpr int recordLockTimeoutMs = 2000;

/** "<stem>__plommod_<hash>.wav". */
juce::String fileName (const juce::String& stem, const juce::String& hash);

/** True for the name of a finished copy as fileName() makes it. */
bool isCopyName (const juce::String& name);

/** True for a temporary name of our writers: a copy's or a download's name,
    ".part-" and 12 lower-case hex digits. */
bool isPartName (const juce::String& name);

/** The record's contents: the names (not paths) of the copies handed out.
    `full`: a copy was handed out when the record had no room for it, so no
    copy in the folder may be removed any more. */
struct Record
{
    std::set<juce::String> names;
    bool full = false;
};

/** The record's text: a header, the count and one name a line. */
juce::String recordText (const Record& record);

/** The record in `bytes`, or nothing when anything about them is not as
    recordText() writes it: another version, a count that does not match, a
    name that is no copy's, a duplicate, bytes that are not UTF-8, more than
    the bounds allow. */
std::optional<Record> parseRecord (const juce::MemoryBlock& bytes);

/** The record in `folder`, or nothing when it is missing or unreadable. */
std::optional<Record> readRecord (const juce::File& folder);

/** Enters `copy` (a file in its folder) in that folder's record of handed-out
    copies, under the record's lock, merging with what other instances wrote.
    When the record is missing or unreadable, every copy already there is
    entered too. A copy already recorded costs a read, no write. True once the
    record on disk keeps the copy (also when the record is full, or the name
    is none of ours so no sweep touches it); false when the lock could not be
    taken or the record could not be written. */
bool recordHandedOut (const juce::File& copy);

struct Sweep
{
    int removedCopies = 0;
    int removedParts = 0;
    juce::int64 bytesKept = 0; // of the copies never handed out that are left
    bool recordHeld = false;   // the record was read (or made) under its lock
};

/** In `folder` (not below it): removes temporary files of ours untouched for
    `staleAfter` before `now` (or dated after it). Then, under the record's
    lock, reads the record (a missing or unreadable one is made anew with
    every copy there in it), drops the names whose files are gone, and
    removes copies the record does not name, least recently modified first,
    until those left take at most `budget` bytes. Never removes a recorded
    copy, one named in `spared` (file names), or any copy while the record is
    full or its lock cannot be taken. */
Sweep sweep (const juce::File& folder, juce::int64 budget, const std::set<juce::String>& spared, juce::Time now);
} // namespace renderedcopies
} // namespace plom::library
