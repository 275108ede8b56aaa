// Text order for players: Polish alphabetical order.
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace bw::unicode {
namespace {

TEST(PolishOrder, LettersWithMarksFollowTheirPlainOnesInAnyCase) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"Lublin", "Łódź", true},   {"Łódź", "Lublin", false},   {"Łódź", "Zabrze", true},
        {"Zabrze", "Łódź", false},  {"Szczecin", "Śrem", true},  {"Zabrze", "Żory", true},
        {"Żory", "Źródła", false},  {"Źródła", "Żory", true},    {"ćma", "Dąb", true},
        {"łąka", "Łódź", true},     {"Opole", "Ósemka", true},   {"ala", "Ala", false},
        {"Ala", "ala", true},       {"Kraków", "Kraków", false}, {"Kraków", "Krakówek", true},
        {"Zabrze", "1-Maja", true}, {"\xff", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(polish_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace bw::unicode
