/*
 * Checks the ParamData definition record on its own and through ParameterManager. It covers the
 * record's defaults and its default text and value converters. It checks that a copied or assigned
 * record converts with its own label and choices. It then shows how initialise turns definition
 * types 0 to 3 into bool, int, float and choice host parameters, with type 7 producing none.
 */
#include "framework/ParameterManager.h"
#include "framework/SharedConstants.h"

#include "support/BareProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using brellix::ParameterManager;
using plom::test::BareProcessor;
using ParamData = ParameterManager::ParamData;

namespace
{

// Builds a definition with only type, id and name set, the name being the upper-cased id ("b"
// becomes "B"), so every other field keeps the defaults checked by the first test.
ParamData makeDefinition (int type, const char* id)
{
    ParamData d;
    d.type = type;
    d.id = id;
    d.name = juce::String (id).toUpperCase();
    return d;
}
} // namespace

TEST (ParamData, DefaultRecordIsAHostFloatOverZeroToOne)
{
    const ParamData d;
    // Type 2 is the kind the host test below turns into a float parameter.
    EXPECT_EQ (d.type, 2);
    EXPECT_EQ (d.range.start, 0.0f);
    EXPECT_EQ (d.range.end, 1.0f);
    EXPECT_EQ (d.range.interval, 0.0f);
    EXPECT_EQ (d.range.skew, 1.0f);
    EXPECT_EQ (d.defaultValue, 0.0f);
    EXPECT_TRUE (d.hostExposed);
    EXPECT_TRUE (d.automatable);
    EXPECT_FALSE (d.meta);
    EXPECT_EQ (d.versionHint, 1);
    EXPECT_EQ (d.category, juce::AudioProcessorParameter::genericParameter);
    // onChange is a std::function, and false means empty: no callback runs unless one is set.
    EXPECT_FALSE (d.onChange);
}

// The converters must read label and choices when called rather than when the record was made, so
// changing d.label inside the loop below changes the text produced.
TEST (ParamData, DefaultConvertersReadLabelAndChoicesWhenCalled)
{
    ParamData d;
    d.label = "dB"; // set after construction, as processors do
    d.choices = { "A", "A#", "B" };

    struct FloatRow
    {
        float value;
        const char* label;
        const char* text;
    };
    // Floats print with one decimal place followed by the label, so 1.26 with "%" gives "1.3%" and
    // an empty label gives the bare number; a maximum length of 10 truncates none of these rows.
    for (const auto& row : { FloatRow { 0.5f, "dB", "0.5dB" }, FloatRow { 100.0f, "dB", "100.0dB" },
                             FloatRow { 1.26f, "%", "1.3%" }, FloatRow { 0.0f, "", "0.0" } })
    {
        d.label = row.label;
        EXPECT_EQ (d.floatToText (row.value, 10), row.text) << row.value;
    }

    struct TextRow
    {
        const char* text;
        float value;
    };
    // The leading number is parsed and any trailing label ignored; text without a number gives 0.
    for (const auto& row : { TextRow { "2.5dB", 2.5f }, TextRow { "-3", -3.0f }, TextRow { "dB", 0.0f } })
        EXPECT_FLOAT_EQ (d.textToFloat (row.text), row.value) << row.text;

    EXPECT_EQ (d.boolToText (true, 0), "On");
    EXPECT_EQ (d.boolToText (false, 0), "Off");

    struct BoolRow
    {
        const char* text;
        bool value;
    };
    // Only "on" and "y", in any case, count as true: "Yes" and "1" do not, so matching is exact
    // rather than by prefix or by number.
    for (const auto& row : { BoolRow { "on", true }, BoolRow { "ON", true }, BoolRow { "y", true },
                             BoolRow { "Yes", false }, BoolRow { "1", false }, BoolRow { "", false } })
        EXPECT_EQ (d.textToBool (row.text), row.value) << row.text;

    // An index inside choices gives its name (1 gives "A#"), an index past the end gives the
    // number as text (3 gives "3"), and a negative index gives an empty string.
    EXPECT_EQ (d.intToText (1, 0), "A#");
    EXPECT_EQ (d.intToText (3, 0), "3");
    EXPECT_EQ (d.intToText (-1, 0), "");

    struct IntRow
    {
        const char* text;
        int value;
    };
    // Choice names match in any case ("a#" gives 1), otherwise leading digits are read ("2x" gives
    // 2), otherwise the result is 0.
    for (const auto& row : { IntRow { "a#", 1 }, IntRow { "B", 2 }, IntRow { "2x", 2 }, IntRow { "x", 0 } })
        EXPECT_EQ (d.textToInt (row.text), row.value) << row.text;
}

