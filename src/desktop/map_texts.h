// What the map page shows of a `map` view: the list's columns and rows for each kind of view, the
// place, list and information labels, the details of a selected row, why an object offers nothing,
// the actions question, and the request that activating a row or going one level up sends. Pure
// functions of the view record and the calling thread's language, tested without a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/club_texts.h"

namespace bw::desktop {

struct MapColumn {
    const char* title;  // a Polish template
    int width;
    bool right = false;
};
// The list's columns for a kind of view ("country", "city", "district", "no_location"); before the
// first view (any other kind) the single column "Nazwa".
const std::vector<MapColumn>& map_columns(const std::string& kind);

// The view's rows: its `cities`, `districts` or `items`, in order.
const Json& map_entries(const Json& view);
Rows map_rows(const Json& view);

std::string map_info_text(const Json& view);
std::string map_place_text(const Json& view);
std::string map_list_label(const Json& view);
// The details field for row `row` of the view; empty without a row.
std::string map_details(const Json& view, int row);

// Activating a row of a country or city view: the request of the level below; nullopt elsewhere.
std::optional<Json> map_enter_request(const Json& view, int row);
// Backspace: the request of the level above; nullopt in a country view and without a view.
std::optional<Json> map_up_request(const Json& view);
// The city view's request for "Zobacz całe miasto": the current view's city, else the player's.
Json map_city_request(const Json& view);

// The action labels of a district item.
std::vector<std::string> item_action_labels(const Json& item);
// Why a district item without actions offers nothing: "{name}: {reason}".
std::string item_refusal(const Json& item);
// The text of the actions dialog of an item.
std::string item_actions_question(const Json& item);
// The row of the item with this id, or -1.
int item_row(const Json& view, const std::string& id);

// The attack dialog, from the content's attacks, the attacking club's snapshot and the target item.
// "SP" or the chance in percent, with ", brak wymagań" when the club lacks a required upgrade.
std::string attack_chance_text(const Json& attack, const Json& club);
// A line of the methods list: name, cost and chance.
std::string attack_line(const Json& attack, const Json& club);
std::string attack_heading(const Json& target);
// What the method costs, does and risks, what it needs, its chance against this target and the limits.
std::string attack_description(const Json& attack, const Json& club, const Json& target);

}  // namespace bw::desktop
