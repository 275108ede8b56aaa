// What the Rynek graczy and Ranking pages show of the server's lists: offer rows, the price range and
// hint of the sell form, the ranking rows and the own place. Pure functions of their arguments, the
// content in force and the calling thread's language, tested without a display.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "desktop/club_texts.h"

namespace bw::desktop {

// The ranking's sort keys, in the order of the sort choice.
inline constexpr const char* RANKING_SORTS[] = {"reputation", "money", "nights"};

// An offer's expiry (seconds since the epoch) in the computer's local time: "DD.MM HH:MM".
std::string expiry_text(double expires);
// One row per offer: product, quantity, price, shop price, seller, expiry.
Rows offer_rows(const Json& offers);

// The prices a product may be offered for, from the market's balance constants.
struct PriceRange {
    int64_t low;
    int64_t high;
};
PriceRange price_range(const std::string& product);
// The hint under the sell form: stock, price range, shop price and the market's fee.
std::string sell_hint(const Json& club, const std::string& product);
// The question before buying `qty` from an offer.
std::string buy_question(const Json& offer, int64_t qty);

// One row per ranked club: place (starred for the player's own), player, club, city, reputation,
// money, nights.
Rows ranking_rows(const Json& ranking);
// "Twoje miejsce: 3 z 12." or why the player is not ranked.
std::string own_place_text(const Json& ranking);

}  // namespace bw::desktop
