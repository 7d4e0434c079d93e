#include "library/RenderedCopies.h"

#include "library/AtomicFileWriter.h"

#include <algorithm>
#include <vector>

namespace plom::library::renderedcopies
{
const char* const infix = "__plommod_";

namespace
{
const juce::String wavSuffix (".wav");

bool isLowerHex (const juce::String& text, int expectedLength)
{
    return text.length() == expectedLength && text.containsOnly ("0123456789abcdef");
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

Sweep sweep (const juce::File& folder, juce::int64 budget, UseTimes& used, juce::Time now)
{
    Sweep result;
    if (! folder.isDirectory())
    {
        used.clear();
        return result;
    }

    struct Copy
    {
        juce::File file;
        juce::int64 bytes;
        juce::Time lastUse;
        bool recent; // handed out or rendered lately
    };
    std::vector<Copy> copies;
    juce::int64 total = 0;
    UseTimes stillThere;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();

        if (isPartName (name))
        {
            // A live write touches its file all the time; a date in the future is no live write either.
            const auto age = now - entry.getModificationTime();
            if ((age > recentUse || age < juce::RelativeTime()) && file.deleteFile())
                ++result.removedParts;
            continue;
        }

        if (! isCopyName (name))
            continue;

        auto lastUse = entry.getModificationTime();
        bool recent = false;
        if (const auto found = used.find (file.getFullPathName()); found != used.end())
        {
            lastUse = juce::jmax (lastUse, found->second);
            recent = now - found->second <= recentUse;
            stillThere.insert (*found);
        }

        copies.push_back ({ file, entry.getFileSize(), lastUse, recent });
        total += entry.getFileSize();
    }

    used = std::move (stillThere);

    std::sort (copies.begin(), copies.end(), [] (const Copy& a, const Copy& b) {
        return a.lastUse < b.lastUse;
    });

    for (const auto& copy : copies)
    {
        if (total <= budget)
            break;

        if (copy.recent)
            continue;

        if (copy.file.deleteFile())
        {
            total -= copy.bytes;
            ++result.removedCopies;
            used.erase (copy.file.getFullPathName());
        }
    }

    result.bytesKept = total;
    return result;
}
} // namespace plom::library::renderedcopies
