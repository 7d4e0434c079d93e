/*
 * Exercises ParameterManager's split between threads: setValue may run on any thread, while
 * onChange callbacks run only inside processPendingChanges on the audio thread. Each onChange runs
 * once per block for each changed parameter, with its latest value. Listeners are told at once on
 * the calling thread and again when the block replays the change. Further cases cover clamping and
 * snapping for host parameters versus hidden ones, out_of_range for unknown ids, state saved with
 * one hidden_param child per hidden value, rejection of bad restored numbers, and an audio block
 * that allocates nothing. The fixture's four definitions all record into one ChangeLog, and a
 * long-lived AudioThread runs one job at a time for the tests.
 */
#include "framework/ParameterManager.h"
#include "framework/SharedConstants.h"
#include "support/AllocationCounter.h"
#include "support/BareProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using brellix::ParameterManager;
using plom::test::BareProcessor;
using ParamData = ParameterManager::ParamData;

namespace
{

/** Records every onChange call, from whichever thread runs it. */
struct ChangeLog
{
    // Guards calls, because onChange runs on the audio thread while the test thread reads the log.
    std::mutex mutex;
    std::vector<std::pair<juce::String, float>> calls;

    std::function<void (float)> recorderFor (const juce::String& id)
    {
        // Captures this, so the log must still exist whenever a recorder made here is called.
        return [this, id] (float v) {
            const std::lock_guard<std::mutex> lock (mutex);
            calls.emplace_back (id, v);
        };
    }

    std::vector<std::pair<juce::String, float>> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Hands back everything recorded and leaves the log empty, so each take sees only the
        // calls made since the previous one.
        return std::exchange (calls, {});
    }
};

struct CountingListener : ParameterManager::Listener
{
    // Atomics, because parameterChanged is called both from the test thread and from the audio
    // thread.
    std::atomic<int> calls { 0 };
    std::atomic<float> lastValue { 0.0f };
    // Lets a test tell which thread made the most recent call.
    std::atomic<juce::Thread::ThreadID> lastThread { nullptr };

    void parameterChanged (const juce::String&, float value) override
    {
        ++calls;
        lastValue = value;
        lastThread = juce::Thread::getCurrentThreadId();
    }
};

/** A manager with one host float ("gain", -48..48 step 0.1), one host float
    with a 0.01 step ("fine"), one hidden float ("bpm", 20..400) and one hidden
    bool ("loop"). */
class ParameterManagerTest : public plom::test::MessageLoopTest
{
protected:
    void SetUp() override
    {
        // Every definition records into changes under its own id. The order of the add calls below
        // fixes each parameter's index in the first block's list, which is why bpm is expected at
        // index 2.
        auto add = [this] (const char* id, int type, juce::NormalisableRange<float> range, float def, bool host) {
            ParamData d;
            d.id = id;
            d.name = id;
            d.type = type;
            d.range = range;
            d.defaultValue = def;
            d.hostExposed = host;
            d.onChange = changes.recorderFor (id);
            definitions.add (d);
        };

        add ("gain", 2, { -48.0f, 48.0f, 0.1f }, 0.0f, true);
        add ("fine", 2, { 0.0f, 1.0f, 0.01f }, 0.0f, true);
        add ("bpm", 2, { 20.0f, 400.0f, 0.1f }, 120.0f, false);
        // Type 0 makes "loop" a bool.
        add ("loop", 0, { 0.0f, 1.0f }, 0.0f, false);
        // The same definitions are reused later to initialise a second manager for state restore.
        manager.initialise (definitions, processor, brellix::stateTreeType);
    }

    /** Runs one "audio block" on a separate thread, as a host's audio thread would. */
    void runBlockOnAudioThread()
    {
        // runAndWait returns only after the job has finished, so every callback of the block has
        // been recorded by then.
        audioThread.runAndWait ([this] {
            manager.processPendingChanges();
        });
    }

