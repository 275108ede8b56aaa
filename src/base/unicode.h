// Unicode text handling (utf8proc): NFC, case folding, lower case and white space by the Unicode
// character tables, so that player names and e-mail addresses compare the same however a keyboard or
// a client composed them, and the characters no name may hold. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bw::unicode {

bool valid_utf8(std::string_view text);

// The text in NFC; nullopt for text that is not valid UTF-8.
std::optional<std::string> nfc(std::string_view text);

// The text in NFC with Unicode case folding applied; nullopt for invalid UTF-8.
std::optional<std::string> casefold(std::string_view text);

// Every character in lower case (simple case mapping); nullopt for invalid UTF-8.
std::optional<std::string> lower(std::string_view text);

// White space as Unicode defines it: separators, tabs, line and paragraph breaks.
bool is_space(char32_t c);

// Control and invisible format characters (line breaks, NUL, zero-width and direction marks).
bool is_control_or_format(char32_t c);

// The text without white space at either end. REQUIRES: valid UTF-8.
std::string trim(std::string_view text);

// The text with every white-space character removed; bytes that are not UTF-8 stay as they are.
std::string remove_spaces(std::string_view text);

// The characters of the text. REQUIRES: valid UTF-8.
std::u32string code_points(std::string_view text);

// Number of characters (code points). REQUIRES: valid UTF-8.
std::size_t length(std::string_view text);

// The first `n` characters. REQUIRES: valid UTF-8.
std::string prefix(std::string_view text, std::size_t n);

// Whether `a` comes before `b` in Polish alphabetical order ("Lublin", "Łódź", "Opole", "Zabrze",
// "Żory"): letters in any case, each Polish letter with a mark right after its plain one, other
// characters by their code points after the letters; invalid UTF-8 compares by its bytes.
bool polish_less(std::string_view a, std::string_view b);

}  // namespace bw::unicode
