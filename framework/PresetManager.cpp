#include "framework/PresetManager.h"

#include "framework/SharedConstants.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace brellix
{
namespace
{
// How many folders the walk from a file climbs at most to find its category:
// a file nested deeper takes the folder this many levels above it.
constexpr int maxCategoryDepth = 10;

int categoryRank (const juce::Identifier& category)
{
    if (category == PresetIds::all)
        return 0;
    if (category == PresetIds::factory)
        return 1;
    if (category == PresetIds::user)
        return 2;
    return 3;
}
} // namespace

PresetManager::Preset::Preset (const juce::File& presetFile, const juce::Identifier& presetCategory)
    : file (presetFile),
      name (presetFile == juce::File() ? PresetIds::defaultPreset
                                       : juce::Identifier (presetFile.getFileNameWithoutExtension().isEmpty()
                                                               ? presetFile.getFileName()
                                                               : presetFile.getFileNameWithoutExtension())),
      category (presetCategory)
{
}

PresetManager::Preset PresetManager::defaultPreset()
{
    return Preset (juce::File(), PresetIds::defaultPreset);
}

bool PresetManager::CategoryOrder::operator() (const juce::Identifier& a, const juce::Identifier& b) const
{
    const auto ra = categoryRank (a), rb = categoryRank (b);
    if (ra != rb)
        return ra < rb;
    return ra == 3 && a.toString().compare (b.toString()) < 0;
}

/** The host's UI thread, after the parameter manager's initialise. */
PresetManager::PresetManager (ParameterManager& parameters, const juce::File& folder, const juce::String& ext)
    : parameterManager (&parameters),
      currentPreset (defaultPreset()),
      presetsFolder (folder),
      extension (ext)
{
    // The tree state's own tree object: a host restore redirects it, and only
    // listeners of that object hear the redirect.
    parameterManager->getValueTreeState().state.addListener (this);

    const auto userFolder = presetsFolder.getChildFile (PresetIds::user.toString());
    if (! userFolder.isDirectory())
        userFolder.createDirectory(); // a failure leaves an empty library with "User"

    scanPresets();
}

PresetManager::~PresetManager()
{
    aliveToken.reset();
    parameterManager->getValueTreeState().state.removeListener (this);
}

PresetManager::Library PresetManager::getLibrary() const
{
    const juce::ScopedReadLock sl (lock);
    return presets;
}

PresetManager::Preset PresetManager::getCurrentPreset() const
{
    const juce::ScopedReadLock sl (lock);
    return currentPreset;
}

juce::Identifier PresetManager::getCategoryForFile (const juce::File& file) const
{
    // Compared as files: the Linux file system is case-sensitive.
    if (file.getParentDirectory() == presetsFolder)
        return PresetIds::user;

    // Each step climbs one level, the first from the file to its folder.
    auto folder = file;
    for (int step = 0; step < maxCategoryDepth && folder.getParentDirectory() != presetsFolder; ++step)
    {
        const auto parent = folder.getParentDirectory();
        if (parent == folder)
            break; // the root: the file is not under the presets folder
        folder = parent;
    }

    const auto name = folder.getFileName();
    return name.isEmpty() ? PresetIds::user : juce::Identifier (name);
}

bool PresetManager::scanPresets()
{
    bool added = false;
    {
        const juce::ScopedWriteLock sl (lock);
        presets[PresetIds::user]; // always present, even when empty
    }

    for (const auto& entry : juce::RangedDirectoryIterator (presetsFolder, true, "*" + extension, juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto category = getCategoryForFile (file);
        const Preset preset (file, category);

        const juce::ScopedWriteLock sl (lock);
        auto& names = presets[category];
        if (names.find (preset.name) == names.end()) // the first file found keeps the name
        {
            names.emplace (preset.name, preset);
            added = true;
        }
    }

    return added;
}

bool PresetManager::removeStalePresets()
{
    // Found under the read lock, removed under one write lock: no lock upgrade,
    // and no erasing from a map that is being walked.
    std::vector<std::pair<juce::Identifier, juce::Identifier>> stale;
    {
        const juce::ScopedReadLock sl (lock);
        for (const auto& [category, names] : presets)
            for (const auto& [name, preset] : names)
                if (preset.file == juce::File() || ! preset.file.existsAsFile())
                    stale.emplace_back (category, name);
    }

    const juce::ScopedWriteLock sl (lock);
    bool removed = false;

    for (const auto& [category, name] : stale)
        if (auto found = presets.find (category); found != presets.end())
            removed = found->second.erase (name) > 0 || removed;

    for (auto it = presets.begin(); it != presets.end();)
    {
        if (it->second.empty() && it->first != PresetIds::user)
            it = presets.erase (it);
        else
            ++it;
    }

    return removed;
}

void PresetManager::rescanAndUpdate()
{
    scanPresets();

    if (! removeStalePresets())
        return;

    std::weak_ptr<bool> alive = aliveToken;
    juce::MessageManager::callAsync ([this, alive] {
        if (alive.lock() == nullptr)
            return;

        const auto current = getCurrentPreset();
        const auto found = findPreset (current);

        // Assigned here as well: a record naming the default preset has an
        // empty file, which the state-tree callback ignores.
        {
            const juce::ScopedWriteLock sl (lock);
            currentPreset = found;
        }

        if (found.category != current.category)
            setCurrentPreset (found, found.category);
    });
}

PresetManager::Preset PresetManager::findPreset (const Preset& target) const
{
    const juce::ScopedReadLock sl (lock);

    if (auto category = presets.find (target.category); category != presets.end())
        if (auto found = category->second.find (target.name); found != category->second.end())
            return found->second;

    for (const auto& [category, names] : presets)
        if (auto found = names.find (target.name); found != names.end())
            return found->second;

    return defaultPreset();
}

void PresetManager::setCurrentPreset (const Preset& preset, const juce::Identifier& category)
{
    auto record = parameterManager->getValueTreeState().state.getOrCreateChildWithName (PresetIds::currentPreset, nullptr);
    record.setProperty (PresetIds::currentFile, preset.file.getFullPathName(), nullptr);
    record.setProperty (PresetIds::currentCategory, category.toString(), nullptr);

    record.sendPropertyChangeMessage (PresetIds::currentFile);
    record.sendPropertyChangeMessage (PresetIds::currentCategory);
}

void PresetManager::resolveRecordedPreset (const juce::ValueTree& record)
{
    const auto category = record[PresetIds::currentCategory].toString();
    const auto filePath = record[PresetIds::currentFile].toString();

    if (category.isEmpty() || filePath.isEmpty() || ! juce::File::isAbsolutePath (filePath))
        return;

    // Only the file's name and the category take part in the look-up.
    const auto found = findPreset (Preset (juce::File (filePath), juce::Identifier (category)));
    {
        const juce::ScopedWriteLock sl (lock);
        currentPreset = found;
    }

    rescanAndUpdate();
}

void PresetManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree.hasType (PresetIds::currentPreset))
        resolveRecordedPreset (tree);
}

void PresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    const auto record = tree.getChildWithName (PresetIds::currentPreset);
    if (record.isValid())
        resolveRecordedPreset (record);
}
} // namespace brellix
