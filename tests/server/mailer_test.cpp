/*
 * Checks the mail that brings players their codes, from the message text to its delivery. Small
 * decoders written here undo Base64, encoded words and quoted-printable, so messages are compared
 * as a reader would see them. The tests move outward: message text, encoding functions, settings
 * from the environment, the log-only mailer, and finally a real SMTP server run as a child
 * process. That server leaves its messages as JSON files in a temporary directory. Process,
 * certificates and directory are shared by the delivery tests, so each test looks for recipients
 * of its own. The current language is set by a scoped object around the call that builds or sends
 * a message.
 */
#include "server/services/mailer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/i18n.h"
#include "base/json.h"
#include "base/log.h"
#include "log_capture.h"
#include "server/services/mail_mime.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Helpers: reading our own messages back the way a mail client would.

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text, such as CRLF for LF, is not replaced again. The searched text must not be empty, since
    // that is found at every position.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// The text with {0} = the code and {1} = 10, as the mail should show it.
std::string filled(std::string tmpl, const std::string& code) {
    // The second pass also runs over the inserted code. The codes used here are plain digits, so
    // it finds no {1} in them.
    return replace_all(replace_all(std::move(tmpl), "{0}", code), "{1}", "10");
}

std::string base64_decode(const std::string& in) {
    std::string out(in.size(), '\0');
    // Three bytes are written for every four characters, so a buffer as long as the input is
    // ample. OpenSSL counts the padding as zero bytes in n, and they have to be cut off
    // afterwards.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    // Malformed input gives a marker text, which then shows up in the failed comparison of the
    // calling test.
    if (n < 0) return "<bad base64>";
    // For "eA==" the last character that is not padding has index 1, so pad is 4 - 1 - 1 = 2. With
    // n = 3 that leaves one byte, "x".
    std::size_t pad = in.size() - in.find_last_not_of('=') - 1;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The Base64 text of one whole encoded word "=?UTF-8?B?...?=", or nothing. (No std::regex here: GCC 12
// warns inside it under the sanitizers.)
std::optional<std::string> word_payload(std::string_view word) {
    constexpr std::string_view OPEN = "=?UTF-8?B?", CLOSE = "?=";
    // The length is checked first because the two marks could overlap: "=?UTF-8?B?=" starts and
    // ends correctly by using one question mark twice, and the payload length computed below would
    // wrap.
    if (word.size() < OPEN.size() + CLOSE.size() || !word.starts_with(OPEN) || !word.ends_with(CLOSE))
        return std::nullopt;
    std::string_view b64 = word.substr(OPEN.size(), word.size() - OPEN.size() - CLOSE.size());
    // The unsigned type matters: isalnum() is undefined for the negative values that bytes above
    // 127 have as plain char on common platforms.
    for (unsigned char c : b64)
        if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return std::nullopt;
    return std::string(b64);
}

// Joins RFC 2047 words separated by folding white space; other text stays.
std::string decode_words(const std::string& value) {
    std::string out;
    std::size_t pos = 0;
    bool after_word = false;
    for (std::size_t start; (start = value.find("=?UTF-8?B?", pos)) != std::string::npos;) {
        // The search starts behind the ten characters of the opening mark. If there is no closing
        // mark, the loop ends and the rest is returned as plain text.
        std::size_t end = value.find("?=", start + 10);
        if (end == std::string::npos) break;
        std::string gap = value.substr(pos, start - pos);
        // White space between two encoded words is only folding and is dropped. Between a word and
        // plain text it belongs to the text and stays. after_word is not cleared, because every
        // later gap in this loop follows a word.
        if (!(after_word && gap.find_first_not_of(" \t\r\n") == std::string::npos)) out += gap;
        out += base64_decode(*word_payload(value.substr(start, end + 2 - start)));
        pos = end + 2;
        after_word = true;
    }
    return out + value.substr(pos);
}

// "Tue, 05 Mar 2024 14:03:09 +0000" and nothing else: reads the fields and writes them back.
bool date_shaped(const std::string& v) {
    // Each pattern reads at most three letters, which leaves the fourth byte for the closing zero.
    char day[4] = {}, mon[4] = {};
    int d = 0, y = 0, h = 0, mi = 0, s = 0;
    // sscanf counts only the seven fields it converted. It would still return 7 if the zone were
    // different or more text followed, so the fields are written back and compared with the whole
    // value. A day without its leading zero, "5 Mar", fails the same way, as it is written back as
    // "05 Mar".
    if (std::sscanf(v.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d +0000", day, &d, mon, &y, &h, &mi,
                    &s) != 7)
        return false;
    char back[64];
    std::snprintf(back, sizeof back, "%s, %02d %s %04d %02d:%02d:%02d +0000", day, d, mon, y, h, mi, s);
    // The names consist of exactly three letters and no blank, so a hit in these lists can only be
    // a whole name and not a piece of two neighbours.
    std::string days = "Mon Tue Wed Thu Fri Sat Sun",
                months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    return back == v && std::strlen(day) == 3 && std::strlen(mon) == 3 &&
           days.find(day) != std::string::npos && months.find(mon) != std::string::npos;
}

std::string qp_decode(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The soft line break must be tested before the hex form. Otherwise its CR and LF would be
        // taken for two hex digits and std::stoi would throw.
        if (body.compare(i, 3, "=\r\n") == 0) {
            i += 2;
        } else if (body[i] == '=' && i + 2 < body.size()) {
            // Two hex digits make one byte, so a Polish letter takes two rounds: "=C5=82" gives
            // the two bytes of ł.
            out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (body.compare(i, 2, "\r\n") == 0) {
            // A CRLF that is not part of a soft break is a real line end and becomes a plain LF,
            // the form the expected texts use.
            out += '\n';
            ++i;
        } else {
            out += body[i];
        }
    }
    return out;
}

// A message split at its first empty line. Headers keep the order in which they were sent, and the
// body stays encoded, so a test can look at both the wire form and the decoded text.
struct Parsed {
    std::vector<std::pair<std::string, std::string>> headers;  // unfolded values
    std::string body;                                          // as sent (quoted-printable)
    // Returns the first header with exactly this spelling. A missing one gives a text that names
    // it, so the failed comparison says which header is absent.
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return "<missing " + name + ">";
    }
};

Parsed parse(const std::string& message) {
    Parsed p;
    std::size_t split = message.find("\r\n\r\n");
    EXPECT_NE(split, std::string::npos);
    // The two extra bytes keep the CRLF of the last header, so every line in head has an end for
    // the loop to find.
    std::string head = message.substr(0, split + 2);
    p.body = message.substr(split + 4);
    for (std::size_t pos = 0; pos < head.size();) {
        std::size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        // A line that begins with a blank continues the header before it. Only the CRLF is removed
        // and the blank stays, as unfolding demands. The first line must be a header, because
        // back() needs an entry.
        if (line[0] == ' ' || line[0] == '\t') {
            p.headers.back().second += line;
        } else {
            // The first colon with a blank ends the name, so the value may contain further colons.
            std::size_t colon = line.find(": ");
            p.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return p;
}

using test::LogCapture;

// The delivery tests also derive two other values from this one: the envelope sender is the bare
// address, and the Message-ID ends with its domain.
const char* const SENDER = "Brightwick <kody@brightwick.pl>";

// The Polish texts exactly as the players must get them.
struct TextCase {
    const char* label;
    const char* purpose;
    // Subject and body double as keys of the English catalogue. If the Polish wording changes, the
    // catalogue entry has to change with it, or the English test finds no text.
    const char* subject;
    const char* body;
};

const char* const LOGIN_SUBJECT = "{0} to twój kod logowania do Brightwick";
// The code stands alone on a line indented by four blanks. Other tests search for exactly that
// line, in the encoded body as well as in the received mail.
const char* const LOGIN_BODY =
    "Cześć!\n\nTwój kod logowania do Brightwick:\n\n    {0}\n\n"
    "Wpisz go w grze. Kod jest ważny {1} minut i działa tylko raz.\n\n"
    "Jeśli to nie ty próbujesz się zalogować, zignoruj tę wiadomość. Bez kodu nikt nie wejdzie na twoje "
    "konto.\n";

// clang-format off
const TextCase TEXTS[] = {
    {"login", "login", LOGIN_SUBJECT, LOGIN_BODY},
    {"email change", "email_change",
     "{0} to kod potwierdzenia nowego adresu w Brightwick",
     "Cześć!\n\nKtoś chce, żeby konto w Brightwick logowało się tym adresem e-mail. Kod potwierdzenia:\n\n"
     "    {0}\n\nWpisz go w grze. Kod jest ważny {1} minut i działa tylko raz.\n\n"
     "Jeśli to nie ty, zignoruj tę wiadomość. Bez kodu adres nie zostanie zmieniony.\n"},
    {"delete account", "delete_account",
     "{0} to kod usunięcia konta w Brightwick",
     "Cześć!\n\nKtoś chce usunąć twoje konto w Brightwick razem z klubem. Kod potwierdzenia:\n\n"
     "    {0}\n\nWpisz go w grze tylko wtedy, gdy naprawdę chcesz usunąć konto. Tego nie da się cofnąć. "
     "Kod jest ważny {1} minut.\n\n"
     "Jeśli to nie ty, zignoruj tę wiadomość. Bez kodu konto zostaje.\n"},
    {"unknown purpose mails a login code", "password_reset", LOGIN_SUBJECT, LOGIN_BODY},
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// The message text, built without a network.

TEST(MailMessage, LoginMessageHasEveryHeaderAndAStrictWireForm) {
    Using pl("pl");
    std::string m = build_message(SENDER, "gracz@example.com", "042137");

    // CRLF everywhere, no line over 76 characters, nothing but ASCII on the wire.
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] == '\n') {
            ASSERT_TRUE(i > 0 && m[i - 1] == '\r') << "bare LF at " << i;
        }
        // Without the cast a byte above 127 could be negative as a plain char and would pass the
        // comparison.
        ASSERT_LT(static_cast<unsigned char>(m[i]), 0x80) << "8-bit byte at " << i;
    }
    // The line ends are shortened first, because getline() splits only at LF and would count the
    // CR as part of the line.
    std::istringstream lines(replace_all(m, "\r\n", "\n"));
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 76u) << line;
    EXPECT_TRUE(m.ends_with("\r\n"));

    Parsed p = parse(m);
    EXPECT_EQ(p.header("From"), "Brightwick <kody@brightwick.pl>");
    EXPECT_EQ(p.header("To"), "gracz@example.com");
    EXPECT_EQ(p.header("MIME-Version"), "1.0");
    EXPECT_EQ(p.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(p.header("Content-Transfer-Encoding"), "quoted-printable");
    // The message carries the current time, which the test cannot know, so only the form is
    // checked here; exact dates are tested separately.
    EXPECT_TRUE(date_shaped(p.header("Date"))) << p.header("Date");
    std::string id = p.header("Message-ID");
    // One bracket, 32 hex digits and the domain part of 15 characters make 48.
    EXPECT_EQ(id.size(), 1 + 32 + std::strlen("@brightwick.pl>")) << id;
    EXPECT_TRUE(id.starts_with("<") && id.ends_with("@brightwick.pl>")) << id;
    // The search starts behind the opening bracket, so the 32 digits fill positions 1 to 32 and
    // the first other character, the at sign, must be at 33.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), 33u) << id;
    // The Polish subject is not ASCII, so it must travel as encoded words.
    EXPECT_TRUE(p.header("Subject").starts_with("=?UTF-8?B?"));
    EXPECT_EQ(decode_words(p.header("Subject")), "042137 to twój kod logowania do Brightwick");
    EXPECT_EQ(qp_decode(p.body), filled(LOGIN_BODY, "042137"));
    // This looks at the body before decoding: neither the four blanks nor the digits may have been
    // turned into =XX codes.
    EXPECT_NE(p.body.find("\r\n    042137\r\n"), std::string::npos) << "the code line stays readable as sent";
}

TEST(MailMessage, SubjectsAndBodiesInBothLanguages) {
    auto english = catalog("en");
    for (const auto& c : TEXTS) {
        SCOPED_TRACE(c.label);
        // Kept outside the block, so that the Polish text is still there to be compared with the
        // English one.
        std::string pl_subject, pl_body;
        {
            // The inner block ends the Polish setting before the English one begins.
            Using pl("pl");
            Parsed p = parse(build_message(SENDER, "gracz@example.com", "770012", c.purpose));
            pl_subject = decode_words(p.header("Subject"));
            pl_body = qp_decode(p.body);
            EXPECT_EQ(pl_subject, filled(c.subject, "770012"));
            EXPECT_EQ(pl_body, filled(c.body, "770012"));
        }
        Using en("en");
        Parsed p = parse(build_message(SENDER, "gracz@example.com", "770012", c.purpose));
        // at() throws when a key is missing. These checks come first, so a missing translation is
        // reported under its own name.
        ASSERT_TRUE(english->count(c.subject)) << "no English subject";
        ASSERT_TRUE(english->count(c.body)) << "no English body";
        // The expected text is taken from the catalogue itself, so a reworded translation needs no
        // change here.
        EXPECT_EQ(decode_words(p.header("Subject")), filled(english->at(c.subject), "770012"));
        EXPECT_EQ(qp_decode(p.body), filled(english->at(c.body), "770012"));
        // An English entry that merely repeats the Polish text would pass the comparison above;
        // this one catches it.
        EXPECT_NE(qp_decode(p.body), pl_body);
        EXPECT_TRUE(qp_decode(p.body).ends_with("\n"));
    }
}

TEST(MailMessage, MissingTranslationSendsThePolishText) {
    // With an empty catalogue no text has an English version, so both the subject and the body
    // must fall back to Polish.
    set_catalog("en", Json::object());
    std::string body;
    {
        Using en("en");
        Parsed p = parse(build_message(SENDER, "gracz@example.com", "123456"));
        body = qp_decode(p.body);
        EXPECT_EQ(decode_words(p.header("Subject")), "123456 to twój kod logowania do Brightwick");
    }
    // The catalogue is shared with other tests. The block above therefore uses EXPECT and not
    // ASSERT, which would return early and leave the empty catalogue in place.
    reset_catalogs();
    EXPECT_EQ(body, filled(LOGIN_BODY, "123456"));
}

// A name with a comma has to be put in quotes, since a bare comma separates addresses in a header,
// and a name that is already quoted must not be quoted twice. The Message-ID takes its domain from
// the address, not from the display name.
TEST(MailMessage, SenderFormsGiveFromHeaderAndMessageIdDomain) {
    struct Case {
        const char* label;
        const char* sender;
        const char* from;  // as sent, encoded words decoded
        const char* domain;
    };
    // clang-format off
    const Case cases[] = {
        {"bare address",            "kody@brightwick.pl",                      "kody@brightwick.pl",                      "brightwick.pl"},
        {"display name",            "Brightwick <kody@brightwick.pl>",         "Brightwick <kody@brightwick.pl>",         "brightwick.pl"},
        {"name with a comma",       "Klub, Nocny <noc@klub.example>",          "\"Klub, Nocny\" <noc@klub.example>",      "klub.example"},
        {"quoted name kept quoted", "\"Noc \\\"24h\\\"\" <noc@klub.example>", "\"Noc \\\"24h\\\"\" <noc@klub.example>",  "klub.example"},
        {"Polish name encoded",     "Kluby Łódź <kody@lodz.example>",          "Kluby Łódź <kody@lodz.example>",          "lodz.example"},
    };
    // clang-format on
    Using pl("pl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Parsed p = parse(build_message(c.sender, "gracz@example.com", "123456"));
        EXPECT_EQ(decode_words(p.header("From")), c.from);
        std::string id = p.header("Message-ID");
        EXPECT_TRUE(id.ends_with(std::string("@") + c.domain + ">")) << id;
    }
    // The table decodes the header before comparing and so would accept raw UTF-8 as well. This
    // check makes sure that the name was really encoded.
    Parsed p = parse(build_message("Kluby Łódź <kody@lodz.example>", "gracz@example.com", "123456"));
    EXPECT_TRUE(p.header("From").starts_with("=?UTF-8?B?")) << p.header("From");
}

TEST(MailMessage, EveryMessageGetsItsOwnMessageId) {
    // A set drops duplicates, so a repeated id leaves fewer than 50 entries. The 50 messages have
    // identical input, so the id cannot be built from that alone.
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i)
        ids.insert(parse(build_message(SENDER, "gracz@example.com", "123456")).header("Message-ID"));
    EXPECT_EQ(ids.size(), 50u);
}

