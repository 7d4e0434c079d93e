/*
 * Two small sets, each behind its own mutex and keyed by address key. One records which addresses
 * have a job running, and the other holds at most one play request per address, handed out once.
 */
#include "engine/PreviewRequestBook.h"

namespace plom::engine
{

bool InFlightAddresses::add (const juce::String& key)
{
    const std::lock_guard<std::mutex> lock (inFlightLock);
    // The bool from insert is true only for the first add of a key, so a second caller learns that
    // a job already runs.
    return inFlight.insert (key).second;
}

void InFlightAddresses::remove (const juce::String& key)
{
    const std::lock_guard<std::mutex> lock (inFlightLock);
    inFlight.erase (key);
}

bool InFlightAddresses::contains (const juce::String& key) const
{
    const std::lock_guard<std::mutex> lock (inFlightLock);
    return inFlight.count (key) != 0;
}

void InFlightAddresses::clear()
{
    const std::lock_guard<std::mutex> lock (inFlightLock);
    inFlight.clear();
}

void ParkedPlayRequests::park (const PlayRequest& request)
{
    const std::lock_guard<std::mutex> lock (pendingLock);
    // Keyed by the request's own address key, so take and contains must be given a key of the same
    // form.
    pendingRequests.insert_or_assign (previewAddressKey (request.url), request);
}

std::optional<PlayRequest> ParkedPlayRequests::take (const juce::String& key)
{
    const std::lock_guard<std::mutex> lock (pendingLock);
    const auto found = pendingRequests.find (key);
    if (found == pendingRequests.end())
        return std::nullopt;

    auto request = std::move (found->second);
    pendingRequests.erase (found);
    return request;
}

bool ParkedPlayRequests::contains (const juce::String& key) const
{
    const std::lock_guard<std::mutex> lock (pendingLock);
    return pendingRequests.count (key) != 0;
}

void ParkedPlayRequests::clear()
{
    const std::lock_guard<std::mutex> lock (pendingLock);
    pendingRequests.clear();
}
} // namespace plom::engine
