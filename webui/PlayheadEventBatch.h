#pragma once

#include "webui/PlayheadFollower.h"

#include <array>
#include <optional>
#include <vector>

namespace plom::webui
{
/** The page events of the bridge's playhead reports handled since the page
    was last told, merged: one of each kind, the latest, in the order one
    report makes them (tempo, DAW info, position, then start or stop).

    A report handled alone gives the page exactly its own events. Reports
    handled together, as a flooding bridge's are, give the page the state
    they ended in rather than every step of the way, so the page (and the
    web view's helper behind it) is never asked for more than it can show.

    A plain value: one thread at a time (the message thread in the product).
*/
class PlayheadEventBatch
{
public:
    /** One report's events, in the order the follower made them. */
    void add (const std::vector<PlayheadFollower::PageEvent>& events);

    bool isEmpty() const noexcept;

    /** The merged events, in order; the batch is empty afterwards. */
    std::vector<PlayheadFollower::PageEvent> take();

private:
    std::array<std::optional<PlayheadFollower::PageEvent>, 4> latest; // one slot per kind, in page order
};
} // namespace plom::webui
