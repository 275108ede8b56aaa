// Staff through `handle`: candidates, hiring, firing, raises, the two options, morale after the night
// and strikes from their start in the morning to their end by agreement, negotiation, firing or leaving.
#include <gmock/gmock.h>

#include <set>
#include <string>
#include <vector>

#include "content/rules.h"
#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    for (const auto& t : list)
        out.push_back(t.get<std::string>());
    return out;
}

class StaffTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        id_ = new_club();
        club(id_).money = 100'000;
        club(id_).staff.reserve(32);  // the tests hold pointers to employees while adding more
    }

    // Changes balance constants of the content in force.
    static void balance(const Json& change) {
        Json content = config::current()->content;
        content["balance"].merge_patch(change);
        config::apply(content);
    }

    Json act(const std::string& action, Json params = Json::object(), const std::string& id = "") {
        params["action"] = action;
        params["player_id"] = id.empty() ? id_ : id;
        return call(params);
    }

    // An employee of skill 2, whose norm is exactly the role's wage.
    StaffMember& employ(const std::string& role, const std::string& name, int64_t wage, double morale,
                        const std::string& id = "") {
        Club& c = club(id.empty() ? id_ : id);
        StaffMember m;
        m.id = c.next_staff_id++;
        m.role = role;
        m.name = name;
        m.skill = 2;
        m.wage = wage;
        m.morale = morale;
        c.staff.push_back(m);
        return c.staff.back();
    }

    // Puts the given employees on strike as the morning does.
    void strike(std::initializer_list<StaffMember*> members, bool negotiated = false) {
        for (StaffMember* m : members)
            m->on_strike = true;
        club(id_).strike = Json{{"nights", 0}, {"demand_pct", 20.0}, {"negotiated", negotiated}};
    }

    Json open() { return act("open_night"); }

    std::string id_;
};

// ---- candidates and hiring ----

TEST_F(StaffTest, CandidatesAreNamedFromTheListsAndRepeatForTheSameSeed) {
    const std::set<std::string> men = {"Adam", "Bartek", "Czarek", "Darek", "Edek",  "Filip", "Grzegorz",
                                       "Igor", "Kamil",  "Marek",  "Piotr", "Rafał", "Tomek", "Zbyszek"};
    const std::set<std::string> women = {"Ania",    "Basia",  "Dominika", "Ewa",     "Gosia",
                                         "Iza",     "Kasia",  "Monika",   "Natalia", "Ola",
                                         "Paulina", "Sandra", "Weronika", "Żaneta"};
    const std::set<std::string> his = {"Szybki",   "Cichy", "Duży",  "Mały",   "Łysy",  "Rudy", "Blondi",
                                       "Profesor", "Młody", "Stary", "Czarny", "Kocur", "Byk",  "Lis"};
    const std::set<std::string> hers = {"Szybka", "Cicha",  "Duża",       "Mała",  "Łysa",
                                        "Ruda",   "Blondi", "Profesorka", "Młoda", "Stara",
                                        "Czarna", "Kocica", "Pantera",    "Lisica"};
    Club& c = club(id_);
    int escorts = 0;
    for (int day = 0; day < 20; ++day) {
        for (const StaffMember& m : c.candidates) {
            size_t space = m.name.find(" \"");
            ASSERT_NE(space, std::string::npos) << m.name;
            std::string first = m.name.substr(0, space);
            std::string nick = m.name.substr(space + 2, m.name.size() - space - 3);
            EXPECT_EQ(m.name.back(), '"') << m.name;
            // A nickname agrees with the name; the escort role, which the rules speak of as women,
            // draws women only.
            ASSERT_TRUE(men.count(first) || women.count(first)) << m.name;
            EXPECT_TRUE(men.count(first) ? his.count(nick) : hers.count(nick)) << m.name;
            if (m.role == "prostytutka") {
                ++escorts;
                EXPECT_TRUE(women.count(first)) << m.name;
            }
        }
        engine_->_generate_candidates(c);
    }
    EXPECT_GT(escorts, 0) << "the escort role was drawn at least once";

    // Two engines with one seed offer the same people, draw for draw.
    auto twin = make_engine();
    Json a = twin->handle({{"action", "new_game"}, {"name", "A"}})["club"]["candidates"];
    auto other = make_engine();
    Json b = other->handle({{"action", "new_game"}, {"name", "A"}})["club"]["candidates"];
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), static_cast<size_t>(config::current()->balance.CANDIDATES_PER_DAY));
}

