// What the Lokal page shows of a club snapshot: the premises field, the zone and style rows, a zone's
// description and what rebuilding it would cost, and the renovation button's label. Pure functions of
// the snapshot, the content in force and the calling thread's language, tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/club_texts.h"

namespace bw::desktop {

// The content's zone keys in order; none while the snapshot has no `space` (an older server).
std::vector<std::string> zone_keys(const Json& club);
// The content's style keys in order.
std::vector<std::string> style_keys();

// Area, rent, capacity, staff places, the decor and what more floor area would cost.
std::string premises_text(const Json& club);
// One row per zone: name, area, what it gives.
Rows zone_rows(const Json& club);
// One row per style: name, cost, what it gives, status.
Rows style_rows(const Json& club);
// The zone's name, description, rule and what it gives now; empty for a zone the content lacks.
std::string zone_description(const Json& club, const std::string& zone);
// The zone's area in the snapshot (0 when absent).
int64_t zone_m2(const Json& club, const std::string& zone);
// What setting `zone` to `m2` would cost, or why it cannot be done; empty without `space`.
std::string rebuild_cost_text(const Json& club, const std::string& zone, int64_t m2);
// The renovation button's label: with the cost when the decor needs renovating.
std::string renovation_label(const Json& club);
// The question before furnishing the club in `style`.
std::string style_question(const Json& club, const std::string& style);

}  // namespace bw::desktop
