/*
 * Parses the binary form of a value tree, refusing anything inconsistent instead of building part
 * of a tree. readCompleteValueTree makes a Reader over the bytes. The Reader reads a type name,
 * counted properties (a name and a var each) and counted children through a cursor that only moves
 * forward and is checked against the end. Arrays are read by a nested Reader bounded to the
 * array's declared bytes. isStorableValue walks a var and checks doubles for finiteness and nested
 * arrays for depth.
 */
#include "framework/ValueTreeReader.h"

#include <cmath>
#include <cstring>

namespace brellix
{
namespace
{
// The type markers of juce::var's binary form (juce_Variant.cpp).
enum Marker : juce::uint8
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
    markerUndefined = 9
};

// Trees and arrays share limits.maxDepth, so a tree's depth carries into the arrays held in its
// properties.
class Reader
{
public:
    Reader (const juce::uint8* start, size_t size, const ValueTreeReadLimits& l)
        : next (start),
          end (start + size),
          limits (l)
    {
    }

    size_t bytesLeft() const noexcept { return (size_t) (end - next); }

    bool readTree (juce::ValueTree& result, int depth)
    {
        juce::String typeName;
        int numProperties = 0, numChildren = 0;

        // Depth starts at 0 for the root. An empty type name is refused before an Identifier is
        // made from it.
        if (depth > limits.maxDepth || ! readString (typeName) || typeName.isEmpty())
            return false;

        juce::ValueTree tree { juce::Identifier (typeName) };

        // Each property takes at least three bytes: a one-letter name, its
        // terminator and an empty value.
        if (! readCount (numProperties) || numProperties > limits.maxPropertiesPerTree || (size_t) numProperties > bytesLeft() / 3)
            return false;

        // Example: with 30 bytes left, any property count above 10 has already been refused, so a
        // forged count cannot drive a long loop.
        for (int i = 0; i < numProperties; ++i)
        {
            juce::String name;
            juce::var value;

            if (! readString (name) || name.isEmpty() || ! readVar (value, depth))
                return false;

            tree.setProperty (juce::Identifier (name), value, nullptr);
        }

        // Each child takes at least four bytes: a one-letter type, its
        // terminator and two empty counts.
        if (! readCount (numChildren) || numChildren > limits.maxChildrenPerTree || (size_t) numChildren > bytesLeft() / 4)
            return false;

        for (int i = 0; i < numChildren; ++i)
        {
            juce::ValueTree child;

            // Any child that fails fails its parent too, up to the root.
            if (! readTree (child, depth + 1))
                return false;

            tree.appendChild (child, nullptr);
        }

        // result is assigned only on success, so the caller's tree is left untouched after a
        // failure.
        result = tree;
        return true;
    }

private:
    bool readByte (juce::uint8& value) noexcept
    {
        if (next == end)
            return false;

        value = *next++;
        return true;
    }

    /** OutputStream::writeCompressedInt's form; only 0..INT_MAX is a count. */
    bool readCount (int& value) noexcept
    {
        juce::uint8 sizeByte = 0;

        if (! readByte (sizeByte))
            return false;

        // The low seven bits of the size byte give how many little-endian bytes follow. Example:
        // 02 2C 01 gives 0x2C + 0x01 * 256 = 300.
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        // A set top bit marks a negative count. More than four bytes cannot fit a uint32.
        if ((sizeByte & 0x80) != 0 || numBytes > 4 || numBytes > bytesLeft())
            return false;

        juce::uint32 n = 0;

        for (size_t i = 0; i < numBytes; ++i)
            n |= (juce::uint32) next[i] << (8 * i);

        next += numBytes;

        // Four bytes can reach 0xFFFFFFFF, which would turn negative as an int.
        if (n > (juce::uint32) std::numeric_limits<int>::max())
            return false;

        value = (int) n;
        return true;
    }

    /** A UTF-8 text ended by a zero byte, as OutputStream::writeString writes it. */
    bool readString (juce::String& value)
    {
        // The search stops at end, so text with no terminator before the end of the input fails.
        const auto* terminator = static_cast<const juce::uint8*> (std::memchr (next, 0, bytesLeft()));

        if (terminator == nullptr)
            return false;

        if (! textIsValid (next, (size_t) (terminator - next)))
            return false;

        value = juce::String::fromUTF8 (reinterpret_cast<const char*> (next), (int) (terminator - next));
        next = terminator + 1;
        return true;
    }

    static bool textIsValid (const juce::uint8* text, size_t numBytes)
    {
        return numBytes == 0 || juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (text), (int) numBytes);
    }

    static juce::uint64 littleEndian (const juce::uint8* bytes, size_t numBytes) noexcept
    {
        juce::uint64 n = 0;

        // The first byte is the least significant.
        for (size_t i = 0; i < numBytes; ++i)
            n |= (juce::uint64) bytes[i] << (8 * i);

        return n;
    }

