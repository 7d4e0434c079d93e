#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace plom::webui::pageaddress
{
/** The environment variable that points the program at a deployment of the
    page at another address. */
inline constexpr const char* environmentVariable = "PLOM_PAGE_URL";

/** The reserved default: the service's own page. */
inline constexpr const char* defaultAddress = "https://app.plom.example/";

/** An address the page may be loaded from: an absolute http or https
    address with a host, no credentials, no white space or control
    characters, at most 2048 characters; nullopt otherwise. Any thread. */
std::optional<juce::String> checkedAddress (const juce::String& text);

/** The start address for an environment value (nullptr when unset): the
    value when it passes the check, else the default, with a log line saying
    why the value was refused. Any thread. */
juce::String startAddressFor (const char* environmentValue);
} // namespace plom::webui::pageaddress
