// Attacks between clubs through `handle`: the refusals that change nothing, the SP duel with its tie,
// the chance weakened by defence, every effect on the target with the insurance refund, and the news
// each side reads in its own language.
#include <gmock/gmock.h>

#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two clubs are shared by the tests here: a_ attacks and b_ is the target. The tests set the
// clubs' fields directly through club(id), send the attack through the request path, and then read
// the same clubs to see what the engine changed.
class AttackTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        a_ = new_club("Alfa");
        b_ = new_club("Beta");
        // Without this the refusal for new clubs would answer first, because a new club starts on
        // day 1 and is protected for its first 3 nights.
        club(b_).day = 5;  // past the newbie protection
        // Enough for the fees: the break-in below costs 3000, and the repeated cheap attacks cost
        // 1 each.
        club(a_).money = 50000;
    }

    // The request carries only the acting club and the method. The target and the attacker's user
    // name go in the Caller, because the engine takes them from there and not from the request.
    // The Caller's own player_id stays unset, so the request's "player_id" decides that a_ acts.
    Json attack(const std::string& method, const std::string& target, const std::string& attacker_name = "") {
        Caller as;
        as.target_id = target;
        as.name = attacker_name;
        return call_as({{"action", "attack"}, {"player_id", a_}, {"method", method}}, as);
    }

    // Both clubs may attack and be attacked again, as after a night.
    void next_day() {
        // Only these two counters are reset. The clubs' day does not move and the insurance
        // payouts already counted stay, so a test can go on with the rest of its state intact.
        club(a_).attacks_today = 0;
        club(b_).attacked_today = 0;
    }

    // The content in force with `change` merged in.
    static void use(const Json& change) {
        // The merge works key by key, so a new method or service is added beside the existing ones
        // and a later call keeps what an earlier one added. A null value would delete its key.
        Json content = config::current()->content;
        content.merge_patch(change);
        config::apply(content);
    }

    // The club must have at least one notification, since back() needs a list that is not empty.
    std::string last_news(const std::string& id) {
        return club(id).notifications.back()["text"].get<std::string>();
    }

    std::string a_, b_;
};

// Each case is arranged so that one named reason stops the attack. The whole record of both clubs
// is then compared, which covers money, counters and news at once.
TEST_F(AttackTest, RefusalsChangeNeitherClub) {
    const std::string gone = new_club("Zamknięty");
    // Day 9 is past the protection of new clubs, so the finished game is what refuses this target.
    club(gone).day = 9;
    club(gone).game_over = true;
    // Left on its first day, so it is still under protection.
    const std::string fresh = new_club("Nowy");
    // An empty setup means the clubs are used as the loop resets them. The error is the whole
    // message, not a fragment. The limit cases sit right on the edge: 2499 is one short of the fee
    // of 2500, one attack made uses up the day, and two attacks received are enough for the
    // target.
    struct Case {
        const char* label;
        std::function<void()> setup;
        Json request;
        std::string error;
    };
    auto req = [&](const char* method, const std::string& target) {
        return Json{{"action", "attack"}, {"player_id", a_}, {"method", method}, {"target_id", target}};
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"unknown method",      nullptr, req("napad", b_),            "Nieznana metoda ataku."},
        {"method of a wrong kind", nullptr,
             {{"action", "attack"}, {"player_id", a_}, {"method", {1, 2}}, {"target_id", b_}},
             "Niepoprawne parametry żądania."},
        {"no target",           nullptr, {{"action", "attack"}, {"player_id", a_}, {"method", "czarny_pr"}},
             "Tego klubu już nie ma."},
        {"missing target",      nullptr, req("czarny_pr", "nikt"),     "Tego klubu już nie ma."},
        {"finished target",     nullptr, req("czarny_pr", gone),       "Tego klubu już nie ma."},
        {"oneself",             nullptr, req("czarny_pr", a_),         "Nie możesz zaatakować własnego klubu."},
        {"over the daily limit", [&] { club(a_).attacks_today = 1; }, req("czarny_pr", b_),
             "Dziś już atakowałeś. Następny atak po kolejnej nocy."},
        {"newbie target",       nullptr, req("czarny_pr", fresh),
             "Ten klub jest nowy i chroniony przez pierwsze 3 noce."},
        {"target had enough",   [&] { club(b_).attacked_today = 2; }, req("czarny_pr", b_),
             "Ten klub ma już dziś dość kłopotów. Spróbuj po jego następnej nocy."},
        {"attacker lacks tools", nullptr, req("wlamanie", b_),
             "Do tego ataku potrzebujesz: Wytrychy (zakładka Atak)."},
        {"target has no website", nullptr, req("falszywe_recenzje", b_),
             "Klub „Beta” nie ma: Strona WWW. Tego ataku nie da się na nim przeprowadzić."},
        {"no money",            [&] { club(a_).money = 2499; }, req("czarny_pr", b_),
             "Brak pieniędzy. Potrzeba 2500 NC."},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The setups change the shared clubs, so each round first undoes the previous one.
        // Otherwise attacks_today = 1 from the daily limit case would also refuse the cases after
        // it.
        club(a_).attacks_today = 0;
        club(b_).attacked_today = 0;
        club(a_).money = 50000;
        if (c.setup) c.setup();
        // Taken after the setup, so that the setup's own changes do not count as changes made by
        // the refused attack.
        const Json a_before = club(a_).to_dict(), b_before = club(b_).to_dict();
        // The table names each target beside the request; the server passes it on in the caller.
        Caller as;
        // The case without a target has no such key, and value() then gives the default where a
        // plain lookup on the const request would not.
        as.target_id = c.request.value("target_id", std::string());
        Json request = c.request;
        request.erase("target_id");
        Json r = call_as(request, as);
        // The default is true, so a reply that lacks "ok" altogether fails the check too.
        EXPECT_FALSE(r.value("ok", true)) << c.label;
        EXPECT_EQ(r.value("error", std::string()), c.error) << c.label;
        EXPECT_EQ(club(a_).to_dict(), a_before) << c.label;
        EXPECT_EQ(club(b_).to_dict(), b_before) << c.label;
    }
}

