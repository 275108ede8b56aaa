// Day screens of the console client for the storeroom and the people: stock and purchases, prices,
// staff with strikes and raises, and hiring.
#include "base/i18n.h"
#include "console/game_client.h"
#include "content/config.h"
#include "content/rules.h"

namespace bw::console {

namespace {

// Builds the skill mark as n stars, so 3 gives three of them. Zero or a negative n gives an empty
// string, and the second loop condition stops at 20, so an odd value from the snapshot cannot
// flood the row.
std::string stars(int64_t n) {
    std::string out;
    for (int64_t i = 0; i < n && i < 20; ++i)
        out += "★";
    return out;
}

// Catalogue name of a content item in the current language.
std::string name_of(const Json& item, const std::string& key) {
    // The key goes in as the fallback, so an item without a name is listed under its key instead
    // of as a blank.
    return word(text_of(item, "name", key));
}

}  // namespace

// Each pass draws the whole screen from the club snapshot, asks for one purchase and starts again.
// A successful buy_stock can bring a new snapshot through call(), so the next pass shows the
// changed cash, stock and deliveries without any bookkeeping here.
void GameClient::stock_screen() {
    for (;;) {
        // The products reference below points into this catalogue, so cfg has to stay in scope for
        // the whole pass. Fetching it again on each pass picks up a catalogue applied in between.
        auto cfg = config::current();
        const Json& products = cfg->products;
        t_.line(tr("\n{0}Magazyn{1}   (kasa: {2} NC)", t_.BOLD, t_.RESET, club_int("money")));
        const Json& suppliers = club_part("suppliers");
        if (suppliers.is_object()) {
            for (auto [kind, label] :
                 {std::pair{"shop", tr("Legalny towar")}, std::pair{"dealer", tr("Narkotyki")}}) {
                // A supplier entry that is not an object keeps the out-of-reach text set on the
                // next line, so both kinds get a row whenever the suppliers object exists.
                const Json& s = part_of(suppliers, kind);
                std::string text = tr("brak w zasięgu");
                if (s.is_object()) {
                    text = tr("{0}, {1}, dostawa ok. {2} min", text_of(s, "title"), text_of(s, "distance"),
                              int_of(s, "minutes"));
                    if (num_of(s, "discount") != 0) text += tr(", rabat {0:g}%", num_of(s, "discount"));
                }
                t_.line(t_.DIM + label + ": " + text + t_.RESET);
            }
        }
        const Json& deliveries = club_part("deliveries");
        if (deliveries.is_array()) {
            for (const Json& d : deliveries) {
                t_.line(tr("  {0}W drodze: {1} x {2}, za ok. {3} min{4}", t_.DIM, int_of(d, "qty"),
                           text_of(d, "name"), int_of(d, "minutes_left"), t_.RESET));
            }
        }
        t_.line("   " + format_template("{0:<18}{1:>6}{2:>8}{3:>12}",
                                        {tr("Produkt"), tr("Stan"), tr("Hurt"), tr("Twoja cena")}));
        std::vector<std::string> keys;
        const Json& inventory = club_part("inventory");
        const Json& prices = club_part("prices");
        bool sells_drugs = club_flag("sell_drugs", true);
        for (auto it = products.begin(); it != products.end(); ++it) {
            // The key is stored before its row is printed, so keys.size() is already the row's
            // number. The third product is printed as 3, and the answer 3 later reads keys[2].
            keys.push_back(it.key());
            std::string tag;
            if (!flag_of(it.value(), "legal", true)) tag += " " + t_.RED + tr("[nielegalne]") + t_.RESET;
            // The category is compared with the untranslated word in the catalogue, so this test
            // must not go through tr(). The tag marks goods the club has switched off; they can
            // still be chosen below.
            if (text_of(it.value(), "category") == "narkotyki" && !sells_drugs)
                tag += tr(" {0}[nie sprzedajesz]{1}", t_.DIM, t_.RESET);
            t_.line(tr("{0:>2}. {1:<18}{2:>6}{3:>6} NC{4:>9} NC{5}", static_cast<int64_t>(keys.size()),
                       name_of(it.value(), it.key()), int_of(inventory, it.key().c_str()),
                       int_of(it.value(), "cost"), int_of(prices, it.key().c_str()), tag));
        }
        std::optional<int64_t> choice =
            t_.ask_choice(tr("Który produkt kupić? (0 = powrót)"), static_cast<int64_t>(keys.size()));
        // This is the way out of the screen. The index further down subtracts 1 from the choice
        // without a check of its own, so it relies on ask_choice() yielding a number from 1 to
        // keys.size() or nothing.
        if (!choice) return;
        std::optional<int64_t> qty = t_.ask_number(tr("Ile sztuk?"));
        // No number or a zero sends no request; the loop just draws the list again, which lets the
        // player back out after picking a product.
        if (qty && *qty != 0)
            call("buy_stock", {{"product", keys[static_cast<size_t>(*choice - 1)]}, {"qty", *qty}});
    }
}

// Works in three steps: restock_plan() computes the missing amounts from the snapshot, the player
// sees the lines with their sum, and after one confirmation each line is sent as its own order.
// Nothing is bought before the total has been compared with the cash.
void GameClient::restock() {
    auto cfg = config::current();
    // The plan is measured against the demand of the last night, so without a report there is
    // nothing to compute from. This case gets its own message, apart from the empty plan below,
    // which means that enough goods are there.
    if (!club_part("last_report").is_object()) {
        t_.line(
            tr("Klub jeszcze nie był otwarty, więc nie wiadomo, ile towaru trzeba. Kup go w menu Magazyn."));
        t_.pause();
        return;
    }
    std::vector<RestockLine> plan = restock_plan(club_, cfg->products);
    if (plan.empty()) {
        t_.line(tr(
            "Towaru w magazynie i w drodze jest tyle, ile goście chcieli ostatniej nocy. Nic nie trzeba."));
        t_.pause();
        return;
    }
    t_.line(tr(
        "\n{0}Uzupełnienie towaru{1} do popytu z ostatniej nocy (bez tego, co jest w magazynie i w drodze):",
        t_.BOLD, t_.RESET));
    int64_t total = 0;
    for (const RestockLine& l : plan) {
        t_.line(
            tr("  {0:<18}{1:>6} szt.{2:>9} NC", name_of(cfg->products[l.product], l.product), l.qty, l.cost));
        total += l.cost;
    }
    int64_t money = club_int("money");
    t_.line(tr("Razem: {0} NC (w kasie: {1} NC).", money_text(total), money_text(money)));
    // Checked for the whole sum up front, so a known shortage does not end in a half-filled order.
    // With a total of 1200 and 1000 in cash it reports 200 missing and returns; a total equal to
    // the cash goes on.
    if (total > money) {
        t_.line(t_.RED +
                tr("✗ Na całość brakuje {0} NC. Nic nie kupiono; kup mniej w menu Magazyn.",
                   money_text(total - money)) +
                t_.RESET);
        t_.pause();
        return;
    }
    // An empty answer counts as yes, and the end of input can look like an empty answer. The
    // at_end() test keeps a closed input from being taken as consent to spend the money.
    if (!yes_answer(t_.ask(tr("Kupić wszystko? [T/n]")), true) || t_.at_end()) return;
    // Each purchase is an ordinary order, so every rule and refusal of buying holds; the first refusal stops.
    for (const RestockLine& l : plan) {
        // The plan was made before the first order and is not recomputed while call() replaces the
        // snapshot. After a refusal the lines already ordered stay bought, and the rest are not
        // sent.
        if (!call("buy_stock", {{"product", l.product}, {"qty", l.qty}})) break;
    }
    t_.pause();
}

void GameClient::price_screen() {
    for (;;) {
        auto cfg = config::current();
        const Json& products = cfg->products;
        t_.line(tr("\n{0}Ceny{1} {2}(wyższa cena = mniejszy popyt){3}", t_.BOLD, t_.RESET, t_.DIM, t_.RESET));
        std::vector<std::string> keys;
        const Json& prices = club_part("prices");
        // Takes the row number from keys.size() through the reference capture, so the key has to
        // be pushed before row() is called. Swapping the two would number the list from 0 and
        // shift every choice by one.
        auto row = [&](const std::string& name, int64_t price, int64_t market) {
            t_.line(tr("{0:>2}. {1:<20} {2:>5} NC  {3}(rynkowa {4} NC){5}", static_cast<int64_t>(keys.size()),
                       name, price, t_.DIM, market, t_.RESET));
        };
        for (auto it = products.begin(); it != products.end(); ++it) {
            keys.push_back(it.key());
            row(name_of(it.value(), it.key()), int_of(prices, it.key().c_str()), int_of(it.value(), "price"));
        }
        // The services are no catalogue product, so they are added by hand after the loop as the
        // last row. Their current price comes from a club field of its own and their market price
        // from the balance, but set_price takes this key like a product key.
        keys.push_back("uslugi");
        row(tr("Usługi towarzyskie"), club_int("escort_price"), cfg->balance.ESCORT_PRICE);
        std::optional<int64_t> choice =
            t_.ask_choice(tr("Któremu zmienić cenę? (0 = powrót)"), static_cast<int64_t>(keys.size()));
        if (!choice) return;
        std::optional<int64_t> price = t_.ask_number(tr("Nowa cena:"));
        // Zero is treated like no answer, so a price cannot be set to 0 from this screen.
        if (price && *price != 0)
            call("set_price", {{"product", keys[static_cast<size_t>(*choice - 1)]}, {"price", *price}});
    }
}

// One pass prints the staff, the notes and a running strike, then handles a single key. Actions go
// through call(), which may replace the snapshot, so the references taken into it are read before
// the action and fetched again on the next pass.
void GameClient::staff_screen() {
    for (;;) {
        auto cfg = config::current();
        const Balance& b = cfg->balance;
        t_.line(tr("\n{0}Personel{1}", t_.BOLD, t_.RESET));
        const Json& staff = club_part("staff");
        if (!staff.is_array() || staff.empty())
            t_.line(tr("  {0}(nikogo nie zatrudniasz){1}", t_.DIM, t_.RESET));
        if (staff.is_array()) {
            for (const Json& m : staff) {
                std::string role = text_of(m, "role");
                // A strike takes the place of the morale figure. Otherwise a missing morale is
                // shown as the starting value, and the same fallback goes to morale_status() so
                // that number and word agree.
                std::string mood =
                    flag_of(m, "on_strike")
                        ? t_.RED + tr("STRAJKUJE") + t_.RESET
                        : tr("zadowolenie {0:.0f} ({1})", num_of(m, "morale", b.MORALE_START),
                             morale_status(num_of(m, "morale", b.MORALE_START), b.STRIKE_MORALE));
                std::string hiv;
                if (role == "prostytutka") {
                    // The idle note needs the field to be present and false. If the snapshot has
                    // no such field, the service counts as offered and no note appears.
                    if (part_of(club_, "offer_escort").is_boolean() && !club_flag("offer_escort", true))
                        mood += tr("  {0}przestój, bez pensji{1}", t_.DIM, t_.RESET);
                    // The result has three states: anything but a boolean means not tested, true
                    // is positive and false is negative. The type must be tested first, because
                    // get<bool>() throws on a value of another type.
                    const Json& result = part_of(m, "hiv_result");
                    if (!result.is_boolean()) {
                        hiv = tr("  HIV: nie badano");
                    } else if (result.get<bool>()) {
                        hiv = tr("  {0}HIV: wynik dodatni (dzień {1}){2}", t_.RED,
                                 int_of(m, "hiv_result_day"), t_.RESET);
                    } else {
                        hiv = tr("  HIV: wynik ujemny (badanie z dnia {0})", int_of(m, "hiv_result_day"));
                    }
                }
                std::string line = tr("  [{0:>3}] {1:<12} {2:<24} {3:<5} {4} NC/dzień  {5}{6}",
                                      int_of(m, "id"), role_name(role), text_of(m, "name"),
                                      stars(int_of(m, "skill", 1)), int_of(m, "wage"), mood, hiv);
                std::string power = power_text(m, b.DP_TIRED_PCT);
                if (!power.empty()) line += "  " + power;
                t_.line(line);
            }
        }
        const Json& notes = club_part("power_notes");
        if (notes.is_array()) {
            for (const Json& n : notes) {
                if (n.is_string()) t_.line(t_.DIM + n.get<std::string>() + t_.RESET);
            }
        }
        const Json& strike = club_part("strike");
        // This one flag decides whether the strike lines are printed, whether s and n are accepted
        // as keys, and whether their branches run, so the three stay in step within a pass.
        bool on_strike = strike.is_object();
        if (on_strike) {
            t_.line(t_.RED + strike_text(club_, cfg->staff_roles, b.STRIKE_NEGOTIATE_CHANCE) + t_.RESET);
            t_.line(tr("  s. Spełnij żądania strajkujących (pensje +{0} NC dziennie)",
                       int_of(strike, "raise_cost")));
            // The chance is kept as a fraction and multiplied for display, so 0.4 is printed as
            // 40%.
            if (!flag_of(strike, "negotiated"))
                t_.line(
                    tr("  n. Negocjuj ze strajkującymi (szansa {0:.0f}%)", b.STRIKE_NEGOTIATE_CHANCE * 100));
        }
        t_.line(tr("\n  b. Zbadaj prostytutki na HIV ({0} NC)", b.HIV_TEST_COST));
        t_.line(tr("  1. Zatrudnij   2. Zwolnij   3. Podwyżka (+{0:g}% dniówki)   0. Powrót", b.RAISE_PCT));
        std::vector<std::string> keys{"b", "1", "2", "3"};
        if (on_strike) keys.insert(keys.end(), {"s", "n"});
        std::string answer = t_.ask_key(">", keys);
        if (answer == "b") {
            call("test_escorts");
        } else if (answer == "s" && on_strike) {
            call("strike_accept");
        } else if (answer == "n" && on_strike) {
            call("strike_negotiate");
        } else if (answer == "1") {
            // Hiring handles one candidate and returns here; the loop then draws the staff again
            // from the current snapshot.
            hiring_screen();
        } else if (answer == "2") {
            std::optional<int64_t> id = t_.ask_number(tr("Numer pracownika do zwolnienia:"));
            if (id) call("fire", {{"staff_id", *id}});
        } else if (answer == "3") {
            std::optional<int64_t> id = t_.ask_number(tr("Numer pracownika, który dostanie podwyżkę:"));
            if (id) call("raise_wage", {{"staff_id", *id}});
        } else {
            // Whatever matched no branch above, such as 0, leads back to the main menu.
            return;
        }
    }
}

// Unlike the other screens here that list things to choose from, this one has no loop. It takes
// the candidate's own id from the brackets, not a position in the list, and leaves a wrong id for
// the hire request to refuse.
void GameClient::hiring_screen() {
    auto cfg = config::current();
    t_.line(tr("\n{0}Kandydaci na dziś{1} (zatrudnienie = zaliczka w wysokości dniówki)", t_.BOLD, t_.RESET));
    const Json& candidates = club_part("candidates");
    if (candidates.is_array()) {
        for (const Json& c : candidates) {
            std::string role = text_of(c, "role");
            const Json& info = part_of(cfg->staff_roles, role.c_str());
            std::string line =
                tr("  [{0:>3}] {1:<12} {2:<24} {3:<5} {4} NC/dzień  {5}{6}{7}", int_of(c, "id"),
                   role_name(role), text_of(c, "name"), stars(int_of(c, "skill", 1)), int_of(c, "wage"),
                   t_.DIM, word(text_of(info, "desc")), t_.RESET);
            std::string power = power_text(c, cfg->balance.DP_TIRED_PCT);
            if (!power.empty()) line += "  " + power;
            t_.line(line);
        }
    }
    std::optional<int64_t> id = t_.ask_number(tr("Numer kandydata (0 = powrót):"));
    if (id && *id != 0) call("hire", {{"candidate_id", *id}});
}

}  // namespace bw::console
