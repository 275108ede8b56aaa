#include "base/log.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(Log, MaskEmailKeepsTwoCharactersAndTheDomain) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"adam@example.pl",  "ad***@example.pl"},
        {"a@example.pl",     "a***@example.pl"},
        {"żółw@poczta.pl",   "żó***@poczta.pl"},
        {"@x.pl",            "***@x.pl"},
        {"bez-malpy",        "be***"},
    };
    // clang-format on
    for (const auto& [email, masked] : cases)
        EXPECT_EQ(log::mask_email(email), masked) << email;
}

TEST(Log, LinesCarryTimeLevelAndMessage) {
    static std::string last;
    log::set_sink([](log::Level, const std::string& line) { last = line; });
    log::warning("Mapa %s: %d miast", "velmora/map.json", 12);
    log::set_sink(nullptr);
    // "YYYY-MM-DD HH:MM:SS,mmm LEVEL message"
    ASSERT_GE(last.size(), 24u);
    EXPECT_EQ(last[4], '-');
    EXPECT_EQ(last[10], ' ');
    EXPECT_EQ(last[19], ',');
    EXPECT_EQ(last.substr(23), " WARNING Mapa velmora/map.json: 12 miast");
}

}  // namespace
}  // namespace bw
