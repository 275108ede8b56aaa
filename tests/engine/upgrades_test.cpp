// Upgrades and services through `handle` on the shipped content: buying, levels and their SP, service
// contracts (buy, cancel, free resume, morning renewal), insurance with its daily limit and both rescues.
#include <gmock/gmock.h>

#include "engine/engine_fixture.h"
#include "engine/rule_helpers.h"

namespace bw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every test gets a new club. Some steps go through `act` like a client's request, others call the
// engine's rule methods directly on the same club, and both see one shared state. Tests set `day`,
// `money`, `services` and `services_paid` by hand to reach a given night without playing up to it.
class UpgradesTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        id_ = new_club();
    }

    // The request is taken by value, so adding the player's id leaves the caller's object
    // untouched; the table of refusals passes const rows.
    Json act(Json request) {
        request["player_id"] = id_;
        return call(request);
    }

    // Replaces the services of the content in force by `services`; clubs see it on their next use.
    static void use_services(const Json& services) {
        // A copy of the current content is changed and applied as a whole, so upgrades, products
        // and the rest stay as shipped while the services are swapped.
        Json content = config::current()->content;
        content["services"] = services;
        config::apply(content);
    }

    Club& c() { return club(id_); }
    std::string id_;
};

// Turns a JSON array of texts into a vector, so that matchers such as `ElementsAre` can compare it
// with plain strings. An element that is not a text makes `get` throw and the test fail.
std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    for (const auto& t : list)
        out.push_back(t.get<std::string>());
    return out;
}

// ---- upgrades ----

