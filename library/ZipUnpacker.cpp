/*
 * Unpacks the .wav entries of a zip archive flat into one folder, checking each against the size
 * and CRC-32 its central directory declares. juce::ZipFile lists and streams the entries.
 * readDeclaredEntries reads the same directory again for the CRC-32s and is matched to it by
 * index, name and size. An entry an earlier unpack left is skipped, a new one goes through
 * Crc32InputStream into an AtomicFileWriter at the first free name, and the archive is deleted
 * once the result is complete.
 */
#include "library/ZipUnpacker.h"

#include "library/AtomicFileWriter.h"
#include "library/LibraryPaths.h"

#include <vector>
#include <zlib.h>

namespace plom::library
{
namespace
{
// The end-of-central-directory record alone: a valid archive with no entries.
constexpr juce::int64 emptyArchiveSize = 22;

// The end-of-central-directory and central-directory-entry signatures; an entry has 46 fixed bytes
// before its name, extra field and comment.
constexpr juce::uint32 endOfDirectorySignature = 0x06054b50;
constexpr juce::uint32 directoryEntrySignature = 0x02014b50;
constexpr size_t directoryEntrySize = 46;
// How far back from the end juce::ZipFile looks for the end record.
constexpr juce::int64 endRecordSearchBytes = 1048576;

juce::String stemOf (const juce::String& fileName)
{
    // Only a dot past the first character splits: "kick.wav" gives "kick", while ".wav" stays
    // whole.
    const auto dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

/** The next name tried when `target` is taken: stem_N.wav. */
juce::File clashSibling (const juce::File& target, int counter)
{
    // The extension is always .wav, whatever the target's was.
    return target.getSiblingFile (stemOf (target.getFileName()) + "_" + juce::String (counter) + ".wav");
}

juce::uint32 littleEndian32 (const juce::uint8* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

juce::uint16 littleEndian16 (const juce::uint8* p) noexcept
{
    return (juce::uint16) (p[0] | (p[1] << 8));
}

/** What the central directory declares for one entry. */
struct DeclaredEntry
{
    juce::String name;
    juce::int64 size = 0;
    juce::uint32 crc = 0;
};

/** The central directory's entries, read as juce::ZipFile reads them (it
    keeps no CRC-32). Empty when the directory cannot be read. */
std::vector<DeclaredEntry> readDeclaredEntries (const juce::File& archive)
{
    std::vector<DeclaredEntry> entries;
    juce::FileInputStream in (archive);

    if (! in.openedOk())
        return entries;

    const auto length = in.getTotalLength();
    // The tail must cover juce::ZipFile's whole search range plus a full end record: for a 5 MB
    // file reading starts 1048598 bytes before the end, and for a small file at 0.
    const auto tailStart = juce::jmax ((juce::int64) 0, length - endRecordSearchBytes - emptyArchiveSize);
    juce::MemoryBlock tail;
    in.setPosition (tailStart);

    // A short read gives no entries, so every wanted entry later fails its match.
    if (in.readIntoMemoryBlock (tail, (ssize_t) (length - tailStart)) != (size_t) (length - tailStart))
        return entries;

    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    const auto tailSize = (juce::int64) tail.getSize();

    // Searched backwards from the last place a 22-byte record fits, so the record nearest the end
    // wins.
    for (auto at = tailSize - emptyArchiveSize; at >= 0; --at)
    {
        if (littleEndian32 (bytes + at) != endOfDirectorySignature)
            continue;

        // The total entry count sits at offset 10 of the end record and the directory's start at
        // 16.
        const auto count = (int) littleEndian16 (bytes + at + 10);
        auto offset = (juce::int64) littleEndian32 (bytes + at + 16);

        // As juce::ZipFile: some writers store the offset just past the first header's signature.
        juce::MemoryBlock signature;
        const auto signatureAt = [&] (juce::int64 position) {
            signature.reset();
            return in.setPosition (position) && in.readIntoMemoryBlock (signature, 4) == 4 && littleEndian32 (static_cast<const juce::uint8*> (signature.getData())) == directoryEntrySignature;
        };

        // Moved back 4 only when the stated offset holds no entry signature and the place 4 bytes
        // earlier does.
        if (offset >= 4 && ! signatureAt (offset) && signatureAt (offset - 4))
            offset -= 4;

        if (offset < 0 || offset >= length || ! in.setPosition (offset))
            return entries;

        juce::BufferedInputStream directory (in, 65536);
        juce::uint8 header[directoryEntrySize];
        juce::HeapBlock<char> name (65536);

        for (int i = 0; i < count; ++i)
        {
            // A cut directory stops here and keeps the entries read so far; later indices then
            // find no declaration.
            if (directory.read (header, (int) directoryEntrySize) != (int) directoryEntrySize)
                break;

            const auto nameLength = (int) littleEndian16 (header + 28);
            if (directory.read (name.get(), nameLength) != nameLength)
                break;

            DeclaredEntry entry;
            // Inside the 46-byte header the CRC-32 is at 16, the uncompressed size at 24 and the
            // name length at 28; the extra field and comment, whose lengths are at 30 and 32, are
            // skipped.
            entry.crc = littleEndian32 (header + 16);
            entry.size = (juce::int64) littleEndian32 (header + 24);
            entry.name = juce::String::fromUTF8 (name.get(), nameLength);
            entries.push_back (entry);

            directory.skipNextBytes (littleEndian16 (header + 30) + littleEndian16 (header + 32));
        }

        return entries;
    }

    return entries;
}

/** Passes a stream through and keeps the CRC-32 of every byte read. */
class Crc32InputStream : public juce::InputStream
{
public:
    explicit Crc32InputStream (juce::InputStream& sourceStream)
        : source (sourceStream)
    {}

    juce::uint32 getCrc() const noexcept { return (juce::uint32) crc; }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    // Seeking is refused, so the CRC covers the bytes in exactly the order they were read.
    bool setPosition (juce::int64) override { return false; }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto numRead = source.read (destBuffer, maxBytesToRead);
        if (numRead > 0)
            crc = ::crc32 (crc, static_cast<const Bytef*> (destBuffer), (uInt) numRead);
        return numRead;
    }

private:
    juce::InputStream& source;
    uLong crc = ::crc32 (0L, nullptr, 0);
};

bool fileMatches (const juce::File& file, const DeclaredEntry& declared)
{
    // The size is compared first, so a file of another length is never read.
    if (file.getSize() != declared.size)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    Crc32InputStream checked (in);
    juce::HeapBlock<char> chunk (65536);
    juce::int64 total = 0;

    for (int n; (n = checked.read (chunk.get(), 65536)) > 0;)
        total += n;

    // Both the count of bytes actually read and the CRC must match, so a file shortened during the
    // read fails.
    return total == declared.size && checked.getCrc() == declared.crc;
}

/** True when an earlier unpack already left this entry in the folder: a file
    under its name or one of its clash names with the same size and CRC-32.
    Files this unpack wrote are other entries and do not count. */
bool alreadyUnpacked (const juce::File& folder, const juce::String& fileName, const DeclaredEntry& declared,
                      const juce::Array<juce::File>& writtenNow)
{
    auto candidate = folder.getChildFile (fileName);

    // Walks the same name chain as firstFreeWavTarget and stops at the first name that is not a
    // file; a match under any earlier name counts.
    for (int counter = 1; candidate.existsAsFile(); candidate = clashSibling (candidate, counter++))
        if (! writtenNow.contains (candidate) && fileMatches (candidate, declared))
            return true;

    return false;
}
} // namespace

bool isArchiveName (const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase (".zip");
}

bool isWantedZipEntry (const juce::String& name)
{
    if (name.endsWithChar ('/') || name.endsWithChar ('\\'))
        return false;

    // "__MACOSX" is matched only at the start of the entry name, while the three desktop metadata
    // names are matched anywhere in it.
    if (name.startsWith ("__MACOSX") || name.contains ("/.DS_Store") || name.contains ("\\.DS_Store") || name.contains ("desktop.ini") || name.contains ("Thumbs.db"))
        return false;

    return hasWavExtension (name);
}

juce::String flatEntryName (const juce::String& entryName)
{
    // The entry's folders are dropped before the name is made legal: "Drums/Kit/Kick.wav" and
    // "Kick.wav" both give "Kick.wav", so entries from different folders can share a name.
    const auto lastSeparator = juce::jmax (entryName.lastIndexOfChar ('/'), entryName.lastIndexOfChar ('\\'));
    return LibraryPaths::legalFileName (entryName.substring (lastSeparator + 1));
}

juce::File firstFreeWavTarget (const juce::File& folder, const juce::String& fileName)
{
    auto target = folder.getChildFile (fileName);

    // Each try builds on the previous name tried: with kick.wav and kick_1.wav taken, the next try
    // is kick_1_2.wav.
    for (int counter = 1; target.existsAsFile(); ++counter)
        target = clashSibling (target, counter);

    return target;
}

UnpackResult extractWavFilesFromZip (const juce::File& archive, const juce::File& destination,
                                     std::function<bool()> shouldCancel)
{
    UnpackResult result;

    if (! archive.existsAsFile())
        return result;

    juce::Array<juce::File> written;

    {
        juce::ZipFile zip (archive);

        // No entries from a file larger than an empty archive means juce::ZipFile could not read
        // it; an archive of at most 22 bytes passes as empty.
        if (zip.getNumEntries() == 0 && archive.getSize() > emptyArchiveSize)
        {
            result.archiveUnreadable = true;
            return result;
        }

        if (! destination.isDirectory() && ! destination.createDirectory())
        {
            result.destinationUnavailable = true;
            return result;
        }

        const auto declared = readDeclaredEntries (archive);

        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            // Checked before each entry; during an entry, the cancel reaches writeFromStream
            // instead.
            if (shouldCancel && shouldCancel())
            {
                result.cancelled = true;
                break;
            }

            const auto* entry = zip.getEntry (i);
            if (entry == nullptr || ! isWantedZipEntry (entry->filename))
                continue;

            const auto name = flatEntryName (entry->filename);
            if (name.isEmpty())
                continue;

            // Counted before any check, so wantedEntries equals presentEntries plus writtenEntries
            // plus failedEntries unless a cancel breaks off.
            ++result.wantedEntries;

            // Without its own CRC-32 an entry cannot be checked, so it is not written.
            if ((size_t) i >= declared.size() || declared[(size_t) i].name != entry->filename || declared[(size_t) i].size != entry->uncompressedSize)
            {
                ++result.failedEntries;
                continue;
            }

            const auto& expected = declared[(size_t) i];

            if (alreadyUnpacked (destination, name, expected, written))
            {
                ++result.presentEntries;
                continue;
            }

            std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
            AtomicFileWriter out (firstFreeWavTarget (destination, name));

            // Reserving the declared size fails the entry before a byte is written when the disk
            // cannot take it.
            if (in == nullptr || ! out.openedOk() || ! out.reserve (expected.size))
            {
                ++result.failedEntries;
                continue;
            }

            Crc32InputStream checked (*in);

            // The commit comes only after the whole declared size was copied and its CRC matches.
            if (out.writeFromStream (checked, expected.size, shouldCancel) && checked.getCrc() == expected.crc && out.commit())
            {
                // Kept so that a later entry with the same flat name does not take this file as
                // already present.
                written.add (out.getTarget());
                ++result.writtenEntries;
            }
            else if (shouldCancel && shouldCancel())
            {
                result.cancelled = true;
                break;
            }
            else
            {
                ++result.failedEntries;
            }
        }
    } // the archive is closed here

    // Entries written completely stay either way; a kept archive is unpacked
    // again by the next sync, which then writes only what is still missing.
    if (result.complete())
        result.archiveDeleted = archive.deleteFile();

    return result;
}
} // namespace plom::library