TEST (ParamData, CopiesConvertWithTheirOwnLabelEvenAfterTheOriginalIsGone)
{
    auto original = std::make_unique<ParamData>();
    original->label = "Hz";
    original->choices = { "x", "y" };

    ParamData copy = *original;
    // Once the original is destroyed, a converter that still referred to it would read freed
    // memory, so these checks fail unless each copy converts with its own state.
    original.reset();

    EXPECT_EQ (copy.floatToText (2.0f, 0), "2.0Hz");
    EXPECT_EQ (copy.intToText (1, 0), "y");
    EXPECT_EQ (copy.textToInt ("Y"), 1);

    ParamData assigned;
    assigned = copy;
    // Changing the source after assignment must not reach the assigned record.
    copy.label = "changed";
    EXPECT_EQ (assigned.floatToText (2.0f, 0), "2.0Hz");
}

class ParamDataHost : public plom::test::MessageLoopTest
{};

TEST_F (ParamDataHost, HostObjectsFollowTheDefinitionKinds)
{
    BareProcessor processor;
    ParameterManager manager;

    auto boolDef = makeDefinition (0, "b");
    // The test expects a default of 0.5 to make the bool parameter start on.
    boolDef.defaultValue = 0.5f;
    // The label is set but, as the loop below checks, no host parameter reports a label; it
    // reaches the host only through the converters' text.
    boolDef.label = "ignored";

    auto intDef = makeDefinition (1, "i");
    // The test expects range 0.9 to 12.7 with default 3.9 to give an int range of 0 to 12 and a
    // value of 3, each truncated toward zero.
    intDef.range = { 0.9f, 12.7f };
    intDef.defaultValue = 3.9f;
    intDef.label = "st";

    auto floatDef = makeDefinition (2, "f");
    floatDef.range = { -48.0f, 48.0f, 0.1f };
    floatDef.label = "dB";

    auto choiceDef = makeDefinition (3, "c");
    choiceDef.choices = { "A", "A#", "B" };
    // The test expects default 1.7 to select choice index 1.
    choiceDef.defaultValue = 1.7f;

    // Type 7 is no known kind, so no host object is made; getParameter returns nullptr for this
    // known id instead of throwing as it does for ids never defined.
    auto invalidDef = makeDefinition (7, "nothing");

    manager.initialise ({ boolDef, intDef, floatDef, choiceDef, invalidDef }, processor, brellix::stateTreeType);

    auto* b = dynamic_cast<juce::AudioParameterBool*> (manager.getParameter ("b"));
    ASSERT_NE (b, nullptr);
    EXPECT_TRUE (b->get());

    auto* i = dynamic_cast<juce::AudioParameterInt*> (manager.getParameter ("i"));
    ASSERT_NE (i, nullptr);
    EXPECT_EQ (i->getRange().getStart(), 0);
    EXPECT_EQ (i->getRange().getEnd(), 12);
    EXPECT_EQ (i->get(), 3);

    // A float definition becomes an AudioProcessorValueTreeState::Parameter that keeps the
    // definition's start and interval and is neither discrete nor boolean.
    auto* f = dynamic_cast<juce::AudioProcessorValueTreeState::Parameter*> (manager.getParameter ("f"));
    ASSERT_NE (f, nullptr);
    EXPECT_EQ (f->getNormalisableRange().start, -48.0f);
    EXPECT_EQ (f->getNormalisableRange().interval, 0.1f);
    EXPECT_FALSE (f->isDiscrete());
    EXPECT_FALSE (f->isBoolean());

    auto* c = dynamic_cast<juce::AudioParameterChoice*> (manager.getParameter ("c"));
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getIndex(), 1);

    EXPECT_EQ (manager.getParameter ("nothing"), nullptr);

    for (auto* p : processor.getParameters())
        EXPECT_TRUE (p->getLabel().isEmpty()) << p->getName (20);

    // The host's text calls reach the definition's converters.
    juce::AudioProcessorParameter& fHost = *f;
    // Calls go through the base-class reference so the host-facing virtual getText and
    // getValueForText overrides are the ones reached.
    juce::AudioProcessorParameter& cHost = *c;
    juce::AudioProcessorParameter& bHost = *b;
    // convertTo0to1 maps the real value 0.5 into the normalised value the host interface uses, and
    // getText formats it back with the "dB" label.
    EXPECT_EQ (fHost.getText (f->convertTo0to1 (0.5f), 10), "0.5dB");
    // The text is parsed to a normalised value and converted back, so 3.0 comes out only within
    // rounding, hence the 1e-4 tolerance.
    EXPECT_NEAR (f->convertFrom0to1 (fHost.getValueForText ("3.0dB")), 3.0f, 1e-4f);
    // Index 2 of the three choices is "B".
    EXPECT_EQ (cHost.getText (c->convertTo0to1 (2.0f), 10), "B");
    EXPECT_EQ (bHost.getText (1.0f, 10), "On");
    // "y" is true, which the host sees as normalised 1.0.
    EXPECT_EQ (bHost.getValueForText ("y"), 1.0f);
}
