// The world around a club in the console client: the map with its objects and attacks on rivals, the
// player market and the ranking. The last two exist only online.
#include <algorithm>

#include "base/i18n.h"
#include "console/game_client.h"
#include "content/config.h"
#include "content/rules.h"

namespace bw::console {

namespace {

// The catalogue key is the fallback for a missing name, and either text goes through word() before
// it is shown.
std::string name_of(const Json& item, const std::string& key) {
    return word(text_of(item, "name", key));
}

// An upgrade's catalogue name, or its key when the catalogue has no such upgrade.
std::string upgrade_name(const Json& upgrades, const std::string& key) {
    const Json& info = part_of(upgrades, key.c_str());
    return info.is_object() ? name_of(info, key) : key;
}

// A separator goes in front of a part only once `out` holds text, so "a" and "b" give "a, b" and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

}  // namespace

// `request` is the whole navigation state: each pass sends it, draws the reply and turns the
// player's answer into the next request. After an object has been visited the request is
// unchanged, so the same view is fetched again and shows what the action did.
void GameClient::map_screen() {
    Json request = {{"view", "here"}};
    for (;;) {
        std::optional<Json> reply = call("map", request);
        if (!reply) {
            t_.pause();
            return;
        }
        // `view`, and later `rows`, refer into this pass's `reply`, so neither may be kept beyond
        // the pass.
        const Json& view = part_of(*reply, "map");
        if (text_of(view, "view") == "no_location") {
            t_.line(tr("\n{0}Twój klub nie ma jeszcze miejsca na mapie.{1}", t_.YELLOW, t_.RESET));
            std::optional<std::string> city = choose_city(tr("Miasto klubu (nie da się go potem zmienić)"));
            // The tests run left to right, so set_city is sent only with a non-empty city. Giving
            // up, an empty choice or a failed call leaves the map. After success the same request
            // is sent again, this time for a club that has a place.
            if (!city || city->empty() || !call("set_city", {{"city", *city}})) return;
            continue;
        }
        t_.line(tr(
            "\n{0}Mapa{1}  twój klub: {2}. {3}Bez kontaktu osiągniesz obiekty do {4:g} km, kluby rywali bez "
            "strony kontaktowej do {5:g} km.{6}",
            t_.BOLD, t_.RESET, text_of(part_of(view, "me"), "where"), t_.DIM, num_of(view, "reach_km"),
            num_of(view, "rival_reach_km"), t_.RESET));
        // The level drawn is taken from the reply and not from the request, because "here" does
        // not say which level will come back. Any kind other than "country" and "city" is drawn as
        // a list of objects.
        std::string kind = text_of(view, "view");
        const Json* rows = nullptr;
        if (kind == "country" || kind == "city") {
            bool country = kind == "country";
            if (country) {
                t_.line(tr("{0}Polska{1}: miasta od najbliższego", t_.BOLD, t_.RESET));
            } else {
                t_.line(tr("{0}{1}{2}: dzielnice od najbliższej", t_.BOLD, text_of(view, "name"), t_.RESET));
            }
            // The pointer outlives this branch so that the number typed below is looked up in the
            // very list that was printed.
            rows = &part_of(view, country ? "cities" : "districts");
            if (rows->is_array()) {
                int64_t i = 0;
                for (const Json& row : *rows) {
                    std::string mine =
                        flag_of(row, "mine") ? (country ? tr(" (twoje miasto)") : tr(" (twój klub)")) : "";
                    t_.line(format_value(Arg(++i), ">3") + ". " + text_of(row, "name") + mine + ", " +
                            text_of(row, "distance") + ": " + t_.DIM + text_of(row, "summary") + t_.RESET);
                }
            }
        } else {
            t_.line(tr("{0}{1}, {2}{3}: obiekty od najbliższego", t_.BOLD, text_of(view, "name"),
                       text_of(view, "district_name"), t_.RESET));
            rows = &part_of(view, "items");
            if (rows->is_array()) {
                int64_t i = 0;
                for (const Json& item : *rows) {
                    // The player's own club has no use for a distance or a reach, so one phrase
                    // replaces both.
                    std::string where = flag_of(item, "mine")
                                            ? tr("tu jesteś")
                                            : text_of(item, "distance") + ", " + text_of(item, "reach");
                    t_.line(format_value(Arg(++i), ">3") + ". " + text_of(item, "type_name") + ": " +
                            text_of(item, "name") + " (" + where + ")");
                    t_.line("     " + t_.DIM + text_of(item, "details") + t_.RESET);
                }
            }
        }
        t_.line(tr(
            "{0}Numer = wejdź / wybierz obiekt, d = twoja dzielnica, c = całe miasto, k = cały kraj, Enter = "
            "powrót{1}",
            t_.DIM, t_.RESET));
        // With no list the count is 0, so ask_key gets no row numbers to offer, only the letters.
        int64_t count = rows && rows->is_array() ? static_cast<int64_t>(rows->size()) : 0;
        std::string answer = t_.ask_key(">", {"d", "c", "k"}, count);
        if (is_back(answer)) return;
        if (answer == "d") {
            request = {{"view", "here"}};
        } else if (answer == "c") {
            request = {{"view", "city"}};
            // The const operator[] requires the key to exist, so the text is tested first. Without
            // a city the request names only the view.
            if (!text_of(view, "city").empty()) request["city"] = view["city"];
        } else if (answer == "k") {
            request = {{"view", "country"}};
        } else if (std::optional<int64_t> n = parse_whole(answer);
                   n && rows && rows->is_array() && *n >= 1 && *n <= static_cast<int64_t>(rows->size())) {
            // Rows are numbered from 1 on screen and from 0 in the array: answer 3 opens
            // (*rows)[2]. The condition above has already held the number to the list's range.
            const Json& row = (*rows)[static_cast<size_t>(*n - 1)];
            if (kind == "country") {
                request = {{"view", "city"}, {"city", part_of(row, "key")}};
            } else if (kind == "city") {
                // A district row carries only its own key, so the city has to come from the view
                // that listed it.
                request = {
                    {"view", "district"}, {"city", part_of(view, "city")}, {"district", part_of(row, "key")}};
            } else {
                Json item = row;  // the next call replaces the view this row lives in
                object_screen(item);
            }
        }
    }
}

// Offers what the object's own record lists under "actions" and carries out at most one of them
// before returning to the map. It makes no request for fresh data, so the record passed in must
// stay valid until the end.
void GameClient::object_screen(const Json& item) {
    const Json& actions = part_of(item, "actions");
    if (!actions.is_array() || actions.empty()) {
        // An object without actions still gets an explanation: it is the player's own club, or the
        // reach text says why.
        std::string why = flag_of(item, "mine") ? tr("to twój klub") : text_of(item, "reach");
        t_.line(tr("{0}{1}: nic tu nie zrobisz ({2}).{3}", t_.YELLOW, text_of(item, "name"), why, t_.RESET));
        t_.pause();
        return;
    }
    t_.line(t_.BOLD + text_of(item, "type_name") + ": " + text_of(item, "name") + t_.RESET);
    t_.line(text_of(item, "details"));
    int64_t i = 0;
    for (const Json& a : actions)
        t_.line(format_value(Arg(++i), ">3") + ". " + text_of(a, "label"));
    // After the loop `i` equals the number of actions printed, which makes it the upper limit for
    // the answer. The index below relies on ask_choice giving a number from 1 to `i`, or nothing
    // when the player goes back.
    std::optional<int64_t> choice = t_.ask_choice(tr("Akcja (0 = powrót):"), i);
    if (!choice) return;
    const Json& action = actions[static_cast<size_t>(*choice - 1)];
    // An attack still needs a method, so it gets its own screen. The other actions are complete
    // with the object's id and the action's name.
    if (text_of(action, "do") == "attack") {
        attack_screen(item);
        return;
    }
    call("map_act", {{"object", part_of(item, "id")}, {"do", part_of(action, "do")}});
    t_.pause();
}

// Lists every attack method of the catalogue with the player's odds or SP, its cost and
// requirements, then sends the chosen one. Methods whose requirements are not met are listed too,
// with those requirements spelled out.
void GameClient::attack_screen(const Json& target) {
    // The pointer is held for the whole screen because `b` and each `method` refer into this
    // snapshot. Content applied meanwhile replaces the current snapshot but cannot free this one.
    auto cfg = config::current();
    const Balance& b = cfg->balance;
    int64_t defense = int_of(target, "defense");
    t_.line(tr("\n{0}Atak na klub {1}{2} (gracz {3}, obrona {4}; ataki dziś: {5} z {6})", t_.BOLD,
               text_of(target, "name"), t_.RESET, text_of(target, "username"), defense,
               club_int("attacks_today"), b.ATTACKS_PER_DAY));
    const Json& status = club_part("upgrade_status");
    // Keys are collected in the order printed, so the number n on screen always stands for keys[n
    // - 1].
    std::vector<std::string> keys;
    for (auto it = cfg->attacks.begin(); it != cfg->attacks.end(); ++it) {
        const Json& method = it.value();
        keys.push_back(it.key());
        std::string chance;
        // For a duel no percentage is worked out. The line shows the SP of the club's own upgrade
        // named by attacker_upgrade, or the name of that upgrade as a requirement when the club's
        // status has no record of it.
        if (is_sp_duel(method)) {
            // Shown in Polish in both languages.
            std::string tool_key = text_of(method, "attacker_upgrade");
            std::string tool = upgrade_name(cfg->upgrades, tool_key);
            const Json& own = part_of(status, tool_key.c_str());
            chance = own.is_object() ? "SP: " + tool + " " + format_value(Arg(num_of(own, "sp")), "g")
                                     : "wymaga: " + tool;
        } else {
            // Each point of defence takes one percent off the chance, up to the cap. With
            // success_chance 0.6 and defence 30 the reduction is 0.3, if the cap allows that much,
            // and the line shows 0.6 * 0.7 * 100 = 42%.
            double reduction = std::min(b.MAX_DEFENSE_REDUCTION, static_cast<double>(defense) / 100.0);
            chance = tr("szansa {0:.0f}%", num_of(method, "success_chance") * (1 - reduction) * 100);
        }
        auto [mine, theirs] = attack_requirements(method);
        std::string needs;
        std::vector<std::string> names;
        for (const auto& k : mine)
            names.push_back(upgrade_name(cfg->upgrades, k));
        if (!names.empty()) needs += tr(" Musisz mieć: {0}.", joined(names));
        // The same vector serves both lists. Without clearing it the player's own requirements
        // would be repeated as the target's.
        names.clear();
        for (const auto& k : theirs)
            names.push_back(upgrade_name(cfg->upgrades, k));
        if (!names.empty()) needs += tr(" Cel musi mieć: {0}.", joined(names));
        t_.line(tr("{0:>2}. {1:<30} {2:>6} NC  {3}  {4}{5} Skutki: {6}.{7}{8}",
                   static_cast<int64_t>(keys.size()), name_of(method, it.key()), int_of(method, "cost"),
                   chance, t_.DIM, word(text_of(method, "desc")), attack_effects_text(method), needs,
                   t_.RESET));
    }
    std::optional<int64_t> choice =
        t_.ask_choice(tr("Metoda (0 = powrót):"), static_cast<int64_t>(keys.size()));
    if (!choice) return;
    // The target is identified by the player's username, the method by its catalogue key and not
    // by the number on screen.
    call("attack",
         {{"target", part_of(target, "username")}, {"method", keys[static_cast<size_t>(*choice - 1)]}});
    t_.pause();
}

// `reply` holds the last market list received and is what each pass draws. A failed first call
// skips the loop. Later results replace the list on success, so a failed or abandoned deal just
// shows the previous offers again.
void GameClient::market_screen() {
    std::optional<Json> reply = call("market");
    while (reply) {
        t_.line(tr("\n{0}Rynek graczy{1}   (kasa: {2} NC; kupiony towar od razu w magazynie)", t_.BOLD,
                   t_.RESET, club_int("money")));
        // Anything but an array becomes an empty list here, so the notice, the loop and the
        // indexing below need no further checks.
        const Json offers = part_of(*reply, "market").is_array() ? (*reply)["market"] : Json::array();
        if (offers.empty()) t_.line(tr("  {0}(na rynku nie ma teraz żadnych ofert){1}", t_.DIM, t_.RESET));
        int64_t i = 0;
        for (const Json& o : offers) {
            std::string who = flag_of(o, "mine") ? tr("{0}[twoja oferta]{1}", t_.GREEN, t_.RESET)
                                                 : tr("od: {0}", text_of(o, "seller"));
            t_.line(tr("{0:>2}. {1:<18} {2:>6} szt. po {3} NC (w sklepie {4})  {5}", ++i, text_of(o, "name"),
                       int_of(o, "qty"), int_of(o, "price"), int_of(o, "shop_price"), who));
        }
        t_.line(tr("  s. Wystaw towar ze swojego magazynu"));
        std::string answer =
            t_.ask_key(tr("Numer oferty (kup albo wycofaj swoją), s = wystaw, 0 = powrót:"), {"s"}, i);
        if (answer == "s") {
            // A cancelled dialogue or a failed call gives nothing, and the list already held is
            // drawn again.
            if (std::optional<Json> sold = sell_dialogue()) reply = sold;
            continue;
        }
        std::optional<int64_t> n = parse_whole(answer);
        // Whatever is not the number of a listed offer, 0 included, leaves the market.
        if (!n || *n < 1 || *n > i) return;
        const Json& offer = offers[static_cast<size_t>(*n - 1)];
        // Stays empty when the player declines to withdraw the offer, which leaves `reply` as it
        // was.
        std::optional<Json> done;
        if (flag_of(offer, "mine")) {
            std::string a = t_.ask(tr("Wycofać tę ofertę? Towar wróci do magazynu. [t/N]"));
            // The second argument matches the capital N in the prompt: without a clear yes the
            // offer stays.
            if (yes_answer(a, false)) done = call("market_cancel", {{"offer", part_of(offer, "id")}});
        } else {
            std::string q;
            std::optional<int64_t> qty;
            for (;;) {
                q = t_.ask(tr("Ile sztuk kupić? (Enter = wszystko, {0})", int_of(offer, "qty")));
                // This must come before the answer is read: an empty answer means buying the whole
                // offer, so the end of input must not be taken for one.
                if (t_.at_end()) return;
                // Enter becomes 0, which is replaced by the offer's full quantity below: on an
                // offer of 40 pieces it sends qty 40. Text that is no whole number leaves `qty`
                // empty and the question is asked again.
                qty = q.empty() ? std::optional<int64_t>(0) : parse_whole(q);
                if (qty) break;
                t_.not_a_number(q);
            }
            {
                if (*qty == 0) qty = int_of(offer, "qty");
                done = call("market_buy", {{"offer", part_of(offer, "id")}, {"qty", *qty}});
            }
        }
        // Only a reply that carries a market list may replace the one being shown.
        if (done && part_of(*done, "market").is_array()) reply = done;
    }
}

// Asks for product, quantity and price in turn. Giving up at any step returns nothing and sends
// nothing; otherwise the result is whatever the market_sell call returns.
std::optional<Json> GameClient::sell_dialogue() {
    auto cfg = config::current();
    std::vector<std::string> keys;
    const Json& inventory = club_part("inventory");
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
        // Every catalogue product is listed, also those the club has none of, so the numbering
        // follows the catalogue and not the stock.
        keys.push_back(it.key());
        t_.line(tr("{0:>2}. {1:<18} w magazynie: {2}, w sklepie {3} NC", static_cast<int64_t>(keys.size()),
                   name_of(it.value(), it.key()), int_of(inventory, it.key().c_str()),
                   int_of(it.value(), "cost")));
    }
    std::optional<int64_t> choice =
        t_.ask_choice(tr("Który towar wystawić? (0 = anuluj)"), static_cast<int64_t>(keys.size()));
    if (!choice) return std::nullopt;
    std::optional<int64_t> qty = t_.ask_number(tr("Ile sztuk?"));
    // Zero pieces make no offer, so 0 cancels just like a missing answer. The price below is
    // treated the same way.
    if (!qty || *qty == 0) return std::nullopt;
    std::optional<int64_t> price = t_.ask_number(tr("Cena za sztukę (NC)?"));
    if (!price || *price == 0) return std::nullopt;
    return call("market_sell",
                {{"product", keys[static_cast<size_t>(*choice - 1)]}, {"qty", *qty}, {"price", *price}});
}

