#pragma once

#include "webui/PreviewEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plom::webui
{
/** One render source named by the page. */
struct RenderItem
{
    std::string url;
    std::string folder;
    std::string filename;
};

/** The elements of "urls" that are objects with a string "url"; "folder"
    and "filename" are "" when they are not strings. */
std::vector<RenderItem> parseRenderItems (const juce::var& data);

/** The page's render and drag requests: "Plugin::renderModifiedWAV" brings
    a sample's source files into the library (fetching missing ones),
    registers them with the render cache and leaves the file to drag;
    "Plugin::dragSample" starts a copy drag of the rendered copy, the source
    or what the last render left; "Plugin::dragRowSample" does nothing.

    Every folder and file text goes through the library's resolver: a text
    naming a place outside the library names nothing, so nothing outside it
    is fetched into, dragged or revealed. A render never changes the live
    preview's tempo: the page's tempo goes to the render cache only.

    Threads: the handlers on the message thread; the render on a std::async
    task that reaches the page only through posted calls. shutDown() (message
    thread) cancels the task's source download and waits for the task, so the
    render cache may be destroyed after it.
*/
class RenderRequests : public std::enable_shared_from_this<RenderRequests>
{
public:
    using Handler = std::function<void (const juce::var& data)>;

    /** One source download as the render asks for it. */
    struct SourceDownload
    {
        std::string url;
        juce::String folderPath; // full path, inside the library
        std::string fileName;    // as the page sent it
        std::function<void (float percent)> progress;
        std::function<bool()> shouldCancel;
    };

    /** Result codes of a source download that the render reads. */
    static constexpr int downloadSucceeded = 0;
    static constexpr int downloadTargetExisted = 1;
    static constexpr int downloadCancelled = 2;

    struct Services
    {
        std::function<juce::String()> readDownloadLocation; // the preference's text
        /** The library's resolver: the file or folder a page text names inside the
            library folder, or an empty File. */
        std::function<juce::File (const juce::File& library, const juce::String& folderText, const juce::String& fileName)> resolveFile;
        std::function<juce::File (const juce::File& library, const juce::String& folderText)> resolveFolder;
        /** Starts a download on a task of its own; the future gives its result code. */
        std::function<std::future<int> (SourceDownload)> downloadSource;
        std::function<void (const juce::File&)> reveal;
    };

    /** How the requests answer the page. reportError and the two progress
        senders may be called on any thread; startDrag only on the message
        thread. */
    struct Page
    {
        std::function<void (const std::string& message)> reportError;
        std::function<void (const juce::String& id, float progress)> sendProgressMessage;
        std::function<void (const juce::String& id, float progress)> sendRenderMessage;
        /** Starts the operating-system drag of one file (copy only). */
        std::function<void (const juce::File& file)> startDrag;
    };

    /** `cache` may be null (then every request answers with the source); it
        must outlive this object's shutDown(). */
    RenderRequests (Services services, Page page, RenderCacheInterface* cache);
    ~RenderRequests();

    /** Adds the three requests to a handler table; each entry holds this object. */
    void registerWith (const std::function<void (const std::string& name, Handler handler)>& addHandler);

    /** Message thread: cancels a running source download, waits for the render
        task to end; posted work does nothing from now on. */
    void shutDown();

    void handleRenderModifiedWAV (const juce::var& data);
    void handleDragSample (const juce::var& data);

    // Read by tests and the drag.
    juce::File getCurrentFile() const;
    bool isRenderRunning() const noexcept { return renderRunning; }
    bool isRowSample() const noexcept { return rowSample; }

private:
    struct RenderJob
    {
        std::vector<RenderItem> items;
        std::string key, bpm, ref;
        bool shouldProcess = false;
    };

    void renderWorker (const RenderJob& job);
    void finishRender (const RenderJob& job, const juce::Array<juce::File>& collected, bool downloaded);
    void registerSource (const RenderJob& job, const RenderItem& item);
    void reportSourceProgress (const juce::String& ref, float percent);
    void postToMessageThread (std::function<void()> work);
    void postDrag();
    void setCurrentFile (const juce::File& file);
    juce::File downloadLocation() const;

    Services services;
    Page page;
    RenderCacheInterface* renderCache;

    mutable std::mutex currentFileLock;
    juce::File currentFile; // guarded by currentFileLock: the task writes it, the message thread reads and writes it
    std::atomic<bool> rowSample { false };
    std::atomic<bool> renderRunning { false };
    std::atomic<bool> shuttingDown { false };
    std::future<void> renderTask;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderRequests)
};
} // namespace plom::webui
