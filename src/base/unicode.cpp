#include "base/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace bw::unicode {

namespace {

const utf8proc_uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

std::optional<std::string> map(std::string_view text, int options) {
    utf8proc_uint8_t* out = nullptr;
    utf8proc_ssize_t n = utf8proc_map(bytes(text), static_cast<utf8proc_ssize_t>(text.size()), &out,
                                      static_cast<utf8proc_option_t>(options));
    if (n < 0) return std::nullopt;
    std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    std::free(out);
    return result;
}

// Calls f(code point, start, length) for each character; false when the text is not UTF-8.
template <class F>
bool each(std::string_view text, F&& f) {
    size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n =
            utf8proc_iterate(bytes(text.substr(i)), static_cast<utf8proc_ssize_t>(text.size() - i), &c);
        if (n <= 0) return false;
        f(static_cast<char32_t>(c), i, static_cast<size_t>(n));
        i += static_cast<size_t>(n);
    }
    return true;
}

void append(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

bool valid_utf8(std::string_view text) {
    return each(text, [](char32_t, size_t, size_t) {});
}

std::optional<std::string> nfc(std::string_view text) {
    return map(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

std::optional<std::string> casefold(std::string_view text) {
    return map(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

std::optional<std::string> lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (!each(text, [&](char32_t c, size_t, size_t) {
            append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }))
        return std::nullopt;
    return out;
}

bool is_space(char32_t c) {
    if (c > 0x10FFFF) return false;
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    return p->category == UTF8PROC_CATEGORY_ZS || p->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
           p->bidi_class == UTF8PROC_BIDI_CLASS_B || p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_control_or_format(char32_t c) {
    if (c > 0x10FFFF) return true;
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    return p->category == UTF8PROC_CATEGORY_CC || p->category == UTF8PROC_CATEGORY_CF ||
           p->category == UTF8PROC_CATEGORY_ZL || p->category == UTF8PROC_CATEGORY_ZP;
}

std::string trim(std::string_view text) {
    size_t first = text.size(), end = 0;
    each(text, [&](char32_t c, size_t at, size_t n) {
        if (is_space(c)) return;
        if (first == text.size()) first = at;
        end = at + n;
    });
    return first >= end ? std::string() : std::string(text.substr(first, end - first));
}

std::string remove_spaces(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n =
            utf8proc_iterate(bytes(text.substr(i)), static_cast<utf8proc_ssize_t>(text.size() - i), &c);
        if (n <= 0) {
            out += text[i++];
            continue;
        }
        if (!is_space(static_cast<char32_t>(c))) out.append(text.substr(i, static_cast<size_t>(n)));
        i += static_cast<size_t>(n);
    }
    return out;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    each(text, [&](char32_t c, size_t, size_t) { out += c; });
    return out;
}

std::size_t length(std::string_view text) {
    size_t count = 0;
    each(text, [&](char32_t, size_t, size_t) { ++count; });
    return count;
}

std::string prefix(std::string_view text, std::size_t n) {
    size_t count = 0, end = 0;
    each(text, [&](char32_t, size_t at, size_t len) {
        if (count++ < n) end = at + len;
    });
    return std::string(text.substr(0, end));
}

namespace {

// The place of a character in Polish alphabetical order: the alphabet's letters first, in order, each
// case alike; everything else after them by code point.
uint32_t polish_rank(char32_t c) {
    static const std::u32string ALPHABET = U"aąbcćdeęfghijklłmnńoópqrsśtuvwxyzźż";
    const auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    const size_t at = ALPHABET.find(lower);
    return at != std::u32string::npos ? static_cast<uint32_t>(at) : 0x100u + static_cast<uint32_t>(c);
}

}  // namespace

bool polish_less(std::string_view a, std::string_view b) {
    if (!valid_utf8(a) || !valid_utf8(b)) return a < b;
    const std::u32string x = code_points(a), y = code_points(b);
    const bool before =
        std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                     [](char32_t p, char32_t q) { return polish_rank(p) < polish_rank(q); });
    if (before) return true;
    const bool after =
        std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(),
                                     [](char32_t p, char32_t q) { return polish_rank(p) < polish_rank(q); });
    return !after && a < b;  // equal but for case: a fixed order all the same
}

}  // namespace bw::unicode
