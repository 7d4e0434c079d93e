/*
 * Drives one library sync on its own thread behind a progress window. run() builds the samples,
 * one-shots and presets downloaders with shared callbacks, runs them in that order, and adds each
 * one's failures into one total. The running downloader is published under stateLock so that
 * cancelWork, called from another thread, can abort its transfer. The counter label under the bar
 * is only changed on the message thread, through callAsync. The completion callback is posted once
 * the loop ends, whether it ran through or stopped early.
 */
#include "library/DownloadThread.h"

namespace plom::library
{
DownloadThread::DownloadThread (std::string samples, std::string oneshots, std::string presets,
                                juce::String libraryRoot, juce::String packId, juce::String packType,
                                std::function<void()> finished)
    : ProgressWindowThread ("Downloading samples", 10000),
      samplesUrl (std::move (samples)),
      oneshotsUrl (std::move (oneshots)),
      presetsUrl (std::move (presets)),
      root (std::move (libraryRoot)),
      packIdFilter (std::move (packId)),
      packTypeFilter (std::move (packType)),
      onFinished (std::move (finished))
{
    // The alert window and the label are message-thread components, so construction must hold the
    // message manager lock.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (auto* window = getAlertWindow())
    {
        window->setLookAndFeel (&look);
        window->setDropShadowEnabled (true);
        // The look and feel draws no message text, so the status label below carries the counter
        // line instead.
        window->setMessage ({});

        statusLabel.setInterceptsMouseClicks (false, false);
        statusLabel.setJustificationType (juce::Justification::centred);
        statusLabel.setFont (look.getAlertWindowMessageFont());
        statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffb7b7b7));
        statusLabel.setText (" ", juce::dontSendNotification);
        statusLabel.setBorderSize (juce::BorderSize<int> (10, 0, 0, 0));
        // Example: a window 500 px wide gives a label 400 px wide, while any window up to 250 px
        // wide still gets 200 px.
        statusLabel.setSize (juce::jmax (200, 8 * window->getWidth() / 10), 28);
        // The label is added last, which the destructor relies on when it removes the last custom
        // component.
        window->addCustomComponent (&statusLabel);
    }
}

DownloadThread::~DownloadThread()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! stopWithoutKill (cancellingTimeOutMs))
        waitForThreadToExit (-1);

    if (auto* window = getAlertWindow())
    {
        // The window's look and feel is reset because look is a member and is destroyed with this
        // object.
        window->removeCustomComponent (window->getNumCustomComponents() - 1);
        window->setLookAndFeel (nullptr);
    }
}

SyncFailures DownloadThread::getFailures() const
{
    // Locked because run() resets and merges into failures on the worker thread.
    const juce::ScopedLock sl (stateLock);
    return failures;
}

void DownloadThread::cancelWork()
{
    // Called from another thread during a stop; the lock keeps run() from clearing or switching
    // currentDownloader while cancel is called on it.
    const juce::ScopedLock sl (stateLock);
    if (currentDownloader != nullptr)
        currentDownloader->cancel();
}

void DownloadThread::setSyncedCounterText (const juce::String& text)
{
    if (getAlertWindow() == nullptr)
        return;

    // The worker thread must not touch the label. The SafePointer makes the posted update do
    // nothing if the label is gone before it runs.
    juce::Component::SafePointer<juce::Label> label (&statusLabel);
    juce::MessageManager::callAsync ([label, text] {
        if (auto* l = label.getComponent())
            l->setText (text, juce::dontSendNotification);
    });
}

void DownloadThread::run()
{
    setStatusMessage ("Downloading samples... ");
    setProgress (0.0);

    {
        const juce::ScopedLock sl (stateLock);
        // Reset so that the counts describe only this run.
        failures = {};
    }

    DownloaderCallbacks callbacks;
    callbacks.progress = [this] (float percent) {
        // The downloaders report 0..100 and the window takes 0..1, so 42 becomes 0.42.
        setProgress (percent / 100.0);
    };
    callbacks.status = [this] (const juce::String& text) {
        setSyncedCounterText (text.trim());
    };
    callbacks.shouldCancel = [this] {
        return threadShouldExit();
    };
    // Copied at run time, so setAlertFunction must be called before launch.
    callbacks.alert = alert;

    SamplesDownloader samples (samplesUrl, root, callbacks, packIdFilter, packTypeFilter);
    OneshotsDownloader oneshots (oneshotsUrl, root, callbacks, packIdFilter, packTypeFilter);
    PresetsDownloader presets (presetsUrl, root, callbacks, packIdFilter, packTypeFilter);

    const std::pair<const char*, LibraryDownloader*> kinds[] = {
        { "Downloading Samples...", &samples },
        { "Downloading OneShots...", &oneshots },
        { "Downloading Presets...", &presets },
    };

    for (auto& [statusText, downloader] : kinds)
    {
        // Checked before each kind, so a stop skips every kind not yet started.
        if (threadShouldExit())
            break;

        setStatusMessage (statusText);

        {
            const juce::ScopedLock sl (stateLock);
            currentDownloader = downloader;
        }

        downloader->run();

        const juce::ScopedLock sl (stateLock);
        currentDownloader = nullptr;
        // Merged even after a cancelled kind, so partial counts are kept.
        failures += downloader->getFailures();
    }

    if (onFinished)
        juce::MessageManager::callAsync (onFinished);
}
} // namespace plom::library
