#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace brellix
{
/** Owns every parameter of one processor.

    Host-visible parameters live in a juce::AudioProcessorValueTreeState; hidden
    ones in a fixed map of atomics that only the system sees. Both are addressed
    by string id. Each parameter's onChange callback runs on the audio thread,
    at most once per block, from processPendingChanges().

    State-tree rule: the live tree is written on the host's UI thread only:
    the message thread, and the thread of the host's state calls, which in a
    VST3 plug-in on Linux is not JUCE's message thread until the host has
    attached its run loop. Saving works on a copy, so it is safe from any
    thread.
*/
class ParameterManager : private juce::AudioProcessorValueTreeState::Listener,
                         private juce::ValueTree::Listener
{
public:
    /** The definition of one parameter. A plain, copyable record. */
    struct ParamData
    {
        // The default converters read the label and choices of the record they
        // belong to when they are called. A copy rebinds them to itself, so a
        // copy never points at a record that has moved or gone.
        struct DefaultFloatToText
        {
            const ParamData* owner;
            juce::String operator() (float, int) const;
        };
        struct DefaultTextToFloat
        {
            float operator() (const juce::String&) const;
        };
        struct DefaultBoolToText
        {
            juce::String operator() (bool, int) const;
        };
        struct DefaultTextToBool
        {
            bool operator() (const juce::String&) const;
        };
        struct DefaultIntToText
        {
            const ParamData* owner;
            juce::String operator() (int, int) const;
        };
        struct DefaultTextToInt
        {
            const ParamData* owner;
            int operator() (const juce::String&) const;
        };

        int type = 2; // 0 bool, 1 int, 2 float, 3 choice
        juce::String name;
        juce::String id;
        juce::String label;
        juce::StringArray choices;
        juce::NormalisableRange<float> range { 0.0f, 1.0f };
        float defaultValue = 0.0f;
        bool hostExposed = true;
        std::function<juce::String (float, int)> floatToText;
        std::function<float (const juce::String&)> textToFloat;
        std::function<juce::String (bool, int)> boolToText;
        std::function<bool (const juce::String&)> textToBool;
        std::function<juce::String (int, int)> intToText;
        std::function<int (const juce::String&)> textToInt;
        bool meta = false;
        bool automatable = true;
        int versionHint = 1;
        juce::AudioProcessorParameter::Category category = juce::AudioProcessorParameter::genericParameter;
        std::function<void (float)> onChange;

        ParamData();
        ParamData (const ParamData& other);
        ParamData& operator= (const ParamData& other);

    private:
        void rebindConvertersFrom (const ParamData& source);
    };

    /** Told about every change of the parameters it listens to, on any thread
        (the audio thread included: implementations must be real-time safe). */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void parameterChanged (const juce::String& id, float plainValue) = 0;
    };

    ParameterManager();
    ~ParameterManager() override;

    /** Builds the host parameters and hidden values. Call once, from the processor's constructor. */
    void initialise (juce::Array<ParamData> definitionList, juce::AudioProcessor& processor, juce::Identifier stateType);

    // Every id operation throws std::out_of_range for an unknown id and changes nothing.

    /** The plain value. Any thread, real-time safe. */
    float getValue (const juce::String& id) const;
    /** Host: snapped and set with host notification. Hidden: stored as given. Any thread but the audio thread's block. */
    void setValue (const juce::String& id, float plainValue);
    void setValueNormalised (const juce::String& id, float normalisedValue);
    void beginChangeGesture (const juce::String& id);
    void endChangeGesture (const juce::String& id);

    void addListener (juce::StringRef id, Listener* listener);
    void removeListener (juce::StringRef id, Listener* listener);

    /** The host parameter, or nullptr for a hidden one. */
    juce::RangedAudioParameter* getParameter (const juce::String& id) const;
    juce::AudioProcessorValueTreeState& getValueTreeState();
    const ParamData& getDefinition (const juce::String& id) const;

    /** Audio thread, top of every block: replays changes made on other threads
        to the listeners and runs each changed parameter's onChange once.
        No allocation, no blocking lock. */
    void processPendingChanges();

    /** Any thread. Fills the block with the state stream, replacing its content. */
    void getStateToMemory (juce::MemoryBlock& destData);
    /** The host's UI thread (see the state-tree rule). Unreadable bytes are
        ignored; a stored hidden value that is no finite float restores as its
        default. */
    void setStateFromMemory (const void* data, int sizeInBytes);

    /** Called by the tree state and by the manager itself; public for the listener interface. */
    void parameterChanged (const juce::String& id, float plainValue) override;

private:
    struct ListenerEntry
    {
        juce::CriticalSection lock;
        juce::ListenerList<Listener> listeners;
    };

    struct Slot
    {
        juce::String id;
        const ParamData* definition = nullptr;
        ListenerEntry* listenerEntry = nullptr;
        juce::RangedAudioParameter* hostParameter = nullptr;
        std::atomic<float>* hostValue = nullptr;   // the tree state's raw value
        std::atomic<float>* hiddenValue = nullptr; // entry of hiddenValues
        // Set when listeners must hear of a change on the audio thread.
        std::atomic<bool> crossThreadDirty { false };
        // Set when onChange must run at the top of the next block.
        std::atomic<bool> callbackDirty { false };
    };

    Slot& slotFor (const juce::String& id) const;
    void callListeners (Slot& slot, float value, bool onAudioThread);
    juce::ValueTree stateWithHiddenValues() const;
    void valueTreeRedirected (juce::ValueTree& treeWhichHasBeenChanged) override;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    std::unique_ptr<juce::AudioProcessorValueTreeState> treeState;
    std::map<juce::String, ParamData> definitions;
    std::map<juce::String, ListenerEntry> listenerEntries;
    std::atomic<juce::Thread::ThreadID> audioThreadId { nullptr };
    std::map<juce::String, std::atomic<float>> hiddenValues;
    std::vector<std::unique_ptr<Slot>> slots; // definition order
    std::map<juce::String, Slot*> slotsById;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterManager)
};
} // namespace brellix
