#include "library/WAVDownloader.h"

#include "library/AtomicFileWriter.h"

namespace plom::library
{
WAVDownloader::WAVDownloader (const juce::String& name)
    : juce::Thread (name)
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

    brellix::HttpFetch fetch;
    const auto result = fetch.fetch (
        address,
        [&out] (const void* data, size_t numBytes) {
        return out.write (data, numBytes);
        },
        [this] {
        return threadShouldExit();
    });

    if (result.ok() && ! threadShouldExit())
        out.commit();
    else
        out.abort();
}
} // namespace plom::library