TEST_F(AttackTest, WhoActsAndWhomItAimsAtComeFromTheCallerOnly) {
    // A request that names a target, an attacker's name or owners by itself reaches nobody.
    Json r = call({{"action", "attack"},
                   {"player_id", a_},
                   {"method", "czarny_pr"},
                   {"target_id", b_},
                   {"attacker_name", "Podszywka"},
                   {"_owners", {{b_, "Ala"}}}});
    // The same answer as for an attack without any target: the request's "target_id" was not used,
    // although b_ exists and could be attacked.
    EXPECT_EQ(r["error"], "Tego klubu już nie ma.");
    EXPECT_EQ(club(a_).attacks_today, 0);
    // With a caller, its club acts, whatever club the request's own "player_id" names.
    Caller as = aiming_at(b_);
    // The request below names b_ as the acting club. If that were followed, b_ would be aiming at
    // itself and the attack would be refused.
    as.player_id = a_;
    r = call_as({{"action", "attack"}, {"player_id", b_}, {"method", "czarny_pr"}}, as);
    EXPECT_EQ(r["ok"], true) << r.dump();
    // The daily counter shows which club really acted.
    EXPECT_EQ(club(a_).attacks_today, 1);
    EXPECT_EQ(club(b_).attacks_today, 0);
}

