// The building blocks of the account layer: digests, random codes and tokens, password hashes,
// Unicode handling, and the player-name and e-mail rules.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "server/accounts/accounts.h"
#include "server/accounts/crypto.h"

namespace bw {
namespace {

std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

TEST(Crypto, Sha256MatchesTheStandardVectors) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, CodesHaveSixDigitsKeepLeadingZerosAndVary) {
    std::set<std::string> seen;
    bool leading_zero = false;
    for (int i = 0; i < 2000; ++i) {
        std::string code = random_code(6);
        ASSERT_EQ(code.size(), 6u) << code;
        ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
        leading_zero = leading_zero || code[0] == '0';
        seen.insert(code);
    }
    EXPECT_TRUE(leading_zero) << "one code in ten starts with 0";
    EXPECT_GT(seen.size(), 1990u);
}

TEST(Crypto, TokensAreUrlSafeWithoutFill) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string session = random_token(32), ticket = random_token(24);
        ASSERT_EQ(session.size(), 43u);
        ASSERT_EQ(ticket.size(), 32u);
        for (const auto& t : {session, ticket}) {
            ASSERT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                      std::string::npos)
                << t;
        }
        seen.insert(session);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Crypto, Base64DecodingIsStrict) {
    struct Case {
        const char* label;
        const char* text;
        std::optional<std::string> bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"empty",                 "",         ""},
        {"two fill",              "Zg==",     "f"},
        {"one fill",              "Zm8=",     "fo"},
        {"no fill",               "Zm9v",     "foo"},
        {"spare bits set",        "Zh==",     std::nullopt},
        {"missing fill",          "Zg",       std::nullopt},
        {"three fill",            "Z===",     std::nullopt},
        {"fill in the middle",    "Zg==Zg==", std::nullopt},
        {"URL-safe alphabet",     "-_-_",     std::nullopt},
        {"blank inside",          "Zm 9",     std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Crypto, PasswordHashRoundTripsInTheStoredFormat) {
    std::string stored = hash_password("stare hasło", 16);
    EXPECT_TRUE(stored.starts_with("scrypt$16$8$1$")) << stored;
    EXPECT_TRUE(verify_password("stare hasło", stored));
    EXPECT_FALSE(verify_password("stare haslo", stored));
    EXPECT_NE(hash_password("stare hasło", 16), stored) << "a fresh salt each time";
}

TEST(Crypto, VerifiesAHashMadeElsewhere) {
    // The scrypt test vector of RFC 7914 (P "password", S "NaCl", N 1024, r 8, p 16, 64 bytes).
    std::string key = from_hex(
        "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830da"
        "c727afb94a83ee6d8360cbdfa2cc0640");
    std::string stored = "scrypt$1024$8$16$" + base64_encode("NaCl") + "$" + base64_encode(key);
    EXPECT_TRUE(verify_password("password", stored));
    EXPECT_FALSE(verify_password("Password", stored));
}

TEST(Crypto, MalformedOrCostlyHashesAreWrongPasswords) {
    std::string good = hash_password("x", 16);
    std::string salt = base64_encode("0123456789abcdef"), key = base64_encode(std::string(32, 'k'));
    struct Case {
        const char* label;
        std::string stored;
    };
    const Case cases[] = {
        {"five fields", "scrypt$16$8$1$" + salt},
        {"seven fields", good + "$x"},
        {"other scheme", "bcrypt" + good.substr(6)},
        {"N not a power of two", "scrypt$1000$8$1$" + salt + "$" + key},
        {"N asking for gigabytes", "scrypt$1073741824$8$1$" + salt + "$" + key},
        {"r zero", "scrypt$16$0$1$" + salt + "$" + key},
        {"signed number", "scrypt$+16$8$1$" + salt + "$" + key},
        {"blank in a number", "scrypt$16 $8$1$" + salt + "$" + key},
        {"salt not Base64", "scrypt$16$8$1$***$" + key},
        {"empty salt", "scrypt$16$8$1$$" + key},
        {"key too short", "scrypt$16$8$1$" + salt + "$" + base64_encode("short")},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(verify_password("x", c.stored));
    }
}

TEST(Crypto, AtMostFourVerificationsRunAtOnce) {
    std::string stored = hash_password("hasło", SCRYPT_N);
    take_peak_verifications();
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&] { right += verify_password("hasło", stored) ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, 10);
    int peak = take_peak_verifications();
    EXPECT_GE(peak, 1);
    EXPECT_LE(peak, PARALLEL_HASHES);
}

TEST(Unicode, SpacesNormalFormsAndCase) {
    EXPECT_EQ(unicode::trim("\u00a0\u3000 Łódź\t\n"), "Łódź");
    EXPECT_EQ(unicode::remove_spaces("12 3\u00a04\t5\u20036"), "123456");
    EXPECT_EQ(unicode::remove_spaces("1\xff 2"),
              "1\xff"
              "2")
        << "bytes that are not UTF-8 stay";
    EXPECT_EQ(unicode::nfc("a\u0328"), "ą");
    EXPECT_EQ(unicode::casefold("ŻÓŁW_Straße"), "żółw_strasse");
    EXPECT_EQ(unicode::lower("JAN@ŻÓŁW.PL"), "jan@żółw.pl");
    EXPECT_EQ(unicode::nfc("\xc3\x28"), std::nullopt);
    EXPECT_EQ(unicode::prefix("żółw", 2), "żó");
    EXPECT_EQ(unicode::length("żółw"), 4u);
}

