/*
 * Turns JSON lists of offers and ranked clubs into table rows and sentences ready to show. The
 * functions keep no state; product costs and market limits come from the configuration in force at
 * the time of the call, and price_range supplies the bounds that sell_hint prints. A list that is
 * not an array gives no rows, so callers need not check it first.
 */
#include "desktop/market_texts.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/texts.h"

namespace bw::desktop {

std::string expiry_text(double expires) {
    std::time_t t = static_cast<std::time_t>(expires);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02d}.{:02d} {:02d}:{:02d}", local.tm_mday, local.tm_mon + 1, local.tm_hour,
                       local.tm_min);
}

Rows offer_rows(const Json& offers) {
    Rows rows;
    if (!offers.is_array()) return rows;
    // An offer without a name shows its product key instead.
    for (const Json& o : offers)
        rows.push_back({text_of(o, "name", text_of(o, "product")), std::to_string(int_of(o, "qty")),
                        zl(num_of(o, "price")), zl(num_of(o, "shop_price")), text_of(o, "seller"),
                        expiry_text(num_of(o, "expires"))});
    return rows;
}

// The bounds are rounded inward: a cost of 7 with limits of 50% and 150% gives 3.5 and 10.5, hence
// 4 to 10. The low end is at least 1 and the high end at least the low one, so an unknown product,
// costing 0, gets 1 to 1.
PriceRange price_range(const std::string& product) {
    auto cfg = config::current();
    const Balance& b = cfg->balance;
    double cost = cfg->products.contains(product) ? num_of(cfg->products[product], "cost") : 0;
    auto low = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(cost * b.MARKET_PRICE_MIN_PCT / 100.0)));
    auto high =
        std::max<int64_t>(low, static_cast<int64_t>(std::floor(cost * b.MARKET_PRICE_MAX_PCT / 100.0)));
    return {low, high};
}

std::string sell_hint(const Json& club, const std::string& product) {
    auto cfg = config::current();
    double cost = cfg->products.contains(product) ? num_of(cfg->products[product], "cost") : 0;
    PriceRange range = price_range(product);
    int64_t have = int_of(part_of(club, "inventory"), product.c_str(), 0);
    return tr("W magazynie: {0} szt. Cena od {1} do {2} (w sklepie {3}). Prowizja rynku: {4:g}%.", have,
              zl(static_cast<double>(range.low)), zl(static_cast<double>(range.high)), zl(cost),
              cfg->balance.MARKET_FEE_PCT);
}

// The total uses the quantity asked for, not the offer's own: 3 at 12.5 gives 37.5.
std::string buy_question(const Json& offer, int64_t qty) {
    double price = num_of(offer, "price");
    return tr("Kupić {0} x {1} po {2} (razem {3}) od gracza {4}?", qty, text_of(offer, "name"), zl(price),
              zl(static_cast<double>(qty) * price), text_of(offer, "seller"));
}

Rows ranking_rows(const Json& ranking) {
    Rows rows;
    const Json& list = part_of(ranking, "rows");
    if (!list.is_array()) return rows;
    for (const Json& r : list) {
        std::string place = std::to_string(int_of(r, "place"));
        if (flag_of(r, "me")) place += " ★";
        rows.push_back({place, text_of(r, "username"), text_of(r, "club_name"), text_of(r, "city"),
                        fmt::format("{:g}", num_of(r, "reputation")), zl(num_of(r, "money")),
                        std::to_string(int_of(r, "nights"))});
    }
    return rows;
}

std::string own_place_text(const Json& ranking) {
    const Json& me = part_of(ranking, "me");
    if (!me.is_object()) return tr("Nie ma cię w rankingu (brak działającego klubu).");
    return tr("Twoje miejsce: {0} z {1}.", int_of(me, "place"), int_of(ranking, "total"));
}

}  // namespace bw::desktop
