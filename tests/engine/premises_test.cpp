// The premises and the style through `handle` on the shipped content: the space record, buying area,
// rebuilding zones, furnishing and renovating, the style at the decor's condition and the layout
// brought up to a changed content.
#include <gmock/gmock.h>

#include <functional>

#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Drives one club through JSON requests and checks both the reply, with its Polish texts and
// figures, and the Club object behind it. SetUp makes the club and keeps its id; act puts that id
// into a request and sends it, zone builds on act, and c() reaches the same club directly. Tests
// write area, decor, money or staff through c() to set a scene, then send a request that has to
// deal with it. Content changes go through change_content, and later requests are answered by the
// new content. The expected figures follow the shipped content, so a changed price or effect there
// has to be carried into the strings here.
class PremisesTest : public EngineTest {
  protected:
    // The order matters: id_ has to be set before c() is used, because c() finds the club by that
    // id.
    void SetUp() override {
        EngineTest::SetUp();
        id_ = new_club();
        c().candidates.clear();
    }

    // Takes the request by value because it writes player_id into it. A request kept in a table of
    // cases therefore stays as it was written.
    Json act(Json request) {
        request["player_id"] = id_;
        return call(request);
    }

    // The size is Json, not a number, so a test can send what a client might: a whole number, a
    // fraction such as 30.9 or a text such as " 0".
    Json zone(const std::string& key, Json m2) {
        return act({{"action", "space"}, {"do", "zone"}, {"zone", key}, {"m2", std::move(m2)}});
    }

    // Edits a copy of the whole content and applies it as one piece, so no request sees a
    // half-made change. Clubs that already exist keep their old layout and style until the engine
    // adapts them.
    static void change_content(const std::function<void(Json&)>& change) {
        Json content = config::current()->content;
        change(content);
        config::apply(content);
    }

    // Puts a worker straight into the club, past candidates and hiring costs, so the money stays
    // as the test expects. The id comes from the club's own counter, which keeps it distinct from
    // later staff.
    void hire(const std::string& role, const std::string& name, int64_t skill) {
        StaffMember m;
        m.id = c().next_staff_id++;
        m.role = role;
        m.name = name;
        m.skill = skill;
        m.wage = 100;
        c().staff.push_back(m);
    }

    // Returns a reference to the engine's club, not a copy: an assignment through it changes what
    // the next request works on. The refusal test relies on this to reset the whole club.
    Club& c() { return club(id_); }
    std::string id_;
};

// Turns a Json list into plain strings so ElementsAre can compare the whole list, count and order
// included. An element that is not a string throws and fails the test.
std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    for (const auto& t : list)
        out.push_back(t.get<std::string>());
    return out;
}

TEST_F(PremisesTest, NewClubHasTheStartLayoutAndItsFigures) {
    Json club = act({{"action", "state"}})["club"];
    const Json& s = club["space"];
    EXPECT_EQ(club["area"], 320);
    EXPECT_EQ(club["layout"], Json({{"parkiet", 120},
                                    {"bar", 45},
                                    {"wejscie", 25},
                                    {"pokoje", 40},
                                    {"vip", 40},
                                    {"toalety", 30},
                                    {"biuro", 20}}));
    EXPECT_EQ(s["area"], 320);
    // The seven start zones fill the area exactly: 120 + 45 + 25 + 40 + 40 + 30 + 20 = 320. Growth
    // of a zone therefore needs a bought step or a smaller zone first.
    EXPECT_EQ(s["used"], 320);
    EXPECT_EQ(s["free"], 0);
    EXPECT_EQ(s["zones"]["parkiet"],
              Json({{"m2", 120},
                    {"effects", "mieści 120 gości, goście +6%, brud +12%"},
                    {"about", "1 gościa na m², goście +5% na 100 m², brud +10% na 100 m²"}}));
    // 45 m² at 0.6 guests each give the 27 guests.
    EXPECT_EQ(s["zones"]["bar"]["effects"], "mieści 27 gości, Barman: miejsca dla 3");
    // Roles in zone order; nobody hired yet.
    EXPECT_EQ(s["staff"].size(), 4u);
    EXPECT_EQ(s["staff"]["ochrona"], Json({{"slots", 4}, {"ready", 0}, {"cramped", 0}, {"name", "Ochrona"}}));
    EXPECT_EQ(s["space_capacity"], 163);  // 120 + 45 × 0.6 + 40 × 0.4
    // With no guard hired this is the base figure; each guard with a place adds 35 to it in the
    // tests below.
    EXPECT_EQ(s["guard_capacity"], 40);
    EXPECT_EQ(s["can_expand"], true);
    EXPECT_EQ(s["expand_cost"], 3000);
    EXPECT_EQ(s["rent_per_step"], 38);  // 600 / 320 × 20 = 37.5, to the even 38
    EXPECT_EQ(s["style_name"], "surowe wnętrze");
    EXPECT_EQ(s["style_effects"], "");
    EXPECT_EQ(s["styles"]["disco_polo"],
              "goście +15%, alkohol +20%, narkotyki -20%, brud +25%, reputacja -0.2/noc");
    EXPECT_EQ(s["styles"].size(), config::current()->styles.size());
    EXPECT_EQ(s["renovation_cost"], 0);
    EXPECT_EQ(s["shabby"], false);
    EXPECT_DOUBLE_EQ(s["guests_pct"].get<double>(), 14.0);  // dance floor 6 + VIP 8
    EXPECT_DOUBLE_EQ(s["dirt_pct"].get<double>(), -3.0);    // dance floor 12, toilets -15
    EXPECT_THAT(club["space_notes"], IsEmpty());
    // The same request with lang set to en returns the name in English; without lang the texts are
    // Polish.
    EXPECT_EQ(act({{"action", "state"}, {"lang", "en"}})["club"]["space"]["style_name"], "bare interior");
}

