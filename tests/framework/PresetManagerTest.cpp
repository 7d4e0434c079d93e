/*
 * Tests PresetManager against a real preset folder on disk, covering how it builds its category
 * library, how it maps a file to a category, and how it resolves the currentPreset record kept in
 * the parameter state tree. Before each test the fixture initialises a ParameterManager with one
 * parameter and gets a temporary folder. Each test writes its files with touch and only then
 * constructs PresetManager over them. Tests then drive it through its methods, through the record,
 * or through a full state restore. Reactions that arrive through the message loop are awaited with
 * runUntil or runPending.
 */
#include "framework/PresetManager.h"
#include "framework/SharedConstants.h"
#include "support/BareProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace plom::test
{
namespace
{
using brellix::PresetManager;
namespace ids = brellix::PresetIds;

class PresetManagerTest : public MessageLoopTest
{
protected:
    // The ParameterManager is initialised before any PresetManager is built, because the tests
    // read and write the currentPreset child of its state tree.
    void SetUp() override
    {
        brellix::ParameterManager::ParamData d;
        d.id = "gain";
        d.name = "gain";
        d.type = 2;
        d.range = { 0.0f, 1.0f, 0.01f };
        manager.initialise (juce::Array<brellix::ParameterManager::ParamData> { d }, processor, brellix::stateTreeType);
        folder = makeTempFolder ("Presets");
    }

    // Parent folders are created first, so nested paths such as "Bass/Soft/e.brp" work. The text
    // content does not matter here; only the file's path and extension do. The returned File is
    // compared with getCurrentPreset().file.
    juce::File touch (const juce::String& relative)
    {
        auto f = folder.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("preset");
        return f;
    }

    // Names are collected in the library's own iteration order, so comparing with a StringArray
    // also checks that order.
    juce::StringArray categories (const PresetManager& presets)
    {
        juce::StringArray names;
        for (const auto& [category, entries] : presets.getLibrary())
            names.add (category.toString());
        return names;
    }

    // Gives an invalid tree when no record exists yet.
    juce::ValueTree record() { return manager.getValueTreeState().state.getChildWithName (ids::currentPreset); }

    // getOrCreateChildWithName lets this write a record whether or not PresetManager has already
    // added one, much as a host or UI editing the state would.
    void recordPreset (const juce::String& file, const juce::String& category)
    {
        auto r = manager.getValueTreeState().state.getOrCreateChildWithName (ids::currentPreset, nullptr);
        r.setProperty (ids::currentFile, file, nullptr);
        r.setProperty (ids::currentCategory, category, nullptr);
    }

    BareProcessor processor;
    brellix::ParameterManager manager;
    juce::File folder;
};
} // namespace

// With no preset files, construction creates a User folder, and the current preset is the default,
// whose name and category are both defaultPreset.
TEST_F (PresetManagerTest, AnEmptyFolderGetsAUserCategory)
{
    PresetManager presets (manager, folder, brellix::presetExtension);
    EXPECT_TRUE (folder.getChildFile ("User").isDirectory());
    EXPECT_EQ (categories (presets), juce::StringArray ("User"));
    EXPECT_EQ (presets.getCurrentPreset().name, ids::defaultPreset);
    EXPECT_EQ (presets.getCurrentPreset().category, ids::defaultPreset);
}

TEST_F (PresetManagerTest, CategoriesInTheirOrder)
{
    touch ("a.brp");
    touch ("Factory Presets/b.brp");
    touch ("Zed/c.brp");
    touch ("Bass/d.brp");
    touch ("Bass/Soft/e.brp");
    touch ("bass/f.brp"); // another category: the file system is case-sensitive
    touch ("Bass/notes.txt");

    PresetManager presets (manager, folder, brellix::presetExtension);
    EXPECT_EQ (categories (presets), juce::StringArray ({ "Factory Presets", "User", "Bass", "Zed", "bass" }));

    const auto library = presets.getLibrary();
    EXPECT_EQ (library.at (ids::user).count ("a"), 1u);
    EXPECT_EQ (library.at (juce::Identifier ("Bass")).size(), 2u); // d and Soft/e
}

// Levels are counted from the file. In nested (9) the file's parent d9 is one level up and Deep is
// ten. In nested (10) Deep is eleven, so d1 at ten is used. In nested (200) the tenth level up is
// d191, that is 200 - 9.
TEST_F (PresetManagerTest, ACategoryIsFoundAtMostTenLevelsAboveTheFile)
{
    // "Deep/d1/d2/.../dN/x.brp": the folder chain below the category folder.
    auto nested = [] (int folders) {
        juce::String path ("Deep/");
        for (int i = 1; i <= folders; ++i)
            path << "d" << i << "/";
        return path + "x.brp";
    };

    const std::pair<juce::String, const char*> rows[] = {
        { "a.brp", "User" },
        { "Bass/e.brp", "Bass" },
        { "Bass/Soft/e.brp", "Bass" },
        { nested (9), "Deep" }, // "Deep" is ten levels above the file
        { nested (10), "d1" },  // eleven: the walk stops ten levels up
        { nested (15), "d6" },
        { nested (200), "d191" },
    };

    PresetManager presets (manager, folder, brellix::presetExtension);
    for (const auto& [relative, category] : rows)
        EXPECT_EQ (presets.getCategoryForFile (folder.getChildFile (relative)), juce::Identifier (category)) << relative;
}

// The recorded path does not exist and names the wrong category. The manager finds a.brp by name
// in Bass and reports that file and category instead.
TEST_F (PresetManagerTest, ARecordedPresetResolvesByNameInAnotherCategory)
{
    const auto bassA = touch ("Bass/a.brp");
    PresetManager presets (manager, folder, brellix::presetExtension);

    recordPreset (folder.getChildFile ("User/old/a.brp").getFullPathName(), "User");
    EXPECT_EQ (presets.getCurrentPreset().file, bassA);
    EXPECT_EQ (presets.getCurrentPreset().category, juce::Identifier ("Bass"));
}

// After the file is deleted, re-sending the category change makes the manager resolve the record
// again. The wait is needed because that work finishes later on the message loop. The record is
// then reset to the default, and the now-empty Bass category is dropped.
TEST_F (PresetManagerTest, ADeletedCurrentPresetBecomesTheDefault)
{
    const auto file = touch ("Bass/a.brp");
    PresetManager presets (manager, folder, brellix::presetExtension);
    presets.setCurrentPreset (PresetManager::Preset (file, "Bass"), "Bass");
    ASSERT_EQ (presets.getCurrentPreset().file, file);

    file.deleteFile();
    record().setProperty (ids::currentCategory, "Bass", nullptr);
    record().sendPropertyChangeMessage (ids::currentCategory);

    ASSERT_TRUE (runUntil ([&] {
        return record()[ids::currentCategory].toString() == "Default Preset";
    }));
    EXPECT_EQ (record()[ids::currentFile].toString(), "");
    EXPECT_EQ (presets.getCurrentPreset().name, ids::defaultPreset);
    EXPECT_EQ (presets.getCurrentPreset().file, juce::File());
    EXPECT_EQ (categories (presets), juce::StringArray ("User")); // the empty Bass category went
}

// Each record is incomplete in one way: it has no category, no file, or a relative path. None of
// them moves the current preset away from the default.
TEST_F (PresetManagerTest, IncompleteRecordsChangeNothing)
{
    const auto file = touch ("Bass/a.brp");
    PresetManager presets (manager, folder, brellix::presetExtension);

    const std::pair<juce::String, juce::String> records[] = {
        { file.getFullPathName(), "" },
        { "", "Bass" },
        { "relative/a.brp", "Bass" },
    };

    for (const auto& [path, category] : records)
    {
        recordPreset (path, category);
        EXPECT_EQ (presets.getCurrentPreset().name, ids::defaultPreset) << path;
    }
}

// The record is put into a copy of the whole state, serialised in JUCE's binary tree form and
// loaded the way a host restore loads it, so resolution has to happen during setStateFromMemory.
TEST_F (PresetManagerTest, AHostRestoreResolvesTheRecordedPreset)
{
    const auto file = touch ("Zed/lead.brp");
    PresetManager presets (manager, folder, brellix::presetExtension);

    auto state = manager.getValueTreeState().copyState();
    auto r = state.getOrCreateChildWithName (ids::currentPreset, nullptr);
    r.setProperty (ids::currentFile, file.getFullPathName(), nullptr);
    r.setProperty (ids::currentCategory, "Zed", nullptr);

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    state.writeToStream (out);
    out.flush();
    manager.setStateFromMemory (block.getData(), (int) block.getSize());

    EXPECT_EQ (presets.getCurrentPreset().file, file);
}

// There are 30 files spread over Cat0 to Cat4. The main thread deletes the 15 even-numbered ones,
// rescanning after each, while a second thread rescans without pause. After join, one last rescan
// reflects the final disk state, so 15 entries remain.
TEST_F (PresetManagerTest, TwoThreadsRescanAtOnce)
{
    for (int i = 0; i < 30; ++i)
        touch ("Cat" + juce::String (i % 5) + "/p" + juce::String (i) + ".brp");

    PresetManager presets (manager, folder, brellix::presetExtension);

    std::atomic<bool> stop { false };
    std::thread other ([&] {
        while (! stop)
            presets.rescanAndUpdate();
    });

    for (int i = 0; i < 30; i += 2)
    {
        folder.getChildFile ("Cat" + juce::String (i % 5) + "/p" + juce::String (i) + ".brp").deleteFile();
        presets.rescanAndUpdate();
    }

    stop = true;
    other.join();
    presets.rescanAndUpdate();

    size_t count = 0;
    for (const auto& [category, entries] : presets.getLibrary())
        count += entries.size();
    EXPECT_EQ (count, 15u);
    runPending(); // the posted re-resolutions run and find nothing amiss
}
} // namespace plom::test
