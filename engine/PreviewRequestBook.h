#pragma once

#include "engine/PlayRequest.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace plom::engine
{

/** The addresses whose download and decoding job is running.

    Threads: any thread but the audio thread; each call holds `inFlightLock`
    for its own duration only.
*/
class InFlightAddresses
{
public:
    /** False when the address was in flight already. */
    bool add (const juce::String& key);
    void remove (const juce::String& key);
    bool contains (const juce::String& key) const;
    void clear();

private:
    mutable std::mutex inFlightLock;
    std::unordered_set<juce::String> inFlight;
};

/** Play requests parked until their sound has been decoded: one per address,
    a newer one replacing the older.

    Threads: any thread but the audio thread; each call holds `pendingLock`
    for its own duration only.
*/
class ParkedPlayRequests
{
public:
    void park (const PlayRequest& request);
    std::optional<PlayRequest> take (const juce::String& key);
    bool contains (const juce::String& key) const;
    void clear();

private:
    mutable std::mutex pendingLock;
    std::unordered_map<juce::String, PlayRequest> pendingRequests;
};
} // namespace plom::engine
