/*
 * Runs a worker thread behind a modal alert window and stops it without ever killing it.
 * launchThread() starts the thread and a 100 ms timer; each tick copies the atomic progress and
 * the locked status message into the window. Once Cancel takes the window out of its modal state,
 * the timer signals exit and calls cancelWork() once, then keeps polling until the thread ends,
 * hides the window and calls threadComplete().
 */
#include "library/ProgressWindowThread.h"

namespace plom::library
{
ProgressWindowThread::ProgressWindowThread (const juce::String& windowTitle, int cancelTimeOutMs)
    : juce::Thread ("ThreadWithProgressWindow"),
      cancellingTimeOutMs (cancelTimeOutMs)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    alertWindow.reset (juce::LookAndFeel::getDefaultLookAndFeel()
                           .createAlertWindow (windowTitle, {}, "Cancel", {}, {},
                                               juce::MessageBoxIconType::NoIcon, 1, nullptr));
    alertWindow->setEscapeKeyCancels (false);
    alertWindow->setBounds (0, 0, 431, 276);
    alertWindow->addProgressBarComponent (shownProgress);
}

ProgressWindowThread::~ProgressWindowThread()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    stopTimer();

    // The timer is stopped first so that no tick touches the window or calls threadComplete()
    // while the object is being destroyed.
    if (! stopWithoutKill (cancellingTimeOutMs))
    {
        DBG ("progress window thread outlived its cancel wait; waiting for it to end");
        // A timeout of -1 waits with no limit.
        waitForThreadToExit (-1);
    }
}

void ProgressWindowThread::launchThread()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    stopRequested = false;
    cancelledByUser = false;
    startThread();
    startTimer (100);

    {
        const juce::ScopedLock sl (messageLock);
        alertWindow->setMessage (message);
    }

    alertWindow->enterModalState();
}

void ProgressWindowThread::setStatusMessage (const juce::String& newStatusMessage)
{
    const juce::ScopedLock sl (messageLock);
    message = newStatusMessage;
}

juce::String ProgressWindowThread::getStatusMessage() const
{
    const juce::ScopedLock sl (messageLock);
    return message;
}

bool ProgressWindowThread::stopWithoutKill (int timeoutMs)
{
    signalThreadShouldExit();
    cancelWork();
    return waitForThreadToExit (timeoutMs);
}

void ProgressWindowThread::timerCallback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const bool running = isThreadRunning();

    shownProgress = reportedProgress.load();

    // While the window is still modal, Cancel has not been pressed, so only the status text is
    // refreshed.
    if (running && alertWindow->isCurrentlyModal (false))
    {
        const juce::ScopedLock sl (messageLock);
        alertWindow->setMessage (message);
        return;
    }

    if (running)
    {
        // Cancel was pressed: ask once, then keep polling instead of blocking
        // the message thread on the wait.
        if (! stopRequested)
        {
            stopRequested = true;
            cancelledByUser = true;
            signalThreadShouldExit();
            cancelWork();
        }
        return;
    }

    // The thread has ended, by finishing or by cancelling, so the window may now close.
    stopTimer();
    alertWindow->exitModalState (1);
    alertWindow->setVisible (false);
    threadComplete (cancelledByUser);
}
} // namespace plom::library
