/*
 * Tests readCompleteValueTree against JUCE's own writer and reader for the binary ValueTree form.
 * A tree holding every value kind must read back equivalent, with the same kinds, and must write
 * out to the same bytes. A long table of hand-built malformed inputs must each give an invalid
 * tree, and so must every truncated copy of a valid file. Each single-byte change must either be
 * rejected or be read exactly as juce::ValueTree::readFromData reads it. isStorableValue is
 * checked to accept only values that the reader takes back.
 */
#include "framework/ValueTreeReader.h"
#include "TreeBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using brellix::readCompleteValueTree;
using plom::test::Bytes;
using plom::test::nestedArrays;
using plom::test::nestedChildren;

namespace
{
// JUCE's writer gives the reference bytes for every test.
juce::MemoryBlock written (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// The reader takes a pointer and a size, so the truncation test can pass shorter sizes over the
// same data.
juce::ValueTree read (const juce::MemoryBlock& bytes)
{
    return readCompleteValueTree (bytes.getData(), bytes.getSize());
}

/** Every kind of value JUCE writes, nested trees and arrays included. */
juce::ValueTree richTree()
{
    juce::ValueTree root ("preferences");
    root.setProperty ("int", -123456, nullptr);
    root.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("true", true, nullptr);
    root.setProperty ("false", false, nullptr);
    root.setProperty ("double", -0.125, nullptr);
    root.setProperty ("text", juce::String::fromUTF8 ("/home/\xc3\xa9t\xc3\xa9/Samples \xe2\x99\xaa"), nullptr);
    root.setProperty ("empty_text", juce::String(), nullptr);
    root.setProperty ("void", juce::var(), nullptr);
    root.setProperty ("undefined", juce::var::undefined(), nullptr);
    const char binary[] = { 0, 1, 2, 0, (char) 0xff };
    root.setProperty ("binary", juce::var (binary, sizeof (binary)), nullptr);
    root.setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.5, juce::var() } }, nullptr);
    root.setProperty ("empty_array", juce::Array<juce::var>(), nullptr);

    juce::ValueTree child ("child");
    child.setProperty ("x", 1, nullptr);
    juce::ValueTree grandChild ("grand_child");
    grandChild.setProperty ("y", "z", nullptr);
    child.appendChild (grandChild, nullptr);
    root.appendChild (child, nullptr);
    root.appendChild (juce::ValueTree ("empty_child"), nullptr);
    return root;
}

} // namespace

// Comparing with both the source tree and JUCE's own reading shows the reader agrees with each on
// the same bytes.
TEST (ValueTreeReaderTest, ReadsEveryKindOfValueJuceWritesAsJuceDoes)
{
    const auto original = richTree();
    const auto bytes = written (original);
    const auto ours = read (bytes);
    const auto juces = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());

    ASSERT_TRUE (ours.isValid());
    EXPECT_TRUE (ours.isEquivalentTo (original));
    EXPECT_TRUE (ours.isEquivalentTo (juces));
    // Writing the result again must give identical bytes, so property order, child order and every
    // stored kind have to survive the round trip.
    EXPECT_EQ (written (ours), bytes);

    // Same kinds, not only equal values.
    EXPECT_TRUE (ours["int"].isInt());
    EXPECT_TRUE (ours["int64"].isInt64());
    EXPECT_TRUE (ours["double"].isDouble());
    EXPECT_TRUE (ours["true"].isBool());
    EXPECT_TRUE (ours["binary"].isBinaryData());
    EXPECT_TRUE (ours["undefined"].isUndefined());
    EXPECT_TRUE (ours["void"].isVoid());
    EXPECT_EQ (ours["text"].toString(), original["text"].toString());
    ASSERT_TRUE (ours["array"].isArray());
    EXPECT_EQ ((double) ours["array"][2][0], 3.5);
    EXPECT_EQ (ours.getChildWithName ("child").getChildWithName ("grand_child")["y"].toString(), "z");
}

