// What the main window's header and pages show of a club snapshot: derived figures (working staff,
// wages, capacity), the summary, the rows of the stock and staff lists and the small texts around
// them. Pure functions of the snapshot, the content in force and the calling thread's language; the
// window only copies their results into controls, so every figure is tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace bw::desktop {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// An escort does not work (and is not paid) while the club offers no escort services.
bool is_idle(const Json& club, const Json& member);
// Members of `role` neither on strike nor idle.
int64_t working(const Json& club, const std::string& role);
// Wages of everyone neither on strike nor idle.
int64_t wages(const Json& club);
// The snapshot's rent, else the balance constant.
int64_t rent(const Json& club);
// Guests the club lets in tonight: the guards' figure, capped by the premises when they say so.
int64_t capacity(const Json& club);

// The header's information line: day, weekday, hall capacity and daily costs.
std::string info_line(const Json& club);
// "{v:.0f} na 100, {status}" for a meter; `which` is "reputation", "heat" or "dirt".
std::string meter_text(const std::string& which, double value);
// The value clamped to 0..100 and rounded halves to even, as the gauges show it.
int meter_value(double value);

// The Pulpit summary, also the "Stan klubu" dialog.
std::string summary_text(const Json& club);
// The Pulpit night log (online): the running night's log, else the last report's, else a hint.
std::string night_log_text(const Json& club);

// A product is sold to guests unless drugs are switched off and it is a drug.
bool sold_to_guests(const Json& club, const std::string& product);
// One row per product key: name, stock, wholesale, own price, market price, notes.
Rows stock_rows(const Json& club, const std::vector<std::string>& product_keys);
std::string heat_source_text(const Json& club);
std::string supply_text(const Json& club);
// "koszt: 19 NC" for buying `qty` of `product`; empty without a product or a club.
std::string cost_text(const Json& club, const std::string& product, int64_t qty);

// The staff information label of the Personel page.
std::string staff_info_text(const Json& club);
Rows staff_rows(const Json& club);
Rows candidate_rows(const Json& club);
// The identifiers of a list of member records, in order.
std::vector<std::string> member_ids(const Json& members);

// The Policja page's field: heat, its sources and decay, raid thresholds, lawyers, raid warning and
// hidden goods, and whether a bribe may be tried today.
std::string police_text(const Json& club);
// What a bribe of `amount` would probably do.
std::string bribe_estimate_text(const Json& club, int64_t amount);

// The upgrade pages: the content's upgrade keys of a group ("lokal" for those without one), in order;
// one row per key (name, cost, effect, status); the Obrona page's defence label.
std::vector<std::string> upgrade_keys(const std::string& group);
Rows upgrade_rows(const Json& club, const std::string& group);
std::string defence_text(const Json& club);
// An owned upgrade's status record ({"levels": false} when the snapshot has none); null when not owned.
Json owned_status(const Json& club, const std::string& key);

// The Usługi page: one row per content service (name, price, effects, status), the status alone and
// the description of one service.
Rows service_rows(const Json& club);
std::string service_status_text(const Json& club, const std::string& key);
std::string service_description(const Json& club, const std::string& key);
bool subscribed(const Json& club, const std::string& key);

// The messages dialog: newest first, "Dzień {0}: {1}", or "Brak wiadomości.".
std::string messages_text(const Json& club);

// Lines of a record's list of texts (power_notes and the like); anything else gives none.
std::vector<std::string> note_lines(const Json& notes);

}  // namespace bw::desktop
