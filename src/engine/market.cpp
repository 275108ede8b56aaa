// The player market shared by all clubs of one engine: listing goods from the storeroom, buying them
// (the fee leaves the game), withdrawing, and the expiry that hands unsold goods back. Goods on offer
// are out of the seller's storeroom until then. Runs only under the engine's lock; a purchase changes
// both clubs and the offer list within one request.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/i18n.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

using engine_detail::money_arg;

namespace {

// An offer as it must look to be handled; anything else read back from a save is dropped.
bool well_formed(const Json& offer) {
    // Later code reads these fields with get<> and no test of its own, so the type of each one is
    // settled here. The order of the && chain matters: is_object() comes before contains(), and
    // contains() before operator[], which on a const Json must not be given a missing key.
    return offer.is_object() && offer.contains("id") && offer["id"].is_number_integer() &&
           offer.contains("seller") && offer["seller"].is_string() && offer.contains("product") &&
           offer["product"].is_string() && offer.contains("qty") && offer["qty"].is_number_integer() &&
           offer["qty"].get<int64_t>() > 0 && offer.contains("price") && offer["price"].is_number_integer() &&
           offer.contains("expires") && offer["expires"].is_number();
}

}  // namespace

// Each market command calls this first, so the code after it meets no expired offer and none whose
// seller is gone. The first pass only looks; a market with nothing to drop is left untouched and
// _market_changing is not called.
void GameEngine::_expire_market() {
    // Read once, so both passes judge expiry by the same moment.
    double t = now();
    const bool changes = std::any_of(market_.begin(), market_.end(), [&](const Json& offer) {
        return !clubs_.find(offer["seller"].get<std::string>()) || t >= offer["expires"].get<double>();
    });
    if (!changes) return;
    // Called before market_ is altered, here and in the sell, buy and cancel commands; keep it
    // ahead of the first change.
    _market_changing();
    Json kept = Json::array();
    for (auto& offer : market_) {
        Club* seller = clubs_.find(offer["seller"].get<std::string>());
        if (!seller) continue;  // the account is gone, and its goods with it
        if (t >= offer["expires"].get<double>()) {
            _touch(*seller);
            std::string product = offer["product"].get<std::string>();
            int64_t qty = offer["qty"].get<int64_t>();
            // value() covers a club that has no entry for the product any more; the assignment
            // then creates one.
            seller->inventory[product] = seller->inventory.value(product, int64_t{0}) + qty;
            // The seller is not the one asking, so the news is in the seller's own language.
            Using lang(seller->lang);
            _notify(*seller, tr("Rynek: oferta {0} x {1} wygasła, towar wrócił do magazynu.", qty,
                                _product_name(product)));
            continue;
        }
        // Offers are moved out one by one, so market_ holds emptied entries until the assignment
        // after the loop. The kept ones stay in their old order.
        kept.push_back(std::move(offer));
    }
    market_ = std::move(kept);
}

// Builds the rows shown to one club. `owners` maps a player id to a display name, and `mine` is
// decided by comparing the seller with this club's player_id.
Json GameEngine::_market_view(const Club& club, const Json& owners) const {
    auto cfg = config::current();
    // Keeps the sort keys as plain values beside the finished Json row, so the comparison need not
    // read them back out of Json.
    struct Row {
        bool mine;
        std::string name;
        int64_t price;
        Json row;
    };
    std::vector<Row> rows;
    for (const auto& offer : market_) {
        std::string key = offer["product"].get<std::string>();
        auto product = cfg->products.find(key);
        if (product == cfg->products.end()) continue;  // hidden, but kept for when the product returns
        std::string seller_id = offer["seller"].get<std::string>();
        bool mine = seller_id == club.player_id;
        std::string seller = tr("nieznany gracz");
        // The club's own offers are labelled without a lookup. For the others, an id missing from
        // `owners`, or one with a value that is not text, keeps the "unknown player" label.
        if (mine) {
            seller = tr("ty");
        } else if (auto o = owners.find(seller_id); o != owners.end() && o->is_string()) {
            seller = o->get<std::string>();
        }
        std::string name = _product_name(key);
        int64_t price = offer["price"].get<int64_t>();
        Json row = {{"id", offer["id"]},
                    {"product", key},
                    {"name", name},
                    {"legal", product->value("legal", true)},
                    {"qty", offer["qty"]},
                    {"price", price},
                    {"shop_price", product->value("cost", int64_t{0})},
                    {"seller", seller},
                    {"mine", mine},
                    {"expires", offer["expires"]}};
        rows.push_back({mine, name, price, std::move(row)});
    }
    // Own offers come first, then names, then the cheaper price: an own offer at 50 stands above
    // another player's at 20. Being stable, the sort leaves equal rows in the order of market_.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.mine != b.mine) return a.mine;
        if (a.name != b.name) return a.name < b.name;  // bytes of UTF-8 sort as code points
        return a.price < b.price;
    });
    Json view = Json::array();
    for (auto& r : rows)
        view.push_back(std::move(r.row));
    return view;
}

