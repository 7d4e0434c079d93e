#pragma once

#include "framework/HttpFetch.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace plom::library
{
/** The "WAV Downloader" thread: fetches one file into a folder under the
    last segment of its address, silently.

    Only http and https addresses are fetched, with the same limits as the
    library's other downloads (time-outs, at most 5 redirects, status 200).
    The body goes to a temporary name and replaces the target only when it
    arrived whole, so an error page or a cut transfer leaves the target as it
    was. A new download first stops the running one and waits for its end:
    the fetch polls its stop request every 100 ms, so no thread is ever killed.

    Threads: download() and the destructor on the message thread (or the
    owner's thread); run() on the thread itself, on copies of its inputs.
*/
class WAVDownloader : public juce::Thread
{
public:
    explicit WAVDownloader (const juce::String& name = "WAV Downloader");
    ~WAVDownloader() override;

    /** Starts fetching `address` into `folder`. An empty address, an address
        that is not http or https, and a last segment that is empty, ".",
        ".." or holds "\" or ":" start nothing (a running download is still
        stopped for an accepted one only). */
    void download (const juce::URL& address, const juce::File& folder);

    /** The file a download of the address into the folder would write, or an
        empty File when it would start nothing. */
    static juce::File targetFor (const juce::URL& address, const juce::File& folder);

    /** Asks the running download to stop and waits for its end. */
    void stopDownload();

    void run() override;

private:
    std::mutex inputLock; // guards the two inputs while run() copies them
    juce::URL url;
    juce::File target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WAVDownloader)
};
} // namespace plom::library
