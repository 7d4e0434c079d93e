#pragma once

#include "framework/ParameterManager.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>

namespace brellix
{
/** The library of preset files of one processor: every file with the preset
    extension under the presets folder, grouped by its first-level folder
    (files lying directly in the folder count as "User"), and the current
    preset, recorded in the state tree as the child "Curr_Preset" so that it
    travels with the host state.

    It lists and resolves presets only; it never reads or writes a preset
    file's content.

    Threads: construction, destruction and the state-tree callbacks on the
    host's UI thread (the thread that changes the state tree); the queries
    from any thread (the library is guarded by a read/write lock).
*/
class PresetManager : private juce::ValueTree::Listener
{
public:
    struct Preset
    {
        Preset() = default;
        /** The name is the file's name without its extension, or "Default Preset" for no file. */
        Preset (const juce::File& presetFile, const juce::Identifier& presetCategory);

        juce::File file;
        juce::Identifier name;
        juce::Identifier category;
    };

    /** {no file, "Default Preset", "Default Preset"}. */
    static Preset defaultPreset();

    /** Category order: "All", "Factory Presets", "User", then by case-sensitive text. */
    struct CategoryOrder
    {
        bool operator() (const juce::Identifier& a, const juce::Identifier& b) const;
    };

    struct NameOrder
    {
        bool operator() (const juce::Identifier& a, const juce::Identifier& b) const
        {
            return a.toString().compare (b.toString()) < 0;
        }
    };

    using Library = std::map<juce::Identifier, std::map<juce::Identifier, Preset, NameOrder>, CategoryOrder>;

    PresetManager (ParameterManager& parameters, const juce::File& presetsFolder, const juce::String& extension);
    ~PresetManager() override;

    /** Any thread: a copy of the library. */
    Library getLibrary() const;
    /** Any thread. */
    Preset getCurrentPreset() const;

    /** The category of a file under the presets folder. */
    juce::Identifier getCategoryForFile (const juce::File& file) const;

    /** Scans the folder, drops presets whose file has gone and, when one was
        dropped, re-resolves the current preset on the message thread. */
    void rescanAndUpdate();

    /** Any thread: same category and name, else the first of that name in
        category order, else the default preset. */
    Preset findPreset (const Preset& target) const;

    /** The state tree's thread: records the preset in "Curr_Preset" and sends
        the change notifications even when nothing changed. */
    void setCurrentPreset (const Preset& preset, const juce::Identifier& category);

private:
    bool scanPresets();
    bool removeStalePresets();
    void resolveRecordedPreset (const juce::ValueTree& record);

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    ParameterManager* parameterManager;
    mutable juce::ReadWriteLock lock; // guards presets and currentPreset
    Library presets;
    Preset currentPreset;
    juce::File presetsFolder;
    juce::String extension;

    // Posted work holds a weak copy and does nothing once this has gone.
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace brellix
