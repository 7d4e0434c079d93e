#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace plom::ipc
{
/** Longest JSON text that is read at all. The link's frames are capped at the
    same size; the page's calls and script results are a few kilobytes. */
constexpr size_t maxJsonTextBytes = 1u << 20;

/** Reads one JSON value (as juce::JSON::fromString does) from text that may
    come from a hostile peer or page. JUCE's parser only sees text it can take
    safely: not longer than maxJsonTextBytes, nested at most 64 deep, and with
    no number form it would misread or overflow on. Escaped surrogate pairs are
    joined into their character, a lone one becomes U+FFFD.

    Returns juce::var() for text that is unsafe or not JSON (and for "null").
    Linear in the text's length. Any thread. */
juce::var parseJsonSafely (const juce::String& text);

/** The same for raw bytes from another process: also juce::var() when they
    hold a zero byte or are not valid UTF-8. Any thread. */
juce::var parseJsonSafely (const char* utf8, size_t numBytes);

/** The same with a size limit of the caller's (documents fetched from a
    server, such as the library's index, may be larger). Any thread. */
juce::var parseJsonSafely (const char* utf8, size_t numBytes, size_t maxBytes);
} // namespace plom::ipc
