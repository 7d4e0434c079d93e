#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plom::test
{
/** Bytes in JUCE's binary tree form, written by hand. */
class Bytes
{
public:
    Bytes& text (const char* s)
    {
        out.writeString (juce::String::fromUTF8 (s));
        return *this;
    }
    Bytes& count (int n)
    {
        out.writeCompressedInt (n);
        return *this;
    }
    Bytes& byte (int b)
    {
        out.writeByte ((char) b);
        return *this;
    }
    Bytes& int32 (int n)
    {
        out.writeInt (n);
        return *this;
    }
    Bytes& float64 (double d)
    {
        out.writeDouble (d);
        return *this;
    }
    Bytes& raw (const void* data, size_t size)
    {
        out.write (data, size);
        return *this;
    }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
};

/** Arrays within arrays, each holding the next; the innermost holds a void. */
inline juce::MemoryBlock nestedArrays (int depth)
{
    // Each level's length covers everything inside it, so the headers are
    // worked out from the inside and written from the outside.
    std::vector<juce::MemoryBlock> headers;
    size_t insideSize = 1; // the innermost void: one zero byte

    for (int i = 0; i < depth; ++i)
    {
        juce::MemoryOutputStream header;
        header.writeCompressedInt (1 + 2 + (int) insideSize); // marker, element count 1, the element
        header.writeByte (7);
        header.writeCompressedInt (1);
        insideSize += header.getDataSize();
        headers.push_back (header.getMemoryBlock());
    }

    juce::MemoryOutputStream value;
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        value << *it;
    value.writeCompressedInt (0);

    return Bytes().text ("preferences").count (1).text ("a").raw (value.getData(), value.getDataSize()).count (0).block();
}

/** Trees within trees: one child each. */
inline juce::MemoryBlock nestedChildren (int depth)
{
    Bytes b;
    for (int i = 0; i < depth; ++i)
        b.text ("t").count (0).count (1);
    b.text ("t").count (0).count (0);
    return b.block();
}
} // namespace plom::test
