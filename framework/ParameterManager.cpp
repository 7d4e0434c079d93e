/*
 * Owns a processor's parameters by id: host-exposed ones live in a
 * juce::AudioProcessorValueTreeState, hidden ones in atomics that travel with the state as child
 * trees. initialise() must run once before any other call; it builds one Slot per id linking the
 * stored definition, the listener entry and either the host parameter or the hidden value. Every
 * change reaches parameterChanged(), which calls listeners at once and sets a dirty flag.
 * processPendingChanges(), called at the top of each audio block, then runs the definitions'
 * onChange callbacks on the audio thread.
 */
#include "framework/ParameterManager.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace brellix
{
namespace
{
// Each hidden value is saved as a child tree of this type holding its id and value.
const juce::Identifier hiddenParamType ("hidden_param");
const juce::Identifier paramNameProperty ("param_name");
const juce::Identifier paramValueProperty ("param_val");

[[noreturn]] void throwUnknownId (const juce::String& id)
{
    throw std::out_of_range ("Unknown parameter id: " + id.toStdString());
}

// The type code picks the host class: 0 bool, 1 int, 2 float, 3 choice; any other code makes no
// host parameter.
std::unique_ptr<juce::RangedAudioParameter> makeHostParameter (const ParameterManager::ParamData& def)
{
    const juce::ParameterID parameterId (def.id, def.versionHint);
    // The lambdas below call through d, so the host parameter uses whatever converters the stored
    // definition holds, rebound to it when it was copied in.
    const auto* d = &def; // the manager's own copy: stable for the manager's life

    switch (def.type)
    {
        case 0:
            return std::make_unique<juce::AudioParameterBool> (
                parameterId, def.name, def.defaultValue != 0.0f,
                juce::AudioParameterBoolAttributes()
                    .withAutomatable (def.automatable)
                    .withCategory (def.category)
                    .withLabel ({})
                    .withMeta (def.meta)
                    .withStringFromValueFunction ([d] (bool v, int n) {
                        return d->boolToText (v, n);
                    })
                    .withValueFromStringFunction ([d] (const juce::String& t) {
                        return d->textToBool (t);
                    }));
        case 1:
            // The int range is cut to whole numbers: a range of 0.5 to 10.7 gives 0 to 10.
            return std::make_unique<juce::AudioParameterInt> (
                parameterId, def.name, (int) def.range.start, (int) def.range.end, (int) def.defaultValue,
                juce::AudioParameterIntAttributes()
                    .withMeta (def.meta)
                    .withValueFromStringFunction ([d] (const juce::String& t) {
                        return d->textToInt (t);
                    })
                    .withAutomatable (def.automatable)
                    .withCategory (def.category)
                    .withLabel ({})
                    .withStringFromValueFunction ([d] (int v, int n) {
                        return d->intToText (v, n);
                    }));
        case 2:
            return std::make_unique<juce::AudioProcessorValueTreeState::Parameter> (
                parameterId, def.name, def.range, def.defaultValue,
                juce::AudioProcessorValueTreeStateParameterAttributes()
                    .withCategory (def.category)
                    .withLabel ({})
                    .withStringFromValueFunction ([d] (float v, int n) {
                        return d->floatToText (v, n);
                    })
                    .withAutomatable (def.automatable)
                    .withMeta (def.meta)
                    .withValueFromStringFunction ([d] (const juce::String& t) {
                        return d->textToFloat (t);
                    }));
        case 3:
            return std::make_unique<juce::AudioParameterChoice> (
                parameterId, def.name, def.choices, (int) def.defaultValue,
                juce::AudioParameterChoiceAttributes()
                    .withMeta (def.meta)
                    .withAutomatable (def.automatable)
                    .withCategory (def.category)
                    .withLabel ({})
                    .withStringFromValueFunction ([d] (int v, int n) {
                        return d->intToText (v, n);
                    })
                    .withValueFromStringFunction ([d] (const juce::String& t) {
                        return d->textToInt (t);
                    }));
        default:
            return {}; // not a valid definition: no host object
    }
}
} // namespace

ParameterManager::ParameterManager() = default;

ParameterManager::~ParameterManager()
{
    // Listeners were registered only by initialise(), so a manager that was never initialised has
    // none to remove.
    if (treeState != nullptr)
    {
        treeState->state.removeListener (this);

        for (auto& slot : slots)
            if (slot->hostParameter != nullptr)
                treeState->removeParameterListener (slot->id, this);
    }
}

void ParameterManager::initialise (juce::Array<ParamData> definitionList,
                                   juce::AudioProcessor& processor,
                                   juce::Identifier stateType)
{
    jassert (treeState == nullptr); // once only

    for (const auto& def : definitionList)
    {
        const bool isNewId = definitions.find (def.id) == definitions.end();
        if (! isNewId)
            continue; // the first definition of an id wins

        // Slots and host lambdas point to the stored copy, not to def; the ParamData copy
        // constructor rebinds its default converters to it.
        auto& stored = definitions.emplace (def.id, def).first->second;
        auto& entry = listenerEntries[def.id];

        auto slot = std::make_unique<Slot>();
        slot->id = def.id;
        slot->definition = &stored;
        slot->listenerEntry = &entry;

        if (stored.hostExposed)
        {
            if (auto parameter = makeHostParameter (stored))
            {
                slot->hostParameter = parameter.get();
                layout.add (std::move (parameter));
            }
        }
        else
        {
            // A definition that is not host exposed gets an atomic seeded with its default instead
            // of a host parameter.
            slot->hiddenValue = &hiddenValues.try_emplace (def.id, def.defaultValue).first->second;
        }

        // The first audio block runs every onChange once.
        slot->callbackDirty = true;
        slotsById[def.id] = slot.get();
        slots.push_back (std::move (slot));
    }

    // The layout is moved into the tree state here, so every host parameter must already be in it;
    // there is no undo manager.
    treeState = std::make_unique<juce::AudioProcessorValueTreeState> (processor, nullptr, stateType, std::move (layout));

    for (auto& slot : slots)
    {
        if (slot->hostParameter != nullptr)
        {
            slot->hostValue = treeState->getRawParameterValue (slot->id);
            treeState->addParameterListener (slot->id, this);
        }
    }

    for (const auto& [id, value] : hiddenValues)
    {
        // Hidden values are put into the state tree so that a save made before any change still
        // carries them.
        juce::ValueTree child (hiddenParamType);
        child.setProperty (paramNameProperty, id, nullptr);
        child.setProperty (paramValueProperty, (double) value.load(), nullptr);
        treeState->state.appendChild (child, nullptr);
    }

    treeState->state.addListener (this);
}

ParameterManager::Slot& ParameterManager::slotFor (const juce::String& id) const
{
    // Every id-taking method goes through here, so an unknown id throws std::out_of_range instead
    // of returning a default.
    const auto it = slotsById.find (id);
    if (it == slotsById.end())
        throwUnknownId (id);

    return *it->second;
}

float ParameterManager::getValue (const juce::String& id) const
{
    const auto& slot = slotFor (id);

    if (slot.hiddenValue != nullptr)
        return slot.hiddenValue->load();

    // A host-exposed definition whose type made no host parameter has neither pointer, and it
    // reads as 0.
    return slot.hostValue != nullptr ? slot.hostValue->load() : 0.0f;
}

void ParameterManager::setValue (const juce::String& id, float plainValue)
{
    auto& slot = slotFor (id);

    if (auto* parameter = slot.hostParameter)
    {
        const auto& range = parameter->getNormalisableRange();
        // The value is snapped before normalising: for a range of 0 to 10 with interval 1, 3.4
        // becomes 3 and is sent as 0.3. The tree state then calls parameterChanged() for this
        // change.
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
        return;
    }

    if (slot.hiddenValue != nullptr)
    {
        slot.hiddenValue->store (plainValue);
        // Hidden values have no tree state to report them, so the change is announced here
        // directly.
        parameterChanged (id, plainValue);
    }
}

void ParameterManager::setValueNormalised (const juce::String& id, float normalisedValue)
{
    auto& slot = slotFor (id);

    if (auto* parameter = slot.hostParameter)
    {
        parameter->setValueNotifyingHost (normalisedValue);
        return;
    }

    if (slot.hiddenValue != nullptr)
    {
        // The value is mapped through the definition's own range: 0.5 in an unskewed range of 0 to
        // 10 stores 5.
        const auto plain = slot.definition->range.convertFrom0to1 (normalisedValue);
        slot.hiddenValue->store (plain);
        parameterChanged (id, plain);
    }
}

void ParameterManager::beginChangeGesture (const juce::String& id)
{
    if (auto* parameter = slotFor (id).hostParameter)
        parameter->beginChangeGesture();
}

void ParameterManager::endChangeGesture (const juce::String& id)
{
    if (auto* parameter = slotFor (id).hostParameter)
        parameter->endChangeGesture();
}

void ParameterManager::addListener (juce::StringRef id, Listener* listener)
{
    // The slot is looked up before the null check, so an unknown id throws even with a null
    // listener.
    auto& entry = *slotFor (juce::String (id)).listenerEntry;

    if (listener == nullptr)
        return;

    const juce::ScopedLock sl (entry.lock);
    entry.listeners.add (listener); // ListenerList ignores duplicates
}

void ParameterManager::removeListener (juce::StringRef id, Listener* listener)
{
    auto& entry = *slotFor (juce::String (id)).listenerEntry;
    const juce::ScopedLock sl (entry.lock);
    entry.listeners.remove (listener);
}

juce::RangedAudioParameter* ParameterManager::getParameter (const juce::String& id) const
{
    return slotFor (id).hostParameter;
}

juce::AudioProcessorValueTreeState& ParameterManager::getValueTreeState()
{
    jassert (treeState != nullptr);
    return *treeState;
}

const ParameterManager::ParamData& ParameterManager::getDefinition (const juce::String& id) const
{
    return *slotFor (id).definition;
}

void ParameterManager::callListeners (Slot& slot, float value, bool onAudioThread)
{
    auto& entry = *slot.listenerEntry;

    if (onAudioThread)
    {
        // Never wait on the audio thread: if a listener is being added or
        // removed right now, the listeners hear of it at the next block.
        const juce::ScopedTryLock sl (entry.lock);
        if (! sl.isLocked())
        {
            // The flag makes processPendingChanges() call the listeners again on this thread at
            // the next block, with the value current then.
            slot.crossThreadDirty = true;
            return;
        }

        entry.listeners.call ([&] (Listener& l) {
            l.parameterChanged (slot.id, value);
        });
        return;
    }

    // Off the audio thread the call may wait, since the same lock guards adding, removing and
    // calling listeners.
    const juce::ScopedLock sl (entry.lock);
    entry.listeners.call ([&] (Listener& l) {
        l.parameterChanged (slot.id, value);
    });
}

void ParameterManager::parameterChanged (const juce::String& id, float plainValue)
{
    auto& slot = slotFor (id);
    const auto audioThread = audioThreadId.load();
    // Until the first processPendingChanges() records the audio thread, every change counts as off
    // it.
    const bool onAudioThread = audioThread != nullptr && juce::Thread::getCurrentThreadId() == audioThread;

    // A change from another thread is heard twice: by the listeners now, on the changing thread,
    // and again from the audio thread at the next block through crossThreadDirty.
    callListeners (slot, plainValue, onAudioThread);

    // One flag per parameter instead of a queue of ids: a change can never be
    // dropped, and many changes within one block still run onChange once.
    if (onAudioThread)
        slot.callbackDirty = true;
    else
        slot.crossThreadDirty = true;
}

void ParameterManager::processPendingChanges()
{
    // This must be called from the audio thread at the top of each block: it records which thread
    // that is and turns pending flags into calls.
    audioThreadId = juce::Thread::getCurrentThreadId();

    for (auto& slot : slots)
    {
        // exchange(false) clears the flag as it reads it, so a change that lands after this point
        // waits for the next block instead of being lost.
        if (slot->crossThreadDirty.exchange (false))
        {
            callListeners (*slot, getValue (slot->id), true);
            slot->callbackDirty = true;
        }
    }

    // This pass runs after the first so that a change from another thread gets its onChange in the
    // same block. Each callback reads the value current now, not the value that set the flag.
    for (auto& slot : slots)
        if (slot->callbackDirty.exchange (false) && slot->definition->onChange)
            slot->definition->onChange (getValue (slot->id));
}

juce::ValueTree ParameterManager::stateWithHiddenValues() const
{
    auto state = treeState->copyState(); // flushes the host values, under the tree state's lock

    for (const auto& [id, value] : hiddenValues)
    {
        auto child = state.getChildWithProperty (paramNameProperty, id);

        if (child.isValid())
        {
            child.setProperty (paramValueProperty, (double) value.load(), nullptr);
        }
        else
        {
            // An id missing from the state, for example after loading a state saved without it, is
            // added again so the next load restores it.
            juce::ValueTree newChild (hiddenParamType);
            newChild.setProperty (paramNameProperty, id, nullptr);
            newChild.setProperty (paramValueProperty, (double) value.load(), nullptr);
            state.appendChild (newChild, nullptr);
        }
    }

    return state;
}

void ParameterManager::getStateToMemory (juce::MemoryBlock& destData)
{
    // The block is cleared first and trimmed at the end to the bytes written, since the stream may
    // have grown it past them.
    destData.reset();
    juce::MemoryOutputStream stream (destData, false);
    stateWithHiddenValues().writeToStream (stream);
    stream.flush();
    destData.setSize (stream.getDataSize());
}

void ParameterManager::setStateFromMemory (const void* data, int sizeInBytes)
{
    // Null, empty or unreadable data leaves every value as it was.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);
    auto tree = juce::ValueTree::readFromStream (stream);

    if (! tree.isValid())
        return;

    // replaceState takes the tree state's lock; the redirect then reaches
    // valueTreeRedirected below.
    treeState->replaceState (tree);
}

void ParameterManager::valueTreeRedirected (juce::ValueTree& tree)
{
    for (const auto& child : tree)
    {
        if (! child.hasType (hiddenParamType))
            continue;

        const auto id = child[paramNameProperty].toString();
        const auto it = definitions.find (id);

        // A stale or future id is skipped: it must not cost the values after it.
        if (it == definitions.end())
            continue;

        // Stored state is not trusted: a value that is no finite float (which
        // the cast alone would make infinite or undefined) restores as the default.
        const auto stored = child.hasProperty (paramValueProperty) ? (double) child[paramValueProperty]
                                                                   : (double) it->second.defaultValue;
        // A value such as 1e39 passes isfinite but lies beyond float's largest value, so it too
        // falls back to the default.
        const bool usable = std::isfinite (stored) && std::abs (stored) <= (double) std::numeric_limits<float>::max();
        // setValue() routes a hidden id to its atomic and its listeners; a stored child whose id
        // names a host parameter goes through the host path instead.
        setValue (id, usable ? (float) stored : it->second.defaultValue);
    }
}
} // namespace brellix