TEST (ValueTreeReaderTest, HostileInputGivesAnInvalidTree)
{
    constexpr int huge = std::numeric_limits<int>::max();
    const auto valid = written (richTree());

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // Each case follows the layout the valid cases use: type name, property count, then each
    // property's name, value length, kind byte and payload, then child count. The value length
    // includes the kind byte, so a well-formed int is 5 (kind 1 plus four bytes) and a double is 9
    // (kind 4 plus eight). A count's first byte gives how many bytes follow, so byte (5) claims
    // five bytes.
    const Case cases[] = {
        { "zero bytes", {} },
        { "type only, no counts", Bytes().text ("preferences").block() },
        { "no terminator on the type", Bytes().raw ("preferences", 11).block() },
        { "empty type", Bytes().text ("").count (0).count (0).block() },
        { "property count 2^31-1 in 7 bytes", Bytes().text ("a").count (huge).block() },
        { "array count 2^31-1",
          Bytes().text ("preferences").count (1).text ("a").count (6).byte (7).count (huge).count (0).block() },
        { "child count 2^31-1", Bytes().text ("preferences").count (0).count (huge).block() },
        { "negative property count", Bytes().text ("preferences").count (-1).count (0).block() },
        { "negative child count", Bytes().text ("preferences").count (0).count (-3).block() },
        { "count of more than four bytes", Bytes().text ("preferences").byte (5).raw ("\x01\0\0\0\0", 5).count (0).block() },
        { "count cut short", Bytes().text ("preferences").byte (4).byte (1).block() },
        { "count 2^32-1", Bytes().text ("preferences").byte (4).raw ("\xff\xff\xff\xff", 4).count (0).block() },
        { "more properties than bytes", Bytes().text ("preferences").count (1000).text ("a").count (0).count (0).block() },
        { "empty property name", Bytes().text ("preferences").count (1).text ("").count (0).count (0).block() },
        { "value longer than the file",
          Bytes().text ("preferences").count (1).text ("a").count (100).byte (5).text ("short").count (0).block() },
        { "value length 2^31-1", Bytes().text ("preferences").count (1).text ("a").count (huge).byte (1).block() },
        { "int whose length says 9", Bytes().text ("preferences").count (1).text ("a").count (9).byte (1).int32 (7).int32 (0).count (0).block() },
        { "int whose length says 3", Bytes().text ("preferences").count (1).text ("a").count (3).byte (1).raw ("\0\0", 2).count (0).block() },
        { "double of 4 bytes", Bytes().text ("preferences").count (1).text ("a").count (5).byte (4).int32 (0).count (0).block() },
        { "bool with a payload", Bytes().text ("preferences").count (1).text ("a").count (2).byte (2).byte (1).count (0).block() },
        { "string without its terminator", Bytes().text ("preferences").count (1).text ("a").count (4).byte (5).raw ("abc", 3).count (0).block() },
        { "string with a zero inside", Bytes().text ("preferences").count (1).text ("a").count (5).byte (5).raw ("a\0b\0", 4).count (0).block() },
        { "string of no bytes", Bytes().text ("preferences").count (1).text ("a").count (1).byte (5).count (0).block() },
        { "invalid UTF-8 in a value", Bytes().text ("preferences").count (1).text ("a").count (4).byte (5).raw ("\xc3\x28\0", 3).count (0).block() },
        { "invalid UTF-8 in a name", Bytes().text ("preferences").count (1).raw ("\xff\xfe\0", 3).count (0).count (0).block() },
        { "unknown value kind", Bytes().text ("preferences").count (1).text ("a").count (3).byte (42).raw ("xy", 2).count (0).block() },
        { "array whose elements overrun it",
          Bytes().text ("preferences").count (1).text ("a").count (3).byte (7).count (1).count (5).byte (1).int32 (1).count (0).block() },
        { "array with bytes left over inside",
          Bytes().text ("preferences").count (1).text ("a").count (4).byte (7).count (0).raw ("\0\0", 2).count (0).block() },
        { "NaN", Bytes().text ("preferences").count (1).text ("a").count (9).byte (4).float64 (std::nan ("")).count (0).block() },
        { "+infinity",
          Bytes().text ("preferences").count (1).text ("a").count (9).byte (4).float64 (std::numeric_limits<double>::infinity()).count (0).block() },
        { "-infinity inside an array",
          Bytes().text ("preferences").count (1).text ("a").count (14).byte (7).count (1).count (9).byte (4).float64 (-std::numeric_limits<double>::infinity()).count (0).block() },
        { "arrays 100000 deep", nestedArrays (100000) },
        { "arrays 40 deep", nestedArrays (40) },
        { "children 100000 deep", nestedChildren (100000) },
        { "children 40 deep", nestedChildren (40) },
        { "a child cut short", Bytes().text ("preferences").count (0).count (1).text ("c").count (0).block() },
        { "bytes after the tree", [&] {
             // A single zero byte after an otherwise valid tree must be enough to reject it,
             // because the whole block has to be exactly one tree.
             auto b = valid;
             b.append ("\0", 1);
             return b;
         }() },
        { "a second tree after the first", [&] {
             // Two valid trees back to back are rejected for the same reason.
             auto b = valid;
             b.append (valid.getData(), valid.getSize());
             return b;
         }() },
        { "more than a megabyte", written (juce::ValueTree ("preferences").setProperty ("a", juce::String::repeatedString ("x", 1 << 20), nullptr)) },
    };

    // Each case is streamed with its name, so a failure shows which input was accepted.
    for (const auto& c : cases)
        EXPECT_FALSE (read (c.bytes).isValid()) << c.name;
}

