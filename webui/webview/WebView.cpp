/*
 * Runs a web view in a separate helper process and drives it with wire frames over the helper's
 * socket. Construction starts the helper, sends a start frame and reads the socket on the message
 * thread until the first answer gives the view's window id. Only then does a reader thread take
 * over the socket. That thread decodes frames into a locked queue, and handleAsyncUpdate drains
 * the queue on the message thread, dispatching binding calls, evaluation results and load notices.
 * When a send fails or the socket ends, the helper is stopped and every waiting evaluation fails
 * with lostError.
 */
#include "webui/webview/WebView.h"

#include "ipc/SafeJson.h"
#include "webui/webview/HelperProcess.h"
#include "webui/webview/WebViewWire.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace plom::webview
{
namespace
{
/** How long construction waits for the helper's view to exist. */
constexpr int startTimeoutMs = 15000;

// Passed as the error to every evaluation still waiting when the helper ends.
const juce::String lostError = "The web view was lost (its helper process ended)";

bool isIdentifier (const juce::String& name)
{
    // Accepts ASCII letters, digits, _ and $, not starting with a digit: "sendData" passes, while
    // "2go" and "a-b" do not.
    return name.isNotEmpty() && ! juce::CharacterFunctions::isDigit (name[0]) && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$");
}

void logError (const juce::String& text)
{
    juce::Logger::writeToLog ("WebView: " + text);
}
} // namespace

/** The host side of one helper: writes commands on the message thread; a
    reader thread turns the helper's frames into a queue that the message
    thread drains (AsyncUpdater), so every callback runs there. */
struct WebView::Pimpl : private juce::AsyncUpdater
{
    explicit Pimpl (const Options& o)
        : options (o),
          reader ([this] (wire::Frame&& frame) {
              // Runs on whichever thread feeds the reader: the message thread during awaitReady,
              // the reader thread afterwards.
              enqueue (std::move (frame));
          },
                  [] (const std::string& reason) {
        logError (juce::String::fromUTF8 (reason.c_str()));
          })
    {
        process = std::make_unique<HelperProcess> (findHelperExecutable());

        if (! process->isRunning())
        {
            logError (process->errorText());
            process.reset();
            return;
        }

        // The start frame carries the user agent and the allowed origin. On failure no reader
        // thread exists yet, so stopHelper only drops the process, and isAlive() stays false.
        if (! send ({ wire::MessageType::start, 0, { options.customUserAgent.toStdString(), options.allowedOrigin.toStdString() } }) || ! awaitReady())
        {
            stopHelper();
            return;
        }

        // Started only after awaitReady has returned, so the two never read the socket at the same
        // time.
        readerThread = std::thread ([this] {
            readUntilClosed();
        });
    }

    ~Pimpl() override
    {
        stopHelper();
        // stopHelper has already joined the reader, so no new update can be triggered. Cancelling
        // drops one already pending, so handleAsyncUpdate never runs on a destroyed object.
        cancelPendingUpdate();
    }

    //==========================================================================
    bool send (wire::Frame frame)
    {
        if (process == nullptr)
            return false;

        if (process->write (wire::encode (frame)))
            return true;

        // The helper is gone or has stopped reading: either way the view is lost.
        helperEnded = true;
        // markLost then runs from handleAsyncUpdate on the message thread rather than inside this
        // call.
        triggerAsyncUpdate();
        return false;
    }

    // windowId is non-zero only after a ready answer, and stopHelper sets it back to 0.
    bool isAlive() const { return process != nullptr && windowId != 0 && ! helperEnded; }

    bool evaluate (const juce::String& script, CompletionHandler completion)
    {
        if (! isAlive())
            return false;

        // Id 0 marks an evaluation without a completion; ids start at 1, so a real one never takes
        // 0.
        const auto id = completion ? nextEvaluationId++ : 0;

        if (! send ({ wire::MessageType::evaluate, id, { script.toStdString() } }))
            return false;

        // The completion is stored only after the frame went out, so a failed send leaves nothing
        // waiting.
        if (id != 0)
            pendingEvaluations[id] = std::move (completion);

        return true;
    }

    //==========================================================================
    Options options;
    std::unique_ptr<HelperProcess> process;
    unsigned long windowId = 0;
    std::map<juce::String, CallbackFn> bindings;
    std::map<std::uint64_t, CompletionHandler> pendingEvaluations;
    std::uint64_t nextEvaluationId = 1;

private:
    /** Reads the helper's first answer: its view's window, or why it has none. */
    bool awaitReady()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;

        for (;;)
        {
            if (auto answer = takeFirstQueued())
            {
                // Only the first frame decides. A ready frame's first field is parsed as the
                // window id; any other frame's first field is logged as the reason.
                if (answer->type == wire::MessageType::ready)
                    windowId = (unsigned long) juce::String (answer->fields.front()).getLargeIntValue();
                else
                    logError ("the helper could not start: " + juce::String::fromUTF8 (answer->fields.front().c_str()));

                // A ready frame whose id parses as 0 also counts as a failure.
                return windowId != 0;
            }

            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
            {
                logError ("the helper did not answer in time");
                return false;
            }

            pollfd pfd { process->socket(), POLLIN, 0 };
            const auto ready = poll (&pfd, 1, (int) (deadline - now));

            if (ready < 0 && errno == EINTR)
                continue;

            // A timeout goes round the loop again, so the deadline check above ends it.
            if (ready <= 0)
                continue;

            char buffer[4096];
            const auto n = ::recv (process->socket(), buffer, sizeof (buffer), 0);

            if (n <= 0)
            {
                logError ("the helper ended while starting");
                return false;
            }

            // Frames decoded here reach enqueue, and takeFirstQueued reads them back on the next
            // pass.
            reader.feed (buffer, (std::size_t) n);
        }
    }

    std::unique_ptr<wire::Frame> takeFirstQueued()
    {
        std::lock_guard<std::mutex> lock (queueLock);

        if (queue.empty())
            return {};

        auto frame = std::make_unique<wire::Frame> (std::move (queue.front()));
        queue.pop_front();
        return frame;
    }

    /** Reader thread: blocks on the socket until the helper or we close it. */
    void readUntilClosed()
    {
        char buffer[65536];

        for (;;)
        {
            const auto n = ::recv (process->socket(), buffer, sizeof (buffer), 0);

            if (n < 0 && errno == EINTR)
                continue;

            // Zero means the helper closed its end or shutdownSocket was called; either way the
            // loop ends.
            if (n <= 0)
                break;

            reader.feed (buffer, (std::size_t) n);
        }

        // Set after the loop, so the update that follows handles any frames queued earlier before
        // it sees the end and calls markLost.
        helperEnded = true;
        triggerAsyncUpdate();
    }

    void enqueue (wire::Frame&& frame)
    {
        {
            std::lock_guard<std::mutex> lock (queueLock);
            queue.push_back (std::move (frame));
        }

        triggerAsyncUpdate();
    }

    /** Stops the reader thread (closing the socket unblocks it) and ends the helper. */
    void stopHelper()
    {
        if (process != nullptr)
            process->shutdownSocket();

        if (readerThread.joinable())
            readerThread.join();

        process.reset();
        windowId = 0;
    }

    //==========================================================================
    void handleAsyncUpdate() override
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        juce::WeakReference<Pimpl> alive (this);

        std::deque<wire::Frame> frames;
        {
            std::lock_guard<std::mutex> lock (queueLock);
            // Swapping takes the whole queue at once, so callbacks run without the lock, and
            // frames queued meanwhile wait for the next update.
            frames.swap (queue);
        }

        // If a callback destroys the WebView, the weak reference turns null and the remaining
        // frames are dropped.
        for (auto& frame : frames)
        {
            handleFrame (frame);

            if (alive == nullptr)
                return; // a callback destroyed the view
        }

        // The process check makes this run once, because markLost resets process.
        if (helperEnded && process != nullptr)
            markLost();
    }

    void handleFrame (const wire::Frame& frame)
    {
        if (frame.type == wire::MessageType::bindingCall)
        {
            handleBindingCall (frame.fields.front());
            return;
        }

        // Built with the explicit length, so bytes after an embedded zero are kept.
        const auto text = juce::String::fromUTF8 (frame.fields.front().c_str(), (int) frame.fields.front().size());

        if (frame.type == wire::MessageType::evaluateResult)
            handleEvaluateResult (frame);
        else if (frame.type == wire::MessageType::loadFinished)
            notify (options.onLoadFinished, text);
        else if (frame.type == wire::MessageType::navigationBlocked)
            notify (options.onNavigationBlocked, text);
        else
            logError ("unexpected message type " + juce::String ((int) frame.type) + " dropped");
    }

    static void notify (const std::function<void (const juce::String&)>& callback, const juce::String& url)
    {
        if (callback)
            callback (url);
    }

    /** The page may have replaced JSON.stringify: its text is read as a
        peer's would be. */
    void handleBindingCall (const std::string& json)
    {
        const auto call = plom::ipc::parseJsonSafely (json.data(), json.size());
        const auto id = call.getProperty ("id", {});
        const auto args = call.getProperty ("args", {});

        // A call needs an object with an integer id and an args array; anything else is dropped
        // without an answer to the page.
        if (! call.isObject() || ! (id.isInt() || id.isInt64()) || ! args.isArray())
        {
            logError ("malformed call from the page dropped");
            return;
        }

        juce::var result;
        // An unknown name is not an error: result stays void, and the page is answered with
        // undefined.
        const auto found = bindings.find (call.getProperty ("name", {}).toString());

        if (found != bindings.end())
        {
            juce::WeakReference<Pimpl> alive (this);
            auto callback = found->second; // the callback may unbind itself
            result = callback (args);

            if (alive == nullptr)
                return;
        }

        // Example: id 7 and a callback returning 2 send "window.__plomNative &&
        // window.__plomNative.resolve (7, 2);". The && makes the script do nothing when the page
        // has no __plomNative.
        const auto value = result.isVoid() ? juce::String ("undefined") : juce::JSON::toString (result, true);
        evaluate ("window.__plomNative && window.__plomNative.resolve (" + juce::String ((juce::int64) id) + ", " + value + ");", {});
    }

    void handleEvaluateResult (const wire::Frame& frame)
    {
        // Results for ids with no stored completion, such as those sent with id 0, are ignored.
        auto found = pendingEvaluations.find (frame.id);
        if (found == pendingEvaluations.end())
            return;

        // The entry is erased before the call, so the completion can start new evaluations or
        // destroy the view.
        auto completion = std::move (found->second);
        pendingEvaluations.erase (found);

        // Field 0 is the error text and field 1 the JSON result; a non-empty error wins.
        const auto& error = frame.fields[0];
        const auto& json = frame.fields[1];

        if (! error.empty())
            completion (juce::String::fromUTF8 (error.c_str(), (int) error.size()), {});
        else
            completion ({}, plom::ipc::parseJsonSafely (json.data(), json.size()));
    }

    /** The helper ended: the view is gone for good; waiting evaluations fail. */
    void markLost()
    {
        logError ("the helper process ended; the view is lost");
        // Stopping first makes isAlive() false, so a completion that evaluates again gets false
        // instead of adding to the map being emptied.
        stopHelper();

        juce::WeakReference<Pimpl> alive (this);
        auto waiting = std::move (pendingEvaluations);
        // clear() leaves the member as a defined empty map after the move.
        pendingEvaluations.clear();

        for (auto& entry : waiting)
        {
            entry.second (lostError, {});

            if (alive == nullptr)
                return;
        }
    }

    wire::FrameReader reader;
    std::thread readerThread;
    // Atomic because the reader thread writes it and the message thread reads it.
    std::atomic<bool> helperEnded { false };
    // Guards queue, which both the reader callback and the message thread touch.
    std::mutex queueLock;
    std::deque<wire::Frame> queue;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Pimpl)
};

