// Small helpers for ASCII text: protocol fields, header values, settings and names that are ASCII
// by definition (player-visible text goes through the Unicode helpers instead). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace bw {

// The text without ASCII white space (space, tab, line breaks, form feed) at either end.
std::string_view trim_ascii(std::string_view text);

// The text with A-Z turned into a-z; every other byte unchanged.
std::string lower_ascii(std::string_view text);

// Equal when compared without regard to ASCII case.
bool iequals_ascii(std::string_view a, std::string_view b);

// `text` begins with `prefix`, compared without regard to ASCII case.
bool istarts_with_ascii(std::string_view text, std::string_view prefix);

}  // namespace bw