// Together with the 40-deep rejections above, this places the nesting limit somewhere between 30
// and 40 levels.
TEST (ValueTreeReaderTest, NestingWithinTheLimitsIsRead)
{
    EXPECT_TRUE (read (nestedArrays (30)).isValid());
    EXPECT_TRUE (read (nestedChildren (30)).isValid());
}

// Every prefix from 0 bytes up to one byte short is rejected. Only the full length reads, as the
// first test shows.
TEST (ValueTreeReaderTest, EveryCutOfAFileIsRejected)
{
    const auto bytes = written (richTree());

    for (size_t size = 0; size < bytes.getSize(); ++size)
        EXPECT_FALSE (readCompleteValueTree (bytes.getData(), size).isValid()) << "first " << size << " bytes";
}

TEST (ValueTreeReaderTest, ChangedBytesAreRejectedOrReadAsJuceReadsThem)
{
    const auto bytes = written (richTree());

    for (size_t at = 0; at < bytes.getSize(); ++at)
    {
        for (int replacement : { 0x00, 0x01, 0x7f, 0x80, 0xff })
        {
            // Starting from a fresh copy each time means only the byte at position at differs from
            // the valid file.
            auto changed = bytes;
            changed[at] = (char) replacement;
            const auto ours = read (changed);

            // What we accept is complete and plain: JUCE's reader, safe on
            // such input, must agree with it.
            if (ours.isValid())
            {
                // Only accepted inputs are compared. A rejection need not match whatever JUCE
                // would make of the same bytes.
                EXPECT_TRUE (ours.isEquivalentTo (juce::ValueTree::readFromData (changed.getData(), changed.getSize())))
                    << "byte " << at << " = " << replacement;
            }
        }
    }
}

// The cases mirror the reader's own rules: non-finite doubles are refused even inside an array,
// and so is nesting 40 arrays deep.
TEST (ValueTreeReaderTest, StorableValuesAreTheOnesTheReaderTakesBack)
{
    const auto inf = std::numeric_limits<double>::infinity();

    EXPECT_TRUE (brellix::isStorableValue (1.5));
    EXPECT_TRUE (brellix::isStorableValue ("text"));
    EXPECT_TRUE (brellix::isStorableValue (juce::Array<juce::var> { 1, 2.5 }));
    EXPECT_FALSE (brellix::isStorableValue (std::nan ("")));
    EXPECT_FALSE (brellix::isStorableValue (inf));
    EXPECT_FALSE (brellix::isStorableValue (-inf));
    EXPECT_FALSE (brellix::isStorableValue (juce::Array<juce::var> { 1, juce::Array<juce::var> { inf } }));

    juce::var deep;
    for (int i = 0; i < 40; ++i)
        deep = juce::Array<juce::var> { deep };
    EXPECT_FALSE (brellix::isStorableValue (deep));

    // What passes is read back.
    juce::var shallow;
    for (int i = 0; i < 20; ++i)
        shallow = juce::Array<juce::var> { shallow };
    ASSERT_TRUE (brellix::isStorableValue (shallow));
    // A value nested 20 deep passes isStorableValue and, once written by JUCE, reads back as a
    // valid tree.
    EXPECT_TRUE (read (written (juce::ValueTree ("p").setProperty ("a", shallow, nullptr))).isValid());
}
