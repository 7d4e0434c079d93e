#pragma once

#include "library/LibraryDownloader.h"
#include "library/LibraryTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <mutex>

namespace plom::test
{
/** Index documents, the files they list and a loopback server for them, a
    library under a temporary base, and recorders for what a sync reports. */
struct SyncBench
{
    juce::File served = makeTempFolder ("served");
    juce::File base = makeTempFolder ("Documents");
    juce::File library = base.getChildFile ("PLOM");
    LoopbackHttpServer server { served };

    std::mutex lock;
    std::vector<float> progress;
    juce::StringArray statuses;
    juce::StringArray alerts;
    std::atomic<bool> cancel { false };

    SyncBench() { library.createDirectory(); }

    /** A file served under /f/<name> (and the other routes). */
    juce::File serve (const juce::String& name, const juce::MemoryBlock& content)
    {
        return writeFile (served.getChildFile (name), content);
    }

    /** One file entry of an item. */
    static juce::var entry (const juce::String& folder, const juce::String& filename, const juce::String& url)
    {
        auto* e = new juce::DynamicObject();
        e->setProperty ("folder", folder);
        e->setProperty ("filename", filename);
        e->setProperty ("type", "wav");
        e->setProperty ("url", url);
        return juce::var (e);
    }

    /** One item: pack {id, title} (void id = no pack at all), title, one group of entries. */
    static juce::var item (const juce::var& packId, const juce::String& packTitle, const juce::String& title,
                           juce::Array<juce::var> entries)
    {
        auto* i = new juce::DynamicObject();
        if (! packId.isVoid())
        {
            auto* pack = new juce::DynamicObject();
            pack->setProperty ("id", packId);
            pack->setProperty ("title", packTitle);
            i->setProperty ("pack", juce::var (pack));
        }
        i->setProperty ("title", title);
        i->setProperty ("urls", juce::Array<juce::var> { juce::var (entries) });
        return juce::var (i);
    }

    /** Writes <kind>.json and returns its address. */
    juce::String publishIndex (const juce::String& kind, juce::Array<juce::var> items)
    {
        auto* doc = new juce::DynamicObject();
        doc->setProperty ("data", items);
        served.getChildFile (kind + ".json").replaceWithText (juce::JSON::toString (juce::var (doc)));
        return server.url ("/idx/" + kind + ".json");
    }

    library::DownloaderCallbacks callbacks()
    {
        library::DownloaderCallbacks c;
        c.progress = [this] (float p) {
            std::lock_guard<std::mutex> l (lock);
            progress.push_back (p);
        };
        c.status = [this] (const juce::String& s) {
            std::lock_guard<std::mutex> l (lock);
            statuses.add (s.trim());
        };
        c.shouldCancel = [this] {
            return cancel.load();
        };
        c.alert = [this] (const juce::String& title, const juce::String& text) {
            std::lock_guard<std::mutex> l (lock);
            alerts.add (title + ": " + text);
        };
        return c;
    }

    /** Requests for files (everything but the index documents). */
    int fileRequests() const
    {
        int count = 0;
        for (auto& r : server.requests())
            if (! r.path.startsWith ("/idx/"))
                ++count;
        return count;
    }

    juce::String root() const { return library.getFullPathName(); }
};

/** An index listing one sound whose transfer stalls after its first kilobyte. */
inline juce::String stallingIndex (SyncBench& b)
{
    b.serve ("big.wav", plom::test::patternBytes (200000));
    return b.publishIndex ("samples", { SyncBench::item (1, "P", "a", { SyncBench::entry ("/PLOM/S", "big.wav", b.server.url ("/stall/1000/big.wav")) }) });
}

/** Waits until the server has seen a request for the path. */
inline bool waitForRequest (SyncBench& b, const juce::String& path)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) eventWaitMs;
    while (b.server.countRequests (path) == 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}
} // namespace plom::test
