#pragma once

#include "framework/Effect.h"
#include "framework/ParameterManager.h"

namespace plom::engine
{
/** Player changes made by the parameter callbacks on the audio thread, at
    the top of a block before the player lock is taken; the audio callback
    applies them to the player once it holds the lock. */
struct PendingPlayerSettings
{
    bool loopingDirty = false, positionDirty = false, volumeDirty = false;
    bool looping = false;
    double position = 0.0;
    float volume = 1.0f;
};

/** What the shared parameters' change callbacks drive: the effect chain at
    once, the player through the pending settings. Each lives in the
    processor that fills the table and outlives it. */
struct PreviewParameterTargets
{
    brellix::Effect& effect;
    bool& powerOn;
    bool& bypassOn;
    PendingPlayerSettings& pending;
};

/** The rows both products define, in definition order (brellix::previewparam). */
inline constexpr int numSharedPreviewParameters = 18;

/** The row of each shared parameter in a product's table. */
namespace previewparamrow
{
enum : int
{
    power,
    hostBypass,
    inputGain,
    outputGain,
    isPlaying,
    isLooping,
    position,
    volume,
    key,
    shouldPitchShift,
    shouldLockKey,
    shift,
    shouldTimestretch,
    timestretchFactor,
    bpm,
    shouldReverse,
    userSelectedKey,
    userSelectedKeyIsMinor
};
} // namespace previewparamrow

/** Fills the first numSharedPreviewParameters rows of a product's table with
    the shared definitions (the sample loader's values) and their change
    callbacks; the product then changes only where it differs and adds its
    own rows after them. Called from a processor's constructor. */
void fillSharedPreviewParameters (brellix::ParameterManager::ParamData* definitions,
                                  const PreviewParameterTargets& targets);

/** Defines a product's own on/off row after the shared ones: off at first,
    not shown to the host. */
void defineHiddenSwitch (brellix::ParameterManager::ParamData& definition, const juce::String& id, const char* name);
} // namespace plom::engine
