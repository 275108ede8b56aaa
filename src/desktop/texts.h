// Display texts of the desktop client made from numbers and records: money, statuses, staff columns,
// durations and the night report. Pure functions of their arguments, the content in force and the
// calling thread's language; they never touch a window, so they are tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/reply.h"

namespace bw::desktop {

// The starting quantity of the stock purchase field.
inline constexpr int64_t DEFAULT_QTY = 20;

// Money text: rounded (halves to even), thousands apart by blanks: "1 234 567 NC", "-5 000 NC".
std::string zl(double amount);
// Money text with its sign: "+1 500 NC", "-20 NC", "0 NC". (The design calls it `signed`.)
std::string signed_zl(double amount);

// Weekday name of a game day; day 1 is a Monday, day 8 again.
std::string weekday(int64_t day);
// Friday and Saturday nights.
bool is_weekend(int64_t day);

std::string rep_status(double reputation);
std::string heat_status(double heat);
std::string dirt_status(double dirt);

// The product's name in the content; "uslugi" is the escort service.
std::string product_name(const std::string& key);
// "3 z 5".
std::string skill_text(int64_t skill);
// The HIV test column of a staff member record (empty for every role but escorts).
std::string hiv_text(const Json& member);
// The satisfaction column of a staff member record.
std::string morale_text(const Json& member);
// One line per night log entry: the time, a blank, the text.
std::vector<std::string> night_log_lines(const Json& log);
// "2 godz. 5 min" or "5 min"; never below 0 min.
std::string duration_text(double seconds);
// The whole night report as lines joined by "\n".
std::string report_text(const Json& report);

// Lines joined by "\n".
std::string join_lines(const std::vector<std::string>& lines);

// The reply readers (net/reply.h), by their short names.
using bw::flag_of;
using bw::int_of;
using bw::num_of;
using bw::part_of;
using bw::text_of;

}  // namespace bw::desktop