TEST_F(AttackTest, SpDuelIsWonOnlyByMoreSpAndATieGoesToTheDefence) {
    club(a_).upgrades = {"wytrychy"};
    club(b_).upgrades = {"zamki"};
    club(b_).money = 10000;
    club(b_).inventory = {{"piwo", 100}, {"wodka", 9}};
    const double sp = engine_->_sp(club(a_), "wytrychy");
    ASSERT_GT(sp, 0);
    // The tie is the point of the first duel, so the test stops here if the content gives the tool
    // and the locks different strength.
    ASSERT_EQ(engine_->_sp(club(b_), "zamki"), sp);

    // Read before the attack, since the expected values below are changes from these and not fixed
    // numbers.
    const double heat = club(a_).heat, reputation = club(a_).reputation;
    Json r = attack("wlamanie", b_);
    // "ok" says that the attack was carried out, "success" says how it ended. A lost duel is
    // therefore ok without success.
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_FALSE(r["success"].get<bool>());
    EXPECT_EQ(r["message"],
              "Atak nieudany. Klub „Beta” się obronił (Wytrychy (SP 10) kontra Zamki "
              "antywłamaniowe celu (SP 10); przy remisie wygrywa obrona), a sprawa się wydała "
              "(twoja reputacja -5).");
    // Paid, counted and heated whatever the outcome.
    EXPECT_EQ(club(a_).money, 47000);
    // 50000 less the fee of 3000 is 47000 above. The lost attack also uses up the day's attempt
    // for both sides.
    EXPECT_EQ(club(a_).attacks_today, 1);
    EXPECT_EQ(club(b_).attacked_today, 1);
    EXPECT_DOUBLE_EQ(club(a_).heat, heat + 8);
    EXPECT_DOUBLE_EQ(club(a_).reputation, reputation - 5);
    EXPECT_EQ(club(b_).money, 10000);
    EXPECT_EQ(last_news(b_), "Odparto atak: Włamanie do magazynu. Sprawca: Alfa (klub „Alfa”).");

    // Without the locks the target has SP 0 and loses cash and stock.
    next_day();
    // The attacker's 10 now stands against 0, so the duel is won by strength and nothing is left
    // to chance.
    club(b_).upgrades.clear();
    // A user name is passed here on purpose: the target's news after a successful attack must not
    // reveal who did it.
    r = attack("wlamanie", b_, std::string(50, 'x'));
    EXPECT_TRUE(r["success"].get<bool>());
    EXPECT_EQ(r["message"],
              "Atak udany: Włamanie do magazynu na klub „Beta”. Wytrychy (SP 10) kontra Zamki "
              "antywłamaniowe celu (SP 0). Skutki: straty 1000 NC (10% gotówki), zniknęło 32 "
              "szt. towaru.");
    // 10% of 10000 is 1000. Of the stock 30% goes, counted for each product: 30 of 100 and 2 of 9,
    // which makes the 32 units in the message.
    EXPECT_EQ(club(b_).money, 9000);
    EXPECT_EQ(club(b_).inventory["piwo"], 70);
    EXPECT_EQ(club(b_).inventory["wodka"], 7);  // 2.7 units: the whole part goes
    EXPECT_EQ(last_news(b_),
              "Ktoś przeprowadził atak na twój klub: Włamanie do magazynu. Skutki: straty 1000 "
              "NC (10% gotówki), zniknęło 32 szt. towaru.");
    // One entry for the attack that was repelled and one for the attack that worked.
    EXPECT_EQ(club(b_).unread, 2);

    // A failed attack names the attacker's user name, cut to 40 characters.
    next_day();
    // With the locks back the duel is a tie again, so the attack fails and the sender is named.
    club(b_).upgrades = {"zamki"};
    attack("wlamanie", b_, std::string(50, 'x'));
    EXPECT_EQ(last_news(b_),
              "Odparto atak: Włamanie do magazynu. Sprawca: " + std::string(40, 'x') + " (klub „Alfa”).");
}

TEST_F(AttackTest, InsuranceRefundsItsShareOfTheCashUpToTheDailyLimitAndOnlyTheVictimHears) {
    // The method has a chance of 1.0 and the target has no defence, so each attack works and the
    // sums below are exact.
    use({{"attacks",
          {{"skok",
            {{"name", "Skok na kasę"}, {"cost", 100}, {"success_chance", 1.0}, {"target_money_pct", 50.0}}}}},
         {"services",
          {{"tarcza", {{"name", "Tarcza"}, {"attack_cover_pct", 80.0}, {"daily_limit", 5000}}}}}});
    // A reference to the engine's own club: what the attacks do shows up in b without fetching it
    // again.
    Club& b = club(b_);
    b.services = {"tarcza"};
    b.services_paid = {{"tarcza", 30}};
    b.money = 10000;
    Json r = attack("skok", b_);
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    // The attacker reads the full loss and nothing about the refund, which appears only in the
    // victim's news.
    EXPECT_EQ(r["message"], "Atak udany: Skok na kasę na klub „Beta”. Skutki: straty 5000 NC (50% gotówki).");
    // 80% of 5000 is 4000, within the limit.
    EXPECT_EQ(b.money, 9000);
    EXPECT_EQ(last_news(b_),
              "Ktoś przeprowadził atak na twój klub: Skok na kasę. Skutki: straty 5000 NC (50% "
              "gotówki), ubezpieczenie zwraca 4000 NC straconej gotówki.");

    // The second attack of the day: 80% of 4500 is 3600, but only 1000 of the limit is left.
    use({{"balance", {{"ATTACKS_PER_DAY", 5}}}});
    r = attack("skok", b_);
    // The loss is half of 9000. The first refund took 4000 of the limit of 5000, which leaves
    // 1000.
    EXPECT_EQ(b.money, 4500 + 1000);
    EXPECT_THAT(last_news(b_), HasSubstr("ubezpieczenie zwraca 1000 NC straconej gotówki."));
    EXPECT_EQ(b.service_payouts["tarcza"], 5000);

    // Third: the limit is spent, so nothing comes back and no refund entry is shown.
    use({{"balance", {{"MAX_ATTACKS_RECEIVED_PER_DAY", 5}}}});
    r = attack("skok", b_);
    // Half of the 5500 left after the second attack, with no refund.
    EXPECT_EQ(b.money, 2750);
    EXPECT_THAT(last_news(b_), Not(HasSubstr("ubezpieczenie")));

    // A club in debt has no cash to lose.
    next_day();
    // Half of -500 must not turn into a gain or a deeper debt. The attack still counts as a
    // success, only without effects.
    b.money = -500;
    r = attack("skok", b_);
    EXPECT_EQ(r["message"], "Atak udany: Skok na kasę na klub „Beta”. Skutki: bez widocznych skutków.");
    EXPECT_EQ(b.money, -500);
}

