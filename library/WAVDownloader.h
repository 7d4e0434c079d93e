#pragma once

#include "framework/HttpFetch.h"
#include "library/FileDownloadLimits.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace plom::library
{
/** The "WAV Downloader" thread: fetches one file into a folder under the
    last segment of its address, silently.

    Only http and https addresses are fetched, within FileDownloadLimits
    (time-outs, a deadline, a minimum rate, a byte cap, at most 5 redirects,
    status 200); an announced length is claimed on the disk before the first
    byte is written. The body goes to a temporary name and takes its final
    name only when it arrived whole, so an error page, a cut transfer or a
    refused one leaves nothing behind. A file already in the folder is never
    replaced: the download takes the next free name, "name (2).wav", then
    "name (3).wav" and so on, as file managers do. A new download first stops
    the running one and waits for its end: the fetch polls its stop request
    every 100 ms, so no thread is ever killed.

    Threads: download() and the destructor on the message thread (or the
    owner's thread); run() on the thread itself, on copies of its inputs.
*/
class WAVDownloader : public juce::Thread
{
public:
    explicit WAVDownloader (const juce::String& name = "WAV Downloader",
                            brellix::HttpFetch::Options options = FileDownloadLimits::fetchOptions());
    ~WAVDownloader() override;

    /** Starts fetching `address` into `folder`. An empty address, an address
        that is not http or https, and a last segment that is empty, ".",
        ".." or holds "\" or ":" start nothing (a running download is still
        stopped for an accepted one only). */
    void download (const juce::URL& address, const juce::File& folder);

    /** The file a download of the address into the folder would write, or an
        empty File when it would start nothing. */
    static juce::File targetFor (const juce::URL& address, const juce::File& folder);

    /** The name for the n-th try of a target (n from 1): the target itself,
        then "stem (n).ext"; the stem is the name before its last "." (the
        whole name when it has none or begins with its only "."). */
    static juce::File numberedName (const juce::File& target, int n);

    /** How many names a download tries before it gives up. */
    static constexpr int maxNumberedNames = 1000;

    /** Any thread: the file the last completed download wrote (empty before
        the first one). */
    juce::File lastWrittenFile() const;

    /** Asks the running download to stop and waits for its end. */
    void stopDownload();

    void run() override;

private:
    const brellix::HttpFetch::Options fetchOptions;
    mutable std::mutex inputLock; // guards the inputs while run() copies them, and the output
    juce::URL url;
    juce::File target;
    juce::File written;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WAVDownloader)
};
} // namespace plom::library