Json GameEngine::_market_state() const {
    return Json{{"next_id", next_offer_}, {"offers", market_}};
}

// Starts from an empty market, so a state that is not an object leaves no offers and the counter
// at 1. Offers of unknown products or sellers are still loaded: _market_view hides the former,
// _expire_market drops the latter.
void GameEngine::_load_market(const Json& state) {
    market_ = Json::array();
    next_offer_ = 1;
    if (!state.is_object()) return;
    // A saved counter below 1 becomes 1, and the loop below may raise it further: a saved 5 with
    // an offer numbered 9 ends as 10.
    if (auto it = state.find("next_id"); it != state.end() && it->is_number_integer())
        next_offer_ = std::max<int64_t>(1, it->get<int64_t>());
    if (auto it = state.find("offers"); it != state.end() && it->is_array()) {
        for (const auto& offer : *it) {
            if (!well_formed(offer)) continue;
            market_.push_back(offer);
            // An id is never handed out twice, even if the saved counter lags behind.
            next_offer_ = std::max(next_offer_, offer["id"].get<int64_t>() + 1);
        }
    }
}

namespace {

// Anything but an object becomes an empty one, so _market_view can search it without a check.
Json owners_of(const Json& request) {
    const Json& owners = GameEngine::_caller(request).owners;
    return owners.is_object() ? owners : Json::object();
}

}  // namespace

Json GameEngine::cmd_market(const Json& request) {
    _expire_market();
    Club& club = _club(request);
    Json reply = {{"market", _market_view(club, owners_of(request))}};
    reply["club"] = _snapshot(club)["club"];
    return reply;
}

// Every check that can throw comes before _market_changing, so a refused listing takes nothing
// from the storeroom. The quantity taken out of the inventory is exactly what the offer holds.
Json GameEngine::cmd_market_sell(const Json& request) {
    _expire_market();
    Club& club = _club(request);
    std::string key = param_text(request, "product", std::string());
    int64_t qty = param_int(request, "qty", 0);
    int64_t price = param_int(request, "price", 0);
    auto cfg = config::current();
    const auto& b = cfg->balance;
    auto product = cfg->products.find(key);
    if (product == cfg->products.end()) throw GameError(tr("Nieznany produkt."));
    // A limit of zero or less stops new listings; buying and withdrawing do not test it, so offers
    // already made can still be cleared.
    if (b.MARKET_MAX_OFFERS <= 0) throw GameError(tr("Rynek jest wyłączony."));
    if (qty <= 0) throw GameError(tr("Ilość musi być dodatnia."));
    std::string name = _product_name(key);
    int64_t have = club.inventory.value(key, int64_t{0});
    if (qty > have) throw GameError(tr("Masz w magazynie tylko {0} x {1}.", have, name));
    int64_t cost = product->value("cost", int64_t{0});
    // The lower bound rounds up and the upper one down, so whole prices stay inside the
    // percentages: a cost of 15 with limits of 50% and 150% gives 8 to 22. The low end is at least
    // 1 and the high end at least the low one, so even a cost of 0 leaves the single price 1.
    auto low = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(static_cast<double>(cost) * b.MARKET_PRICE_MIN_PCT / 100.0)));
    auto high = std::max<int64_t>(
        low, static_cast<int64_t>(std::floor(static_cast<double>(cost) * b.MARKET_PRICE_MAX_PCT / 100.0)));
    if (price < low || price > high) {
        throw GameError(tr("Cena za sztukę musi być od {0} do {1} NC (w sklepie: {2} NC).", low, high, cost));
    }
    // Counted after the expiry above, so offers that have run out do not use up the limit.
    auto listed = std::count_if(market_.begin(), market_.end(),
                                [&](const Json& o) { return o["seller"] == club.player_id; });
    if (listed >= b.MARKET_MAX_OFFERS) {
        throw GameError(tr("Masz już {0} na rynku. Poczekaj, aż ktoś kupi, albo wycofaj którąś.",
                           plural(b.MARKET_MAX_OFFERS, N_("ofertę"), N_("oferty"), N_("ofert"))));
    }
    _market_changing();
    club.inventory[key] = have - qty;
    // The lifetime is set in days and stored as a moment in seconds: 2 days add 172800 to now().
    market_.push_back(Json{{"id", next_offer_},
                           {"seller", club.player_id},
                           {"product", key},
                           {"qty", qty},
                           {"price", price},
                           {"expires", now() + static_cast<double>(b.MARKET_OFFER_DAYS) * 86400.0}});
    // Moved on with each listing, so a request with the id of an offer already sold gets an error
    // and not somebody else's goods.
    next_offer_ += 1;
    Json reply = {{"market", _market_view(club, owners_of(request))}};
    reply["message"] = tr("Wystawiono na rynku {0} x {1} po {2} NC.", qty, name, price);
    reply["club"] = _snapshot(club)["club"];
    return reply;
}

