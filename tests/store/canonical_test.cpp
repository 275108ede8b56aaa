/*
 * Pins the exact text canonical_text gives for a Json value and checks that parse_json reads that
 * text back without loss. Most expectations are written out by hand in tables of value and text;
 * lone strings are compared with the JSON library's own writer instead. The backend tests compare
 * stored rows with the same function byte for byte, so changing an expected text here also changes
 * what a database row must hold.
 */
#include "store/canonical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace bw {
namespace {

struct TextCase {
    const char* label;
    // The number kind is part of the case: Json(2) holds an integer and is written 2, while
    // Json(2.0) holds a float and is written 2.0.
    Json value;
    const char* want;
};

// Boundaries sit next to each other in the table: 1e15 is still written in full and 1e16 gets an
// exponent; byte 0x01 becomes an escape and 0x7f stays raw. Keys go by code point, so Z (0x5A)
// precedes z (0x7A), and ż (0x17C) comes last.
TEST(CanonicalText, WritesSortedKeysDefaultSpacingAndNumberKinds) {
    // clang-format off
    const TextCase cases[] = {
        {"nested keys sorted",   Json::parse(R"({"b": [1, 2.0, {"y": "ż", "x": null}], "a": true})"),
                                 R"({"a": true, "b": [1, 2.0, {"x": null, "y": "ż"}]})"},
        {"unicode unescaped",    Json{{"city", "Łódź"}},             R"({"city": "Łódź"})"},
        {"escapes",              Json("a\"b\\c\n\t\x01\x7f"),         "\"a\\\"b\\\\c\\n\\t\\u0001\x7f\""},
        {"keys by code point",   Json{{"ż", 1}, {"z", 2}, {"Z", 3}}, R"({"Z": 3, "z": 2, "ż": 1})"},
        {"empty containers",     Json{{"a", Json::object()}, {"b", Json::array()}}, R"({"a": {}, "b": []})"},
        {"integer stays",        Json(2),                            "2"},
        {"negative integer",     Json(-5),                           "-5"},
        {"largest unsigned",     Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"integral float",       Json(2.0),                          "2.0"},
        {"shortest float",       Json(0.1 + 0.2),                    "0.30000000000000004"},
        {"big float exponent",   Json(1e16),                         "1e+16"},
        {"last fixed float",     Json(1e15),                         "1000000000000000.0"},
        {"small float exponent", Json(1e-05),                        "1e-05"},
        {"negative zero",        Json(-0.0),                         "-0.0"},
        {"nan as null",          Json(std::nan("")),                 "null"},
        {"broken utf8 replaced", Json(std::string("a\xff")),         "\"a\xef\xbf\xbd\""},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_text(c.value), c.want) << c.label;
    }
}

// Only bare strings can be held against dump(-1), which puts no space after commas and colons. The
// text with a NUL is built with its length, 12, as the constructor would otherwise stop at the NUL
// and test just "nul ".
TEST(CanonicalText, WholeNumbersAndStringsMatchTheGeneralWriters) {
    // Whole floats take a short way through the float writer; they read as its general way has them.
    const std::pair<double, const char*> whole[] = {{70.0, "70.0"},
                                                    {-3.0, "-3.0"},
                                                    {14529.0, "14529.0"},
                                                    {-987654321.0, "-987654321.0"},
                                                    {999999999999999.0, "999999999999999.0"},
                                                    {0.5, "0.5"}};
    for (const auto& [d, want] : whole)
        EXPECT_EQ(canonical_text(Json(d)), want) << d;
    // Strings are escaped here, not by the library: every kind of byte against the library's writing.
    // clang-format off
    const std::string texts[] = {
        "", "plain", "Łódź „Kocur” ąęśćżźńół", "emoji \xf0\x9f\x8d\xba end", "\x7f del",
        std::string("nul \0 inside", 12), "\x01\x02\x1f\b\f\n\r\t\"\\/",
        "overlong \xc0\x80", "surrogate \xed\xa0\x80", "cut \xe2\x82", "too high \xf4\x90\x80\x80",
        "lone continuation \x80", "last \xef\xbf\xbf and \xf4\x8f\xbf\xbf",
    };
    // clang-format on
    for (const std::string& t : texts)
        EXPECT_EQ(canonical_text(Json(t)), Json(t).dump(-1, ' ', false, Json::error_handler_t::replace)) << t;
}

// Objects of one size one after another, with the same keys in other orders and with other keys:
// the order found for one is never taken for another it does not fit.
TEST(CanonicalText, ObjectsOfOneSizeInTurnEachSortedOnItsOwn) {
    // The order of the rows matters. Sorting c, a, b takes positions 1, 2, 0; reusing that for b,
    // c, a would give c, a, b, and for y, x, z it would give x, z, y.
    const TextCase cases[] = {
        {"first", Json::parse(R"({"c": 1, "a": 2, "b": 3})"), R"({"a": 2, "b": 3, "c": 1})"},
        {"same order", Json::parse(R"({"c": 4, "a": 5, "b": 6})"), R"({"a": 5, "b": 6, "c": 4})"},
        {"other order", Json::parse(R"({"b": 7, "c": 8, "a": 9})"), R"({"a": 9, "b": 7, "c": 8})"},
        {"other keys", Json::parse(R"({"y": 1, "x": 2, "z": 3})"), R"({"x": 2, "y": 1, "z": 3})"},
        {"one key less", Json::parse(R"({"c": 1, "a": 2})"), R"({"a": 2, "c": 1})"},
        {"nested same size",
         Json::parse(R"([{"c": 1, "a": 2, "b": 3}, {"a": 1, "c": 2, "b": 3}, {"c": 1, "b": 2, "a": 3}])"),
         R"([{"a": 2, "b": 3, "c": 1}, {"a": 1, "b": 3, "c": 2}, {"a": 3, "b": 2, "c": 1}])"},
    };
    // In the second round "first" follows the nested case, whose last object has three keys in the
    // order c, b, a.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases)
            EXPECT_EQ(canonical_text(c.value), c.want) << c.label << " round " << round;
    }
}

TEST(CanonicalText, IgnoresKeyOrderAndReadsBackToTheSameValue) {
    // The keys differ in order at both levels, so sorting must also reach the object inside the
    // array.
    Json a = Json::parse(R"({"name": "Klub", "staff": [{"role": "guard", "pay": 120.5}], "cash": 1000})");
    Json b = Json::parse(R"({"cash": 1000, "staff": [{"pay": 120.5, "role": "guard"}], "name": "Klub"})");
    EXPECT_EQ(canonical_text(a), canonical_text(b));

    Json back = parse_json(canonical_text(a));
    // Compared as texts because the library's == takes 1000 and 1000.0 as equal, while their texts
    // differ.
    EXPECT_EQ(canonical_text(back), canonical_text(a));
    // On a non-const object, operator[] adds a missing key as null, so a lost key fails the kind
    // check.
    EXPECT_TRUE(back["cash"].is_number_integer());
    EXPECT_TRUE(back["staff"][0]["pay"].is_number_float());
    // Array order is data, not layout.
    EXPECT_NE(canonical_text(Json{1, 2}), canonical_text(Json{2, 1}));
}

}  // namespace
}  // namespace bw