// Takes the club from 320 to 340 m². The rent grows in proportion: 600 / 320 × 340 = 637.5, which
// rounds to the even 638. The new 20 m² belong to no zone and show up as free.
TEST_F(PremisesTest, ExpandingBuysOneStepAndRaisesTheRent) {
    Json r = act({{"action", "space"}, {"do", "expand"}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"],
              "Dokupiono 20 m² za 3000 NC. Lokal ma teraz 340 m², wolne: 20 m². Czynsz za noc: 638 NC.");
    EXPECT_EQ(r["club"]["money"], 12000);
    EXPECT_EQ(r["club"]["space"]["free"], 20);
    EXPECT_EQ(r["club"]["rent"], 638);

    // The last step that fits reaches the largest area exactly.
    const auto& b = config::current()->balance;
    // Writes the area directly instead of buying step after step, which would cost far more than
    // the 12000 NC left. One more step then lands on the limit itself, which must still be
    // allowed.
    c().area = b.MAX_AREA - b.AREA_STEP;
    r = act({{"action", "space"}, {"do", "expand"}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["club"]["area"], b.MAX_AREA);
    EXPECT_EQ(r["club"]["space"]["can_expand"], false);
}

// The steps run on one club and each starts from the layout the previous one left, so their order
// is part of the expected texts. Added metres cost 30 NC each: the bar from 45 to 65 m² costs 20 ×
// 30 = 600. Shrinking is free and pays nothing back. The last step needs the 60 m² that the three
// before it released.
TEST_F(PremisesTest, RebuildingPaysForAddedMetresOnly) {
    c().area = 340;
    struct Step {
        const char* zone;
        // Fractions are cut, not rounded, so 30.9 becomes 30, and a text holding a whole number is
        // accepted even with a leading space.
        Json m2;
        int64_t cost;
        const char* message;
    };
    // clang-format off
    const Step steps[] = {
        {"bar",     65,     600, "Bar: 65 m² zamiast 45 m² (przebudowa: 600 NC). Teraz: mieści 39 gości, Barman: miejsca dla 4. Lokal mieści 175 gości, wolne: 0 m²."},
        {"parkiet", 100,    0,   "Parkiet: 100 m² zamiast 120 m². Teraz: mieści 100 gości, goście +5%, brud +10%. Lokal mieści 155 gości, wolne: 20 m²."},
        {"vip",     30.9,   0,   "Loża VIP: 30 m² zamiast 40 m². Teraz: mieści 12 gości, goście +6%. Lokal mieści 151 gości, wolne: 30 m²."},
        {"toalety", " 0",   0,   "Toalety: 0 m² zamiast 30 m². Lokal mieści 151 gości, wolne: 60 m²."},
        {"parkiet", 160,    1800, "Parkiet: 160 m² zamiast 100 m² (przebudowa: 1800 NC). Teraz: mieści 160 gości, goście +8%, brud +16%. Lokal mieści 211 gości, wolne: 0 m²."},
    };
    // clang-format on
    for (const Step& s : steps) {
        // Read anew before each step, so the difference below is the price of this step alone.
        int64_t money = c().money;
        Json r = zone(s.zone, s.m2);
        ASSERT_TRUE(r["ok"].get<bool>()) << s.zone << r.dump();
        EXPECT_EQ(r["message"], s.message);
        EXPECT_EQ(money - c().money, s.cost) << s.message;
    }
    EXPECT_EQ(c().area, 340) << "rebuilding never changes the area";
    EXPECT_EQ(act({{"action", "state"}})["club"]["space"]["used"], 340);
}

// An entrance of 6 m² has one place for three guards. It goes to Bartek, who has the highest skill
// although he was hired second; the other two are named in hiring order.
TEST_F(PremisesTest, StaffWithoutAPlaceAreNamed) {
    hire("ochrona", "Adam", 1);
    hire("ochrona", "Bartek", 3);
    hire("ochrona", "Czarek", 2);
    Json r = zone("wejscie", 6);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_THAT(
        r["message"].get<std::string>(),
        EndsWith(" Uwaga: Ochrona - miejsca tylko dla 1, bez miejsca: Adam (Ochrona), Czarek (Ochrona)."));
    // Refers into r, so it must not be read after r is assigned the next reply below.
    const Json& s = r["club"]["space"];
    EXPECT_EQ(s["staff"]["ochrona"], Json({{"slots", 1}, {"ready", 3}, {"cramped", 2}, {"name", "Ochrona"}}));
    // 40 + 1 × 35 = 75. Bartek's skill of 3 does not raise it, and the two guards without a place
    // add nothing.
    EXPECT_EQ(s["guard_capacity"], 75) << "only the guard with a place counts";
    EXPECT_THAT(
        texts(r["club"]["space_notes"]),
        ElementsAre("Za mało miejsca w lokalu: Ochrona bez stanowiska pracy (Adam (Ochrona), Czarek "
                    "(Ochrona)). Dostają pensję, ale nie pracują. Powiększ strefę w zakładce Lokal."));
    // Room again: the warning is gone.
    r = zone("wejscie", 18);
    // A warning would follow the free metres, so a text that ends there proves it is absent. The
    // zones now take 313 of the 320 m².
    EXPECT_THAT(r["message"].get<std::string>(), EndsWith("wolne: 7 m²."));
    EXPECT_THAT(r["club"]["space_notes"], IsEmpty());
}

// The first style leaves 15000 - 3000 = 12000 NC, the second 12000 - 5000 = 7000.
TEST_F(PremisesTest, FurnishingCostsTheFullPriceOfTheNewStyle) {
    Json r = act({{"action", "style"}, {"do", "set"}, {"style", "disco_polo"}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(
        r["message"],
        "Klub urządzony w stylu Remiza disco polo za 3000 NC. Daje: goście +15%, alkohol +20%, narkotyki "
        "-20%, brud +25%, reputacja -0.2/noc. Wystrój zużywa się z każdą nocą (goście, awantury), a zużyty "
        "działa słabiej.");
    EXPECT_EQ(c().money, 12000);
    EXPECT_EQ(r["club"]["space"]["style_name"], "Remiza disco polo");

    // A worn decor, so the check below can tell that a new style starts again at 100. The request
    // after it leaves out "do" and is still taken as furnishing.
    c().decor = 30;
    r = act({{"action", "style"}, {"style", "swojska_knajpa"}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(c().money, 7000) << "nothing of the old style comes back";
    EXPECT_EQ(c().style, "swojska_knajpa");
    EXPECT_EQ(c().decor, 100.0);
}

// A full renovation costs half the price of the style, and a partial one the missing share of
// that: 10000 × 0.5 × 60% = 3000 at condition 40. Halves go to the even number, in the cost and in
// the shown percentage alike, so 98.5 reads as 98% and 99.5 as 100%.
TEST_F(PremisesTest, RenovationPaysForTheMissingCondition) {
    change_content([](Json& content) {
        // A round price makes the share easy to check by hand. The entry names no effects, and the
        // style has to work without them.
        content["styles"]["probny"] = {{"name", "Próbny"}, {"cost", 10000}};
    });
    struct Case {
        const char* style;
        double decor;
        int64_t cost;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"probny",     40,   3000, "Odnowiono wystrój Próbny za 3000 NC: stan 40% -> 100%."},
        {"disco_polo", 98.5, 22,   "Odnowiono wystrój Remiza disco polo za 22 NC: stan 98% -> 100%."},   // 22.5 to the even 22
        {"disco_polo", 99.5, 8,    "Odnowiono wystrój Remiza disco polo za 8 NC: stan 100% -> 100%."},   // 7.5 to the even 8
        {"disco_polo", 0,    1500, "Odnowiono wystrój Remiza disco polo za 1500 NC: stan 0% -> 100%."},
        {"disco_polo", -4,   1500, "Odnowiono wystrój Remiza disco polo za 1500 NC: stan -4% -> 100%."},  // below 0 costs as 0
    };
    // clang-format on
    for (const Case& k : cases) {
        c().style = k.style;
        c().decor = k.decor;
        c().money = 5000;
        // The price announced in the state must equal the one charged by the renovation that
        // follows.
        EXPECT_EQ(act({{"action", "state"}})["club"]["space"]["renovation_cost"], k.cost) << k.message;
        Json r = act({{"action", "style"}, {"do", "renovate"}});
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        EXPECT_EQ(r["message"], k.message);
        EXPECT_EQ(c().money, 5000 - k.cost) << k.message;
        EXPECT_EQ(c().decor, 100.0);
    }
}

// Each refusal names its reason exactly and leaves the club as it was.
TEST_F(PremisesTest, RefusalsChangeNothing) {
    // The starting point of each case, taken once with 100 NC. That is too little for a style, an
    // expansion or the renovation in the table, so the money refusals need no setup of their own.
    const Json base = [&] {
        Club& cl = c();
        cl.money = 100;
        return cl.to_dict();
    }();
    // Only the open flag and an empty event list are set; no real night is played, which keeps the
    // comparison of the club before and after simple.
    auto night = [](Club& cl) { cl.night = Json{{"open", true}, {"events", Json::array()}}; };
    auto styled = [](double decor) {
        return [decor](Club& cl) {
            cl.style = "disco_polo";
            cl.decor = decor;
        };
    };
    auto money = [](int64_t nc) { return [nc](Club& cl) { cl.money = nc; }; };
    // Changes the area without touching the zones. At 1990 m² a step of 20 would end at 2010, over
    // the limit of 2000, so it is refused although 10 m² are left.
    auto area = [](int64_t m2) { return [m2](Club& cl) { cl.area = m2; }; };
    auto none = [](Club&) {};
    struct Case {
        const char* label;
        std::function<void(Club&)> setup;
        Json request;
        const char* error;
    };
    const Json expand = {{"action", "space"}, {"do", "expand"}};
    auto resize = [](Json z, Json m2) {
        Json r = {{"action", "space"}, {"do", "zone"}, {"zone", std::move(z)}};
        // A null size leaves the key out of the request, while a null zone is still sent as null.
        if (!m2.is_null()) r["m2"] = std::move(m2);
        return r;
    };
    auto style = [](Json key) { return Json{{"action", "style"}, {"do", "set"}, {"style", std::move(key)}}; };
    const Json renovate = {{"action", "style"}, {"do", "renovate"}};
    // clang-format off
    const std::vector<Case> cases = {
        {"expand in the night",       night,            expand,                            "Lokalu nie przebudujesz w trakcie nocy. Poczekaj do rana."},
        {"resize in the night",       night,            resize("bar", 10),                 "Lokalu nie przebudujesz w trakcie nocy. Poczekaj do rana."},
        {"expand at the largest",     area(2000),       expand,                            "Lokal ma już największy możliwy metraż (2000 m²)."},
        {"expand over the largest",   area(1990),       expand,                            "Lokal ma już największy możliwy metraż (1990 m²)."},
        {"expand without money",      money(2999),      expand,                            "Brak pieniędzy. Potrzeba 3000 NC."},
        {"unknown zone",              none,             resize("kuchnia", 10),             "Nieznana strefa lokalu."},
        {"zone missing",              none,             resize(nullptr, 10),               "Nieznana strefa lokalu."},
        {"zone as list",              none,             resize(Json::array({"bar"}), 10),  "Niepoprawne parametry żądania."},
        {"size missing",              none,             resize("bar", nullptr),            "Podaj metraż strefy w m²."},
        {"size as words",             none,             resize("bar", "dużo"),             "Podaj metraż strefy w m²."},
        {"size as fraction text",     none,             resize("bar", "12.5"),             "Podaj metraż strefy w m²."},
        {"size as truth",             none,             resize("bar", true),               "Podaj metraż strefy w m²."},
        {"size as list",              none,             resize("bar", Json::array({10})),  "Podaj metraż strefy w m²."},
        {"size negative",             none,             resize("bar", -5),                 "Metraż nie może być ujemny."},
        {"size unchanged",            none,             resize("parkiet", 120),            "Strefa Parkiet ma już 120 m²."},
        {"size unchanged when cut",   none,             resize("parkiet", 120.7),          "Strefa Parkiet ma już 120 m²."},
        {"growth over free area",     none,             resize("bar", 46),                 "Za mało wolnego miejsca: strefa Bar może urosnąć najwyżej o 0 m² (do 45 m²). Zmniejsz inną strefę albo dokup metraż."},
        {"rebuild without money",     [](Club& cl) { cl.area = 340; cl.money = 599; },
                                                        resize("bar", 65),                 "Brak pieniędzy. Przebudowa kosztuje 600 NC."},
        {"style in the night",        night,            style("glamour"),                  "Wystroju nie zmienisz w trakcie nocy. Poczekaj do rana."},
        {"renovate in the night",     night,            renovate,                          "Wystroju nie zmienisz w trakcie nocy. Poczekaj do rana."},
        {"unknown style",             none,             style("barok"),                    "Nieznany styl wystroju."},
        {"style missing",             none,             style(nullptr),                    "Nieznany styl wystroju."},
        {"style as object",           none,             style({{"a", 1}}),                 "Niepoprawne parametry żądania."},
        {"the same style",            styled(50),       style("disco_polo"),               "Klub już jest urządzony w stylu Remiza disco polo. Zużyty wystrój możesz odnowić."},
        {"style without money",       none,             style("glamour"),                  "Brak pieniędzy. Potrzeba 45000 NC."},
        {"renovate without a style",  none,             renovate,                          "Klub nie ma jeszcze wystroju do odnowienia."},
        {"renovate a new decor",      styled(100),      renovate,                          "Wystrój jest w doskonałym stanie."},
        {"renovate for nothing",      styled(99.97),    renovate,                          "Wystrój jest w doskonałym stanie."},
        {"renovate without money",    styled(40),       renovate,                          "Brak pieniędzy. Odnowienie kosztuje 900 NC."},
    };
    // clang-format on
    for (const auto& k : cases) {
        // Restores the whole club, so no case sees what an earlier one set up.
        c() = Club::from_dict(base);
        k.setup(c());
        // Taken after the setup and before the request, so the comparison at the end covers just
        // what the request did.
        const Json before = c().to_dict();
        Json r = act(k.request);
        // The default of true makes a reply without "ok" fail here instead of passing as a
        // refusal.
        EXPECT_FALSE(r.value("ok", true)) << k.label;
        EXPECT_EQ(r.value("error", std::string()), k.error) << k.label;
        EXPECT_EQ(c().to_dict(), before) << k.label;
    }
}

// The effects scale with the condition: at 50 the guests go from -10 to -5 and the heat from -35
// to -17.5. The reputation cap and the cost belong to the style itself and stay at 65 and 18000
// even at condition 0.
TEST_F(PremisesTest, StyleWeakensWithTheDecor) {
    // A club without a style has no style record at all, not one filled with zeros.
    EXPECT_TRUE(engine_->_style(c()).is_null());
    c().style = "dyskretny";
    struct Case {
        double decor;
        double guests, heat, reputation;
    };
    // clang-format off
    const Case cases[] = {
        {100, -10, -35, 0.3},
        {50,  -5,  -17.5, 0.15},
        {0,   0,   0,   0},
        {130, -10, -35, 0.3},  // the condition counts at most 100
    };
    // clang-format on
    for (const Case& k : cases) {
        c().decor = k.decor;
        Json s = engine_->_style(c());
        EXPECT_DOUBLE_EQ(s["guests_pct"].get<double>(), k.guests) << k.decor;
        EXPECT_DOUBLE_EQ(s["heat_pct"].get<double>(), k.heat) << k.decor;
        EXPECT_DOUBLE_EQ(s["reputation_per_night"].get<double>(), k.reputation) << k.decor;
        EXPECT_DOUBLE_EQ(s["reputation_cap"].get<double>(), 65.0) << k.decor;
        EXPECT_EQ(s["cost"], 18000) << k.decor;
    }

    // At 40% the reputation is 0.3 × 0.4 = 0.12 and is shown as +0.1. This condition is worn but
    // not yet shabby, so no note appears.
    c().decor = 40;
    Json club = act({{"action", "state"}})["club"];
    EXPECT_EQ(
        club["space"]["style_effects"],
        "goście -4%, alkohol +2%, narkotyki +6%, usługi towarzyskie +4%, policja -14%, brud -2%, reputacja "
        "+0.1/noc (do 65)");
    EXPECT_EQ(club["space"]["shabby"], false);
    EXPECT_THAT(club["space_notes"], IsEmpty());

    // The exact value decides whether the decor is shabby, while the note shows it rounded, as
    // 30%.
    c().decor = 29.6;
    club = act({{"action", "state"}})["club"];
    EXPECT_EQ(club["space"]["shabby"], true);
    EXPECT_THAT(
        texts(club["space_notes"]),
        ElementsAre("Wystrój jest obskurny (stan 30%): klub traci reputację co noc. Odnów go w zakładce "
                    "Lokal."));
}

TEST_F(PremisesTest, DecorWearsWithGuestsOnlyWithAStyle) {
    // Fights wear the decor as well and their number varies; with their share at 0 the expected
    // value depends on the guests alone.
    change_content([](Json& content) { content["balance"]["DECOR_WEAR_PER_FIGHT"] = 0; });
    std::string bare = new_club("Bez stylu");
    c().style = "disco_polo";
    for (const std::string& id : {id_, bare}) {
        Json r = call({{"action", "open_night"}, {"player_id", id}});
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        double guests = r["report"]["guests"].get<double>();
        // With no guests the expected wear would be zero, and the comparison below would pass
        // without proving anything.
        ASSERT_GT(guests, 0);
        double expected =
            id == id_ ? 100.0 - guests / 100.0 * config::current()->balance.DECOR_WEAR_PER_100_GUESTS : 100.0;
        EXPECT_DOUBLE_EQ(r["club"]["decor"].get<double>(), expected) << id;
    }
}

TEST_F(PremisesTest, LayoutFollowsTheContent) {
    // Zones that outgrew the area (a balance change) make the premises grow.
    c().layout["parkiet"] = 500;
    // The other zones still take 200 m², so 500 + 200 = 700.
    EXPECT_EQ(act({{"action", "state"}})["club"]["area"], 700);

    // Bad entries become 0, a zone new to the content starts empty, a removed one goes, a removed style too.
    c().layout = {{"bar", -5}, {"toalety", "dużo"}, {"wejscie", 12.8}};
    c().style = "dyskretny";
    change_content([](Json& content) {
        content["zones"].erase("biuro");
        content["zones"]["taras"] = {{"name", "Taras"}, {"guests_per_m2", 0.5}};
        content["styles"].erase("dyskretny");
    });
    Json club = act({{"action", "state"}})["club"];
    EXPECT_EQ(club["layout"], Json({{"parkiet", 0},
                                    {"bar", 0},
                                    {"wejscie", 12},
                                    {"pokoje", 0},
                                    {"vip", 0},
                                    {"toalety", 0},
                                    {"taras", 0}}));
    // An empty key means no style, so the club does not keep a name the content no longer knows.
    EXPECT_EQ(club["style"], "");
    // The zones now take just 12 m², yet the area stays at 700: it grows to fit the zones but does
    // not shrink with them.
    EXPECT_EQ(club["area"], 700);
    EXPECT_FALSE(club["space"]["staff"].contains("prawnik")) << "no zone names lawyers any more";

    // Dirt from the zones never goes below -90 %.
    c().layout["toalety"] = 300;
    // 300 m² of toilets at -0.5% each would give -150%.
    EXPECT_DOUBLE_EQ(act({{"action", "state"}})["club"]["space"]["dirt_pct"].get<double>(), -90.0);
}

// Six guards are more than the four places of the start layout, so a limit left over from it would
// show as 40 + 4 × 35 = 180 instead of 250. The missing limit is null in the reply and an empty
// optional in the engine, not 0, which would mean room for nobody.
TEST_F(PremisesTest, WithoutZonesNothingIsLimited) {
    change_content([](Json& content) { content["zones"] = Json::object(); });
    for (int i = 0; i < 6; ++i)
        hire("ochrona", "Ochroniarz " + std::to_string(i), 1);
    Json club = act({{"action", "state"}})["club"];
    EXPECT_TRUE(club["space"]["space_capacity"].is_null());
    EXPECT_THAT(club["space"]["staff"], IsEmpty());
    EXPECT_EQ(club["space"]["guard_capacity"], 40 + 6 * 35);
    EXPECT_FALSE(engine_->_space_capacity(c()).has_value());
    Json r = zone("parkiet", 100);
    EXPECT_EQ(r["error"], "Nieznana strefa lokalu.");
}

}  // namespace
}  // namespace bw::test
