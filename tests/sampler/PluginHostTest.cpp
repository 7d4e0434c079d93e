/*
 * Loads the built VST3 bundles through JUCE's VST3 hosting, as a DAW would, and checks what a host
 * sees: the plug-in's description, silent output, state carried between instances, program names,
 * and the thread that resize requests come from. For what juce::AudioPluginInstance does not
 * expose, SecondController takes the hosted instance's component, finds the module the host
 * already loaded, and builds a second edit controller from that module's factory, connected to the
 * component. RecordingFrame stands in for the host's window frame and records the threads that ask
 * it to resize. Each test declares its SecondController after the plug-in, so the controller is
 * torn down before the instance it borrowed the component from.
 */
#include "support/TestEnvironment.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The macro limits the JUCE header to the VST3 SDK interface declarations that SecondController
// and RecordingFrame use.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
/** Loads the built bundle through JUCE's VST3 host, as a DAW would. */
class PluginHostTest : public plom::test::MessageLoopTest
{
protected:
    // The paths come from build definitions, so these tests always load the bundles this build
    // produced.
    static juce::File bundle() { return juce::File (PLOM_VST3_BUNDLE); }
    static juce::File bridgeBundle() { return juce::File (PLOM_BRIDGE_VST3_BUNDLE); }

    // A bundle is expected to describe exactly one plug-in type. If it describes none, an empty
    // description is returned, so a later load fails with the host's error message instead of
    // reading past an empty array.
    juce::PluginDescription describe (const juce::File& which = bundle())
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, which.getFullPathName());
        EXPECT_EQ (found.size(), 1);
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    // Goes through describe, so a missing or broken bundle fails both checks and returns null;
    // callers assert on the result before using it.
    std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block, const juce::File& which = bundle())
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (describe (which), rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // Each block is cleared before processing, so the peak only measures what the plug-in writes,
    // with no input and an empty MIDI buffer. Two channels match the plug-in's stereo output.
    static float renderPeak (juce::AudioPluginInstance& plugin, int blocks, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        float peak = 0.0f;

        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, blockSize));
        }

        return peak;
    }

    juce::VST3PluginFormat format;
};

/** A second edit controller made by the bundle's own factory and connected to
    a hosted instance's component, the way a host (or Steinberg's validator)
    reaches what juce::AudioPluginInstance does not show: the program lists
    and the raw editor view. */
class SecondController
{
public:
    // Each step can fail. The constructor then returns early and leaves the later members null, so
    // controller() and units() return null and the tests' assertions catch it.
    SecondController (juce::AudioPluginInstance& instance, const juce::File& bundle)
    {
        struct ComponentFinder : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } finder;

        instance.getExtensions (finder);
        component = finder.component;

        // The host loaded the module already: this only finds it.
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so");
        // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it
        // anew. The handle still counts as a reference, which the dlclose in the destructor gives
        // back.
        module = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);

        using GetFactory = Steinberg::IPluginFactory* (*) ();
        auto* getFactory = module != nullptr ? reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory")) : nullptr;
        Steinberg::TUID controllerClass {};

        // The component names the class of its own edit controller. The factory below makes a
        // fresh instance of that class.
        if (component == nullptr || getFactory == nullptr || component->getControllerClassId (controllerClass) != Steinberg::kResultOk)
            return;

        factory = getFactory();

        if (factory == nullptr || factory->createInstance (controllerClass, Steinberg::Vst::IEditController::iid, reinterpret_cast<void**> (&editController)) != Steinberg::kResultOk || editController == nullptr)
            return;

        // No host context is passed, so the controller runs without host callbacks.
        editController->initialize (nullptr);
        controllerLink = Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> (editController);
        componentLink = Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> (component);

        // Connecting lets the new controller and the hosted component exchange messages, as they
        // would under a real host.
        if (controllerLink != nullptr && componentLink != nullptr)
            controllerLink->connect (componentLink);

        // Program lists are read through IUnitInfo. If the controller does not provide it, units()
        // returns null.
        unitInfo = Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> (editController);
    }

    // Teardown runs in the reverse order of setup: interfaces are dropped, the link is
    // disconnected, then the controller is terminated and released, then the factory. dlclose
    // comes last because the released objects' code lives in that module. The component pointer
    // came from the instance and is never released here.
    ~SecondController()
    {
        unitInfo = nullptr;

        if (controllerLink != nullptr && componentLink != nullptr)
            controllerLink->disconnect (componentLink);

        controllerLink = nullptr;
        componentLink = nullptr;

        if (editController != nullptr)
        {
            editController->terminate();
            editController->release();
        }

        if (factory != nullptr)
            factory->release();

        if (module != nullptr)
            dlclose (module);
    }

    Steinberg::Vst::IEditController* controller() const { return editController; }
    Steinberg::Vst::IUnitInfo* units() const { return unitInfo.get(); }

private:
    Steinberg::Vst::IComponent* component = nullptr;
    void* module = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IEditController* editController = nullptr;
    Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> controllerLink, componentLink;
    Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> unitInfo;
};

/** A host's frame around a plug-in view: notes the threads that ask it to resize. */
class RecordingFrame : public Steinberg::IPlugFrame
{
public:
    // The lock is needed because the view may call this from any thread. Every caller's id is
    // recorded, then the new size is applied to the view, as a host would do after resizing its
    // window.
    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        callers.push_back (std::this_thread::get_id());

        if (view != nullptr && newSize != nullptr)
            view->onSize (newSize);

