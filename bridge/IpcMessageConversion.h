#pragma once

#include "ipc/IPCMessage.h"

#include <juce_core/juce_core.h>

namespace plom::bridge
{
/** The page request that the desktop program's page would have sent for one
    link message: an object {"eventType": "Plugin::...", "data": ...}, or a
    void var for a message that asks nothing of the bridge (status,
    heartbeat, playhead_sync, server_control, ...) or whose payload fails its
    record check. Number texts have six decimals and a "." whatever the
    locale. Any thread.
*/
juce::var ipcMessageToEvent (const plom::ipc::IPCMessage& message);

/** A loop point as the play request's time text: "MM:SS:mmm", or
    "H:MM:SS:mmm" from one hour on; negative or not finite: "00:00". The
    milliseconds are rounded to the nearest, so a loop point is never up to
    a millisecond short of the desktop's. */
juce::String formatTime (double seconds);

/** Six decimals, "." as the point: the text form "%f" gives in the C locale. */
juce::String fixedSixDecimals (double value);
} // namespace plom::bridge
