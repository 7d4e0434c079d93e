#pragma once

#include <string>

namespace plom::webui
{
/** The page error code for a reported message: the first of fifteen phrases
    found in the lower-cased text decides; "PLOM_UNKNOWN_ERROR" otherwise. */
std::string errorCodeForMessage (const std::string& message);

/** The one code whose errors reach the page without a native alert. */
inline constexpr const char* renderAlreadyInProgressCode = "RENDER_ALREADY_IN_PROGRESS";
inline constexpr const char* unknownErrorCode = "PLOM_UNKNOWN_ERROR";
} // namespace plom::webui