TEST_F(AttackTest, DefenceWeakensTheChanceUpToTheCap) {
    use({{"attacks",
          {{"pewniak",
            {{"name", "Pewniak"}, {"cost", 1}, {"success_chance", 1.0}, {"target_reputation", -1.0}}}}},
         {"upgrades", {{"mur", {{"name", "Mur"}, {"cost", 1}, {"defense", 100}}}}}});
    EXPECT_EQ(engine_->_defense(club(b_)), 0);
    int wins = 0;
    // The counters are reset after every round, so that the daily limits never refuse a try. The
    // fee is 1, so even the 1050 attacks of this test leave a_ with plenty of money.
    for (int i = 0; i < 50; ++i, next_day())
        wins += attack("pewniak", b_)["success"].get<bool>() ? 1 : 0;
    EXPECT_EQ(wins, 50) << "no defence: a sure method always works";

    club(b_).upgrades = {"mur"};
    // A defence of 100 is far beyond what is needed to reach the cap, so the result below shows
    // the cap itself.
    EXPECT_EQ(engine_->_defense(club(b_)), 100);
    wins = 0;
    const int tries = 1000;
    for (int i = 0; i < tries; ++i, next_day())
        wins += attack("pewniak", b_)["success"].get<bool>() ? 1 : 0;
    // Capped at a 0.6 reduction: about 40% get through.
    EXPECT_GT(wins, tries * 0.34);
    EXPECT_LT(wins, tries * 0.46);
}

TEST_F(AttackTest, DefenceCountsWorkingGuardsAndUpgrades) {
    Club& b = club(b_);
    b.upgrades = {"monitoring", "pies"};
    for (int i = 0; i < 2; ++i) {
        StaffMember m;
        // Taking the id from the club's own counter and moving it on keeps staff ids unique.
        m.id = b.next_staff_id++;
        m.role = "ochrona";
        m.name = "Strażnik";
        m.wage = 100;
        m.on_strike = i == 1;  // a striker defends nobody
        b.staff.push_back(m);
    }
    // Three parts: one guard at work and the two upgrades. The guard on strike adds nothing.
    EXPECT_EQ(engine_->_defense(b), 5 + 12 + 8);
    EXPECT_FALSE(engine_->_contact(b));
    b.upgrades.push_back("strona_www");
    // The website is what makes the difference here; the other upgrades did not count as contact.
    EXPECT_TRUE(engine_->_contact(b));
}

TEST_F(AttackTest, EffectsOnTheTargetInOrderAndNewsInItsLanguage) {
    // One method carries many effects, so a single message shows their order. Its name is one that
    // has an English form, which the victim's news below uses.
    use({{"attacks",
          {{"wszystko",
            {{"name", "Czarny PR"},
             {"cost", 10},
             {"success_chance", 1.0},
             {"target_reputation", -6.0},
             {"target_heat", 15.0},
             {"target_dirt", 25.0},
             {"target_decor", 30.0},
             {"target_stock_pct", 10.0},
             {"target_staff_poach", 3}}}}}});
    Club& b = club(b_);
    b.lang = "en";
    // The starting values are chosen to run into the limits: 4 - 6 stops at 0 and 90 + 15 stops at
    // 100, while 10 + 25 = 35 fits. The messages still give the full -6 and +15.
    b.reputation = 4;
    b.heat = 90;
    b.dirt = 10;
    b.style = "";
    b.inventory = {{"piwo", 9}};
    StaffMember m;
    m.id = b.next_staff_id++;
    m.role = "barman";
    m.name = "Ewa";
    m.wage = 100;
    m.on_strike = true;
    b.staff.push_back(m);
    // The record must be there before the attack, or the check that the strike has ended would
    // prove nothing.
    b.strike = {{"day", b.day}};
    Json r = attack("wszystko", b_);
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    // No style: the decor is left alone; 10% of 9 units is none, still reported; one poached of three.
    EXPECT_EQ(r["message"],
              "Atak udany: Czarny PR na klub „Beta”. Skutki: reputacja -6, zainteresowanie policji "
              "+15, brud +25, zniknęło 0 szt. towaru, odszedł pracownik: Ewa (Barman).");
    EXPECT_DOUBLE_EQ(b.reputation, 0);
    EXPECT_DOUBLE_EQ(b.heat, 100);
    EXPECT_DOUBLE_EQ(b.dirt, 35);
    EXPECT_TRUE(b.staff.empty());
    EXPECT_TRUE(b.strike.is_null()) << "the strike ends with its last striker";
    // The attacker read the same effects in Polish above; the language follows the club that
    // reads, not the club that acts.
    EXPECT_EQ(last_news(b_),
              "Someone attacked your club: Smear campaign. Effects: reputation -6, police interest "
              "+15, dirt +25, 0 units of stock gone, an employee left: Ewa (Bartender).");
}

