#include "library/RenderedCopies.h"

#include "library/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/SmallFileRead.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace plom::library::renderedcopies
{
const char* const infix = "__plommod_";
const char* const recordFileName = ".plom-handed-out";
const char* const recordLockName = ".plom-handed-out.lock";

namespace
{
const juce::String wavSuffix (".wav");
const juce::String recordHeader ("plom handed-out copies");
const juce::String versionLabel ("version ");
const juce::String fullLabel ("full ");
const juce::String countLabel ("count ");

bool isLowerHex (const juce::String& text, int expectedLength)
{
    return text.length() == expectedLength && text.containsOnly ("0123456789abcdef");
}

/** A name the record may hold: a copy's, and nothing that could name
    another place or break a line. */
bool isRecordableName (const juce::String& name)
{
    if (! isCopyName (name) || name.containsAnyOf ("/\\"))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    return true;
}

bool writeRecord (const juce::File& folder, const Record& record)
{
    AtomicFileWriter writer (folder.getChildFile (recordFileName));
    const auto text = recordText (record);
    return writer.openedOk() && writer.write (text.toRawUTF8(), text.getNumBytesAsUTF8()) && writer.commit();
}

struct CopyOnDisk
{
    juce::File file;
    juce::int64 bytes;
    juce::Time modified;
};

std::map<juce::String, CopyOnDisk> copiesIn (const juce::File& folder)
{
    std::map<juce::String, CopyOnDisk> copies;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (isRecordableName (file.getFileName()))
            copies[file.getFileName()] = { file, entry.getFileSize(), entry.getModificationTime() };
    }
    return copies;
}

/** What a missing or unreadable record stands for: every copy already in the
    folder may have been handed out. */
Record adopt (const std::map<juce::String, CopyOnDisk>& copies)
{
    Record record;
    for (const auto& [name, copy] : copies)
    {
        if ((int) record.names.size() >= maxRecordedCopies)
        {
            record.full = true;
            break;
        }
        record.names.insert (name);
    }
    return record;
}
} // namespace

juce::String fileName (const juce::String& stem, const juce::String& hash)
{
    return stem + infix + hash + wavSuffix;
}

bool isCopyName (const juce::String& name)
{
    if (! name.endsWith (wavSuffix))
        return false;

    const auto withoutSuffix = name.dropLastCharacters (wavSuffix.length());
    const auto at = withoutSuffix.length() - hashDigits - juce::String (infix).length();

    return at > 0 && withoutSuffix.substring (at).startsWith (infix) && isLowerHex (withoutSuffix.getLastCharacters (hashDigits), hashDigits);
}

bool isPartName (const juce::String& name)
{
    return AtomicFileWriter::isExactTemporaryName (name);
}

//============================================================================== the record
juce::String recordText (const Record& record)
{
    // A stream, not repeated string appends: a full record has 20000 lines.
    juce::MemoryOutputStream text;
    text << recordHeader << "\n"
         << versionLabel << recordVersion << "\n"
         << fullLabel << (record.full ? "1" : "0") << "\n"
         << countLabel << (int) record.names.size() << "\n";

    for (const auto& name : record.names)
        text << name << "\n";

    return text.toUTF8();
}

std::optional<Record> parseRecord (const juce::MemoryBlock& bytes)
{
    const auto size = bytes.getSize();
    const auto* data = static_cast<const char*> (bytes.getData());

    if (size == 0 || (juce::int64) size > maxRecordBytes || data[size - 1] != '\n' || std::memchr (data, 0, size) != nullptr)
        return std::nullopt;

    // Line by line over the bytes (indexing a juce::String by character is
    // linear); only UTF-8 that reads back to the same bytes.
    std::vector<juce::String> lines;
    for (size_t start = 0; start < size;)
    {
        const auto* end = static_cast<const char*> (std::memchr (data + start, '\n', size - start));
        const auto length = (size_t) (end - (data + start));

        if (lines.size() > (size_t) maxRecordedCopies + 4 || ! juce::CharPointer_UTF8::isValidString (data + start, (int) length))
            return std::nullopt;

        auto line = juce::String::fromUTF8 (data + start, (int) length);
        if (line.getNumBytesAsUTF8() != length || std::memcmp (line.toRawUTF8(), data + start, length) != 0)
            return std::nullopt;

        lines.push_back (std::move (line));
        start += length + 1;
    }

    if (lines.size() < 4 || lines[0] != recordHeader || lines[1] != versionLabel + juce::String (recordVersion))
        return std::nullopt;

    Record record;
    if (lines[2] == fullLabel + "1")
        record.full = true;
    else if (lines[2] != fullLabel + "0")
        return std::nullopt;

    const auto count = lines[3].fromFirstOccurrenceOf (countLabel, false, false);
    if (! lines[3].startsWith (countLabel) || count.isEmpty() || count.length() > 9 || ! count.containsOnly ("0123456789"))
        return std::nullopt;

    const auto expected = count.getLargeIntValue();
    if (expected > maxRecordedCopies || expected != (juce::int64) lines.size() - 4)
        return std::nullopt;

    for (size_t i = 4; i < lines.size(); ++i)
        if (! isRecordableName (lines[i]) || ! record.names.insert (lines[i]).second)
            return std::nullopt;

    return record;
}

namespace
{
/** What identifies one version of the record on disk: every write renames a
    new file into place, and any change of the bytes moves the change time. */
struct RecordIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    juce::int64 size = -1;
    juce::int64 changedNs = 0;