    /** A long-lived thread standing in for the host's audio thread. */
    struct AudioThread
    {
        // The mutex guards job, done and quit; the one condition variable signals both a new job
        // and its completion.
        std::mutex mutex;
        std::condition_variable cv;
        std::function<void()> job;
        bool done = false, quit = false;
        // Set before the loop first takes the mutex, so any thread that has completed a runAndWait
        // sees it.
        juce::Thread::ThreadID id = nullptr;
        // Declared after every member that loop() uses, so the thread starts only once they are
        // initialised.
        std::thread thread { [this] {
            loop();
        } };

        // Sets quit under the lock and wakes the thread; a job already running finishes first,
        // because quit is checked only after waking.
        ~AudioThread()
        {
            {
                const std::lock_guard<std::mutex> l (mutex);
                quit = true;
            }
            cv.notify_all();
            thread.join();
        }

        void loop()
        {
            id = juce::Thread::getCurrentThreadId();
            std::unique_lock<std::mutex> l (mutex);
            for (;;)
            {
                // The predicate guards against spurious wake-ups, and quit is tested before job,
                // so a job posted during shutdown never runs.
                cv.wait (l, [this] {
                    return quit || job;
                });
                if (quit)
                    return;
                // The job runs with the mutex held, so a job must not call runAndWait itself or it
                // would block forever.
                job();
                job = nullptr;
                done = true;
                cv.notify_all();
            }
        }

        void runAndWait (std::function<void()> f)
        {
            std::unique_lock<std::mutex> l (mutex);
            // done is reset before posting, so the wait below cannot be satisfied by the previous
            // job's completion.
            done = false;
            job = std::move (f);
            cv.notify_all();
            cv.wait (l, [this] {
                return done;
            });
        }
    };

    BareProcessor processor;
    ParameterManager manager;
    juce::Array<ParamData> definitions;
    ChangeLog changes;
    // Declared last, so it is destroyed first: its thread is joined before the manager and the log
    // go away.
    AudioThread audioThread;
};
} // namespace

// The first block calls every onChange once, even for unchanged values, so the log holds 4 calls;
// bpm shows the value set before any block ran.
TEST_F (ParameterManagerTest, FirstBlockRunsEveryOnChangeOnceWithCurrentValues)
{
    manager.setValue ("bpm", 98.0f); // before any block

    runBlockOnAudioThread();
    auto calls = changes.take();
    ASSERT_EQ (calls.size(), 4u);
    EXPECT_EQ (calls[2], std::make_pair (juce::String ("bpm"), 98.0f));

    runBlockOnAudioThread();
    // With nothing set since, the second block calls nothing.
    EXPECT_TRUE (changes.take().empty());
}

TEST_F (ParameterManagerTest, ManyChangesWithinOneBlockRunOnChangeOnceWithTheLastValue)
{
    runBlockOnAudioThread();
    changes.take();

    // Twenty changes arrive before one block, but only the final values (10 and 110) are expected,
    // one call for each parameter.
    for (int i = 1; i <= 10; ++i)
    {
        manager.setValue ("gain", (float) i);
        manager.setValue ("bpm", 100.0f + (float) i);
    }

    runBlockOnAudioThread();
    const auto calls = changes.take();
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0], std::make_pair (juce::String ("gain"), 10.0f));
    EXPECT_EQ (calls[1], std::make_pair (juce::String ("bpm"), 110.0f));
}

TEST_F (ParameterManagerTest, OffThreadChangeReachesListenersOnBothThreads)
{
    CountingListener listener;
    manager.addListener ("gain", &listener);
    // A duplicate registration and a null listener are both expected to be ignored: the counts
    // below show one call per notification.
    manager.addListener ("gain", &listener); // a duplicate registers once
    manager.addListener ("gain", nullptr);
    // The first block's pass over every onChange does not reach listeners: the count is still 1
    // right after the next setValue.
    runBlockOnAudioThread();

    manager.setValue ("gain", 3.0f);
    EXPECT_EQ (listener.calls.load(), 1);
    // The first notification is synchronous, on the thread that called setValue.
    EXPECT_EQ (listener.lastThread.load(), juce::Thread::getCurrentThreadId());

    runBlockOnAudioThread();
    EXPECT_EQ (listener.calls.load(), 2);
    // The block replays the change to listeners on the audio thread, with the value that was set.
    EXPECT_EQ (listener.lastThread.load(), audioThread.id);
    EXPECT_FLOAT_EQ (listener.lastValue.load(), 3.0f);

    manager.removeListener ("gain", &listener);
    manager.setValue ("gain", 4.0f);
    runBlockOnAudioThread();
    // After removal the listener gets neither the immediate call nor the replay.
    EXPECT_EQ (listener.calls.load(), 2);
}