        return Steinberg::kResultTrue;
    }

    // Returns a copy taken under the lock, so the test can read it while another thread may still
    // be appending.
    std::vector<std::thread::id> resizeCallers() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return callers;
    }

    // Answers only for IPlugFrame and FUnknown, and clears the out pointer on every other request.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID requested, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (requested, Steinberg::IPlugFrame::iid) || Steinberg::FUnknownPrivate::iidEqual (requested, Steinberg::FUnknown::iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }

        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    // Reference counting does nothing and always returns 1, so no release call ever deletes the
    // frame.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; } // lives on the test's stack
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    mutable std::mutex mutex;
    std::vector<std::thread::id> callers;
};

// String128 is a zero-terminated array of UTF-16 units; this turns it into a juce::String for
// comparison.
juce::String text (const Steinberg::Vst::String128 name)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)));
}
} // namespace

TEST_F (PluginHostTest, ReportsItsIdentity)
{
    // A VST3 bundle is a directory. If the build left none, the test stops here with the path
    // instead of failing later in describe.
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    const auto d = describe();
    EXPECT_EQ (d.name, "PLOM");
    EXPECT_EQ (d.manufacturerName, "PLOM INC");
    EXPECT_EQ (d.version, "1.6");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

// With no sound asked for, 20 blocks of 512 samples at 48 kHz must all be exactly zero, not merely
// quiet.
TEST_F (PluginHostTest, PlaysSilenceWithoutASound)
{
    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    plugin->enableAllBuses();
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (renderPeak (*plugin, 20, 512), 0.0f);
    plugin->releaseResources();
}

// Instance a lives in its own scope and is destroyed before b is loaded, so the saved state has to
// stand on its own.
TEST_F (PluginHostTest, RoundTripsItsStateBetweenInstances)
{
    juce::MemoryBlock state;
    {
        auto a = load (44100.0, 256);
        ASSERT_NE (a, nullptr);
        auto params = a->getParameters();
        ASSERT_EQ (params.size(), 4);
        params[2]->setValueNotifyingHost (0.75f); // "Input Gain": +24 dB
        params[0]->setValueNotifyingHost (0.0f);  // "Power" off
        a->getStateInformation (state);
    }

    ASSERT_GT (state.getSize(), 0u);

    auto b = load (44100.0, 256);
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    // Gives any work queued by setStateInformation on the message thread time to run before the
    // parameters are read.
    runFor (50);

    auto params = b->getParameters();
    EXPECT_NEAR (params[2]->getValue(), 0.75f, 1e-3f);
    // Checks the displayed text as well as the normalised value, so the 0.75 must map back to the
    // same gain.
    EXPECT_EQ (params[2]->getCurrentValueAsText(), "+24.0dB");
    EXPECT_EQ (params[0]->getValue(), 0.0f);
}

// Steinberg's validator walks every program list and fails a program without
// a name ("Programlist 000->Program 000: has no name!!!").
TEST_F (PluginHostTest, NamesEveryProgramOfItsProgramLists)
{
    // Both bundles are checked, since each is validated separately and each must name its
    // programs.
    for (const auto& which : { bundle(), bridgeBundle() })
    {
        SCOPED_TRACE (which.getFileName());
        auto plugin = load (48000.0, 512, which);
        ASSERT_NE (plugin, nullptr);

        SecondController second (*plugin, which);
        auto* units = second.units();
        ASSERT_NE (units, nullptr);

        const auto lists = units->getProgramListCount();
        ASSERT_EQ (lists, 1);

        Steinberg::Vst::UnitInfo root {};
        // Unit 0 is the root unit. The one program list must be the list that this unit refers to.
        ASSERT_EQ (units->getUnitInfo (0, root), Steinberg::kResultTrue);

        for (Steinberg::int32 listIndex = 0; listIndex < lists; ++listIndex)
        {
            Steinberg::Vst::ProgramListInfo list {};
            ASSERT_EQ (units->getProgramListInfo (listIndex, list), Steinberg::kResultOk);
            EXPECT_GE (list.id, 0);
            EXPECT_EQ (list.id, root.programListId);
            EXPECT_EQ (text (list.name), "Factory Presets");
            ASSERT_EQ (list.programCount, 1);

            for (Steinberg::int32 program = 0; program < list.programCount; ++program)
            {
                Steinberg::Vst::String128 name {};
                ASSERT_EQ (units->getProgramName (list.id, program, name), Steinberg::kResultOk) << program;
                EXPECT_EQ (text (name), "Default Preset") << program;
            }
        }
    }
}

// Until a VST3 host attaches the view, JUCE's wrapper on Linux runs the
// plug-in's messages on a thread of its own, beside the host's thread that is
// still setting the view up. Work the editor posted on construction must not
// resize the view from there: the wrapper passes the resize on to the host's
// frame, and the host then changes its window on two threads at once.
TEST_F (PluginHostTest, TheEditorResizesItsHostOnlyFromTheHostsThread)
{
    // The view is made by the second controller and never attached to a real window. Only the
    // frame is set, which is the stage where the wrapper still runs messages on its own thread.
    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    SecondController second (*plugin, bundle());
    ASSERT_NE (second.controller(), nullptr);

    RecordingFrame frame;
    auto* view = second.controller()->createView (Steinberg::Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    // From here on, any resize the editor asks for reaches frame.resizeView and records the
    // calling thread.
    ASSERT_EQ (view->setFrame (&frame), Steinberg::kResultTrue);

    // The host's thread carries on without the plug-in's help for a while.
    juce::Thread::sleep (500);

    // The frame is detached before the view is released, because the frame lives on this stack and
    // the view must not call it afterwards.
    view->setFrame (nullptr);
    view->release();

    // The test's own thread plays the host's thread. If no resize was asked for at all, the loop
    // has nothing to check and the test passes.
    const auto hostThread = std::this_thread::get_id();
    for (const auto& caller : frame.resizeCallers())
        EXPECT_EQ (caller, hostThread) << "the view asked its frame to resize from another thread";
}