TEST(MailMessage, RefusesAddressesAndCodesThatCouldBreakTheHeader) {
    // The part before the at sign may have 64 characters, so this is one too many.
    std::string long_local(65, 'a');
    // With "a@" in front and ".pl" behind, the address has 2 + 250 + 3 = 255 characters, one over
    // the limit of 254.
    std::string long_domain(250, 'b');
    // clang-format off
    const std::pair<const char*, std::string> bad_addresses[] = {
        {"CRLF and a Bcc",        "gracz@example.com\r\nBcc: all@example.com"},
        {"LF alone",              "gracz@example.com\nBcc: all@example.com"},
        {"CR alone",              "gracz@example.com\r"},
        {"NUL inside",            std::string("gracz@example.com\0x", 19)},
        {"tab",                   "gracz@exa\tmple.com"},
        {"display name",          "Evil <gracz@example.com>"},
        {"two recipients",        "a@example.com,b@example.com"},
        {"semicolon",             "a@example.com;b@example.com"},
        {"blank",                 "gra cz@example.com"},
        {"quote",                 "\"gracz\"@example.com"},
        {"empty",                 ""},
        {"no at",                 "gracz.example.com"},
        {"no local part",         "@example.com"},
        {"no domain",             "gracz@"},
        {"two ats",               "a@b@example.com"},
        {"bad UTF-8",             "gr\xff" "acz@example.com"},
        {"local part over 64",    long_local + "@example.com"},
        {"address over 254",      "a@" + long_domain + ".pl"},
    };
    // clang-format on
    for (const auto& [label, address] : bad_addresses) {
        // The case with a NUL is built with its explicit length, 17 + 2 = 19, because a plain C
        // string would end at the NUL and turn into a good address.
        SCOPED_TRACE(label);
        EXPECT_THROW(build_message(SENDER, address, "123456"), MailError);
    }
    // The code goes into the Subject, where a line break would start a new header. Blanks, an
    // equals sign and an empty code are refused as well, and so is one of 34 digits.
    for (const char* code : {"", "12 34", "123456\r\nBcc: all@example.com", "12345\n", "kod=1",
                             "1234567890123456789012345678901234"}) {
        SCOPED_TRACE(code);
        EXPECT_THROW(build_message(SENDER, "gracz@example.com", code), MailError);
    }
    // The sender comes from the settings and not from a player, yet it passes the same kind of
    // check when the message is built.
    EXPECT_THROW(build_message("kody@brightwick.pl\r\nBcc: all@example.com", "gracz@example.com", "123456"),
                 MailError);
    // Addresses with letters beyond ASCII are real addresses and go through unchanged.
    EXPECT_EQ(parse(build_message(SENDER, "zażółć@example.com", "123456")).header("To"),
              "zażółć@example.com");
}

