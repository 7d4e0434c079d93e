/*
 * Maps a free-text error message to a page error code by a case-insensitive substring search over
 * an ordered phrase table; the first phrase found decides.
 */
#include "webui/ErrorCodes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <utility>

namespace plom::webui
{
std::string errorCodeForMessage (const std::string& message)
{
    // Order matters: "missing or invalid url for ..." must meet its own phrase
    // before the shorter "invalid url".
    static const std::array<std::pair<const char*, const char*>, 15> phrases { {
        { "download location does not exist", "SYNC_CONFIG_DOWNLOAD_LOCATION_INVALID" },
        { "sync already in progress", "SYNC_ALREADY_RUNNING" },
        { "render already in progress", renderAlreadyInProgressCode },
        { "download location became unavailable during render", "RENDER_DOWNLOAD_LOCATION_UNAVAILABLE" },
        { "failed to download source file while rendering", "RENDER_SOURCE_DOWNLOAD_FAILED" },
        { "missing or invalid url", "SYNC_URL_INVALID" },
        { "missing url for", "SYNC_URL_MISSING" },
        { "empty url for", "SYNC_URL_MISSING" },
        { "missing pack payload", "SYNC_PACK_PAYLOAD_INVALID" },
        { "invalid pack payload", "SYNC_PACK_PAYLOAD_INVALID" },
        { "pack payload missing id", "SYNC_PACK_PAYLOAD_INVALID" },
        { "invalid url", "WAV_SAVE_INVALID_URL" },
        { "failed to create plom folder", "SYNC_FS_CREATE_DIR_FAILED" },
        { "error syncing pack", "SYNC_PACK_UNEXPECTED" },
        { "error syncing sounds", "SYNC_SOUNDS_UNEXPECTED" },
    } };

    // The phrases are lower-case, so the message is lowered to match. "Sync already in progress.
    // The library was not moved." gives SYNC_ALREADY_RUNNING, and "Missing URL for presets" gives
    // SYNC_URL_MISSING.
    const auto lower = juce::String::fromUTF8 (message.c_str()).toLowerCase();

    for (const auto& [phrase, code] : phrases)
        if (lower.contains (phrase))
            return code;

    // A message with none of the phrases, such as "The library is being moved. Sync not started.",
    // ends here.
    return unknownErrorCode;
}
} // namespace plom::webui
