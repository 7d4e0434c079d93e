#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace plom::library
{
/** A worker thread behind a modal progress window, like
    juce::ThreadWithProgressWindow, but one that is never killed.

    The stock class stops its thread on the message thread with a forced kill
    once the wait runs out. Here a stop asks the thread to exit and calls
    cancelWork() (which aborts whatever the thread is blocked in); the
    window's timer then keeps polling, without blocking the message thread,
    until the thread has ended, and only then hides the window. The
    destructor waits for the thread to end, however long it takes, and logs
    when that is longer than the cancel wait.

    The alert window gets its bounds before the progress bar is added, so
    that the look chosen by the subclass lays it out from there.

    Threads: construction, launchThread(), the timer and destruction on the
    message thread; setProgress / setStatusMessage from the worker.
*/
class ProgressWindowThread : public juce::Thread,
                             private juce::Timer
{
public:
    ProgressWindowThread (const juce::String& windowTitle, int cancellingTimeOutMs);
    ~ProgressWindowThread() override;

    /** Shows the window modally and starts the thread. Message thread. */
    void launchThread();

    /** Any thread. The window's bar shows it from its next timer tick. */
    void setProgress (double newProgress) noexcept { reportedProgress = newProgress; }
    void setStatusMessage (const juce::String& newStatusMessage);
    juce::String getStatusMessage() const;
    double getProgress() const noexcept { return reportedProgress; }

    /** Asks the thread to exit and unblocks it; waits at most timeoutMs.
        Returns true when the thread has ended. Never kills. Any thread but
        the worker. */
    bool stopWithoutKill (int timeoutMs);

    juce::AlertWindow* getAlertWindow() const noexcept { return alertWindow.get(); }

    /** True once the window's Cancel button ended the work. */
    bool wasCancelledByUser() const noexcept { return cancelledByUser; }

protected:
    /** Called (from the stopping thread) after the exit signal: abort
        whatever blocks the worker (a transfer, a file copy). Optional. */
    virtual void cancelWork() {}

    /** The window has been hidden after the thread ended. Message thread. */
    virtual void threadComplete (bool userPressedCancel)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        juce::ignoreUnused (userPressedCancel);
    }

    const int cancellingTimeOutMs;

private:
    void timerCallback() override;

    std::atomic<double> reportedProgress { 0.0 };
    double shownProgress = 0.0; // the bar reads it on the message thread only
    juce::CriticalSection messageLock;
    juce::String message;
    std::unique_ptr<juce::AlertWindow> alertWindow;
    bool stopRequested = false;
    std::atomic<bool> cancelledByUser { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressWindowThread)
};
} // namespace plom::library
