#pragma once

#include "library/CustomLookAndFeel.h"
#include "library/LibraryDownloader.h"
#include "library/ProgressWindowThread.h"

#include <functional>
#include <string>

namespace plom::library
{
/** The library sync behind its progress window: samples, then one-shots,
    then presets, each from its index document; a counter line under the bar
    reads "N / M synced".

    The completion callback is posted to the message thread once the run
    ends, also after a cancel. Failures are counted (getFailures) because the
    window and the page only learn that the sync ended.

    Threads: construction, launch and destruction on the message thread; run
    on its own thread. Never killed: a stop aborts the running transfer and
    waits for the thread to end.
*/
class DownloadThread : public ProgressWindowThread
{
public:
    using AlertFunction = std::function<void (const juce::String& title, const juce::String& message)>;

    DownloadThread (std::string samplesUrl, std::string oneshotsUrl, std::string presetsUrl,
                    juce::String root, juce::String packId, juce::String packType,
                    std::function<void()> onFinished);
    ~DownloadThread() override;

    void run() override;

    /** What failed in the last run (safe to read once the thread has ended). */
    SyncFailures getFailures() const;

    /** The counter line as it stands. Message thread. */
    juce::String getCounterText() const
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return statusLabel.getText();
    }

    /** Replaces how "Directory Error" alerts are shown. Before launching. */
    void setAlertFunction (AlertFunction function) { alert = std::move (function); }

private:
    void setSyncedCounterText (const juce::String& text);
    void cancelWork() override;

    CustomLookAndFeel look;
    juce::Label statusLabel;
    std::string samplesUrl, oneshotsUrl, presetsUrl;
    juce::String root, packIdFilter, packTypeFilter;
    std::function<void()> onFinished;

    AlertFunction alert;
    mutable juce::CriticalSection stateLock;
    SyncFailures failures;
    LibraryDownloader* currentDownloader = nullptr; // guarded by stateLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadThread)
};
} // namespace plom::library
