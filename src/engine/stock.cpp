// Buying stock and setting prices. Without a map a purchase lands in the storeroom at once; a club on
// the map orders from a shop or a dealer and the goods arrive as a delivery (applied by the club
// lookup). Runs only under the engine's lock.
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/i18n.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

using engine_detail::money_arg;

Json GameEngine::cmd_buy_stock(const Json& request) {
    Club& club = _club(request);
    std::string key = param_text(request, "product", std::string());
    int64_t qty = param_int(request, "qty", 0);
    auto cfg = config::current();
    auto it = cfg->products.find(key);
    if (it == cfg->products.end()) throw GameError(tr("Nieznany produkt."));
    if (qty <= 0) throw GameError(tr("Ilość musi być dodatnia."));
    const Json& product = *it;
    bool legal = product.value("legal", true);
    double heat = product.value("heat", 0.0);
    // Exact even for absurd quantities, so the refusal names the true price instead of overflowing.
    __int128 cost = static_cast<__int128>(qty) * product.value("cost", int64_t{0});
    std::string name = _product_name(key);
    std::string message;
    bool nervous = !legal;

    if (!_mapped(club)) {
        if (cost > club.money) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", money_arg(cost)));
        club.money -= static_cast<int64_t>(cost);
        club.inventory[key] = club.inventory.value(key, int64_t{0}) + qty;
        message = tr("Kupiono {0} x {1} za {2} NC.", qty, name, static_cast<int64_t>(cost));
    } else {
        std::string kind = legal ? "shop" : "dealer";
        Json supplier = _supplier(club, kind);
        if (supplier.is_null()) {
            throw GameError(
                legal ? tr("W zasięgu nie ma żadnego sklepu z alkoholem. Poszukaj sklepu na mapie.")
                      : tr("W zasięgu nie ma żadnego dilera. Poszukaj dilera z telefonem na mapie."));
        }
        auto deal_it = club.dealer_deals.find(supplier.value("id", std::string()));
        bool deal = !legal && deal_it != club.dealer_deals.end() && *deal_it == "ok";
        if (deal) {
            long double share = (100.0L - cfg->balance.DEALER_DEAL_DISCOUNT) / 100.0L;
            cost = static_cast<__int128>(std::ceil(static_cast<long double>(cost) * share));
            nervous = false;
        }
        // An order of what is already on its way from the same supplier joins that delivery, which
        // then comes with the later of the two; beyond DELIVERIES_MAX others the order is refused, so
        // that no club can grow its own record (and every reply about it) without end.
        const std::string source = supplier.value("title", std::string());
        Json* joined = nullptr;
        if (!club.deliveries.is_array()) club.deliveries = Json::array();
        for (Json& d : club.deliveries) {
            if (!d.is_object()) continue;
            const Json* q = d.contains("qty") ? &d["qty"] : nullptr;
            if (d.value("product", std::string()) == key && d.value("source", std::string()) == source && q &&
                q->is_number_integer() && q->get<int64_t>() <= std::numeric_limits<int64_t>::max() - qty) {
                joined = &d;
                break;
            }
        }
        const int64_t most = cfg->balance.DELIVERIES_MAX;
        if (!joined && static_cast<int64_t>(club.deliveries.size()) >= most)
            throw GameError(tr("Za dużo dostaw w drodze (najwięcej {0}). Poczekaj, aż któraś dotrze.", most));
        if (cost > club.money) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", money_arg(cost)));
        const int64_t minutes = supplier.value("minutes", int64_t{1});
        const double at = now() + static_cast<double>(minutes) * 60.0;
        if (joined) {
            (*joined)["qty"] = (*joined)["qty"].get<int64_t>() + qty;
            (*joined)["at"] = std::max(joined->value("at", 0.0), at);
        } else {
            club.deliveries.push_back(Json{{"product", key}, {"qty", qty}, {"at", at}, {"source", source}});
        }
        club.money -= static_cast<int64_t>(cost);
        message = tr("Zamówiono {0} x {1} za {2} NC", qty, name, static_cast<int64_t>(cost));
        if (deal) message += tr(" (z rabatem)");
        message += tr(": {0}, {1} od klubu. Dostawa za ok. {2} min.", supplier.value("title", std::string()),
                      supplier.value("distance", std::string()), minutes);
    }
    if (nervous) {
        club.heat = std::min(100.0, club.heat + heat * static_cast<double>(qty) * 0.1);
        message += tr(" Diler był nerwowy...");
    }
    return _state_reply(club, std::move(message));
}

Json GameEngine::cmd_set_price(const Json& request) {
    Club& club = _club(request);
    std::string key = param_text(request, "product", std::string());
    int64_t price = param_int(request, "price", 0);
    // The price is judged before the key, so a bad price wins even for a key that does not exist.
    if (price <= 0) throw GameError(tr("Cena musi być dodatnia."));
    if (key == "uslugi") {
        club.escort_price = price;
    } else if (config::current()->products.contains(key)) {
        club.prices[key] = price;
    } else {
        throw GameError(tr("Nieznany produkt."));
    }
    return _state_reply(club, tr("Cena zmieniona."));
}

}  // namespace bw
