// Small rules that several rule areas of the engine share but that are no part of the engine's
// interface: rounding, fans' protection and the rescue by a service. Like every rule they run only
// under the engine's lock.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "base/json.h"
#include "engine/club.h"

namespace bw {

class GameEngine;

namespace engine_detail {

// Nearest whole number, halves to even.
inline int64_t round_even(double x) {
    return static_cast<int64_t>(std::nearbyint(x));
}

// One decimal, halves to even.
inline double round1(double x) {
    return std::nearbyint(x * 10.0) / 10.0;
}

// A sum of money that may not fit in 64 bits (a silly quantity); only ever shown, never paid.
inline Arg money_arg(__int128 v) {
    if (v <= INT64_MAX) return Arg(static_cast<int64_t>(v));
    std::string digits;
    for (; v > 0; v /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    return Arg(digits);
}

// Reputation, police interest, dirt and the decor's condition all run from 0 to this.
inline constexpr double METER_MAX = 100.0;

// Texts joined by `sep`.
std::string join(const std::vector<std::string>& parts, const std::string& sep);
std::string join(const Json& texts, const std::string& sep);

// Whether a stadium's fans protect the club; protection lives on the map, so never without one.
bool fans_protect(GameEngine& engine, Club& club);

// The first subscribed service that can rescue the club now, or empty.
std::string rescuer(const Club& club);

// Records a rescue by the service `key`: the day, the text (plus when the next rescue is possible)
// to `events` and, with `notify`, to the owner's news.
void record_rescue(GameEngine& engine, Club& club, const std::string& key, std::string text, Json& events,
                   bool notify);

}  // namespace engine_detail
}  // namespace bw
