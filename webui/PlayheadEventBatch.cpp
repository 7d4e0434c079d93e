#include "webui/PlayheadEventBatch.h"

#include "webui/PageMessageNames.h"

namespace plom::webui
{
namespace
{
/** The slot of an event kind: start and stop share one, as the later of
    the two is the playing state the page must end with. */
size_t slotOf (const juce::String& eventType)
{
    if (eventType == pageevent::onBPMChanged)
        return 0;

    if (eventType == pageevent::onDAWInfoChanged)
        return 1;

    if (eventType == pageevent::onSeekChanged)
        return 2;

    jassert (eventType == pageevent::onStart || eventType == pageevent::onStop); // the follower makes no other
    return 3;
}
} // namespace

void PlayheadEventBatch::add (const std::vector<PlayheadFollower::PageEvent>& events)
{
    for (const auto& event : events)
        latest[slotOf (event.eventType)] = event;
}

bool PlayheadEventBatch::isEmpty() const noexcept
{
    for (const auto& slot : latest)
        if (slot.has_value())
            return false;

    return true;
}

std::vector<PlayheadFollower::PageEvent> PlayheadEventBatch::take()
{
    std::vector<PlayheadFollower::PageEvent> events;

    for (auto& slot : latest)
    {
        if (slot.has_value())
            events.push_back (std::move (*slot));

        slot.reset();
    }

    return events;
}
} // namespace plom::webui
