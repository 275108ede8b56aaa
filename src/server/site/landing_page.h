// The landing page at "/": what the game is, the way into the browser game and to the downloads, the
// top of the ranking and the Minecraft server of the same host. Rendered entirely here, in Polish or
// English, every text through tr and every value HTML-escaped, so it reads without any script and
// screen readers get a skip link, labelled sections and a captioned table. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace bw {

// Rows of the ranking shown on the page.
inline constexpr std::size_t RANKING_ROWS = 10;

// The page's language: a `lang` query value of "pl" or "en" wins; else the first entry of
// Accept-Language ("en..." gives "en", quality values not weighed); else "pl".
std::string pick_language(std::string_view query_lang, std::string_view accept_language);

// "&", "<", ">" and both quotes as character references.
std::string html_escape(std::string_view text);

// "{0} MB" for a size in bytes (millions rounded half to even, at least 1); empty for 0.
std::string size_text(std::uint64_t bytes);

struct LandingData {
    std::string lang = "pl";
    // The ranking reply ({"rows": [...]}); only the first RANKING_ROWS rows are shown.
    Json ranking = Json::object();
    // The Minecraft block's data ({"address", "version", "info", "live"}), or absent: no block.
    std::optional<Json> minecraft;
    // The request's host name, the Minecraft address when the data has none.
    std::string host;
    // The download manifest's `files`: platform key -> {"name", "version", "size", "sha256", "url"}.
    Json downloads = Json::object();
    // Shown in the footer.
    std::string publisher;
};

// The whole page as UTF-8.
std::string render_landing(const LandingData& data);

}  // namespace bw
