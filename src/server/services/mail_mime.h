// Pieces of an Internet message for the code mails: address checks, RFC 2047 encoded words for
// non-ASCII header text, quoted-printable bodies and the Date header. Pure functions; any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace bw::mail {

// Longest line of a quoted-printable body, soft line break included.
inline constexpr std::size_t QP_LINE = 76;
// Bytes of text per encoded word, so "Subject: " plus one word stays within 76 characters.
inline constexpr std::size_t WORD_BYTES = 39;

bool valid_utf8(std::string_view text);

// True for a bare mailbox "local@domain" that is safe in a header line and an SMTP command: one "@",
// a local part of 1 to 64 bytes and a domain, at most 254 bytes, valid UTF-8, and no control
// character, blank or any of <>()[]\,;:" that could end the header, the command or the address.
bool safe_address(std::string_view address);

// A sender as an operator writes it: "kody@example.pl" or "Brightwick <kody@example.pl>".
struct Mailbox {
    std::string name;  // display name, empty when none
    std::string address;
};

// The mailbox of a sender text, or nothing when the address is not safe_address or the text
// holds a control character.
std::optional<Mailbox> parse_mailbox(std::string_view text);

// Header text: unchanged when plain ASCII, else "=?UTF-8?B?...?=" words of at most WORD_BYTES of
// text each (never splitting a character), joined by a folding line break.
std::string encode_words(std::string_view text);

// "From" header value: the address alone, or the display name (as atoms, a quoted string or encoded
// words) followed by the address in angle brackets.
std::string format_mailbox(const Mailbox& mailbox);

// Quoted-printable form of a text whose lines end with "\n": CRLF line ends, lines of at most QP_LINE
// characters, and a dot at the start of a line encoded so no line can read as the end of the data.
std::string quoted_printable(std::string_view text);

// "Tue, 05 Mar 2024 14:03:09 +0000", independent of the process locale.
std::string date_header(std::time_t when);

}  // namespace bw::mail