TEST_F(UpgradesTest, BuyingInstallsAtLevelOneAndPays) {
    // Costs are checked against the starting balance, so the test does not depend on how much a
    // new club is given.
    int64_t money = c().money;
    Json r = act({{"action", "buy_upgrade"}, {"upgrade", "strona_www"}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Zainstalowano: Strona WWW. Poziom 1, SP 10.");
    EXPECT_EQ(r["club"]["money"], money - 3000);
    EXPECT_EQ(r["club"]["upgrades"], Json::array({"strona_www"}));
    EXPECT_EQ(r["club"]["upgrade_levels"]["strona_www"], 1);
    const Json& status = r["club"]["upgrade_status"]["strona_www"];
    EXPECT_EQ(status["level"], 1);
    EXPECT_EQ(status["max_level"], 4);
    // `next` describes the coming step: from level 1 to level 2 costs 2500, the sum the first step
    // of the next test pays.
    EXPECT_EQ(status["next"]["cost"], 2500);
    EXPECT_EQ(status["effects_text"], "goście +6%");

    // Without levels the message says nothing of them; buying order is kept.
    r = act({{"action", "buy_upgrade"}, {"upgrade", "lodowki"}, {"lang", "en"}});
    EXPECT_EQ(r["message"], "Installed: Refrigerators.");
    EXPECT_EQ(r["club"]["upgrades"], Json::array({"strona_www", "lodowki"}));
    // Both purchases together: 3000 for the website and 2500 for the refrigerators.
    EXPECT_EQ(r["club"]["money"], money - 5500);
}

TEST_F(UpgradesTest, LevelsAddSpAndScaleTheEffects) {
    // The website and its three further levels cost 3000 + 2500 + 4000 + 7000 = 16500, and a neon
    // is bought later as well.
    c().money = 100000;
    act({{"action", "buy_upgrade"}, {"upgrade", "strona_www"}});
    // `cost` is the price of this one step, while `sp` is the total after it: 10 at purchase, then
    // 15, 20 and 30.
    struct Step {
        const char* message;
        int64_t cost;
        double sp;
    };
    // clang-format off
    const Step steps[] = {
        {"Strona WWW: poziom 2, SP 15 (+5). Profile w mediach społecznościowych i zdjęcia z imprez.", 2500, 15},
        {"Strona WWW: poziom 3, SP 20 (+5). Rezerwacje stolików i listy gości online.",               4000, 20},
        {"Strona WWW: poziom 4, SP 30 (+10). Kampania z lokalnymi influencerami.",                    7000, 30},
    };
    // clang-format on
    for (const Step& s : steps) {
        // Read again on each pass, so that the difference is the price of a single step and not
        // the running sum.
        int64_t before = c().money;
        Json r = act({{"action", "upgrade_level"}, {"upgrade", "strona_www"}});
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        EXPECT_EQ(r["message"], s.message);
        EXPECT_EQ(before - c().money, s.cost) << s.message;
        EXPECT_DOUBLE_EQ(engine_->_sp(c(), "strona_www"), s.sp) << s.message;
    }
    // Factor 3: the effects triple in the night's upgrades and in the snapshot.
    std::vector<Json> ups = engine_->_upgrades(c());
    ASSERT_EQ(ups.size(), 1u);
    // Level 1 gives 6 % more guests, and 6 x 3 = 18 at level 4. The snapshot below must show the
    // same figure as the list used for the night.
    EXPECT_DOUBLE_EQ(ups[0]["guests_pct"].get<double>(), 18.0);
    Json status = act({{"action", "state"}})["club"]["upgrade_status"]["strona_www"];
    EXPECT_EQ(status["level"], 4);
    // At the top level there is no next step, which a client sees as null rather than as a cost of
    // 0.
    EXPECT_TRUE(status["next"].is_null());
    EXPECT_DOUBLE_EQ(status["effects"]["guests_pct"].get<double>(), 18.0);
    EXPECT_EQ(status["effects_text"], "goście +18%");

    // Not owned, or owned but gone from the content: no SP, no effects, yet it stays in the list.
    EXPECT_EQ(engine_->_sp(c(), "naglosnienie"), 0.0);
    // Bought while the content still has it, so that the club owns an upgrade whose definition
    // then disappears.
    act({{"action", "buy_upgrade"}, {"upgrade", "neon"}});
    EXPECT_DOUBLE_EQ(engine_->_sp(c(), "neon"), 10.0);
    Json content = config::current()->content;
    content["upgrades"].erase("neon");
    config::apply(content);
    EXPECT_EQ(engine_->_sp(c(), "neon"), 0.0);
    // The engine's list of effects skips the vanished upgrade and holds just the website, while
    // the club's own list below keeps both keys.
    EXPECT_EQ(engine_->_upgrades(c()).size(), 1u);
    Json after = act({{"action", "state"}})["club"];
    EXPECT_EQ(after["upgrades"], Json::array({"strona_www", "neon"}));
    EXPECT_FALSE(after["upgrade_status"].contains("neon"));
    // With no definition left to name it, the key itself serves as the name.
    EXPECT_EQ(engine_->_upgrade_name("neon"), "neon");
}

TEST_F(UpgradesTest, NamesAndTabs) {
    EXPECT_EQ(engine_->_upgrade_name("botnet"), "Botnet");
    EXPECT_EQ(engine_->_upgrade_tab("botnet"), "Atak");
    EXPECT_EQ(engine_->_upgrade_tab("pies"), "Obrona");
    EXPECT_EQ(engine_->_upgrade_tab("neon"), "Ulepszenia");
    // An unknown key falls into the general tab instead of failing, just as an unknown service is
    // shown by its key.
    EXPECT_EQ(engine_->_upgrade_tab("gone"), "Ulepszenia");
    EXPECT_EQ(engine_->_service_name("plecy"), "Plecy w ratuszu");
    EXPECT_EQ(engine_->_service_name("gone"), "gone");
    // The same lookups now give English texts, so the language is chosen when a name is asked for,
    // not when the content is loaded.
    Using en("en");
    EXPECT_EQ(engine_->_upgrade_tab("pies"), "Defence");
    EXPECT_EQ(engine_->_service_name("plecy"), "Friends in high places");
}

// Each refusal names its reason exactly and leaves the club as it was.
TEST_F(UpgradesTest, RefusalsChangeNothing) {
    Club& cl = c();
    // With 2000 NC every price refused in the table is too high: 5000 for monitoring, 4000 for the
    // sound system's next level and 3000 for the law firm.
    cl.money = 2000;
    cl.upgrades = {"strona_www", "lodowki", "naglosnienie"};
    // The three owned upgrades cover three cases: one at its top level, one that has no levels,
    // and one that could rise if there were money.
    cl.upgrade_levels = {{"strona_www", 4}, {"lodowki", 1}, {"naglosnienie", 1}};
    cl.services = {"dupochron"};
    cl.services_paid = {{"dupochron", 30}};
    // The rows also show which check wins. Refrigerators cost 2500 and Dupochron 15000, more than
    // the club has, yet the refusal says they are already owned. A key sent as the number 7 is
    // merely unknown, whereas a list, an object or a bool makes the whole request malformed.
    struct Case {
        const char* label;
        Json request;
        const char* error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"buy unknown",           {{"action", "buy_upgrade"}, {"upgrade", "rakieta"}},                  "Nieznane ulepszenie."},
        {"buy without key",       {{"action", "buy_upgrade"}},                                          "Nieznane ulepszenie."},
        {"buy key as number",     {{"action", "buy_upgrade"}, {"upgrade", 7}},                          "Nieznane ulepszenie."},
        {"buy key as list",       {{"action", "buy_upgrade"}, {"upgrade", Json::array({"neon"})}},      "Niepoprawne parametry żądania."},
        {"buy owned",             {{"action", "buy_upgrade"}, {"upgrade", "lodowki"}},                  "Już to masz."},
        {"buy too dear",          {{"action", "buy_upgrade"}, {"upgrade", "monitoring"}},               "Brak pieniędzy. Potrzeba 5000 NC."},
        {"level unknown",         {{"action", "upgrade_level"}, {"upgrade", ""}},                       "Nieznane ulepszenie."},
        {"level key as object",   {{"action", "upgrade_level"}, {"upgrade", {{"a", 1}}}},               "Niepoprawne parametry żądania."},
        {"level not owned",       {{"action", "upgrade_level"}, {"upgrade", "botnet"}},                 "Najpierw kup to ulepszenie."},
        {"level without levels",  {{"action", "upgrade_level"}, {"upgrade", "lodowki"}},                "To ulepszenie nie ma poziomów."},
        {"level at the top",      {{"action", "upgrade_level"}, {"upgrade", "strona_www"}},             "Strona WWW: to już najwyższy poziom."},
        {"level too dear",        {{"action", "upgrade_level"}, {"upgrade", "naglosnienie"}},           "Brak pieniędzy. Potrzeba 4000 NC."},
        {"service unknown",       {{"action", "service"}, {"service", "mafia"}, {"do", "buy"}},         "Nieznana usługa."},
        {"service without key",   {{"action", "service"}},                                              "Nieznana usługa."},
        {"service key as bool",   {{"action", "service"}, {"service", true}},                           "Niepoprawne parametry żądania."},
        {"service do as list",    {{"action", "service"}, {"service", "plecy"}, {"do", Json::array()}}, "Niepoprawne parametry żądania."},
        {"service subscribed",    {{"action", "service"}, {"service", "dupochron"}, {"do", "buy"}},     "Usługa Dupochron jest już wykupiona."},
        {"service too dear",      {{"action", "service"}, {"service", "kancelaria"}, {"do", "buy"}},    "Brak pieniędzy. Potrzeba 3000 NC."},
        {"cancel unknown",        {{"action", "service"}, {"service", "mafia"}, {"do", "cancel"}},      "Nieznana usługa."},
        {"cancel not subscribed", {{"action", "service"}, {"service", "plecy"}, {"do", "cancel"}},      "Nie masz wykupionej usługi Plecy w ratuszu."},
    };
    // clang-format on
    ASSERT_TRUE(act({{"action", "state"}})["ok"].get<bool>());
    // Taken after one accepted request, so whatever handling a first request may settle in the
    // club is already included and cannot be blamed on a refusal.
    const Json before = c().to_dict();
    for (const auto& k : cases) {
        Json r = act(k.request);
        // The default is `true`, so a reply without "ok" fails here instead of passing as a
        // refusal.
        EXPECT_FALSE(r.value("ok", true)) << k.label;
        EXPECT_EQ(r.value("error", std::string()), k.error) << k.label;
        EXPECT_EQ(c().to_dict(), before) << k.label;
    }

    // Cancelling twice: the second is refused and changes nothing.
    ASSERT_TRUE(act({{"action", "service"}, {"service", "dupochron"}, {"do", "cancel"}})["ok"].get<bool>());
    // A new snapshot is needed, since the accepted cancellation has just changed the club.
    const Json cancelled = c().to_dict();
    Json r = act({{"action", "service"}, {"service", "dupochron"}, {"do", "cancel"}});
    EXPECT_EQ(r["error"], "Nie masz wykupionej usługi Dupochron.");
    EXPECT_EQ(c().to_dict(), cancelled);

    // After the end of the game every action of this area is refused as well.
    c().game_over = true;
    // The reason is repeated in the refusal. The neon is not owned here, so without the finished
    // game the answer would be about money or a purchase.
    c().game_over_reason = "Bankructwo.";
    r = act({{"action", "buy_upgrade"}, {"upgrade", "neon"}});
    EXPECT_EQ(r["error"], "Gra zakończona: Bankructwo.");
}

// ---- service contracts ----

TEST_F(UpgradesTest, DailyServiceIsPaidUpToTonightThenEveryMorning) {
    // The paid-until night is the day of purchase plus the nights bought minus one, because the
    // coming night counts: 5 + 1 - 1 = 5 for a contract of one night.
    c().day = 5;
    int64_t money = c().money;
    Json r = act({{"action", "service"}, {"service", "polisa_zniszczen"}, {"do", "buy"}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(
        r["message"],
        "Wykupiono usługę Polisa od zniszczeń: 150 NC za noc, opłacona do nocy 5. Chroni klub: zwrot 70% "
        "zniszczeń (awantury, rozwałki), razem do 3000 NC na dobę. Następna opłata (150 NC za noc) rano "
        "po ostatniej opłaconej nocy. Zrezygnować można w każdej chwili.");
    EXPECT_EQ(c().money, money - 150);
    EXPECT_EQ(c().services_paid["polisa_zniszczen"], 5);
    // The note appears because the contract is paid just up to tonight and the morning will bring
    // a charge.
    EXPECT_THAT(texts(r["club"]["service_notes"]),
                ElementsAre("Rano po tej nocy opłata za usługę Polisa od zniszczeń: 150 NC za noc."));

    // The morning after night 5: charged again (daily, so without an event), paid up to night 6.
    Json events = Json::array();
    // The day is still 5 here: renewal looks at the night just played. A contract paid up to that
    // night is due, and the method returns the sum it took.
    EXPECT_EQ(engine_->_renew_services(c(), events), 150);
    EXPECT_EQ(c().services_paid["polisa_zniszczen"], 6);
    EXPECT_THAT(events, IsEmpty());
    // Two charges of 150 so far: the purchase and the first renewal.
    EXPECT_EQ(c().money, money - 300);
    // Still paid for the coming night: no note and no charge.
    EXPECT_THAT(engine_->_service_notes(c()), IsEmpty());
    // Night 6 is now the last paid one, and 100 NC does not cover 150, so the plain note turns
    // into a warning that the service will lapse.
    c().day = 6;
    c().money = 100;
    EXPECT_THAT(
        texts(engine_->_service_notes(c())),
        ElementsAre("UWAGA: rano po tej nocy opłata za usługę Polisa od zniszczeń (150 NC za noc), a w "
                    "kasie jest za mało. Bez opłaty usługa wygaśnie."));
    // Cancelled after its last paid night: nothing left to resume for free.
    c().day = 7;
    // On day 7 the contract paid up to night 6 is past its period, so the message leaves out the
    // offer to resume that a cancellation within the period makes.
    r = act({{"action", "service"}, {"service", "polisa_zniszczen"}, {"do", "cancel"}});
    EXPECT_EQ(r["message"],
              "Zrezygnowano z usługi Polisa od zniszczeń. Od teraz nie chroni klubu i nie pobiera opłat.");
    EXPECT_EQ(c().services_paid["polisa_zniszczen"], 6) << "the paid-until night outlives the contract";
}

TEST_F(UpgradesTest, RenewalChargesLongPeriodsAndDropsWhatCannotBePaid) {
    Club& cl = c();
    cl.day = 7;
    cl.money = 2000;
    cl.services = {"agencja_ochrony", "kancelaria", "stara_usluga"};
    // Both known contracts are paid up to night 7, which is today, so both fall due in this one
    // renewal.
    cl.services_paid = {{"agencja_ochrony", 7}, {"kancelaria", 7}, {"stara_usluga", 0}};
    size_t news = cl.notifications.size();
    Json events = Json::array();
    // Contracts are charged in turn from the same cash: 1800 is taken from 2000, and the 200 left
    // cannot pay the 3000 for the law firm. The result counts what was really paid, not what was
    // due.
    EXPECT_EQ(engine_->_renew_services(cl, events), 1800);
    EXPECT_EQ(cl.money, 200);
    // A renewal adds its period to the last paid night: 7 + 7 = 14.
    EXPECT_EQ(cl.services_paid["agencja_ochrony"], 14);
    // The service gone from the content leaves without a word; the unpaid one with the news.
    EXPECT_EQ(cl.services, std::vector<std::string>{"agencja_ochrony"});
    EXPECT_THAT(texts(events),
                ElementsAre("Opłata za usługę Agencja ochrony: 1800 NC, opłacona do nocy 14.",
                            "Nie stać cię na opłatę za usługę Kancelaria na abonament (3000 NC za 7 nocy). "
                            "Usługa wygasła."));
    // Both outcomes appear among the morning's events, but the lapse alone also becomes a
    // notification, with the very same text.
    ASSERT_EQ(cl.notifications.size(), news + 1);
    EXPECT_EQ(cl.notifications.back()["text"], events[1]);
}

TEST_F(UpgradesTest, CancelledServiceResumesFreeWithinThePaidPeriod) {
    int64_t money = c().money;
    ASSERT_TRUE(act({{"action", "service"}, {"service", "dupochron"}, {"do", "buy"}})["ok"].get<bool>());
    EXPECT_EQ(c().money, money - 15000);
    // Bought on the first day for 30 nights: 1 + 30 - 1 = 30.
    EXPECT_EQ(c().services_paid["dupochron"], 30);

    c().day = 3;
    Json r = act({{"action", "service"}, {"service", "dupochron"}, {"do", "cancel"}});
    EXPECT_EQ(
        r["message"],
        "Zrezygnowano z usługi Dupochron. Od teraz nie chroni klubu i nie pobiera opłat. Opłata nie wraca, "
        "ale do nocy 30 możesz wznowić usługę za darmo.");
    // Cancelling removes the service from the active list at once, while the paid-until night is
    // kept. That kept night is what makes a free return possible.
    EXPECT_THAT(c().services, IsEmpty());
    EXPECT_EQ(c().money, money - 15000) << "nothing is refunded";

    c().day = 4;
    r = act({{"action", "service"}, {"service", "dupochron"}});  // no "do" subscribes
    EXPECT_THAT(r["message"].get<std::string>(),
                ::testing::StartsWith("Wznowiono usługę Dupochron. Jest opłacona do nocy 30. Chroni klub: "
                                      "ratuje klub przed końcem gry"));
    EXPECT_THAT(
        r["message"].get<std::string>(),
        ::testing::EndsWith(" Następna opłata (15000 NC za 30 nocy) rano po ostatniej opłaconej nocy. "
                            "Zrezygnować można w każdej chwili."));
    EXPECT_EQ(c().money, money - 15000);
    // Resuming neither charges nor extends: the paid period runs on as if the service had never
    // been cancelled.
    EXPECT_EQ(c().services_paid["dupochron"], 30);

    // On the last paid night resuming is still free; after it, a new period is paid.
    c().day = 30;
    // The boundary is inclusive: on day 30 a contract paid up to night 30 still has that night
    // ahead of it.
    r = act({{"action", "service"}, {"service", "dupochron"}, {"do", "cancel"}});
    EXPECT_THAT(r["message"].get<std::string>(), HasSubstr("do nocy 30 możesz wznowić usługę za darmo."));
    r = act({{"action", "service"}, {"service", "dupochron"}, {"do", "buy"}});
    EXPECT_THAT(r["message"].get<std::string>(),
                ::testing::StartsWith("Wznowiono usługę Dupochron. Jest opłacona do nocy 30."));
    EXPECT_EQ(c().money, money - 15000);
    act({{"action", "service"}, {"service", "dupochron"}, {"do", "cancel"}});
    // One day later the old period is over, so the same request starts a new contract: 31 + 30 - 1
    // = 60.
    c().day = 31;
    c().money = 20000;
    r = act({{"action", "service"}, {"service", "dupochron"}, {"do", "buy"}});
    EXPECT_THAT(
        r["message"].get<std::string>(),
        ::testing::StartsWith("Wykupiono usługę Dupochron: 15000 NC za 30 nocy, opłacona do nocy 60."));
    EXPECT_EQ(c().money, 5000);
}

// ---- insurance ----

class InsuranceTest : public UpgradesTest {
  protected:
    // The club is made by the parent's set-up first, then the services are replaced by three small
    // ones with round figures. One covers damage and fines without a limit, one covers damage up
    // to 500 a day, and one covers attacks.
    void SetUp() override {
        UpgradesTest::SetUp();
        use_services(Json::parse(R"({
            "pierwsza": {"name": "Pierwsza", "cost": 10, "damage_cover_pct": 60, "fine_cover_pct": 10},
            "druga": {"name": "Druga", "cost": 10, "damage_cover_pct": 50, "daily_limit": 500},
            "ataki": {"name": "Ataki", "cost": 10, "attack_cover_pct": 25}
        })"));
        // Starting from zero makes the balance equal to the sum of all payouts.
        c().money = 0;
    }
};

TEST_F(InsuranceTest, InsurersPayInTurnNeverMoreThanTheLoss) {
    c().services = {"pierwsza", "druga"};
    // The night's record is passed by pointer and its "insurance" entry is added to, so it starts
    // at 0.
    Json night = {{"insurance", 0}};
    Json events = Json::array();
    // Insurers pay in the order of subscription. The first covers 60 % of 1000, which is 600; the
    // second could pay 500 but gets no further than the remaining 400. The return value is the
    // total, which also goes into the cash.
    EXPECT_EQ(engine_->_insured(c(), "damage", 1000, &night, &events), 1000);
    EXPECT_EQ(c().money, 1000);
    EXPECT_EQ(night["insurance"], 1000);
    EXPECT_EQ(c().service_payouts["pierwsza"], 600);
    // 50 % of the whole loss would be 500; only 400 were left.
    EXPECT_EQ(c().service_payouts["druga"], 400);
    // One sentence names all who paid and gives the joint sum, instead of one sentence for each
    // insurer.
    EXPECT_THAT(texts(events), ElementsAre("Pierwsza, Druga zwraca 1000 NC za zniszczenia."));

    // Each kind has its own cover; a kind nobody covers pays nothing and says nothing.
    events = Json::array();
    // Ten per cent of 333 is 33.3, paid as 33. The second insurer has no cover for fines and so is
    // not named. The night's record may be null.
    EXPECT_EQ(engine_->_insured(c(), "fine", 333, nullptr, &events), 33);
    EXPECT_EQ(engine_->_insured(c(), "attack", 1000, nullptr, &events), 0);
    EXPECT_THAT(texts(events), ElementsAre("Pierwsza zwraca 33 NC za kary."));
    // Without an event list (an attack's cash loss) the money still comes.
    c().services = {"ataki"};
    EXPECT_EQ(engine_->_insured(c(), "attack", 402, nullptr, nullptr), 100);  // 100.5 rounds to even
    // Everything paid so far: 1000 for damage, 33 for fines and 100 for the attack.
    EXPECT_EQ(c().money, 1133);
    // A cancelled service pays nothing.
    c().services.clear();
    // Cover depends on the active list at the moment of the loss; payouts made earlier give no
    // claim to more.
    EXPECT_EQ(engine_->_insured(c(), "damage", 1000, nullptr, nullptr), 0);
}

TEST_F(InsuranceTest, DailyLimitHoldsUntilTheNextMorning) {
    c().services = {"druga"};
    Json events = Json::array();
    EXPECT_EQ(engine_->_insured(c(), "damage", 600, nullptr, &events), 300);
    // Half of 600 is 300, but 300 of the 500 are already used, so 200 remain. The event says that
    // the limit is now reached, and the third loss gets its own sentence though nothing is paid.
    EXPECT_EQ(engine_->_insured(c(), "damage", 600, nullptr, &events), 200);
    EXPECT_EQ(engine_->_insured(c(), "damage", 600, nullptr, &events), 0);
    EXPECT_THAT(
        texts(events),
        ElementsAre("Druga zwraca 300 NC za zniszczenia.",
                    "Druga zwraca 200 NC za zniszczenia. Limit zwrotów na dobę jest już wyczerpany.",
                    "Ubezpieczenie nic nie zwraca za zniszczenia: limit zwrotów na dobę jest wyczerpany."));
    EXPECT_EQ(c().money, 500);
    EXPECT_EQ(act({{"action", "state"}})["club"]["service_payouts"]["druga"], 500);

    // The next day starts with a fresh limit.
    Json morning = Json::array();
    // Starting the next day clears the payouts counted so far, so the same loss brings the full
    // 300 again.
    engine_->_next_day(c(), morning);
    EXPECT_EQ(engine_->_insured(c(), "damage", 600, nullptr, nullptr), 300);
}

// ---- rescues ----

TEST_F(UpgradesTest, BankruptcyRescuePaysTheDebtsOnceInAWhile) {
    // Read from the engine, so that the debt after the night is exact whatever the rent of a new
    // club is.
    const int64_t rent = engine_->_rent(c());
    const int64_t limit = config::current()->balance.BANKRUPTCY_LIMIT;
    Club& cl = c();
    cl.day = 10;
    cl.services = {"plecy", "dupochron"};
    // Both contracts are paid well beyond day 10, which keeps renewal charges out of the sums
    // checked below.
    cl.services_paid = {{"plecy", 40}, {"dupochron", 40}};
    cl.money = -6000 + rent;  // -6000 after tonight's rent
    size_t news = cl.notifications.size();
    Json report = engine_->_night_closed(cl, Json::array());
    // The rescue pays the whole debt, not just the part beyond the limit, and the sum is reported
    // as insurance. The cash therefore ends at exactly 0.
    EXPECT_EQ(report["insurance"], 6000);
    EXPECT_EQ(cl.money, 0);
    EXPECT_FALSE(cl.game_over);
    // The first subscribed rescuer is used (subscription order), and only it is marked.
    EXPECT_EQ(cl.service_rescues, Json({{"plecy", 10}}));
    const std::string text =
        "Komornik już pukał do drzwi, ale Plecy w ratuszu spłacił twoje długi (6000 NC). Klub przetrwał, "
        "kasa "
        "wynosi 0 NC. Następny taki ratunek najwcześniej za 60 nocy.";
    EXPECT_THAT(texts(report["events"]), ::testing::Contains(text));
    ASSERT_EQ(cl.notifications.size(), news + 1);
    EXPECT_EQ(cl.notifications.back()["text"], text);
    Json snap = act({{"action", "state"}})["club"];
    // Closing the night has moved the club to day 11, so 10 + 60 - 11 = 59 nights remain for the
    // first. The other has never been used and waits 0.
    EXPECT_EQ(snap["service_rescue_in"], Json({{"dupochron", 0}, {"plecy", 59}}));

    // Next time the other one, which then waits 30 nights: ready again on day 41, not on day 40.
    cl.money = -7000;
    Json events = Json::array();
    // The first rescuer is still waiting, so the second steps in although it comes later in the
    // list. Without a report to fill in, the sum is still returned.
    EXPECT_EQ(engine_->_rescue_bankruptcy(cl, nullptr, events), 7000);
    EXPECT_EQ(cl.service_rescues["dupochron"], 11);
    cl.day = 40;
    // Used on day 11 with an interval of 30, it is ready from day 41. The other one waits until
    // day 70, so on day 40 nobody can help.
    EXPECT_EQ(engine_detail::rescuer(cl), "");
    cl.day = 41;
    EXPECT_EQ(engine_detail::rescuer(cl), "dupochron");

    // Exactly at the limit nothing happens; a finished game is never rescued.
    cl.money = limit;
    EXPECT_EQ(engine_->_rescue_bankruptcy(cl, nullptr, events), 0);
    // One NC below the limit would call for a rescue, and a rescuer is ready, so the finished game
    // is the sole reason for the refusal here.
    cl.money = limit - 1;
    cl.game_over = true;
    EXPECT_EQ(engine_->_rescue_bankruptcy(cl, nullptr, events), 0);
    EXPECT_EQ(cl.money, limit - 1);
}

TEST_F(UpgradesTest, WithoutRescueTheDebtEndsTheGameBelowTheLimitOnly) {
    const int64_t rent = engine_->_rent(c());
    // Adding the rent cancels what closing the night takes, so the club ends at exactly -5000.
    c().money = -5000 + rent;
    Json report = engine_->_night_closed(c(), Json::array());
    EXPECT_EQ(report["insurance"], 0);
    EXPECT_FALSE(c().game_over) << "exactly at the limit is not bankruptcy";
    c().money = -6000 + rent;
    report = engine_->_night_closed(c(), Json::array());
    EXPECT_TRUE(c().game_over);
    // Without a rescuer the debt stays on the books when the game ends. The rent read at the start
    // fits the second night too.
    EXPECT_EQ(c().money, -6000);
}

TEST_F(UpgradesTest, RescuedClubLosesAServiceDueThatMorning) {
    const int64_t rent = engine_->_rent(c());
    c().day = 30;
    // The rescuer is itself a contract that falls due on this very morning, so the order of the
    // two steps decides the outcome.
    c().services = {"dupochron"};
    c().services_paid = {{"dupochron", 30}};
    c().money = -9000 + rent;
    Json report = engine_->_night_closed(c(), Json::array());
    // The rescue must come before renewal. It clears 9000 and leaves 0 in the cash, and then the
    // 15000 for the next period cannot be paid. If renewal came first, the service would lapse and
    // nobody would be left to save the club.
    EXPECT_EQ(report["insurance"], 9000);
    EXPECT_EQ(report["services"], 0);
    EXPECT_THAT(c().services, IsEmpty());
    EXPECT_THAT(
        texts(report["events"]),
        ::testing::Contains("Nie stać cię na opłatę za usługę Dupochron (15000 NC za 30 nocy). Usługa "
                            "wygasła."));
}

TEST_F(UpgradesTest, RescueReadinessFollowsTheInterval) {
    // Three edge cases of the interval: 0 means no wait, 1 means once a day, and the third service
    // offers no rescue at all.
    use_services(Json::parse(R"({
        "zawsze": {"name": "Zawsze", "cost": 1, "rescue": true, "rescue_every_nights": 0},
        "co_noc": {"name": "Co noc", "cost": 1, "rescue": true, "rescue_every_nights": 1},
        "bez": {"name": "Bez", "cost": 1, "damage_cover_pct": 10}
    })"));
    Club& cl = c();
    cl.day = 8;
    cl.services = {"bez", "zawsze"};
    // The first service in the list cannot rescue and is passed over; the search goes on to the
    // next one.
    EXPECT_EQ(engine_detail::rescuer(cl), "zawsze");
    Json events = Json::array();
    engine_detail::record_rescue(*engine_, cl, "zawsze", "Uratowany.", events, false);
    // Every time: ready again the same day, and no sentence about the next rescue.
    EXPECT_EQ(engine_detail::rescuer(cl), "zawsze");
    cl.services = {"co_noc"};
    // Recorded on day 8 with an interval of 1, so it is not ready again that day but is on day 9,
    // since 8 + 1 = 9.
    engine_detail::record_rescue(*engine_, cl, "co_noc", "Znowu.", events, false);
    EXPECT_EQ(engine_detail::rescuer(cl), "");
    cl.day = 9;
    EXPECT_EQ(engine_detail::rescuer(cl), "co_noc");
    // Neither text gained a sentence about the next rescue, so an interval of 1 is treated here
    // like 0, unlike the 30 and 60 nights of the shipped services.
    EXPECT_THAT(texts(events), ElementsAre("Uratowany.", "Znowu."));
    cl.services = {"bez"};
    EXPECT_EQ(engine_detail::rescuer(cl), "");
}

// The prosecutor's closure after a raid goes to the first ready rescuer, without news.
TEST_F(UpgradesTest, ClosureRescueKeepsTheClubOpen) {
    const double closure = config::current()->balance.CLOSURE_HEAT;
    // Built by hand instead of hired, as the raid takes its escorts as pointers. It is declared
    // outside the loop so that the pointer stays valid for all the raids.
    StaffMember escort;
    escort.id = 99;
    escort.role = "prostytutka";
    escort.name = "Ola";
    std::vector<StaffMember*> escorts{&escort};
    Club& cl = c();
    cl.services = {"dupochron"};
    cl.services_paid = {{"dupochron", 30}};
    size_t news = cl.notifications.size();
    bool closed = false;
    // A raid need not end with the prosecutor, so it is repeated until that happens, with 100
    // tries as the bound that keeps the test from running on.
    for (int i = 0; i < 100 && !closed; ++i) {
        // Heat and rescue marks are put back before each raid, so every try starts hot enough for
        // a closure and with a rescuer who is not waiting.
        cl.heat = closure;
        cl.service_rescues = Json::object();
        Json events = Json::array();
        engine_->_raid(cl, escorts, {}, events);
        for (const auto& e : events) {
            // The opening word is enough to recognise the prosecutor's event. The full text is
            // compared inside, so a changed wording fails with both texts shown instead of looking
            // like a raid without the prosecutor.
            if (e.get<std::string>().starts_with("Prokuratura")) {
                closed = true;
                EXPECT_EQ(e,
                          "Prokuratura chciała zamknąć klub, ale Dupochron załatwił sprawę: klub zostaje "
                          "otwarty, a ty nie trafiasz do aresztu. Następny taki ratunek najwcześniej za 30 "
                          "nocy.");
            }
        }
    }
    // Stops the test if no closure was attempted, since the checks below would otherwise say
    // nothing about a rescue.
    ASSERT_TRUE(closed) << "the prosecutor never came in 100 raids";
    EXPECT_FALSE(cl.game_over);
    // The mark carries the current day, as after a bankruptcy rescue, so both kinds of rescue use
    // up the same waiting time.
    EXPECT_EQ(cl.service_rescues["dupochron"], cl.day);
    // A bankruptcy rescue adds a notification; here the event in the raid's list is the whole
    // report.
    EXPECT_EQ(cl.notifications.size(), news);
}

}  // namespace
}  // namespace bw::test