TEST(AccountRules, PlayerNames) {
    struct Case {
        const char* label;
        Json input;
        std::optional<std::string> name;
    };
    // clang-format off
    const Case cases[] = {
        {"three characters",                     "abc",                   "abc"},
        {"two characters",                       "ab",                    std::nullopt},
        {"twenty characters",                    std::string(20, 'a'),    std::string(20, 'a')},
        {"twenty-one characters",                std::string(21, 'a'),    std::nullopt},
        {"Polish capitals, digits and _",        "ŻÓŁW_2024",             "ŻÓŁW_2024"},
        {"twenty Polish letters are 20 chars",   "ąąąąąąąąąąąąąąąąąąąą",  "ąąąąąąąąąąąąąąąąąąąą"},
        {"dot and dash",                         "a.b-c",                 "a.b-c"},
        {"blanks around are trimmed",            " \u00a0Gracz\t",        "Gracz"},
        {"decomposed letter is composed",        "a\u0328bc",             "ąbc"},
        {"blank inside",                         "Jan Kowalski",          std::nullopt},
        {"letter of another language",           "Müller",                std::nullopt},
        {"emoji",                                "gracz😀",               std::nullopt},
        {"zero-width space",                     "ab\u200bc",             std::nullopt},
        {"line break",                           "ab\nc",                 std::nullopt},
        {"at sign",                              "ja@dom",                std::nullopt},
        {"number becomes text",                  12345,                   "12345"},
        {"null",                                 Json(),                  std::nullopt},
        {"object",                               Json::object(),          std::nullopt},
        {"oversized",                            std::string(100000, 'a'), std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(clean_username(c.input), c.name);
    }
    EXPECT_EQ(account_key("ŻÓŁW_2024"), "żółw_2024");
    EXPECT_EQ(account_key("Gracz"), account_key("gRACZ"));
}

TEST(AccountRules, EmailAddresses) {
    const std::string local64(64, 'a'), domain(254 - 64 - 1 - 3, 'b');
    struct Case {
        const char* label;
        Json input;
        std::optional<std::string> email;
    };
    // clang-format off
    const Case cases[] = {
        {"trimmed and lower-cased",     " Jan.Kowalski@Example.COM\u00a0", "jan.kowalski@example.com"},
        {"Polish letters",              "ŁUKASZ@ŻÓŁW.PL",                  "łukasz@żółw.pl"},
        {"shortest",                    "a@b.co",                          "a@b.co"},
        {"64-character local part",     local64 + "@x.pl",                 local64 + "@x.pl"},
        {"254 characters",              local64 + "@" + domain + ".pl",    local64 + "@" + domain + ".pl"},
        {"255 characters",              local64 + "@" + domain + "b.pl",   std::nullopt},
        {"65-character local part",     local64 + "a@x.pl",                std::nullopt},
        {"no at sign",                  "jan.example.com",                 std::nullopt},
        {"nothing before @",            "@example.com",                    std::nullopt},
        {"no dot in the domain",        "jan@localhost",                   std::nullopt},
        {"one character after the dot", "jan@example.c",                   std::nullopt},
        {"nothing before the dot",      "jan@.pl",                         std::nullopt},
        {"two at signs",                "jan@x@example.com",               std::nullopt},
        {"blank inside",                "jan kowalski@example.com",        std::nullopt},
        {"header injection CRLF",       "jan@example.com\r\nBcc: all@example.com", std::nullopt},
        {"header injection LF",         "jan@example.com\nX-Spam: 1",      std::nullopt},
        {"line separator inside",       "jan\u2028x@example.com",          std::nullopt},
        {"NUL inside",                  std::string("jan\0x@example.com", 17), std::nullopt},
        {"zero-width space",            "jan\u200b@example.com",           std::nullopt},
        {"angle brackets",              "<jan@example.com>",               std::nullopt},
        {"second recipient",            "jan@example.com,eve@example.com",  std::nullopt},
        {"quoted local part",           "\"jan\"@example.com",             std::nullopt},
        {"not UTF-8",                   "jan\xff@example.com",             std::nullopt},
        {"oversized",                   std::string(1 << 20, 'a') + "@example.com", std::nullopt},
        {"null",                        Json(),                            std::nullopt},
        {"array",                       Json::array({"jan@example.com"}),  std::nullopt},
        {"true",                        true,                              std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.email) {
            EXPECT_EQ(clean_email(c.input), *c.email);
            continue;
        }
        try {
            clean_email(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const AccountError& e) {
            EXPECT_STREQ(e.what(), "Podaj poprawny adres e-mail, np. jan.kowalski@example.com.");
        }
    }
}

}  // namespace
}  // namespace bw
