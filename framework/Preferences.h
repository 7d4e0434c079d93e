#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace brellix
{
/** Key/value settings kept in one value-tree file of type "preferences".

    Any thread may read and write. A watcher thread writes pending changes to
    the file and reloads it when another instance has changed it. Every save
    goes to a temporary file in the same folder that is then renamed over the
    target, so no reader ever sees half a file.
*/
class Preferences : private juce::ValueTree::Listener,
                    private juce::TimeSliceClient
{
public:
    /** Shows an alert. The default posts a warning box to the message thread. */
    using AlertFunction = std::function<void (const juce::String& title, const juce::String& message)>;

    explicit Preferences (const juce::File& fileToUse, AlertFunction alertFunction = {});
    ~Preferences() override;

    /** The value, or a void var when the key is absent. Any thread. */
    juce::var getValue (const juce::String& key) const;
    /** Any thread. A changed value schedules a save. */
    void setValue (const juce::String& key, const juce::var& value);
    /** The stored value; when absent, stores the default and returns it. Any thread. */
    juce::var getValueOrInitialise (const juce::String& key, const juce::var& defaultValue);

    bool save();
    bool load();
    /** Marks a save as pending and wakes the watcher (saves at once when there is none). */
    void requestSave();
    const juce::File& getFile() const noexcept { return file; }

    /** How long the watcher waits between its slices, in ms. */
    static constexpr int watchIntervalMs = 500;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { requestSave(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { requestSave(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { requestSave(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { requestSave(); }
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    int useTimeSlice() override;
    void showErrorOnceWith (const juce::String& messageStart);
    juce::int64 readModificationTime() const;

    const juce::Identifier type { "preferences" };
    mutable juce::ReadWriteLock lock;
    juce::File file;
    std::atomic<juce::int64> lastModificationTime { 0 }; // ns: whole seconds would hide quick changes
    juce::ValueTree tree;
    std::unique_ptr<juce::TimeSliceThread> watcher;
    std::atomic<int> needsSave { 0 };
    std::atomic<bool> showErrorOnce { true };
    std::atomic<bool> keepUnreadableFile { false }; // set when the file exists but could not be read
    juce::CriticalSection saveLock; // one writer of the file at a time
    AlertFunction alert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preferences)
};
} // namespace brellix
