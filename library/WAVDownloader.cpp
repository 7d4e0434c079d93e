#include "library/WAVDownloader.h"

#include "library/AtomicFileWriter.h"
#include "library/RenderedCopies.h"

namespace plom::library
{
WAVDownloader::WAVDownloader (const juce::String& name, brellix::HttpFetch::Options options)
    : juce::Thread (name),
      fetchOptions (options)
{
}

WAVDownloader::~WAVDownloader()
{
    stopDownload();
}

juce::File WAVDownloader::targetFor (const juce::URL& address, const juce::File& folder)
{
    const auto text = address.toString (true);

    if (text.isEmpty() || folder == juce::File() || ! brellix::HttpFetch::isFetchableAddress (address))
        return {};

    // The text after the last "/", unchanged: a query string stays in the name.
    const auto name = text.fromLastOccurrenceOf ("/", false, false);

    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("\\:"))
        return {};

    return folder.getChildFile (name);
}

juce::File WAVDownloader::numberedName (const juce::File& target, int n)
{
    if (n <= 1)
        return target;

    const auto name = target.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    const bool hasExtension = dot > 0; // ".hidden" is all stem
    const auto stem = hasExtension ? name.substring (0, dot) : name;
    const auto extension = hasExtension ? name.substring (dot) : juce::String();

    return target.getSiblingFile (stem + " (" + juce::String (n) + ")" + extension);
}

juce::File WAVDownloader::lastWrittenFile() const
{
    const std::lock_guard<std::mutex> lock (inputLock);
    return written;
}

void WAVDownloader::stopDownload()
{
    // The fetch sees the request within one poll: waiting for the end is
    // short, and never ends in a kill.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void WAVDownloader::download (const juce::URL& address, const juce::File& folder)
{
    const auto newTarget = targetFor (address, folder);
    if (newTarget == juce::File())
        return;

    stopDownload();

    {
        const std::lock_guard<std::mutex> lock (inputLock);
        url = address;
        target = newTarget;
    }

    startThread();
}

void WAVDownloader::run()
{
    juce::URL address;
    juce::File file;

    {
        const std::lock_guard<std::mutex> lock (inputLock);
        address = url;
        file = target;
    }

    if (file == juce::File() || file.getFileName().isEmpty())
        return;

    AtomicFileWriter out (file, 16384);
    if (! out.openedOk())
        return;

    brellix::HttpFetch fetch (fetchOptions);
    const auto result = fetch.fetch (
        address,
        [&out] (const void* data, size_t numBytes) {
        return out.write (data, numBytes);
        },
        [this] {
        return threadShouldExit();
    },
               {},
               [&out] (juce::int64 announcedLength) {
        // No room for the announced body: refused before a byte is written.
        return announcedLength < 0 || out.reserve (announcedLength);
    });

    if (! result.ok() || threadShouldExit())
    {
        out.abort();
        return;
    }

    const auto taken = out.commitUnderFreeName ([&file] (int n) {
        return numberedName (file, n);
    },
                                                maxNumberedNames);

    if (taken != juce::File())
    {
        // A download whose name looks like a rendered copy's is the user's
        // all the same: the render cache's sweep must never take it.
        renderedcopies::recordHandedOut (taken);

        const std::lock_guard<std::mutex> lock (inputLock);
        written = taken;
    }
}
} // namespace plom::library