Json GameEngine::cmd_market_buy(const Json& request) {
    _expire_market();
    Club& buyer = _club(request);
    int64_t id = param_int(request, "offer", 0);
    // An empty text asks for the whole offer, like an absent quantity.
    auto q = request.find("qty");
    // For a whole purchase qty stays 0 until the offer's own quantity is known a few lines below.
    bool whole =
        q == request.end() || q->is_null() || (q->is_string() && q->get_ref<const std::string&>().empty());
    int64_t qty = whole ? 0 : param_int(request, "qty");
    auto offer = std::find_if(market_.begin(), market_.end(), [&](const Json& o) { return o["id"] == id; });
    // end() must not be dereferenced, so a missing offer gives a null seller and both cases share
    // one error.
    Club* seller = offer == market_.end() ? nullptr : clubs_.find((*offer)["seller"].get<std::string>());
    if (!seller) throw GameError(tr("Tej oferty już nie ma na rynku."));
    // Compares addresses, so it relies on both lookups giving the same Club object for one player.
    if (seller == &buyer) throw GameError(tr("To twoja oferta. Możesz ją wycofać."));
    int64_t available = (*offer)["qty"].get<int64_t>();
    if (qty == 0) qty = available;
    if (qty <= 0 || qty > available)
        throw GameError(
            tr("Oferta obejmuje {0}.", plural(available, N_("sztukę"), N_("sztuki"), N_("sztuk"))));
    int64_t price = (*offer)["price"].get<int64_t>();
    // Two 64-bit factors can overflow 64 bits: 4 billion pieces at 4 billion each make 1.6e19,
    // above the limit of about 9.2e18. The product is therefore compared with the buyer's money in
    // 128 bits and narrowed only afterwards.
    __int128 exact = static_cast<__int128>(qty) * price;
    if (exact > buyer.money) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", money_arg(exact)));
    auto total = static_cast<int64_t>(exact);
    auto cfg = config::current();
    // Rounded up, so a part of an NC goes to the fee: 3% of 101 is 3.03, the fee is 4 and the
    // seller gets 97.
    auto fee = static_cast<int64_t>(
        std::ceil(static_cast<long double>(total) * cfg->balance.MARKET_FEE_PCT / 100.0L));
    int64_t income = total - fee;

    // Copied out of the offer because the erase below invalidates the iterator, while the messages
    // still need the product.
    std::string key = (*offer)["product"].get<std::string>();
    std::string name = _product_name(key);
    _market_changing();
    _touch(*seller);
    buyer.money -= total;
    buyer.inventory[key] = buyer.inventory.value(key, int64_t{0}) + qty;
    seller->money += income;
    // A partly bought offer keeps its id, price and expiry; only the quantity shrinks.
    if (qty == available) {
        market_.erase(offer);
    } else {
        (*offer)["qty"] = available - qty;
    }
    std::string message = tr("Kupiono na rynku {0} x {1} za {2} NC.", qty, name, total);
    auto product = cfg->products.find(key);
    // Illegal goods bring the buyer a tenth of the product's heat per piece, up to 100 in all: 5
    // pieces with a heat of 2 add 1. A product no longer in the config adds none.
    if (product != cfg->products.end() && !product->value("legal", true)) {
        buyer.heat =
            std::min(100.0, buyer.heat + product->value("heat", 0.0) * static_cast<double>(qty) * 0.1);
        message += tr(" Sprzedający był nerwowy...");
    }
    _notify(*seller, tr("Rynek: ktoś kupił {0} x {1}. Dostajesz {2} NC (po prowizji).", qty, name, income));
    Json reply = {{"market", _market_view(buyer, owners_of(request))}};
    reply["message"] = message;
    reply["club"] = _snapshot(buyer)["club"];
    return reply;
}

Json GameEngine::cmd_market_cancel(const Json& request) {
    _expire_market();
    Club& club = _club(request);
    int64_t id = param_int(request, "offer", 0);
    auto offer = std::find_if(market_.begin(), market_.end(), [&](const Json& o) { return o["id"] == id; });
    if (offer == market_.end()) throw GameError(tr("Tej oferty już nie ma na rynku."));
    if ((*offer)["seller"] != club.player_id) throw GameError(tr("To nie jest twoja oferta."));
    // Read before the erase, which destroys the offer. What returns is the quantity still on
    // offer, without a fee, so pieces already sold are not given back.
    std::string key = (*offer)["product"].get<std::string>();
    int64_t qty = (*offer)["qty"].get<int64_t>();
    _market_changing();
    market_.erase(offer);
    club.inventory[key] = club.inventory.value(key, int64_t{0}) + qty;
    Json reply = {{"market", _market_view(club, owners_of(request))}};
    reply["message"] = tr("Wycofano ofertę: {0} x {1} wraca do magazynu.", qty, _product_name(key));
    reply["club"] = _snapshot(club)["club"];
    return reply;
}

}  // namespace bw
