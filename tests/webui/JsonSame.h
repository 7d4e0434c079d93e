/*
 * Compares two juce::var JSON values deeply, and turns a value into one-line JSON text for failure
 * messages.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace plom::test
{
/** Deep equality of two JSON values: numbers by value (an int equals the same
    double), objects with the same members in the same order. */
inline bool sameJson (const juce::var& a, const juce::var& b)
{
    // int, int64 and double all count as numbers and are compared as doubles, so 1 and 1.0 are
    // equal.
    const auto isNumber = [] (const juce::var& v) {
        return v.isInt() || v.isInt64() || v.isDouble();
    };

    // Kinds are tested in a fixed order, and a match on only one side returns false at once, e.g.
    // the number 1 against the string "1" is false.
    if (isNumber (a) || isNumber (b))
        return isNumber (a) && isNumber (b) && static_cast<double> (a) == static_cast<double> (b);

    if (a.isBool() || b.isBool())
        return a.isBool() && b.isBool() && static_cast<bool> (a) == static_cast<bool> (b);

    if (a.isString() || b.isString())
        return a.isString() && b.isString() && a.toString() == b.toString();

    // Array elements are compared in order by recursion; a non-array or a different length fails
    // before any element is looked at.
    if (auto* x = a.getArray())
    {
        auto* y = b.getArray();

        if (y == nullptr || x->size() != y->size())
            return false;

        for (int i = 0; i < x->size(); ++i)
            if (! sameJson (x->getReference (i), y->getReference (i)))
                return false;

        return true;
    }

    if (auto* x = a.getDynamicObject())
    {
        auto* y = b.getDynamicObject();

        if (y == nullptr || x->getProperties().size() != y->getProperties().size())
            return false;

        // Members are matched by index, so {a:1,b:2} and {b:2,a:1} are unequal even though they
        // hold the same members.
        for (int i = 0; i < x->getProperties().size(); ++i)
            if (x->getProperties().getName (i) != y->getProperties().getName (i) || ! sameJson (x->getProperties().getValueAt (i), y->getProperties().getValueAt (i)))
                return false;

        return true;
    }

    // Reached only when neither value is a number, bool, string, array or object; the result then
    // depends only on whether each one is void.
    return a.isVoid() == b.isVoid();
}

inline juce::String jsonText (const juce::var& v) { return juce::JSON::toString (v, true); }
} // namespace plom::test
