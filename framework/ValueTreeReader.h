#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace brellix
{
/** Bounds for readCompleteValueTree. */
struct ValueTreeReadLimits
{
    size_t maxBytes = 1 << 20; // a settings file is a few hundred bytes
    int maxDepth = 32;         // trees within trees, arrays within arrays
    int maxPropertiesPerTree = 4096;
    int maxChildrenPerTree = 4096;
};

/** Reads the binary form written by juce::ValueTree::writeToStream.

    Unlike ValueTree::readFromStream, every count and length is checked against
    the bytes left before anything is made, and nesting is bounded. Input that
    ends early, runs on past the tree, lies about a length, holds a non-finite
    double or a value of a kind this JUCE does not write, gives an invalid tree,
    never a part of one. Any thread.
*/
juce::ValueTree readCompleteValueTree (const void* data, size_t numBytes, const ValueTreeReadLimits& limits = {});

/** True when the value can be written and read back by readCompleteValueTree:
    no non-finite double, no nesting deeper than the limits allow. */
bool isStorableValue (const juce::var& value, const ValueTreeReadLimits& limits = {});
} // namespace brellix
