// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/json_depth.h"
#include "base/log.h"

namespace bw::fuzz {

// The documents fed to the validators stop at this nesting; deeper ones are not what the targets look
// for (the JSON library's own recursion would be the finding).
inline constexpr std::size_t MAX_NESTING = 64;

// The input as JSON, or a discarded value when it is not JSON or nests deeper than MAX_NESTING.
inline Json parse_document(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (nesting_depth(text, MAX_NESTING) > MAX_NESTING) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// Log lines are still made (a bad format would show) but not written: a run makes millions.
inline void quiet_log() {
    static const bool quiet = [] {
        bw::log::set_sink([](bw::log::Level, const std::string&) {});
        return true;
    }();
    (void)quiet;
}

}  // namespace bw::fuzz
