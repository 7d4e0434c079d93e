#pragma once

#include <string>

namespace plom::webui
{
/** Number texts from the page, read like std::stof / std::stod (leading
    white space skipped, the longest number prefix taken, the rest ignored)
    but always with "." as the decimal point, whatever locale the host
    process has set. Throw std::invalid_argument ("invalid stof argument",
    "invalid stod argument") when no number starts the text or it is not
    finite ("inf", "nan"), and std::out_of_range ("stof argument out of
    range", ...) when it does not fit. Any thread.
*/
float parseFloatText (const std::string& text);
double parseDoubleText (const std::string& text);
} // namespace plom::webui