TEST_F(AttackTest, DecorLossNeedsAStyle) {
    use({{"attacks",
          {{"demolka",
            {{"name", "Demolka"}, {"cost", 10}, {"success_chance", 1.0}, {"target_decor", 30.0}}}}}});
    Club& b = club(b_);
    // Any style will do, so the first one in the content is taken and no key is fixed here.
    b.style = config::current()->styles.begin().key();
    // Less than the 30 the method takes. The loss stops at what is left, and the message gives
    // this real loss, shown as 12.2, not the method's 30.
    b.decor = 12.25;
    Json r = attack("demolka", b_);
    EXPECT_EQ(r["message"], "Atak udany: Demolka na klub „Beta”. Skutki: zniszczony wystrój (stan -12.2%).");
    EXPECT_DOUBLE_EQ(b.decor, 0);
}

TEST_F(AttackTest, RivalFansAreRepelledByEnoughGuardsAndWreckTheClubOtherwise) {
    Club& b = club(b_);
    b.protection = "stadion_1";
    b.reputation = 30;
    b.dirt = 90;
    // This prepares the night's record, which the visit of the rival fans is given and to whose
    // events it adds.
    engine_->_night_begin(b);
    // The owner alone (1 PP) against 50-150 PP: a wreck.
    Json fans = engine_->_rival_fans(b, b.night);
    const int64_t damage = fans["damage"].get<int64_t>();
    EXPECT_GE(damage, 4800);
    EXPECT_LE(damage, 7200);
    EXPECT_DOUBLE_EQ(fans["heat"].get<double>(), 10);
    // 30 - 8 = 22 for the reputation, and 90 + 15 for the dirt stops at 100.
    EXPECT_DOUBLE_EQ(b.reputation, 22);
    EXPECT_DOUBLE_EQ(b.dirt, 100);
    const std::string wreck = b.night["events"].back().get<std::string>();
    EXPECT_THAT(wreck,
                StartsWith("ROZWAŁKA! Przyszli kibice klubu z innego miasta, bo pilnują cię kibice klubu "
                           "stadion_1. Byli silniejsi (siła "));
    EXPECT_THAT(wreck,
                HasSubstr("niż ochrona z twoimi kibicami (gPP 1). Zniszczenia: " + std::to_string(damage) +
                          " NC, reputacja -8, brud +15, zainteresowanie policji +10."));
    // The same text goes to the night's events and to the club's news.
    EXPECT_EQ(last_news(b_), wreck);

    StaffMember guard;
    guard.id = b.next_staff_id++;
    guard.role = "ochrona";
    guard.name = "Olbrzym";
    guard.wage = 100;
    // The top of the fans' range of 50 to 150, so this guard holds whatever strength is drawn, a
    // tie at 150 included. The message then says 150 and not 151: the owner's 1 is not added on
    // top.
    guard.pp = 150;
    b.staff.push_back(guard);
    fans = engine_->_rival_fans(b, b.night);
    EXPECT_LE(fans["damage"].get<int64_t>(), 720);
    EXPECT_DOUBLE_EQ(fans["heat"].get<double>(), 0);
    // Still 22 from the first visit: fans who are repelled cost some damage but no reputation and
    // no police interest.
    EXPECT_DOUBLE_EQ(b.reputation, 22);
    EXPECT_THAT(b.night["events"].back().get<std::string>(),
                HasSubstr("Ochrona z twoimi kibicami (gPP 150) ich odparła (siła "));
}

}  // namespace
}  // namespace bw::test