TEST(MailMime, EncodedWordsSplitOnlyBetweenCharactersAndStayShort) {
    const std::string text =
        "Zażółć gęślą jaźń, źdźbło ćmy i żółw: to twój bardzo długi temat wiadomości w Brightwick 🎉 ąęłńóśźż";
    std::string encoded = mail::encode_words(text);
    std::string joined;
    std::size_t words = 0;
    // Words are folded with CRLF and one blank, so replacing that by LF lets getline() return one
    // word at a time.
    std::istringstream parts(replace_all(encoded, "\r\n ", "\n"));
    for (std::string word; std::getline(parts, word); ++words) {
        auto payload = word_payload(word);
        ASSERT_TRUE(payload) << word;
        // The nine characters of the header name are added to each word, although only the first
        // one shares its line. That leaves at most 67 characters for a word.
        EXPECT_LE(word.size() + std::strlen("Subject: "), 76u) << word;
        // Each word is decoded alone, because a mail program may do the same. A letter cut in half
        // would be invalid UTF-8 in both words, even if the joined text were correct.
        std::string chunk = base64_decode(*payload);
        EXPECT_TRUE(mail::valid_utf8(chunk)) << "word " << words << " splits a character";
        joined += chunk;
    }
    // More than two words prove that the sample is long enough to be split at several places.
    EXPECT_GT(words, 2u);
    EXPECT_EQ(joined, text);
    EXPECT_EQ(decode_words(encoded), text);

    EXPECT_EQ(mail::encode_words("123456 is your Brightwick login code"),
              "123456 is your Brightwick login code");
    // Plain text that looks like an encoded word, or holds a line break, is encoded so nobody misreads it.
    EXPECT_EQ(decode_words(mail::encode_words("=?UTF-8?B?eA==?=")), "=?UTF-8?B?eA==?=");
    EXPECT_EQ(mail::encode_words("a\r\nBcc: x@y.pl").find('\n'), std::string::npos);
}

