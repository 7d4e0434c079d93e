/*
 * Checks an address the page may load from and picks the start address from an environment value.
 * The check refuses empty or over-long text and any white space or control character, then takes
 * the scheme before "://", the authority up to the first "/", "?" or "#", and the host and
 * optional port inside that authority; the text comes back unchanged only when every step passes.
 */
#include "webui/PageAddress.h"

namespace plom::webui::pageaddress
{
namespace
{
constexpr int longestAddress = 2048;

bool hasWhiteSpaceOrControl (const juce::String& text)
{
    for (auto character : text)
        if (character <= 0x20 || character == 0x7f || juce::CharacterFunctions::isWhitespace (character))
            return true;

    return false;
}
} // namespace

std::optional<juce::String> checkedAddress (const juce::String& text)
{
    if (text.isEmpty() || text.length() > longestAddress || hasWhiteSpaceOrControl (text))
        return std::nullopt;

    const auto scheme = text.upToFirstOccurrenceOf ("://", false, false);

    // upToFirstOccurrenceOf returns the whole text when "://" is absent, so the contains test is
    // what refuses such text; the scheme comparison is case-sensitive, so only lowercase http and
    // https pass.
    if (! text.contains ("://") || ! (scheme == "http" || scheme == "https"))
        return std::nullopt;

    // The authority: up to the first "/", "?" or "#" after the scheme.
    const auto rest = text.fromFirstOccurrenceOf ("://", false, false);
    const auto authority = rest.substring (0, rest.indexOfAnyOf ("/?#") >= 0 ? rest.indexOfAnyOf ("/?#") : rest.length());

    if (authority.containsChar ('@')) // no credentials in the address
        return std::nullopt;

    // A bracketed host keeps its "]", so in "[::1]:8080" the host is "[::1]" and ":8080" is left
    // for the port check; "host:" leaves a port of length 1 and is refused.
    const auto host = authority.startsWithChar ('[') ? authority.upToFirstOccurrenceOf ("]", true, false)
                                                     : authority.upToFirstOccurrenceOf (":", false, false);

    if (host.isEmpty())
        return std::nullopt;

    if (authority.length() > host.length())
    {
        const auto port = authority.substring (host.length());

        if (! port.startsWithChar (':') || port.length() < 2 || ! port.substring (1).containsOnly ("0123456789") || port.substring (1).getIntValue() > 65535)
            return std::nullopt;
    }

    return text;
}

juce::String startAddressFor (const char* environmentValue)
{
    if (environmentValue == nullptr)
        return defaultAddress;

    const auto text = juce::String::fromUTF8 (environmentValue);

    if (auto address = checkedAddress (text))
        return *address;

    juce::Logger::writeToLog (juce::String (environmentVariable) + " refused (not an http or https address with a host): keeping the default page " + defaultAddress);
    return defaultAddress;
}
} // namespace plom::webui::pageaddress
