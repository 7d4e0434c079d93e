/*
 * Reads a float or double from the start of a page text with std::from_chars, which ignores the
 * locale, after skipping leading white space and one leading "+"; both readers share one template
 * and differ only in the name put into the error texts.
 */
#include "webui/NumberText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace plom::webui
{
namespace
{
template <typename Number>
Number parseNumber (const std::string& text, const char* name)
{
    const char* first = text.data();
    const char* const last = text.data() + text.size();

    while (first != last && std::isspace (static_cast<unsigned char> (*first)))
        ++first;

    // from_chars takes no leading "+"; the C library functions do.
    if (first != last && *first == '+' && (first + 1) != last && first[1] != '-' && first[1] != '+')
        ++first;

    Number value {};
    // For "  +2.5px" this reads 2.5 and leaves "px" unread; "inf" and "nan" parse here but are
    // refused by the finiteness test below.
    const auto result = std::from_chars (first, last, value, std::chars_format::general);

    if (result.ec == std::errc::result_out_of_range)
        throw std::out_of_range (std::string (name) + " argument out of range");

    if (result.ec != std::errc() || ! std::isfinite (value))
        throw std::invalid_argument (std::string ("invalid ") + name + " argument");

    return value;
}
} // namespace

float parseFloatText (const std::string& text)
{
    return parseNumber<float> (text, "stof");
}

double parseDoubleText (const std::string& text)
{
    return parseNumber<double> (text, "stod");
}
} // namespace plom::webui
