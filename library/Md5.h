#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace plom::library
{
/** MD5 (RFC 1321) of a byte string. The render cache names its files by
    it; the JUCE build here leaves out juce_cryptography, whose MD5 this
    matches digest for digest.

    Threads: pure; any thread. */
std::array<std::uint8_t, 16> md5 (const void* data, size_t numBytes);

/** The digest of a text's code points, each as a 32-bit little-endian
    number (what juce::MD5::fromUTF32 hashes), as 32 lower-case hex digits. */
juce::String md5HexOfUtf32 (const juce::String& text);
} // namespace plom::library