    bool operator== (const RecordIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && changedNs == o.changedNs;
    }
};

std::optional<RecordIdentity> identityOf (const juce::File& file)
{
    struct stat info
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    return RecordIdentity { info.st_dev, info.st_ino, (juce::int64) info.st_size,
                            (juce::int64) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec };
}

/** The last record read, kept while its file stays the same: a hand-out of a
    copy recorded already then costs one stat, not a read of the whole record. */
struct LastRead
{
    std::mutex lock;
    juce::String path;
    RecordIdentity identity;
    std::shared_ptr<const Record> record;
};

LastRead& lastRead()
{
    static LastRead instance;
    return instance;
}

std::shared_ptr<const Record> readRecordShared (const juce::File& folder)
{
    const auto file = folder.getChildFile (recordFileName);
    const auto before = identityOf (file);
    if (! before.has_value())
        return nullptr;

    auto& last = lastRead();
    {
        const std::lock_guard<std::mutex> guard (last.lock);
        if (last.record != nullptr && last.path == file.getFullPathName() && last.identity == *before)
            return last.record;
    }

    const auto bytes = platform::readSmallRegularFile (file, maxRecordBytes);
    auto parsed = bytes.has_value() ? parseRecord (*bytes) : std::nullopt;
    if (! parsed.has_value())
        return nullptr;

    auto record = std::make_shared<const Record> (std::move (*parsed));

    // Kept only when no write came between the look and the read.
    if (const auto after = identityOf (file); after.has_value() && *after == *before)
    {
        const std::lock_guard<std::mutex> guard (last.lock);
        last.path = file.getFullPathName();
        last.identity = *after;
        last.record = record;
    }

    return record;
}
} // namespace

std::optional<Record> readRecord (const juce::File& folder)
{
    const auto record = readRecordShared (folder);
    return record != nullptr ? std::optional<Record> (*record) : std::nullopt;
}

bool recordHandedOut (const juce::File& copy)
{
    const auto name = copy.getFileName();
    if (! isRecordableName (name))
        return true; // no sweep ever removes it

    const auto folder = copy.getParentDirectory();

    // The honest path: already recorded, nothing to write. Writes are atomic
    // renames, so a read without the lock sees a whole record.
    if (const auto onDisk = readRecordShared (folder); onDisk != nullptr && (onDisk->full || onDisk->names.count (name) != 0))
        return true;

    const platform::ScopedFileLock lock (folder.getChildFile (recordLockName), recordLockTimeoutMs);
    if (! lock.isHeld())
        return false;

    // Read again under the lock: what another instance wrote meanwhile stays.
    auto record = readRecord (folder);
    if (record.has_value() && (record->full || record->names.count (name) != 0))
        return true;

    if (! record.has_value())
        record = adopt (copiesIn (folder));

    if (record->names.count (name) == 0 && ! record->full)
    {
        if ((int) record->names.size() >= maxRecordedCopies)
        {
            // Names of copies the user has deleted make room first.
            const auto present = copiesIn (folder);
            for (auto it = record->names.begin(); it != record->names.end();)
                it = present.count (*it) == 0 ? record->names.erase (it) : std::next (it);
        }

        if ((int) record->names.size() >= maxRecordedCopies)
            record->full = true;
        else
            record->names.insert (name);
    }

    return writeRecord (folder, *record);
}

//============================================================================== the sweep
Sweep sweep (const juce::File& folder, juce::int64 budget, const std::set<juce::String>& spared, juce::Time now)
{
    Sweep result;
    if (! folder.isDirectory())
        return result;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (! isPartName (file.getFileName()))
            continue;

        // A live write touches its file all the time; a date in the future is no live write either.
        const auto age = now - entry.getModificationTime();
        if ((age > staleAfter || age < juce::RelativeTime()) && file.deleteFile())
            ++result.removedParts;
    }

    const platform::ScopedFileLock lock (folder.getChildFile (recordLockName), recordLockTimeoutMs);
    const auto copies = copiesIn (folder);

    std::optional<Record> record;
    if (lock.isHeld())
    {
        record = readRecord (folder);
        auto fresh = record.value_or (adopt (copies));
        bool changed = ! record.has_value();

        // A copy renamed or deleted by the user leaves the record.
        for (auto it = fresh.names.begin(); it != fresh.names.end();)
        {
            if (copies.count (*it) == 0)
            {
                it = fresh.names.erase (it);
                changed = true;
            }
            else
            {
                ++it;
            }
        }

        // A failed write loses nothing: it dropped only names of copies that
        // are gone, or it was a record made anew, which names every copy
        // here (so none goes now) and is made again by the next sweep.
        if (changed)
            writeRecord (folder, fresh);

        record = std::move (fresh);
        result.recordHeld = true;
    }

    std::vector<const CopyOnDisk*> removable;
    for (const auto& [name, copy] : copies)
    {
        const bool handedOut = ! record.has_value() || record->full || record->names.count (name) != 0;
        if (handedOut)
            continue;

        result.bytesKept += copy.bytes;
        if (spared.count (name) == 0)
            removable.push_back (&copy);
    }

    std::sort (removable.begin(), removable.end(), [] (const CopyOnDisk* a, const CopyOnDisk* b) {
        return a->modified < b->modified;
    });

    for (const auto* copy : removable)
    {
        if (result.bytesKept <= budget)
            break;

        if (copy->file.deleteFile())
        {
            result.bytesKept -= copy->bytes;
            ++result.removedCopies;
        }
    }

    return result;
}
} // namespace plom::library::renderedcopies