    bool readVar (juce::var& value, int depth)
    {
        int size = 0;

        // size counts the marker and the payload together. A size of 0 stands for a void var.
        if (! readCount (size) || (size_t) size > bytesLeft())
            return false;

        if (size == 0)
        {
            value = juce::var();
            return true;
        }

        // Example: size 5 with marker 1 leaves a payloadSize of 4, the width an int needs.
        const auto* payload = next + 1;
        const auto payloadSize = (size_t) size - 1;
        const auto marker = *next;
        next += size; // the declared length is within the input: the value is read from its own range

        switch (marker)
        {
            case markerInt:
                if (payloadSize != 4)
                    return false;
                // Going through uint32 keeps the bit pattern, so FF FF FF FF gives -1.
                value = (int) (juce::uint32) littleEndian (payload, 4);
                return true;

            case markerInt64:
                if (payloadSize != 8)
                    return false;
                value = (juce::int64) littleEndian (payload, 8);
                return true;

            case markerBoolTrue:
            case markerBoolFalse:
                if (payloadSize != 0)
                    return false;
                value = (marker == markerBoolTrue);
                return true;

            case markerUndefined:
                if (payloadSize != 0)
                    return false;
                value = juce::var::undefined();
                return true;

            case markerDouble:
            {
                if (payloadSize != 8)
                    return false;

                const auto bits = littleEndian (payload, 8);
                double d = 0;
                std::memcpy (&d, &bits, sizeof (d));

                // NaN and infinities are refused, the same rule isStorableAt applies on the
                // writing side.
                if (! std::isfinite (d))
                    return false;

                value = d;
                return true;
            }

            case markerString:
            {
                // The text, then its terminator, and no other zero byte.
                if (payloadSize == 0 || payload[payloadSize - 1] != 0 || std::memchr (payload, 0, payloadSize - 1) != nullptr || ! textIsValid (payload, payloadSize - 1))
                    return false;

                // Example: payload 'a', 'b', 0 has a payloadSize of 3, and the text is its first 2
                // bytes.
                value = juce::String::fromUTF8 (reinterpret_cast<const char*> (payload), (int) payloadSize - 1);
                return true;
            }

            case markerBinary:
                // Binary data takes any bytes, including zeros.
                value = juce::MemoryBlock (payload, payloadSize);
                return true;

            case markerArray:
            {
                // An array at depth d reads its elements at d + 1, so with maxDepth 32 arrays nest
                // at depths 0 to 31.
                if (depth >= limits.maxDepth)
                    return false;

                // The inner reader ends at the array's declared length, so no element can run into
                // the bytes that follow the array.
                Reader inner (payload, payloadSize, limits);
                int numElements = 0;

                // Each element takes at least one byte.
                if (! inner.readCount (numElements) || (size_t) numElements > inner.bytesLeft())
                    return false;

                juce::Array<juce::var> elements;
                // numElements is already no more than the payload's bytes, so the reserved storage
                // grows only with the input's size.
                elements.ensureStorageAllocated (numElements);

                for (int i = 0; i < numElements; ++i)
                {
                    juce::var element;

                    if (! inner.readVar (element, depth + 1))
                        return false;

                    elements.add (std::move (element));
                }

                // The array must use up its declared bytes exactly. Leftover bytes mean the length
                // lied.
                if (inner.bytesLeft() != 0)
                    return false;

                value = std::move (elements);
                return true;
            }

            default:
                // Any other marker is a kind this reader does not accept.
                return false;
        }
    }

    const juce::uint8* next;
    const juce::uint8* const end;
    const ValueTreeReadLimits& limits;
};

// The depth rule here matches readVar's array check.
bool isStorableAt (const juce::var& value, const ValueTreeReadLimits& limits, int depth)
{
    if (value.isDouble())
        return std::isfinite ((double) value);

    // Values that are neither doubles nor arrays pass as they are.
    if (const auto* elements = value.getArray())
    {
        if (depth >= limits.maxDepth)
            return false;

        for (const auto& element : *elements)
            if (! isStorableAt (element, limits, depth + 1))
                return false;
    }

    return true;
}
} // namespace

juce::ValueTree readCompleteValueTree (const void* data, size_t numBytes, const ValueTreeReadLimits& limits)
{
    // Null, empty or oversized input gives an invalid tree before any parsing starts.
    if (data == nullptr || numBytes == 0 || numBytes > limits.maxBytes)
        return {};

    Reader reader (static_cast<const juce::uint8*> (data), numBytes, limits);
    juce::ValueTree tree;

    // Bytes left after the root tree fail the whole read.
    if (! reader.readTree (tree, 0) || reader.bytesLeft() != 0)
        return {};

    return tree;
}

bool isStorableValue (const juce::var& value, const ValueTreeReadLimits& limits)
{
    return isStorableAt (value, limits, 0);
}
} // namespace brellix