TEST(MailMime, QuotedPrintableRoundTripsAndKeepsLinesSafe) {
    // Each line of the sample holds a different risk: soft breaks within Polish letters, a dot at
    // the start, an equals sign, a blank before the line end, an empty line, and a dot that
    // follows 74 plain characters, close to where a soft break is due.
    const std::string text =
        "Zażółć gęślą jaźń i bardzo długi wiersz, który musi zostać złamany miękko, bo ma ponad "
        "siedemdziesiąt sześć znaków, a nawet więcej niż sto pięćdziesiąt, żeby złamać go dwa razy.\n"
        ".kropka na początku wiersza\n"
        "równa się = i spacja na końcu \n"
        "\n"
        "    123456\n" +
        std::string(74, 'x') + ".dot after the soft break\n";
    std::string qp = mail::quoted_printable(text);
    EXPECT_EQ(qp_decode(qp), text);
    std::istringstream lines(replace_all(qp, "\r\n", "\n"));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), mail::QP_LINE) << line;
        // In SMTP a line with a single dot ends the message. With no line starting with a dot, the
        // text does not depend on dots being doubled and removed on the way.
        EXPECT_FALSE(line.starts_with(".")) << "a dot line could end the SMTP data: " << line;
        EXPECT_FALSE(line.ends_with(" ")) << "trailing blank would be stripped: " << line;
        // Only printable ASCII may remain. As the CRLF pairs were removed above, a stray CR left
        // in a line would fail here too.
        for (unsigned char c : line)
            EXPECT_TRUE(c >= 32 && c < 127) << line;
    }
}

