#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace brellix
{
/** Key/value settings kept in one value-tree file of type "preferences".

    Any thread may read and write. Several stores may share one file (the
    standalone program and every plug-in instance): a watcher thread gathers
    this store's changes and writes them once per slice, and reloads the file
    when another store has changed it. Each write happens under an advisory
    lock on a file beside it and first takes the other stores' changes, key by
    key, the latest change winning; the time of each key's last change is kept
    in a child of the tree for that. Every save goes to a temporary file in the
    same folder that is then renamed over the target, so no reader ever sees
    half a file. A file that does not read completely is never used in part:
    it is reported once and kept as a copy before it is first replaced.
*/
class Preferences : private juce::TimeSliceClient
{
public:
    /** Shows an alert. The default posts a warning box to the message thread. */
    using AlertFunction = std::function<void (const juce::String& title, const juce::String& message)>;

    /** When the watcher looks, and how long a write waits for the file's lock. */
    struct Timing
    {
        int firstSliceMs = 1000;
        int sliceIntervalMs = 500;
        int lockWaitMs = 2000;
    };

    explicit Preferences (const juce::File& fileToUse, AlertFunction alertFunction = {});
    Preferences (const juce::File& fileToUse, AlertFunction alertFunction, Timing timingToUse);
    ~Preferences() override;

    /** The value, or a void var when the key is absent. Any thread. */
    juce::var getValue (const juce::String& key) const;
    /** Any thread. A changed value is written by the watcher's next slice; a
        non-finite number is refused, as the file could not hold it. */
    void setValue (const juce::String& key, const juce::var& value);
    /** The stored value; when absent, stores the default and returns it. Any thread. */
    juce::var getValueOrInitialise (const juce::String& key, const juce::var& defaultValue);

    /** Writes now, after taking the other stores' changes. Any thread. */
    bool save();
    /** Takes the file's settings (this store's unwritten changes stay);
        writes the file when it is missing. False when it cannot be read. Any thread. */
    bool load();
    /** For settings that must reach the file at once: marks a save as pending
        and wakes the watcher (saves at once when there is none). Any thread. */
    void requestSave();
    const juce::File& getFile() const noexcept { return file; }

private:
    enum class Outcome
    {
        read,
        written,
        unreadable,
        failed
    };

    /** A key changed here and not yet written: when, and in which order. */
    struct Change
    {
        juce::int64 timeMs = 0;
        juce::uint64 serial = 0;
        bool isDefault = false; // stored by getValueOrInitialise: gives way to any stored value
    };

    int useTimeSlice() override;
    Outcome synchronise (bool forceWrite);
    bool writeFile (const juce::ValueTree& content);
    bool hasUnwrittenChanges() const;
    void noteChangeLocked (const juce::Identifier& key, bool isDefault);
    void showErrorOnceWith (const juce::String& messageStart);
    juce::int64 readModificationTime() const;

    const juce::Identifier type { "preferences" };
    const Timing timing;
    mutable juce::ReadWriteLock lock; // guards tree, changes and changeSerial
    juce::File file;
    std::atomic<juce::int64> lastModificationTime { 0 }; // ns: whole seconds would hide quick changes
    juce::ValueTree tree;
    std::map<juce::String, Change> changes;
    juce::uint64 changeSerial = 0;
    std::unique_ptr<juce::TimeSliceThread> watcher;
    std::atomic<int> needsSave { 0 };
    std::atomic<bool> showErrorOnce { true };
    juce::CriticalSection saveLock; // one writer of the file at a time in this store
    AlertFunction alert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preferences)
};
} // namespace brellix
