#pragma once

namespace plom::test
{
/** The one bound on any wait in the suite: how long a test waits for an event
    before it calls the missing event a hang. A wait ends at its event, so the
    bound costs nothing when the event comes; it only has to lie far beyond
    what the slowest work takes (helper processes, WebKit, Python peers,
    archive scripts) on a machine ten times busier than an idle one. No test
    waits for a time of its own guessing, and none asserts an elapsed time. */
constexpr int eventWaitMs = 120 * 1000;
} // namespace plom::test
