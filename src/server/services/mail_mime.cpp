/*
 * Checks addresses and encodes the header and body text of a mail so that no input can break the
 * message's line structure. A sender text goes through parse_mailbox, which accepts its address
 * only if safe_address does, and format_mailbox turns the result back into a header value with the
 * help of encode_words. Body text goes through quoted_printable alone. The functions keep no state
 * between calls.
 */
#include "server/services/mail_mime.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace bw::mail {

namespace {

bool control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a well-formed one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    // The lead byte gives the length and the top bits of the code point. A stray continuation
    // byte, or one from F8 up, fits no pattern and yields 0.
    std::size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
        n = 2;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: C5 82 starts as 5 and becomes 5 * 64 + 2 = 0x142.
        cp = (cp << 6) | (b(i + k) & 0x3f);
    }
    static constexpr uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    // MIN[n] is the smallest code point that needs n bytes, which rules out overlong forms: C0 AF
    // decodes to 0x2F, below 0x80. Surrogates and values past 0x10FFFF are refused too.
    if (cp < MIN[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

bool atext(unsigned char c) {
    // strchr also matches the terminating zero, so `c` must not be 0. format_mailbox keeps to
    // this: it asks only about names that encode_words left unchanged, and those hold no control
    // characters.
    return std::isalnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

std::string base64(std::string_view bytes) {
    // Every started group of 3 bytes takes 4 characters, so 39 bytes give 52. EVP_EncodeBlock also
    // writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool safe_address(std::string_view address) {
    if (address.empty() || address.size() > 254 || !valid_utf8(address)) return false;
    std::size_t at = address.find('@');
    // `at` is also the length of the local part, hence the limit of 64 on it.
    if (at == 0 || at == std::string_view::npos || at > 64 || at + 1 == address.size()) return false;
    if (address.find('@', at + 1) != std::string_view::npos) return false;
    for (unsigned char c : address) {
        // control() comes first because strchr would match a zero byte. Bytes from 0x80 up pass,
        // as the whole text is known to be valid UTF-8.
        if (control(c) || c == ' ' || std::strchr("<>()[]\\,;:\"", c) != nullptr) return false;
    }
    return true;
}

std::optional<Mailbox> parse_mailbox(std::string_view text) {
    for (unsigned char c : text) {
        // A tab is let through as a blank that trim may remove. One left inside the address is
        // refused by safe_address; one inside the name makes encode_words encode it.
        if (control(c) && c != '\t') return std::nullopt;
    }
    text = trim(text);
    Mailbox box;
    // The last "<" opens the address, so a quoted display name may contain one itself.
    std::size_t lt = text.rfind('<');
    if (!text.empty() && text.back() == '>' && lt != std::string_view::npos) {
        // Both brackets are left out: in "X <a@b>" lt is 2 and the size 7, so 3 characters are
        // taken from index 3.
        box.address = std::string(text.substr(lt + 1, text.size() - lt - 2));
        std::string_view name = trim(text.substr(0, lt));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
            for (std::size_t i = 0; i < name.size(); ++i) {
                // A backslash makes the next character literal, undoing what format_mailbox
                // writes. A lone one at the very end is kept.
                if (name[i] == '\\' && i + 1 < name.size()) ++i;
                box.name += name[i];
            }
        } else {
            box.name = std::string(name);
        }
        if (!valid_utf8(box.name)) return std::nullopt;
    } else {
        box.address = std::string(text);
    }
    if (!safe_address(box.address)) return std::nullopt;
    return box;
}

std::string encode_words(std::string_view text) {
    // Plain text containing "=?" is encoded as well, or a mail reader could take it for an encoded
    // word.
    bool plain = text.find("=?") == std::string_view::npos;
    for (unsigned char c : text) {
        if (c >= 0x80 || control(c)) plain = false;
    }
    if (plain) return std::string(text);
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size()) {
            // A malformed byte has length 0 and is counted as one, otherwise the loop would not
            // advance.
            std::size_t n = std::max<std::size_t>(1, utf8_length(text, end));
            // Twenty two-byte letters make 40 bytes: the first word stops after 19 of them (38
            // bytes) and the second takes the last. `end > start` keeps a word from being empty.
            if (end + n - start > WORD_BYTES && end > start) break;
            end += n;
        }
        // Readers drop the blank between neighbouring encoded words, so the fold adds no space to
        // the text.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

std::string format_mailbox(const Mailbox& mailbox) {
    if (mailbox.name.empty()) return mailbox.address;
    std::string name = encode_words(mailbox.name);
    // An unchanged name is plain ASCII and may need quoting: a dot is no atom character, so
    // Bright.wick is written in quotes.
    if (name == mailbox.name) {
        bool atoms = true;
        for (unsigned char c : mailbox.name) {
            if (!atext(c) && c != ' ') atoms = false;
        }
        if (!atoms) {
            name = "\"";
            for (char c : mailbox.name) {
                if (c == '"' || c == '\\') name += '\\';
                name += c;
            }
            name += '"';
        }
    }
    return name + " <" + mailbox.address + ">";
}

std::string quoted_printable(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    auto emit = [&](std::string token) {
        // Text stops at column 75 to leave room for the "=" of a soft break. A token moves to the
        // next line whole, so "=C5" is never split.
        if (column + token.size() > QP_LINE - 1) {
            out += "=\r\n";
            column = 0;
        }
        // Tested after the soft break, so that a dot pushed to the start of a new line is caught
        // too.
        if (column == 0 && token == ".") token = "=2E";
        out += token;
        column += token.size();
    };
    std::size_t pos = 0;
    // `<=` gives a text ending in "\n" one last round with an empty line, which adds nothing. An
    // unfinished last line gets its CRLF: "a\nb" becomes "a\r\nb\r\n".
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            auto c = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            // Blanks at the end of a line may be stripped in transit, so they are encoded there.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
                emit(std::string(1, static_cast<char>(c)));
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "=%02X", c);
                emit(hex);
            }
        }
        if (eol == text.size()) {
            if (!line.empty()) out += "\r\n";
            break;
        }
        out += "\r\n";
        column = 0;
        pos = eol + 1;
    }
    return out;
}

std::string date_header(std::time_t when) {
    static constexpr std::array<const char*, 7> DAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // The time is broken down in UTC, which the fixed "+0000" relies on. tm_wday counts from
    // Sunday and tm_mon from 0, as the two tables do.
    gmtime_r(&when, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                  DAYS[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                  MONTHS[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

}  // namespace bw::mail