// `sort` only ever holds one of three fixed words, set from the answer at the end of a pass, and
// each change fetches the ranking anew.
void GameClient::ranking_screen() {
    std::string sort = "reputation";
    for (;;) {
        std::optional<Json> reply = call("ranking", {{"sort", sort}});
        if (!reply) return;
        std::string label = sort == "money"    ? tr("kasa")
                            : sort == "nights" ? tr("przetrwane noce")
                                               : tr("reputacja");
        t_.line(tr("\n{0}Ranking{1} (według: {2})", t_.BOLD, t_.RESET, label));
        const Json& rows = part_of(*reply, "rows");
        if (rows.is_array()) {
            size_t shown = 0;
            for (const Json& row : rows) {
                // The counter is compared before it grows, so rows 1 to 20 are printed and the
                // 21st ends the loop.
                if (shown++ == 20) break;
                // The club name is cut to 22 characters, the width of its column, because padding
                // alone would let a longer name push the later columns out of line.
                t_.line(tr("{0}{1:>3}. {2:<20} {3:<22} rep. {4:>3}  {5:>9} NC  nocy: {6}",
                           flag_of(row, "me") ? t_.GREEN + "★" + t_.RESET : " ", int_of(row, "place"),
                           text_of(row, "username"), cut_chars(text_of(row, "club_name"), 22),
                           int_of(row, "reputation"), int_of(row, "money"), int_of(row, "nights")));
            }
        }
        const Json& me = part_of(*reply, "me");
        // The player's own place comes separately from the rows, so it is shown even when it lies
        // beyond the 20 printed. Without such a record the player is told they are not ranked.
        if (me.is_object()) {
            t_.line(tr("Twoje miejsce: {0} z {1}.", int_of(me, "place"), int_of(*reply, "total")));
        } else {
            t_.line(tr("Nie ma cię w rankingu (brak działającego klubu)."));
        }
        std::string answer = t_.ask_key(
            tr("Sortuj: 1 = reputacja, 2 = kasa, 3 = przetrwane noce, 0 = powrót:"), {"1", "2", "3"});
        if (answer == "1") {
            sort = "reputation";
        } else if (answer == "2") {
            sort = "money";
        } else if (answer == "3") {
            sort = "nights";
        } else {
            return;
        }
    }
}

}  // namespace bw::console