TEST_F (ParameterManagerTest, NoChangeIsLostHoweverManyArriveBeforeTheFirstBlock)
{
    // A bounded id queue would drop these; the per-parameter flags cannot.
    for (int i = 0; i < 2100; ++i)
        manager.setValue ("fine", (float) (i % 100) / 100.0f);
    // 2101 changes across two parameters still give one call per parameter, with loop last at
    // index 3.
    manager.setValue ("loop", 1.0f);

    runBlockOnAudioThread();
    const auto calls = changes.take();
    ASSERT_EQ (calls.size(), 4u);
    EXPECT_EQ (calls[3], std::make_pair (juce::String ("loop"), 1.0f));
}

TEST_F (ParameterManagerTest, ChangesMadeOnTheAudioThreadRunAtTheNextBlock)
{
    runBlockOnAudioThread();
    changes.take();

    audioThread.runAndWait ([this] {
        // A setValue made inside a block's job is not handled by that job: it waits for the next
        // processPendingChanges.
        manager.setValue ("loop", 1.0f);
    });
    // setValue never runs onChange itself, so nothing is logged here.
    EXPECT_TRUE (changes.take().empty());

    runBlockOnAudioThread();
    const auto calls = changes.take();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].first, "loop");
}

TEST_F (ParameterManagerTest, ConcurrentChangesWhileTheAudioThreadRunsLoseNothing)
{
    std::atomic<bool> stop { false };
    // A bare thread runs a block about every millisecond while the test thread makes 1000 changes,
    // so changes and blocks overlap.
    std::thread audio ([&] {
        while (! stop)
        {
            manager.processPendingChanges();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    for (int i = 0; i < 500; ++i)
    {
        manager.setValue ("bpm", 20.0f + (float) i);
        manager.setValue ("gain", (float) (i % 40));
    }

    // Each take discards the calls seen so far; the check passes once bpm's final value 20 + 499 =
    // 519 has been logged, or fails when runUntil gives up.
    EXPECT_TRUE (runUntil ([&] {
        for (const auto& [id, v] : changes.take())
            if (id == "bpm" && v == 519.0f)
                return true;
        return false;
    }));

    // stop is set before the join because the loop checks it only between blocks.
    stop = true;
    audio.join();
}

TEST_F (ParameterManagerTest, ValuesAreSnappedForHostParametersAndStoredAsSetWhenHidden)
{
    // Host values snap to the step: 0.123 with step 0.01 becomes 0.12.
    manager.setValue ("fine", 0.123f);
    EXPECT_NEAR (manager.getValue ("fine"), 0.12f, 1e-6f);

    manager.setValue ("gain", 100.0f);
    // Host values are clamped: 100 on a range of -48 to 48 gives 48.
    EXPECT_FLOAT_EQ (manager.getValue ("gain"), 48.0f);

    manager.setValue ("bpm", 999.5f); // hidden: no clamp, no snap
    EXPECT_FLOAT_EQ (manager.getValue ("bpm"), 999.5f);

    // Normalised values still map through the hidden range: 20 + 0.5 × 380 = 210.
    manager.setValueNormalised ("bpm", 0.5f);
    EXPECT_FLOAT_EQ (manager.getValue ("bpm"), 210.0f);

    // -48 + 0.75 × 96 = 24.
    manager.setValueNormalised ("gain", 0.75f);
    EXPECT_NEAR (manager.getValue ("gain"), 24.0f, 1e-4f);

    // A known hidden id has no host object, so getParameter gives nullptr here but throws for an
    // unknown id.
    EXPECT_EQ (manager.getParameter ("bpm"), nullptr);
    EXPECT_NE (manager.getParameter ("gain"), nullptr);
}

TEST_F (ParameterManagerTest, UnknownIdsThrowAndChangeNothing)
{
    CountingListener listener;
    EXPECT_THROW (manager.getValue ("nope"), std::out_of_range);
    EXPECT_THROW (manager.setValue ("nope", 1.0f), std::out_of_range);
    EXPECT_THROW (manager.setValueNormalised ("nope", 1.0f), std::out_of_range);
    EXPECT_THROW (manager.addListener ("nope", &listener), std::out_of_range);
    EXPECT_THROW (manager.beginChangeGesture ("nope"), std::out_of_range);
    EXPECT_THROW (manager.parameterChanged ("nope", 1.0f), std::out_of_range);
    // Every accessor throws std::out_of_range for an id that was never defined, getParameter
    // included.
    EXPECT_THROW (manager.getParameter ("nope"), std::out_of_range);
}

TEST_F (ParameterManagerTest, StateRoundTripKeepsOneChildPerHiddenValue)
{
    manager.setValue ("gain", -6.5f);
    manager.setValue ("bpm", 87.0f);
    manager.setValue ("loop", 1.0f);
    // An arbitrary property on the state tree must survive the round trip.
    manager.getValueTreeState().state.setProperty ("current_mp3_id", "abc", nullptr);

    juce::MemoryBlock first, second;
    manager.getStateToMemory (first);
    manager.getStateToMemory (second);
    // Two saves of unchanged state give identical bytes, so saving is deterministic.
    EXPECT_EQ (first, second);

    auto tree = juce::ValueTree::readFromData (second.getData(), second.getSize());
    EXPECT_TRUE (tree.hasType (brellix::stateTreeType));
    int hiddenChildren = 0;
    for (const auto& child : tree)
        hiddenChildren += child.hasType ("hidden_param") ? 1 : 0;
    // Only bpm and loop are hidden, so there are exactly two hidden_param children; host values
    // are stored another way.
    EXPECT_EQ (hiddenChildren, 2);

    BareProcessor otherProcessor;
    ParameterManager other;
    other.initialise (definitions, otherProcessor, brellix::stateTreeType);
    other.setStateFromMemory (second.getData(), (int) second.getSize());

    // gain is compared with a tolerance because it goes through the host's normalised value.
    EXPECT_NEAR (other.getValue ("gain"), -6.5f, 1e-4f);
    EXPECT_FLOAT_EQ (other.getValue ("bpm"), 87.0f);
    EXPECT_FLOAT_EQ (other.getValue ("loop"), 1.0f);
    EXPECT_EQ (other.getValueTreeState().state["current_mp3_id"].toString(), "abc");
}

TEST_F (ParameterManagerTest, RestoreSkipsUnknownHiddenIdsAndDefaultsMissingValues)
{
    manager.setValue ("bpm", 150.0f);
    manager.setValue ("loop", 1.0f);

    // x, an id nobody defines, y: both known ids are read.
    juce::ValueTree tree (brellix::stateTreeType);
    // Builds one hidden_param child; a void value leaves out param_val entirely.
    auto hidden = [] (const char* id, juce::var value) {
        juce::ValueTree child ("hidden_param");
        child.setProperty ("param_name", id, nullptr);
        if (! value.isVoid())
            child.setProperty ("param_val", value, nullptr);
        return child;
    };
    tree.appendChild (hidden ("loop", 0.0), nullptr);
    tree.appendChild (hidden ("from_a_future_version", 3.0), nullptr);
    // A child of another type is also expected to be skipped.
    tree.appendChild (juce::ValueTree ("something_else"), nullptr);
    tree.appendChild (hidden ("bpm", juce::var()), nullptr);

    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    manager.setStateFromMemory (stream.getData(), (int) stream.getDataSize());

    EXPECT_FLOAT_EQ (manager.getValue ("loop"), 0.0f);
    // The current 150 is replaced by the definition's 120, so a missing value means the default
    // rather than leaving the value unchanged.
    EXPECT_FLOAT_EQ (manager.getValue ("bpm"), 120.0f); // no "param_val": the default
}

TEST_F (ParameterManagerTest, RestoredValuesThatAreNoFiniteFloatBecomeTheDefault)
{
    struct Case
    {
        juce::var stored;
        float restored;
    };

    // Doubles that are infinite, NaN or beyond float range come back as the default 120; any value
    // within float range, however large, is kept.
    const Case cases[] = {
        { std::numeric_limits<double>::infinity(), 120.0f },
        { -std::numeric_limits<double>::infinity(), 120.0f },
        { std::nan (""), 120.0f },
        { 1e300, 120.0f }, // past float range
        { -1e300, 120.0f },
        { 3.0e38, 3.0e38f }, // a float, however odd: stored as given
        { -1e20, -1e20f },
        { 87.5, 87.5f },
    };

    for (const auto& c : cases)
    {
        // Resets bpm to 150 before every case, so a 120 can only come from the default.
        manager.setValue ("bpm", 150.0f);

        // The tree is given the name "PARAMETERS" directly; the 87.5 case shows its children are
        // still read.
        juce::ValueTree tree ("PARAMETERS");
        juce::ValueTree child ("hidden_param");
        child.setProperty ("param_name", "bpm", nullptr);
        child.setProperty ("param_val", c.stored, nullptr);
        tree.appendChild (child, nullptr);

        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);
        manager.setStateFromMemory (stream.getData(), (int) stream.getDataSize());

        EXPECT_FLOAT_EQ (manager.getValue ("bpm"), c.restored) << c.stored.toString();
    }
}

TEST_F (ParameterManagerTest, GarbageStateBytesChangeNothing)
{
    manager.setValue ("bpm", 140.0f);
    const char garbage[] = "\x01\x02not a value tree at all";
    // Bytes that are no value tree, and a null pointer with size 0, must both leave the state
    // untouched.
    manager.setStateFromMemory (garbage, (int) sizeof (garbage));
    manager.setStateFromMemory (nullptr, 0);
    EXPECT_FLOAT_EQ (manager.getValue ("bpm"), 140.0f);
}

TEST_F (ParameterManagerTest, AudioThreadBlockAllocatesNothing)
{
    // A manager whose callbacks only store atomics, as real-time callbacks must.
    std::atomic<float> lastSeen { 0.0f };
    juce::Array<ParamData> quiet;
    // Each definition is copied and given an onChange that only stores an atomic, so any
    // allocation counted must come from the manager.
    for (auto def : definitions)
    {
        def.onChange = [&lastSeen] (float v) {
            lastSeen = v;
        };
        quiet.add (def);
    }

    BareProcessor quietProcessor;
    ParameterManager quietManager;
    quietManager.initialise (quiet, quietProcessor, brellix::stateTreeType);
    CountingListener listener;
    quietManager.addListener ("bpm", &listener);

    for (const auto* id : { "gain", "fine", "bpm", "loop" })
        quietManager.setValue (id, 0.5f);

    // -1 tells a job that never ran apart from a real count.
    long allocations = -1;
    const juce::String loopId ("loop"); // made here: a JUCE string literal allocates
    audioThread.runAndWait ([&] {
        plom::test::ScopedAllocationCounter counter;
        // This block runs four onChange calls and replays bpm to the listener; the setValue and
        // second block then handle loop, whose value 1.0 is what lastSeen ends with.
        quietManager.processPendingChanges();
        quietManager.setValue (loopId, 1.0f);
        quietManager.processPendingChanges();
        allocations = counter.getCount();
    });

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (listener.calls.load(), 2); // once on this thread, once replayed on the audio thread
    EXPECT_FLOAT_EQ (lastSeen.load(), 1.0f);
}