TEST_F(StaffTest, HireMovesTheCandidateToTheStaffAndPaysOneDayInAdvance) {
    Club& c = club(id_);
    StaffMember wanted = c.candidates.at(1);
    size_t offered = c.candidates.size();
    c.money = wanted.wage;  // exactly one day's wage is enough

    Json r = act("hire", {{"candidate_id", wanted.id}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Zatrudniono: " + wanted.name + " (" + role_name(wanted.role) + ").");
    EXPECT_EQ(r["club"]["money"], 0);
    ASSERT_EQ(r["club"]["staff"].size(), 1u);
    const Json& hired = r["club"]["staff"][0];
    EXPECT_EQ(hired["id"], wanted.id);
    EXPECT_EQ(hired["wage"], wanted.wage);
    EXPECT_EQ(hired["skill"], wanted.skill);
    EXPECT_EQ(r["club"]["candidates"].size(), offered - 1);
    for (const auto& m : r["club"]["candidates"])
        EXPECT_NE(m["id"], wanted.id);
    EXPECT_EQ(c.staff.back().hiv, wanted.hiv) << "the hidden infection comes along";

    // Hired at the end of the staff, also in English; the next morning's candidates get new ids.
    c.money = 100'000;
    StaffMember second = c.candidates.at(0);
    r = call({{"action", "hire"},
              {"player_id", id_},
              {"candidate_id", std::to_string(second.id)},
              {"lang", "en"}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Hired: " + second.name + " (" + word(role_name(second.role), "en") + ").");
    EXPECT_EQ(c.staff.back().id, second.id);
    engine_->_generate_candidates(c);
    for (const StaffMember& m : c.candidates)
        EXPECT_GT(m.id, std::max(wanted.id, second.id));
}

// ---- firing ----

TEST_F(StaffTest, FiringPaysSeveranceEvenIntoDebt) {
    employ("barman", "Adam \"Byk\"", 150, 70);
    StaffMember& guard = employ("ochrona", "Igor \"Cichy\"", 230, 55);
    int64_t guard_id = guard.id;
    club(id_).money = 100;
    Json r = act("fire", {{"staff_id", guard_id}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Zwolniono: Igor \"Cichy\" (odprawa 230 NC).");
    EXPECT_EQ(r["club"]["money"], -130);
    ASSERT_EQ(r["club"]["staff"].size(), 1u);
    EXPECT_EQ(r["club"]["staff"][0]["name"], "Adam \"Byk\"");
    EXPECT_DOUBLE_EQ(club(id_).staff[0].morale, 70) << "firing a non-striker upsets nobody";
}

TEST_F(StaffTest, FiringStrikersAngersTheRestAndTheLastOneEndsTheStrike) {
    StaffMember* a = &employ("barman", "Kasia \"Lis\"", 150, 20);
    StaffMember* b = &employ("barman", "Ewa \"Ruda\"", 150, 25);
    employ("ochrona", "Marek \"Duży\"", 200, 50);
    employ("prawnik", "Piotr \"Profesor\"", 350, 4);
    strike({a, b});
    int64_t first = a->id, second = b->id;

    Json r = act("fire", {{"staff_id", first}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"],
              "Zwolniono: Kasia \"Lis\" (odprawa 150 NC). Reszta personelu jest oburzona zwolnieniem "
              "strajkującego (zadowolenie -10).");
    ASSERT_TRUE(r["club"]["strike"].is_object()) << "one striker is left";
    std::vector<double> morale;
    for (const auto& m : r["club"]["staff"])
        morale.push_back(m["morale"].get<double>());
    EXPECT_THAT(morale, ElementsAre(15, 40, 0)) << "every remaining employee, striker or not, never below 0";

    r = act("fire", {{"staff_id", second}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"],
              "Zwolniono: Ewa \"Ruda\" (odprawa 150 NC). Reszta personelu jest oburzona zwolnieniem "
              "strajkującego (zadowolenie -10). Nikt już nie strajkuje, strajk się skończył.");
    EXPECT_TRUE(r["club"]["strike"].is_null());
    EXPECT_EQ(r["club"]["staff"][0]["morale"], 30.0);
    EXPECT_EQ(act("strike_accept")["error"], "Nikt nie strajkuje.");
}

// ---- raises ----

TEST_F(StaffTest, RaiseIsAtLeastOneNcAndRoundsHalvesToEven) {
    struct Case {
        int64_t wage;
        double pct;
        int64_t raised;
    };
    // clang-format off
    const Case cases[] = {
        {5,   10, 6},    // 5.5 rounds to 6
        {4,   10, 5},    // 4.4 would round to 4; a raise is at least 1 NC
        {0,   10, 1},
        {200, 10, 220},
        {215, 20, 258},
        {250, 1,  252},  // 252.5 rounds to even
        {200, 0,  200},  // no raise at all
        {200, -5, 200},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(RuleEngine::_raised(c.wage, c.pct), c.raised) << c.wage << " +" << c.pct << "%";
    // Endless raises stop growing instead of overflowing.
    int64_t wage = 200;
    for (int i = 0; i < 1000; ++i)
        wage = RuleEngine::_raised(wage, 100);
    EXPECT_GT(wage, 0);
    EXPECT_EQ(RuleEngine::_raised(wage, 100), wage);
}

TEST_F(StaffTest, RaiseGrowsWageAndMoraleAndPaysNothingNow) {
    StaffMember& m = employ("barman", "Ola \"Mała\"", 150, 50);
    int64_t id = m.id;
    Json r = act("raise_wage", {{"staff_id", id}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"],
              "Podwyżka dla: Ola \"Mała\". Dniówka rośnie z 150 NC do 165 NC, zadowolenie 70 na 100.");
    EXPECT_EQ(r["club"]["money"], 100'000);
    EXPECT_EQ(r["club"]["staff"][0]["wage"], 165);

    club(id_).staff[0].morale = 95;
    r = act("raise_wage", {{"staff_id", id}, {"lang", "en"}});
    EXPECT_EQ(
        r["message"],
        "A raise for: Ola \"Mała\". The daily wage grows from 165 NC to 182 NC, morale 100 out of 100.");
    EXPECT_EQ(r["club"]["staff"][0]["morale"], 100.0);
}

// ---- options ----

TEST_F(StaffTest, OptionsSwitchDrugsAndEscortServices) {
    std::vector<std::string> drugs;
    auto cfg = config::current();
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
        if (it.value().value("category", "") == "narkotyki")
            drugs.push_back(word(it.value()["name"].get<std::string>()));
    }
    ASSERT_FALSE(drugs.empty());
    std::string names;
    for (const auto& d : drugs)
        names += (names.empty() ? "" : ", ") + d;

    Json r = act("set_option", {{"option", "drugs"}, {"on", false}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Klub nie sprzedaje narkotyków (" + names +
                                "): goście ich nie kupią, a policja przestanie się tym interesować. Towar w "
                                "magazynie nadal może znaleźć przy nalocie.");
    EXPECT_FALSE(r["club"]["sell_drugs"].get<bool>());
    r = act("set_option", {{"option", "drugs"}, {"on", 1}});
    EXPECT_EQ(r["message"], "Klub sprzedaje narkotyki (" + names + ").");
    EXPECT_TRUE(r["club"]["sell_drugs"].get<bool>());

    r = act("set_option", {{"option", "escort"}, {"on", true}});
    EXPECT_EQ(r["message"], "Klub oferuje usługi towarzyskie. Prostytutki pracują i dostają pensję.");
    r = act("set_option", {{"option", "escort"}, {"on", 0}});
    EXPECT_EQ(
        r["message"],
        "Klub nie oferuje usług towarzyskich: prostytutki nie pracują i nie dostają pensji, a usługi nie "
        "ściągają policji.");
    EXPECT_FALSE(r["club"]["offer_escort"].get<bool>());

    // An idle escort is neither paid nor worn down by the night.
    employ("prostytutka", "Iza \"Kocica\"", 180, 70);
    employ("barman", "Tomek \"Stary\"", 150, 70);
    r = open();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["report"]["wages"], 150);
    EXPECT_EQ(r["club"]["staff"][0]["morale"], 70.0);
    EXPECT_LT(r["club"]["staff"][1]["morale"].get<double>(), 70.0);
}

// ---- refusals ----

TEST_F(StaffTest, RefusalsChangeNothing) {
    Club& c = club(id_);
    StaffMember& worker = employ("barman", "Adam \"Byk\"", 150, 70);
    StaffMember& striker = employ("barman", "Kasia \"Lis\"", 150, 10);
    strike({&striker}, true);
    const int64_t worker_id = worker.id, striker_id = striker.id;
    const int64_t candidate = c.candidates.at(0).id;
    c.money = c.candidates.at(0).wage - 1;
    const std::string calm = new_club("Spokojny");  // no strike there
    const std::string huge_digits(30, '9');

    const char* no_candidate = "Nie ma takiego kandydata.";
    const char* no_member = "Nie ma takiego pracownika.";
    const char* bad = "Niepoprawne parametry żądania.";
    const char* no_option = "Nieznana opcja.";
    const std::string striking =
        "Kasia \"Lis\" strajkuje. Spełnij żądania strajkujących, negocjuj z nimi albo zwolnij.";
    struct Case {
        const char* label;
        const char* action;
        Json params;
        std::string error;
        bool calm_club = false;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"hire without id",           "hire",  Json::object(),                                  no_candidate},
        {"hire null id",              "hire",  {{"candidate_id", nullptr}},                     no_candidate},
        {"hire unknown id",           "hire",  {{"candidate_id", 9999}},                        no_candidate},
        {"hire negative id",          "hire",  {{"candidate_id", -1}},                          no_candidate},
        {"hire an employee's id",     "hire",  {{"candidate_id", worker_id}},                   no_candidate},
        {"hire largest id",           "hire",  {{"candidate_id", INT64_MAX}},                   no_candidate},
        {"hire id past int64",        "hire",  {{"candidate_id", huge_digits}},                 bad},
        {"hire id 1e300",             "hire",  {{"candidate_id", 1e300}},                       bad},
        {"hire id text",              "hire",  {{"candidate_id", "abc"}},                       bad},
        {"hire id half text",         "hire",  {{"candidate_id", "12abc"}},                     bad},
        {"hire id bool",              "hire",  {{"candidate_id", true}},                        bad},
        {"hire id list",              "hire",  {{"candidate_id", Json::array({candidate})}},    bad},
        {"hire id object",            "hire",  {{"candidate_id", {{"id", candidate}}}},         bad},
        {"hire without the advance",  "hire",  {{"candidate_id", candidate}},                   "Nie stać cię na zaliczkę (1 dniówka)."},
        {"fire without id",           "fire",  Json::object(),                                  no_member},
        {"fire a candidate",          "fire",  {{"candidate_id", candidate}},                   no_member},
        {"fire candidate's id",       "fire",  {{"staff_id", candidate}},                       no_member},
        {"fire zero",                 "fire",  {{"staff_id", 0}},                               no_member},
        {"fire negative",             "fire",  {{"staff_id", -worker_id}},                      no_member},
        {"fire id text",              "fire",  {{"staff_id", "pierwszy"}},                      bad},
        {"fire id object",            "fire",  {{"staff_id", {{"a", 1}}}},                      bad},
        {"fire in another club",      "fire",  {{"staff_id", worker_id}},                       no_member, true},
        {"raise without id",          "raise_wage", Json::object(),                             no_member},
        {"raise unknown",             "raise_wage", {{"staff_id", 424242}},                     no_member},
        {"raise id list",             "raise_wage", {{"staff_id", Json::array()}},              bad},
        {"raise a striker",           "raise_wage", {{"staff_id", striker_id}},                 striking},
        {"raise a striker by text",   "raise_wage", {{"staff_id", std::to_string(striker_id)}}, striking},
        {"option missing",            "set_option", {{"on", true}},                             no_option},
        {"option unknown",            "set_option", {{"option", "alcohol"}, {"on", true}},      no_option},
        {"option in capitals",        "set_option", {{"option", "DRUGS"}, {"on", false}},       no_option},
        {"option a number",           "set_option", {{"option", 1}, {"on", false}},             no_option},
        {"option an object",          "set_option", {{"option", {{"drugs", true}}}, {"on", false}}, bad},
        {"option without on",         "set_option", {{"option", "drugs"}},                      bad},
        {"on a list",                 "set_option", {{"option", "escort"}, {"on", Json::array({false})}}, bad},
        {"on an object",              "set_option", {{"option", "drugs"}, {"on", Json::object()}}, bad},
        {"second negotiation",        "strike_negotiate", Json::object(),                       "Negocjacje już się nie udały. Zostaje spełnienie żądań albo zwolnienie strajkujących."},
        {"accept without strike",     "strike_accept", Json::object(),                          "Nikt nie strajkuje.", true},
        {"negotiate without strike",  "strike_negotiate", Json::object(),                       "Nikt nie strajkuje.", true},
    };
    // clang-format on
    const Json before = c.to_dict();
    const Json calm_before = club(calm).to_dict();
    Random draws = engine_->rng();
    for (const Case& k : cases) {
        Json r = act(k.action, k.params, k.calm_club ? calm : id_);
        EXPECT_FALSE(r.value("ok", true)) << k.label;
        EXPECT_EQ(r.value("error", std::string()), k.error) << k.label;
        EXPECT_EQ(club(id_).to_dict(), before) << k.label;
        EXPECT_EQ(club(calm).to_dict(), calm_before) << k.label;
    }
    EXPECT_EQ(engine_->rng().next_u64(), draws.next_u64()) << "a refusal draws nothing";

    // The refusals speak the request's language.
    struct English {
        const char* action;
        Json params;
        const char* error;
    };
    // clang-format off
    const English english[] = {
        {"hire",             {{"candidate_id", 9999}},                      "No such candidate."},
        {"hire",             {{"candidate_id", candidate}},                 "You cannot afford the advance (1 day's wage)."},
        {"fire",             {{"staff_id", 9999}},                          "No such employee."},
        {"set_option",       {{"option", "x"}, {"on", true}},               "Unknown option."},
        {"raise_wage",       {{"staff_id", striker_id}},                    "Kasia \"Lis\" is on strike. Meet the strikers' demands, negotiate with them or fire them."},
        {"strike_negotiate", Json::object(),                                "The negotiations have already failed. All that is left is to meet the demands or fire the strikers."},
    };
    // clang-format on
    for (const English& k : english) {
        Json params = k.params;
        params["lang"] = "en";
        EXPECT_EQ(act(k.action, params)["error"], k.error) << k.action;
    }
    Json r = call({{"action", "strike_accept"}, {"player_id", calm}, {"lang", "en"}});
    EXPECT_EQ(r["error"], "Nobody is on strike.");
}

// ---- ending a strike ----

TEST_F(StaffTest, MeetingTheDemandRaisesTheStrikersAndTheyWorkAgain) {
    StaffMember* a = &employ("barman", "Kasia \"Lis\"", 200, 10);
    StaffMember* b = &employ("ochrona", "Marek \"Duży\"", 215, 75);
    employ("sprzatajacy", "Edek \"Cichy\"", 120, 25);
    strike({a, b});
    Json s = act("state")["club"]["strike"];
    EXPECT_EQ(s["raise_cost"], 83);

    Json r = act("strike_accept");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(
        r["message"],
        "Żądania spełnione, strajk zakończony. Podwyżka o 20% dla: Kasia \"Lis\" (Barman), Marek \"Duży\" "
        "(Ochrona). Pensje rosną o 83 NC dziennie, a strajkujący wracają do pracy.");
    EXPECT_TRUE(r["club"]["strike"].is_null());
    const Json& staff = r["club"]["staff"];
    EXPECT_EQ(staff[0]["wage"], 240);
    EXPECT_EQ(staff[1]["wage"], 258);
    EXPECT_EQ(staff[2]["wage"], 120) << "only the strikers get the raise";
    EXPECT_EQ(staff[0]["morale"], 60.0) << "morale rises to the agreement's level";
    EXPECT_EQ(staff[1]["morale"], 75.0) << "and never falls to it";
    EXPECT_EQ(staff[2]["morale"], 25.0);
    EXPECT_EQ(r["club"]["money"], 100'000) << "the raise is paid from the next night on";

    r = open();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["report"]["wages"], 240 + 258 + 120);
}

TEST_F(StaffTest, NegotiationSucceedsForHalfTheDemand) {
    balance({{"STRIKE_NEGOTIATE_CHANCE", 1.0}});
    StaffMember* a = &employ("barman", "Kasia \"Lis\"", 200, 10);
    StaffMember* b = &employ("barman", "Ewa \"Ruda\"", 300, 20);
    strike({a, b});
    EXPECT_EQ(act("state")["club"]["strike"]["negotiate_cost"], 50);
    Json r = act("strike_negotiate");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_TRUE(r["success"].get<bool>());
    EXPECT_EQ(
        r["message"],
        "Negocjacje udane! Strajk zakończony za podwyżkę o 10% zamiast 20%. Pensje rosną o 50 NC dziennie, "
        "a strajkujący wracają do pracy.");
    EXPECT_TRUE(r["club"]["strike"].is_null());
    EXPECT_EQ(r["club"]["staff"][0]["wage"], 220);
    EXPECT_EQ(r["club"]["staff"][1]["wage"], 330);
    EXPECT_FALSE(r["club"]["staff"][1]["on_strike"].get<bool>());
}

TEST_F(StaffTest, FailedNegotiationIsTheOnlyAttemptAndCountsTheNightsLeft) {
    balance({{"STRIKE_NEGOTIATE_CHANCE", 0.0}});
    struct Case {
        int64_t nights;
        const char* left;
    };
    // clang-format off
    const Case cases[] = {
        {0, "3 nocach"},
        {1, "2 nocach"},
        {2, "1 nocy"},
        {3, "1 nocy"},  // never "0 nights"
    };
    // clang-format on
    for (const Case& k : cases) {
        club(id_).staff.clear();
        StaffMember* s = &employ("barman", "Kasia \"Lis\"", 150, 10);
        strike({s});
        club(id_).strike["nights"] = k.nights;
        Json r = act("strike_negotiate");
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        EXPECT_FALSE(r["success"].get<bool>());
        EXPECT_EQ(
            r["message"],
            std::string("Negocjacje zerwane, strajkujący nie ustąpią. Możesz spełnić ich żądania albo ich "
                        "zwolnić. Jeśli nic nie zrobisz, odejdą z pracy po ") +
                k.left + ".")
            << k.nights;
        EXPECT_TRUE(r["club"]["strike"]["negotiated"].get<bool>());
        EXPECT_EQ(r["club"]["staff"][0]["wage"], 150);
        EXPECT_TRUE(r["club"]["staff"][0]["on_strike"].get<bool>());
    }
    Json again = act("strike_negotiate");
    EXPECT_EQ(again["error"],
              "Negocjacje już się nie udały. Zostaje spełnienie żądań albo zwolnienie strajkujących.");
    // Meeting the full demand is still open.
    Json r = act("strike_accept");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["club"]["staff"][0]["wage"], 180);
}

// ---- morale ----

TEST_F(StaffTest, NightMoraleFallsWithEachRolesOverload) {
    struct Case {
        const char* label;
        const char* role;
        Json night;
        double dirt;
        double after;
    };
    const Json none = Json::object();
    // clang-format off
    const std::vector<Case> cases = {
        {"bar: a quarter unserved",      "barman",      {{"guests", 100}, {"served", 75}},             0,  65.5},
        {"bar: no guests",               "barman",      {{"guests", 0}, {"served", 0}},                0,  68},
        {"door: 15 of 100 for guards",   "ochrona",     {{"guests", 80}, {"turned_away", 20}, {"turned_away_space", 5}}, 0, 66.5},
        {"door: all for lack of room",   "ochrona",     {{"guests", 80}, {"turned_away", 20}, {"turned_away_space", 20}}, 0, 68},
        {"escort: 6 of 10 unserved",     "prostytutka", {{"sales", {{"uslugi", {{"wanted", 10}, {"sold", 4}}}}}}, 0, 62},
        {"escort: nobody wanted",        "prostytutka", {{"sales", none}},                             0,  68},
        {"cleaner: dirt 40",             "sprzatajacy", none,                                          40, 64},
        {"cleaner: dirt 100",            "sprzatajacy", none,                                          100, 58},
        {"lawyer: never overloaded",     "prawnik",     {{"guests", 100}, {"served", 0}},              90, 68},
    };
    // clang-format on
    auto cfg = config::current();
    for (const Case& k : cases) {
        Club& c = club(id_);
        c.staff.clear();
        int64_t norm = cfg->staff_roles[k.role]["wage"].get<int64_t>();  // skill 2 earns exactly the norm
        employ(k.role, "Adam \"Byk\"", norm, 70);
        c.night = k.night;
        c.dirt = k.dirt;
        Json events = Json::array();
        engine_->_night_morale(c, events);
        EXPECT_NEAR(c.staff[0].morale, k.after, 1e-9) << k.label;
        EXPECT_TRUE(events.empty()) << k.label;
    }
}

TEST_F(StaffTest, OnlyPaidStaffFeelTheNightAndDebtAngersThem) {
    Club& c = club(id_);
    employ("barman", "Adam \"Byk\"", 150, 70);
    employ("barman", "Kasia \"Lis\"", 150, 20).on_strike = true;
    employ("prostytutka", "Iza \"Kocica\"", 180, 70);
    employ("prawnik", "Piotr \"Stary\"", 350, 3);
    c.strike = Json{{"nights", 0}, {"demand_pct", 20.0}, {"negotiated", false}};
    c.offer_escort = false;
    c.money = -1;
    c.night = Json{{"guests", 0}, {"served", 0}};
    Json events = Json::array();
    engine_->_night_morale(c, events);
    EXPECT_DOUBLE_EQ(c.staff[0].morale, 60);
    EXPECT_DOUBLE_EQ(c.staff[1].morale, 20) << "a striker is not paid";
    EXPECT_DOUBLE_EQ(c.staff[2].morale, 70) << "an idle escort is not paid";
    EXPECT_DOUBLE_EQ(c.staff[3].morale, 0) << "never below 0";
    EXPECT_THAT(
        texts(events),
        ElementsAre("Klub ma dług, więc pensje przyszły z opóźnieniem. Personel jest zły (zadowolenie -8)."));

    // Nobody paid: no complaint about late wages.
    c.staff.erase(c.staff.begin());
    c.staff.pop_back();
    events = Json::array();
    engine_->_night_morale(c, events);
    EXPECT_TRUE(events.empty());
}

TEST_F(StaffTest, EmployeesWithoutRoomArePaidAndTiredLikeTheOthers) {
    Club& c = club(id_);
    auto room = c.slots("barman");
    ASSERT_TRUE(room.has_value());
    for (int64_t i = 0; i <= *room; ++i)
        employ("barman", "Tomek \"Szybki\"", 150, 70);
    ASSERT_EQ(c.cramped("barman").size(), 1u);
    Json r = open();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["report"]["wages"], 150 * (*room + 1));
    for (const auto& m : r["club"]["staff"])
        EXPECT_LT(m["morale"].get<double>(), 70.0);
}

// ---- strikes over nights ----

TEST_F(StaffTest, StrikeStartsGrowsAndTheStrikersLeaveAfterThreeNights) {
    balance({{"STRIKE_CHANCE", 1.0}});
    employ("barman", "Kasia \"Lis\"", 150, 29);
    employ("prawnik", "Ewa \"Ruda\"", 350, 32);  // at the norm and never overloaded: exactly -2 a night
    employ("prawnik", "Piotr \"Profesor\"", 2000, 90);

    Json r = open();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_THAT(texts(r["report"]["events"]),
                Contains(HasSubstr("STRAJK! Od następnej nocy nie pracują: Kasia \"Lis\" (Barman). Żądają "
                                   "podwyżki o 20%.")));
    Json s = r["club"]["strike"];
    EXPECT_EQ(s["nights"], 0);
    EXPECT_EQ(s["nights_left"], 3);
    EXPECT_EQ(s["raise_cost"], 30);
    EXPECT_THAT(r["club"]["notifications"].back()["text"].get<std::string>(), HasSubstr("STRAJK!"));
    EXPECT_TRUE(r["club"]["staff"][0]["on_strike"].get<bool>());
    EXPECT_FALSE(r["club"]["staff"][1]["on_strike"].get<bool>()) << "30 is not below the threshold";
    double striker_morale = r["club"]["staff"][0]["morale"].get<double>();

    // Night 2: the striker neither works nor is paid; the next one to fall below joins in the morning.
    r = open();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["report"]["wages"], 350 + 2000);
    std::vector<std::string> events = texts(r["report"]["events"]);
    EXPECT_THAT(events, Contains("Strajk: tej nocy nie pracują Kasia \"Lis\" (Barman)."));
    EXPECT_THAT(events, Contains("Do strajku dołączają: Ewa \"Ruda\" (Prawnik)."));
    EXPECT_EQ(r["club"]["strike"]["nights"], 1);
    EXPECT_EQ(r["club"]["staff"][0]["morale"], striker_morale) << "a striker's morale stands still";

    // A closed night counts as a night of the strike too, and rests only those not on strike.
    club(id_).staff[2].morale = 50;
    engine_->_night_closed(club(id_), Json::array());
    EXPECT_EQ(club(id_).strike["nights"], 2);
    EXPECT_DOUBLE_EQ(club(id_).staff[0].morale, striker_morale);
    EXPECT_DOUBLE_EQ(club(id_).staff[1].morale, 28);
    EXPECT_DOUBLE_EQ(club(id_).staff[2].morale, 58);

    // The morning after the third night all strikers go, also the one who joined later.
    r = open();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_THAT(texts(r["report"]["events"]),
                Contains("Strajkujący odeszli z pracy po 3 nocach strajku bez porozumienia: Kasia \"Lis\" "
                         "(Barman), Ewa \"Ruda\" (Prawnik)."));
    EXPECT_EQ(r["club"]["notifications"].back()["text"],
              "Strajkujący odeszli z pracy po 3 nocach strajku bez porozumienia: Kasia \"Lis\" (Barman), Ewa "
              "\"Ruda\" (Prawnik).");
    EXPECT_TRUE(r["club"]["strike"].is_null());
    ASSERT_EQ(r["club"]["staff"].size(), 1u);
    EXPECT_EQ(r["club"]["staff"][0]["name"], "Piotr \"Profesor\"");
}

TEST_F(StaffTest, WithoutTheDrawTheUnhappyOnlyThreaten) {
    balance({{"STRIKE_CHANCE", 0.0}});
    employ("barman", "Kasia \"Lis\"", 150, 10);
    Json r = open();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_THAT(
        texts(r["report"]["events"]),
        Contains("Personel narzeka i grozi strajkiem: Kasia \"Lis\" (Barman) (zadowolenie poniżej 30). "
                 "Pomoże podwyżka albo wolna noc."));
    EXPECT_TRUE(r["club"]["strike"].is_null());
    EXPECT_FALSE(r["club"]["staff"][0]["on_strike"].get<bool>());
    for (const auto& n : r["club"]["notifications"])
        EXPECT_THAT(n["text"].get<std::string>(), Not(HasSubstr("grozi strajkiem"))) << "a threat is no news";
}

}  // namespace
}  // namespace bw::test
