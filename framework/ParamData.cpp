/*
 * Supplies the default text converters of a parameter definition and keeps them pointing at the
 * record that holds them. The float, int and choice converters read the record's label and choices
 * through an owner pointer. Copying a record must therefore move that pointer to the copy, or the
 * copy would format with the source's label and choices and depend on the source staying alive.
 */
#include "framework/ParameterManager.h"

namespace brellix
{
using ParamData = ParameterManager::ParamData;

juce::String ParamData::DefaultFloatToText::operator() (float value, int) const
{
    // Formats with one decimal, then the label: for example, 2.46 becomes "2.5" followed by the
    // label.
    return juce::String (value, 1) + owner->label;
}

float ParamData::DefaultTextToFloat::operator() (const juce::String& text) const
{
    return text.getFloatValue();
}

juce::String ParamData::DefaultBoolToText::operator() (bool value, int) const
{
    return value ? "On" : "Off";
}

bool ParamData::DefaultTextToBool::operator() (const juce::String& text) const
{
    // The match ignores case; every other text, "Off" included, reads as false.
    return text.equalsIgnoreCase ("On") || text.equalsIgnoreCase ("Y");
}

juce::String ParamData::DefaultIntToText::operator() (int index, int) const
{
    // An index inside the choice list shows that choice, a negative one shows nothing, and an
    // index past the end shows its number: with two choices, 5 gives "5".
    if (index < owner->choices.size())
        return index < 0 ? juce::String() : owner->choices[index];

    return juce::String (index);
}

int ParamData::DefaultTextToInt::operator() (const juce::String& text) const
{
    // A choice name wins over a number, compared without case; text that names no choice is read
    // as an integer.
    for (int i = 0; i < owner->choices.size(); ++i)
        if (owner->choices[i].equalsIgnoreCase (text))
            return i;

    return text.getIntValue();
}

ParamData::ParamData()
    : floatToText (DefaultFloatToText { this }),
      textToFloat (DefaultTextToFloat {}),
      boolToText (DefaultBoolToText {}),
      textToBool (DefaultTextToBool {}),
      intToText (DefaultIntToText { this }),
      textToInt (DefaultTextToInt { this })
{
}

ParamData::ParamData (const ParamData& other)
    : type (other.type),
      name (other.name),
      id (other.id),
      label (other.label),
      choices (other.choices),
      range (other.range),
      defaultValue (other.defaultValue),
      hostExposed (other.hostExposed),
      floatToText (other.floatToText),
      textToFloat (other.textToFloat),
      boolToText (other.boolToText),
      textToBool (other.textToBool),
      intToText (other.intToText),
      textToInt (other.textToInt),
      meta (other.meta),
      automatable (other.automatable),
      versionHint (other.versionHint),
      category (other.category),
      onChange (other.onChange)
{
    // The copied std::function objects hold copies of the default functors, whose owner still
    // points at other.
    rebindConvertersFrom (other);
}

ParamData& ParamData::operator= (const ParamData& other)
{
    if (this == &other)
        return *this;

    type = other.type;
    name = other.name;
    id = other.id;
    label = other.label;
    choices = other.choices;
    range = other.range;
    defaultValue = other.defaultValue;
    hostExposed = other.hostExposed;
    floatToText = other.floatToText;
    textToFloat = other.textToFloat;
    boolToText = other.boolToText;
    textToBool = other.textToBool;
    intToText = other.intToText;
    textToInt = other.textToInt;
    meta = other.meta;
    automatable = other.automatable;
    versionHint = other.versionHint;
    category = other.category;
    onChange = other.onChange;
    rebindConvertersFrom (other);
    return *this;
}

void ParamData::rebindConvertersFrom (const ParamData& source)
{
    // Only converters that were bound to the source record follow the copy;
    // a converter a processor bound elsewhere on purpose stays as it is.
    auto rebind = [this, &source] (auto* converter) {
        // target<T>() gives null when the stored callable is of another type, such as a
        // processor's own lambda, so that callable is left alone.
        if (converter != nullptr && converter->owner == &source)
            converter->owner = this;
    };

    rebind (floatToText.target<DefaultFloatToText>());
    rebind (intToText.target<DefaultIntToText>());
    rebind (textToInt.target<DefaultTextToInt>());
}
} // namespace brellix
