// The record readers every layer reads requests, replies, saves and content through, and the one
// atomic file write every save goes through.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/json.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// The compact writer is the library's compact dump, byte for byte, written faster: every kind of
// value, every kind of string byte, and the shipped content and map as real documents.
TEST(DumpCompact, WritesWhatTheLibraryWrites) {
    auto library = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    // clang-format off
    const std::vector<Json> values = {
        nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
        0.0, -0.0, 1.0, 70.0, -3.5, 0.1 + 0.2, 1e15, 1e16, 1e-5, 123456.789, 5e-324,
        std::numeric_limits<double>::max(), std::nan(""), std::numeric_limits<double>::infinity(),
        "", "plain", "Łódź „Kocur” ąęśćżźńół", "emoji \xf0\x9f\x8d\xba end", "\x7f del",
        std::string("nul \0 inside", 12), "\x01\x02\x1f\b\f\n\r\t\"\\/",
        "overlong \xc0\x80", "surrogate \xed\xa0\x80", "cut \xe2\x82", "too high \xf4\x90\x80\x80",
        "lone continuation \x80", "last \xef\xbf\xbf and \xf4\x8f\xbf\xbf",
        Json::object(), Json::array(), Json::parse(R"({"b": [1, 2.5, {"\u0001ż": null}], "a": {"": []}})"),
        Json{{"key \"quoted\" \xff", Json::array({1, "x", Json::object()})}},
    };
    // clang-format on
    for (const Json& v : values)
        EXPECT_EQ(dump_compact(v), library(v)) << library(v);
    for (const char* file : {"/velmora/content.json", "/velmora/map.json"}) {
        const Json document = Json::parse(read_text(std::string(BW_SOURCE_DIR) + file));
        EXPECT_EQ(dump_compact(document), library(document)) << file;
    }
}

// A part written once and carried as text is written as it stands, wherever it sits, and reads back
// as the value it was made from; a binary value of another kind is not taken for one.
TEST(DumpCompact, RawTextIsWrittenAsItStandsAndExpandsToItsValue) {
    const Json part = Json::parse(R"({"zones": [{"m2": 12, "note": "Łazienka \"A\""}], "x": 0.5})");
    const Json whole = {{"ok", true}, {"club", {{"space", part}, {"list", Json::array({part, 1})}}}};
    Json carried = {{"ok", true},
                    {"club",
                     {{"space", raw_json(dump_compact(part))},
                      {"list", Json::array({raw_json(dump_compact(part)), 1})}}}};
    EXPECT_EQ(dump_compact(carried), dump_compact(whole));
    expand_raw(carried);
    EXPECT_EQ(carried, whole);
    const Json other = Json::binary({0x7b, 0x7d}, 7);
    EXPECT_EQ(dump_compact(other), other.dump());
}

TEST(RecordReaders, WrongKindsAndNullsReadAsAbsent) {
    const Json record = Json::parse(R"({"n": 7, "f": -2.9, "big": 1e300, "s": "tekst", "b": true,
                                        "null": null, "list": [1]})");
    const struct {
        const char* key;
        bool present;
        int64_t whole;
        double number;
        std::string text;
        bool flag;
    } cases[] = {
        {"n", true, 7, 7.0, "-", false},      {"f", true, -2, -2.9, "-", false},
        {"big", true, -1, 1e300, "-", false}, {"s", true, -1, -1.0, "tekst", false},
        {"b", true, -1, -1.0, "-", true},     {"null", false, -1, -1.0, "-", false},
        {"list", true, -1, -1.0, "-", false}, {"missing", false, -1, -1.0, "-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(member(record, c.key) != nullptr, c.present);
        EXPECT_EQ(int_of(record, c.key, -1), c.whole);
        EXPECT_EQ(num_of(record, c.key, -1.0), c.number);
        EXPECT_EQ(text_of(record, c.key, "-"), c.text);
        EXPECT_EQ(flag_of(record, c.key, false), c.flag);
    }
    EXPECT_TRUE(part_of(record, "null").is_null());
    for (const Json& not_a_record : {Json(nullptr), Json(3), Json::array({1, 2}), Json("n")}) {
        EXPECT_EQ(member(not_a_record, "n"), nullptr);
        EXPECT_EQ(int_of(not_a_record, "n", 5), 5);
        EXPECT_TRUE(part_of(not_a_record, "n").is_null());
    }
}

class AtomicWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bw-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(AtomicWrite, ReplacesWholeKeepsTheOldFileWhenAskedAndHonoursTheMode) {
    const fs::path file = dir_ / "a.json", backup = dir_ / "a.json.bak";
    atomic_write(file, "first", 0600);
    EXPECT_EQ(read_text(file), "first");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    atomic_write(file, "second", 0644, backup);
    EXPECT_EQ(read_text(file), "second");
    EXPECT_EQ(read_text(backup), "first");
    EXPECT_FALSE(fs::exists(dir_ / "a.json.tmp"));

    // A file that was not there yet has nothing to keep.
    atomic_write(dir_ / "b.json", "new", 0644, dir_ / "b.json.bak");
    EXPECT_FALSE(fs::exists(dir_ / "b.json.bak"));
}

TEST_F(AtomicWrite, AFailedWriteLeavesEverythingAsItWas) {
    // No folder: nothing is made.
    EXPECT_THROW(atomic_write(dir_ / "none" / "a.json", "x"), FileError);
    EXPECT_FALSE(fs::exists(dir_ / "none"));

    // A folder in the file's place stays a folder, with its contents, and no backup is taken of it.
    fs::create_directory(dir_ / "taken");
    atomic_write(dir_ / "taken" / "inside", "keep");
    try {
        atomic_write(dir_ / "taken", "x", 0644, dir_ / "taken.bak");
        FAIL() << "a folder was overwritten";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path, dir_ / "taken");
        EXPECT_FALSE(e.reason.empty());
    }
    EXPECT_EQ(read_text(dir_ / "taken" / "inside"), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "taken.bak"));
    EXPECT_FALSE(fs::exists(dir_ / "taken.tmp"));

    // A finished temporary file that cannot take its place is removed; the target is untouched.
    atomic_write(dir_ / "download.tmp", "data");
    EXPECT_THROW(replace_file(dir_ / "download.tmp", dir_ / "taken"), FileError);
    EXPECT_FALSE(fs::exists(dir_ / "download.tmp"));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
}

}  // namespace
}  // namespace bw