//==============================================================================
WebView::WebView (const Options& options)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    pimpl = std::make_unique<Pimpl> (options);
}

WebView::~WebView()
{
    // pimpl is destroyed after this body, which stops the helper and joins the reader on the
    // message thread.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
}

bool WebView::loadedOK() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pimpl->isAlive();
}

unsigned long WebView::getViewHandle() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pimpl->isAlive() ? pimpl->windowId : 0;
}

int WebView::getHelperProcessId() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pimpl->process != nullptr ? (int) pimpl->process->processId() : 0;
}

bool WebView::bind (const juce::String& functionName, CallbackFn&& callback)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! isIdentifier (functionName) || ! callback)
        return false;

    const bool isNew = pimpl->bindings.count (functionName) == 0;
    pimpl->bindings[functionName] = std::move (callback);

    // Replacing an existing binding only swaps the callback; only a new name is announced to the
    // helper. If that send fails, the callback stays in the map and false is returned.
    return ! isNew || pimpl->send ({ wire::MessageType::bind, 0, { functionName.toStdString() } });
}

bool WebView::unbind (const juce::String& functionName)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (pimpl->bindings.erase (functionName) == 0)
        return false;

    // Returns true even when the helper cannot be told, because the local binding is already gone.
    pimpl->send ({ wire::MessageType::unbind, 0, { functionName.toStdString() } });
    return true;
}

bool WebView::addInitScript (const juce::String& script)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pimpl->send ({ wire::MessageType::addInitScript, 0, { script.toStdString() } });
}

bool WebView::navigate (const juce::String& url)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pimpl->send ({ wire::MessageType::navigate, 0, { url.toStdString() } });
}

bool WebView::evaluateJavascript (const juce::String& script, CompletionHandler completion)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pimpl->evaluate (script, std::move (completion));
}

bool WebView::beginFileDrag (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return pimpl->isAlive() && pimpl->send ({ wire::MessageType::beginFileDrag, 0, { file.getFullPathName().toStdString() } });
}
} // namespace plom::webview