TEST(MailMime, DateHeaderIsRfc5322InUtc) {
    // The three values cover the start of the epoch with its padded day, an ordinary date, and the
    // last second of the leap day in 2000, a century year that does have one.
    EXPECT_EQ(mail::date_header(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(mail::date_header(1709647389), "Tue, 05 Mar 2024 14:03:09 +0000");
    EXPECT_EQ(mail::date_header(951868799), "Tue, 29 Feb 2000 23:59:59 +0000");
}

// ---------------------------------------------------------------------------------------------
// Settings from the environment.

TEST(MailerFromEnv, GoodAndBadSettings) {
    fs::path ca = fs::path(BW_SOURCE_DIR) / "tests/server/mailer_test.cpp";  // any existing file
    // In one row, env is the input and the rest is the expected outcome: an error, the log-only
    // mailer, or an SMTP mailer with these values. Blanks around a value do not count, nor does
    // the case of the security word, so "SSL " becomes ssl. Without a port, ssl takes 465 and the
    // other two take 587.
    struct Case {
        const char* label;
        Environment env;
        const char* host;  // nullptr: the log-only mailer
        int port;
        const char* security;
        const char* sender;
        const char* error;  // exact message, or a prefix when it ends with "*"
    };
    const char* H = "BW_SMTP_HOST";
    // clang-format off
    const Case cases[] = {
        {"no host: log only",             {},                                                              nullptr, 0, "", "", nullptr},
        {"blank host: log only",          {{H, "  "}, {"BW_SMTP_USER", "x"}},                             nullptr, 0, "", "", nullptr},
        {"defaults: starttls on 587",     {{H, "smtp.example.pl"}, {"BW_SMTP_USER", "kody@example.pl"}},    "smtp.example.pl", 587, "starttls", "kody@example.pl", nullptr},
        {"'SSL ' is implicit TLS on 465", {{H, " smtp.example.pl "}, {"BW_SMTP_SECURITY", "SSL "},
                                           {"BW_MAIL_FROM", " Brightwick <kody@example.pl> "}},             "smtp.example.pl", 465, "ssl", "Brightwick <kody@example.pl>", nullptr},
        {"none on 587",                   {{H, "10.0.0.5"}, {"BW_SMTP_SECURITY", "None"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            "10.0.0.5", 587, "none", "kody@example.pl", nullptr},
        {"port given with blanks",        {{H, "::1"}, {"BW_SMTP_PORT", " 2525 "},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            "::1", 2525, "starttls", "kody@example.pl", nullptr},
        {"from wins over the user",       {{H, "smtp.example.pl"}, {"BW_SMTP_USER", "login@example.pl"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            "smtp.example.pl", 587, "starttls", "kody@example.pl", nullptr},
        {"CA file that exists",           {{H, "smtp.example.pl"}, {"BW_MAIL_FROM", "kody@example.pl"},
                                           {"BW_SMTP_CA_FILE", ca.string()}},                               "smtp.example.pl", 587, "starttls", "kody@example.pl", nullptr},
        {"unknown security",              {{H, "smtp.example.pl"}, {"BW_SMTP_SECURITY", "tls"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            nullptr, 0, "", "", "BW_SMTP_SECURITY: nieznana wartość 'tls' (starttls, ssl albo none)"},
        {"user without @, no from",       {{H, "smtp.example.pl"}, {"BW_SMTP_USER", "kody"}},               nullptr, 0, "", "", "Ustaw BW_MAIL_FROM (adres nadawcy e-maili z kodami)."},
        {"no user, no from",              {{H, "smtp.example.pl"}},                                         nullptr, 0, "", "", "Ustaw BW_MAIL_FROM (adres nadawcy e-maili z kodami)."},
        {"port not a number",             {{H, "smtp.example.pl"}, {"BW_SMTP_PORT", "smtp"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            nullptr, 0, "", "", "BW_SMTP_PORT: port musi być liczbą od 1 do 65535, a jest 'smtp'"},
        {"port with a fraction",          {{H, "smtp.example.pl"}, {"BW_SMTP_PORT", "25.0"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            nullptr, 0, "", "", "BW_SMTP_PORT:*"},
        {"port negative",                 {{H, "smtp.example.pl"}, {"BW_SMTP_PORT", "-25"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            nullptr, 0, "", "", "BW_SMTP_PORT:*"},
        {"port zero",                     {{H, "smtp.example.pl"}, {"BW_SMTP_PORT", "0"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            nullptr, 0, "", "", "BW_SMTP_PORT: port musi być liczbą od 1 do 65535, a jest '0'"},
        {"port too big",                  {{H, "smtp.example.pl"}, {"BW_SMTP_PORT", "65536"},
                                           {"BW_MAIL_FROM", "kody@example.pl"}},                            nullptr, 0, "", "", "BW_SMTP_PORT:*"},
        {"host with a path",              {{H, "smtp.example.pl/x"}, {"BW_MAIL_FROM", "kody@example.pl"}},  nullptr, 0, "", "", "BW_SMTP_HOST: niepoprawna nazwa serwera 'smtp.example.pl/x'"},
        {"host with a line break",        {{H, "smtp.example.pl\r\nx"}, {"BW_MAIL_FROM", "kody@example.pl"}}, nullptr, 0, "", "", "BW_SMTP_HOST: niepoprawna nazwa serwera 'smtp.example.pl\\x0d\\x0ax'"},
        {"from with a header after it",   {{H, "smtp.example.pl"},
                                           {"BW_MAIL_FROM", "kody@example.pl\r\nBcc: all@example.pl"}},     nullptr, 0, "", "", "BW_MAIL_FROM:*"},
        {"from with two addresses",       {{H, "smtp.example.pl"}, {"BW_MAIL_FROM", "a@example.pl, b@example.pl"}}, nullptr, 0, "", "", "BW_MAIL_FROM:*"},
        {"from with an open bracket",     {{H, "smtp.example.pl"}, {"BW_MAIL_FROM", "Kody <kody@example.pl"}}, nullptr, 0, "", "", "BW_MAIL_FROM:*"},
        {"missing CA file",               {{H, "smtp.example.pl"}, {"BW_MAIL_FROM", "kody@example.pl"},
                                           {"BW_SMTP_CA_FILE", "/nonexistent/ca.pem"}},                     nullptr, 0, "", "", "BW_SMTP_CA_FILE: nie ma pliku '/nonexistent/ca.pem'"},
    };
    // clang-format on
    using LogFn = void (*)(const std::string&, const std::string&, const std::string&);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture for each row keeps the messages of earlier rows out of the comparison.
        LogCapture logs;
        if (c.error) {
            try {
                mailer_from_env(c.env);
                // Reached only when the call above returns, so settings that are wrongly accepted
                // fail the test.
                ADD_FAILURE() << "no error";
            } catch (const MailSettingsError& e) {
                std::string want = c.error;
                // The prefix form is for rows whose full wording is not repeated; the variable
                // name at the start must still be right.
                if (want.ends_with("*"))
                    EXPECT_TRUE(std::string(e.what()).starts_with(want.substr(0, want.size() - 1)))
                        << e.what();
                else
                    EXPECT_EQ(e.what(), want);
            }
            continue;
        }
        Mailer m = mailer_from_env(c.env);
        if (!c.host) {
            // target() returns a pointer only when the function object holds exactly this type.
            // That is how a plain logging function is told apart from an SmtpMailer without
            // sending anything.
            ASSERT_NE(m.target<LogFn>(), nullptr);
            EXPECT_EQ(logs.messages(),
                      std::vector<std::string>{"WARNING Brak BW_SMTP_HOST: e-maile nie są "
                                               "wysyłane, kody logowania trafiają do logu serwera."});
            continue;
        }
        const SmtpMailer* smtp = m.target<SmtpMailer>();
        // A null pointer means another kind of mailer was chosen, so the test stops before reading
        // its settings.
        ASSERT_NE(smtp, nullptr);
        EXPECT_EQ(smtp->host(), c.host);
        EXPECT_EQ(smtp->port(), c.port);
        EXPECT_EQ(smtp->security(), c.security);
        EXPECT_EQ(smtp->sender(), c.sender);
        auto msgs = logs.messages();
        ASSERT_FALSE(msgs.empty());
        // Only the first message is compared, because an unencrypted setup with a login adds a
        // warning after it. All good rows send from the same mailbox, so a single masked form fits
        // them all.
        EXPECT_EQ(msgs[0], std::string("INFO Kody logowania wysyła ") + c.host + ":" +
                               std::to_string(c.port) + " (" + c.security + ") jako ko***@example.pl");
    }
}

TEST(MailerFromEnv, PasswordAndAddressesNeverReachTheLog) {
    LogCapture logs;
    // No sender is set, so the login also serves as the sender. The line that announces the sender
    // is therefore where it could leak.
    Environment env{{"BW_SMTP_HOST", "smtp.example.pl"},
                    {"BW_SMTP_SECURITY", "none"},
                    {"BW_SMTP_USER", "login.operatora@example.pl"},
                    {"BW_SMTP_PASSWORD", "Sekret-Hasło-42"}};
    Mailer m = mailer_from_env(env);
    // Without this check an empty log would pass the loop below without proving anything.
    ASSERT_FALSE(logs.all().empty());
    for (const auto& line : logs.all()) {
        EXPECT_EQ(line.find("Sekret"), std::string::npos) << line;
        EXPECT_EQ(line.find("login.operatora@"), std::string::npos) << line;
    }
    // Logging in without TLS sends the password in the clear; the operator is told so.
    EXPECT_EQ(logs.messages().back(),
              "WARNING BW_SMTP_SECURITY=none: login i hasło SMTP idą do serwera bez szyfrowania.");
}

// ---------------------------------------------------------------------------------------------
// The log-only mailer.

TEST(LogMailer, WritesOneWarningWithPurposeAddressAndCode) {
    LogCapture logs;
    // No purpose is given here, and the expected message shows that it defaults to login.
    log_mailer("gracz@example.com", "042137");
    log_mailer("gracz@example.com", "550011", "delete_account");
    // A hostile address must not forge a second log line.
    log_mailer("x@example.com\r\n2024-01-01 00:00:00,000 ERROR fałszywy wpis", "123456");
    auto msgs = logs.messages();
    // Three calls must give three entries, even though the last address contains a line break.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "WARNING Brak SMTP - kod (login) dla gracz@example.com: 042137");
    EXPECT_EQ(msgs[1], "WARNING Brak SMTP - kod (delete_account) dla gracz@example.com: 550011");
    for (const auto& line : logs.all()) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------
// A real SMTP server on loopback (aiosmtpd from Debian), started once for these tests.

class SmtpSink : public ::testing::Test {
  protected:
    static constexpr const char* USER = "kody@brightwick.test";
    // The blanks must survive from the settings to the login; trimming the password, as is done
    // with other settings, would make the server refuse it.
    static constexpr const char* PASSWORD = " tajne hasło ";  // blanks kept on purpose

    // Runs once before the first delivery test. A problem is only noted in setup_error_ and the
    // function returns early; SetUp() then fails every test with that text.
    static void SetUpTestSuite() {
        setup_error_.clear();
        // mkdtemp() writes the chosen name over the six X, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/bw-mail-XXXXXX";
        if (!mkdtemp(tmpl)) {
            setup_error_ = "mkdtemp failed";
            return;
        }
        dir_ = tmpl;
        fs::create_directory(dir_ / "inbox");
        // Makes a self-signed certificate, good for two days, with its key. The pieces go into the
        // shell command without quotes, so names and paths must not contain blanks. OpenSSL's
        // output is collected in a log inside the test directory.
        auto cert = [&](const std::string& name, const std::string& cn, const std::string& san) {
            std::string cmd =
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                " -keyout " +
                (dir_ / (name + ".key")).string() + " -out " + (dir_ / (name + ".pem")).string() +
                " -subj /CN=" + cn + " -addext subjectAltName=" + san + " >>" +
                (dir_ / "openssl.log").string() + " 2>&1";
            return std::system(cmd.c_str()) == 0;
        };
        // The mailer connects to the loopback address by number, so the good certificate must list
        // it as an IP entry. The other one names a different host on purpose.
        if (!cert("good", "127.0.0.1", "IP:127.0.0.1,DNS:localhost") ||
            !cert("wrong", "mail.invalid", "DNS:mail.invalid")) {
            setup_error_ = "openssl could not make the test certificates (run scripts/deps.sh)";
            return;
        }
        {
            // Both certificates are made trusted, so the one for the wrong host can be refused
            // only because of its name. The braces close the file, and so write it out fully,
            // before a test reads it.
            std::ofstream ca(dir_ / "ca.pem");
            ca << std::ifstream(dir_ / "good.pem").rdbuf() << std::ifstream(dir_ / "wrong.pem").rdbuf();
        }
        start_sink();
    }

    static void start_sink() {
        // Arguments and log path are prepared before the fork, which leaves little for the child
        // to do. The interpreter has a full path because execv() does not search PATH.
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(BW_SOURCE_DIR) + "/tests/server/smtp_sink.py",
                                         (dir_ / "inbox").string(),
                                         (dir_ / "good.pem").string(),
                                         (dir_ / "good.key").string(),
                                         (dir_ / "wrong.pem").string(),
                                         (dir_ / "wrong.key").string(),
                                         USER,
                                         PASSWORD};
        std::string log_path = (dir_ / "sink.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            // The sink must not outlive a test program that crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Output and errors both go to one log file, which the error texts below quote when
            // the server does not come up.
            FILE* out = std::freopen(log_path.c_str(), "w", stdout);
            if (out) dup2(fileno(stdout), 2);
            // execv() wants an array of writable pointers that ends with a null. The pointers
            // refer to the strings in args, which stay alive until the program is replaced.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv() failed. _exit() skips the exit handlers and the buffered
            // output that the child inherited from the test program. The parent sees the end of
            // the child in its waiting loop.
            _exit(127);
        }
        // The appearance of this file is the sign that the server is listening. The file must be
        // complete as soon as it exists, because it is read once, right after the loop.
        fs::path ports_file = dir_ / "inbox" / "ports.json";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(ports_file)) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs and its id once it has ended,
            // so a missing Python module is reported at once and not after 20 seconds. The id is
            // then cleared, since the child is already collected and the system may give its
            // number to another process.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                setup_error_ = "the SMTP sink stopped (python3-aiosmtpd missing? run scripts/deps.sh): " +
                               read_file(log_path);
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // pid_ stays set here: the child is still running, and TearDownTestSuite() has to
                // end it.
                setup_error_ = "the SMTP sink did not open its ports: " + read_file(log_path);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ports_ = Json::parse(read_file(ports_file.string()));
    }

    static void TearDownTestSuite() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting for the child keeps it from writing into the directory while that is being
            // removed.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        // With an error code remove_all() does not throw, so a file that cannot be removed fails
        // no test. The path is empty if the directory was never made.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    void SetUp() override {
        // A fatal failure in SetUp() makes the framework skip the test body, so no test runs
        // against a server that is not there.
        if (!setup_error_.empty()) GTEST_FAIL() << setup_error_;
    }

    static std::string read_file(const std::string& path) {
        // A file that cannot be opened gives an empty text. That suits the error messages, which
        // may quote a log that does not exist yet.
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // at() throws for an unknown listener name, so a misspelt one does not turn into port 0.
    static int port(const char* listener) { return ports_.at(listener).get<int>(); }
    static std::string ca() { return (dir_ / "ca.pem").string(); }

    // The one message the sink received for this recipient (each test uses its own).
    static Json received(const std::string& rcpt) {
        // Stays null when nothing was received, and tests use that to show that a mail was not
        // sent. There is no waiting: the server must have stored a message before it confirms it
        // to the mailer.
        Json found;
        for (const auto& entry : fs::directory_iterator(dir_ / "inbox")) {
            // The directory also holds ports.json, which is no message, so both the start and the
            // end of the name are checked.
            if (!entry.path().filename().string().starts_with("msg-") || entry.path().extension() != ".json")
                continue;
            Json m = Json::parse(read_file(entry.path().string()));
            for (const auto& r : m.at("rcpt_tos"))
                if (r == rcpt) {
                    EXPECT_TRUE(found.is_null()) << "two messages for " << rcpt;
                    found = m;
                }
        }
        return found;
    }

    // Returns a port on which nothing listens, so a connection to it is refused. The zeroed
    // address asks for port 0, the system picks a free one, getsockname() reads it back, and the
    // socket is closed without ever listening.
    static int closed_port() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        return ntohs(a.sin_port);
    }

    static inline fs::path dir_;
    // -1 means there is no child to stop, either because none was started or because it was
    // already collected.
    static inline pid_t pid_ = -1;
    static inline Json ports_;
    // Empty while the setup is going well; otherwise the reason that each test reports.
    static inline std::string setup_error_;
};

TEST_F(SmtpSink, DeliversTheCodeOverPlainStarttlsAndImplicitTls) {
    struct Case {
        const char* security;
        const char* listener;
        bool tls;
    };
    const Case cases[] = {{"none", "plain", false}, {"starttls", "starttls", true}, {"ssl", "ssl", true}};
    Using pl("pl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.security);
        // The security mode is part of the recipient, so received() finds the mail of this case
        // and not that of another round.
        std::string rcpt = std::string("gracz.") + c.security + "@example.com";
        // With an empty user and password no login is attempted; the login has a test of its own.
        SmtpMailer mailer("127.0.0.1", port(c.listener), c.security, "", "", SENDER, ca());
        mailer(rcpt, "314159", "login");

        Json m = received(rcpt);
        ASSERT_FALSE(m.is_null()) << "nothing received";
        EXPECT_EQ(m["listener"], c.listener);
        EXPECT_EQ(m["tls"], c.tls);
        // The envelope carries the bare address, while the display name appears only in the From
        // header.
        EXPECT_EQ(m["mail_from"], "kody@brightwick.pl");
        // Defects are what the server's own mail parser objected to, an opinion independent of the
        // decoders in these tests.
        EXPECT_EQ(m["defects"], Json::array()) << m["raw"];
        EXPECT_EQ(m["subject"], "314159 to twój kod logowania do Brightwick");
        EXPECT_EQ(m["from_name"], "Brightwick");
        EXPECT_EQ(m["to"], rcpt);
        EXPECT_EQ(m["transfer_encoding"], "quoted-printable");
        EXPECT_TRUE(m["message_id"].get<std::string>().ends_with("@brightwick.pl>"));
        EXPECT_EQ(m["body"], filled(LOGIN_BODY, "314159"));
        // What a player does: find the code in the mail.
        std::string body = m["body"];
        std::size_t line = body.find("\n    ");
        ASSERT_NE(line, std::string::npos);
        // Five characters lead to the code, the line feed and four blanks, and seven more cover
        // the six digits and the line end, so nothing else may stand on that line.
        EXPECT_EQ(body.substr(line + 5, 7), "314159\n");
    }
}

TEST_F(SmtpSink, LogsInWithSettingsFromTheEnvironmentAndSendsEnglish) {
    Environment env{{"BW_SMTP_HOST", "127.0.0.1"},
                    {"BW_SMTP_PORT", std::to_string(port("starttls"))},
                    {"BW_SMTP_USER", USER},
                    {"BW_SMTP_PASSWORD", PASSWORD},
                    {"BW_SMTP_CA_FILE", ca()}};
    LogCapture logs;
    // Made before the language is set: the mailer must use the language in force when it sends,
    // not the one from its creation.
    Mailer mailer = mailer_from_env(env);
    {
        Using en("en");
        mailer("player@example.com", "271828", "email_change");
    }
    Json m = received("player@example.com");
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["login"], USER);
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["mail_from"], USER);  // the sender defaults to the login
    EXPECT_EQ(m["subject"],
              filled(catalog("en")->at("{0} to kod potwierdzenia nowego adresu w Brightwick"), "271828"));
    EXPECT_NE(m["body"].get<std::string>().find("\n    271828\n"), std::string::npos);

    // A wrong password is the caller's error; nothing about it is logged here.
    env["BW_SMTP_PASSWORD"] = "tajne hasło";  // trimmed: no longer the password
    // The settings are read when a mailer is made, so the changed password needs a new one.
    Mailer wrong = mailer_from_env(env);
    EXPECT_THROW(wrong("player2@example.com", "271829", "login"), MailError);
    EXPECT_TRUE(received("player2@example.com").is_null());

    for (const auto& line : logs.all()) {
        // The first entry is part of both the right and the wrong password, so one search covers
        // the two.
        for (const char* secret : {"tajne", "271828", "271829", "player@", "player2@", "kody@"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(SmtpSink, SeveralThreadsSendAtOnceEachOnItsOwnConnection) {
    // A single const mailer serves all the threads, so sending may not change anything stored in
    // it.
    const SmtpMailer mailer("127.0.0.1", port("starttls"), "starttls", "", "", SENDER, ca());
    std::vector<std::thread> threads;
    // An exception that leaves a thread function ends the whole program, so failures are caught in
    // the thread, counted, and checked after the join.
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        // The number is captured by value because the loop changes it while earlier threads are
        // still running. The mailer and the counter are captured by reference and outlive the
        // threads, which are joined below.
        threads.emplace_back([&, i] {
            Using lang(i % 2 ? "en" : "pl");
            try {
                mailer("watek" + std::to_string(i) + "@example.com", "10000" + std::to_string(i), "login");
            } catch (const MailError&) {
                ++failures;
            }
        });
    }
    // The mails are looked up only when all the threads have finished; until then some might still
    // be on their way.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < 8; ++i) {
        Json m = received("watek" + std::to_string(i) + "@example.com");
        ASSERT_FALSE(m.is_null()) << i;
        EXPECT_NE(m["body"].get<std::string>().find("    10000" + std::to_string(i) + "\n"),
                  std::string::npos);
        // Each thread's own language, not a neighbour's.
        EXPECT_EQ(m["subject"].get<std::string>().find("twój") != std::string::npos, i % 2 == 0)
            << m["subject"];
    }
}

TEST_F(SmtpSink, NonAsciiAddressGoesOutWithSmtpUtf8) {
    SmtpMailer mailer("127.0.0.1", port("starttls"), "starttls", "", "", SENDER, ca());
    // Letters beyond ASCII before the at sign need the SMTPUTF8 extension, which the client has to
    // request for this mail. The To header must then carry the address unencoded.
    mailer("zażółć@example.com", "161803", "login");
    Json m = received("zażółć@example.com");
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["smtp_utf8"], true);
    EXPECT_EQ(m["to"], "zażółć@example.com");
}

TEST_F(SmtpSink, FailuresReachTheCallerWithoutAddressCodeOrPassword) {
    struct Case {
        const char* label;
        const char* security;
        int port;
        // When this is empty no extra certificate is trusted, so the server's self-signed one must
        // be refused.
        std::string ca_file;
        std::string user;
        std::string rcpt;
    };
    // clang-format off
    const Case cases[] = {
        {"connection refused",                      "none",     closed_port(),          "",   "",   "a1@example.com"},
        {"recipient refused",                       "none",     port("plain"),          "",   "",   "refused.gracz@example.com"},
        {"self-signed certificate without CA file", "ssl",      port("ssl"),            "",   "",   "a2@example.com"},
        {"STARTTLS to an untrusted certificate",    "starttls", port("starttls"),       "",   "",   "a3@example.com"},
        {"certificate for another host name",       "ssl",      port("ssl_wrong_name"), ca(), "",   "a4@example.com"},
        {"STARTTLS not offered: no plain fallback", "starttls", port("plain"),          ca(), "",   "a5@example.com"},
        {"wrong password",                          "ssl",      port("ssl"),            ca(), USER, "a6@example.com"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The password is given in all cases but a user only in the last, so that is the one that
        // tries to log in.
        SmtpMailer mailer("127.0.0.1", c.port, c.security, c.user, "Zle-Haslo-99", SENDER, c.ca_file);
        try {
            mailer(c.rcpt, "999111", "login");
            ADD_FAILURE() << "sent";
        } catch (const MailError& e) {
            std::string why = e.what();
            EXPECT_FALSE(why.empty());
            // The error text may end up in a log, and a server's answer can repeat the recipient,
            // so the address, the code and the password are each searched for.
            EXPECT_EQ(why.find(c.rcpt), std::string::npos) << why;
            EXPECT_EQ(why.find("999111"), std::string::npos) << why;
            EXPECT_EQ(why.find("Zle-Haslo"), std::string::npos) << why;
        }
        // An error alone would not be enough. In the case without STARTTLS, a mailer that fell
        // back to plain text would have left a message on the plain listener.
        EXPECT_TRUE(received(c.rcpt).is_null());
    }
}

}  // namespace
}  // namespace bw
