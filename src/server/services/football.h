// The client of the API-Football service (version 3) that feeds the football schedule
// (world/schedule.h): one GET per call over libcurl, with the key in a header. The service's address
// is a setting (BW_FOOTBALL_URL), so a test or a mirror can stand in for it. Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "world/schedule.h"

namespace bw {

inline constexpr const char* FOOTBALL_URL_ENV = "BW_FOOTBALL_URL";
inline constexpr const char* FOOTBALL_URL = "https://v3.football.api-sports.io";
inline constexpr double FOOTBALL_TIMEOUT = 60.0;
inline constexpr size_t FOOTBALL_MAX_REPLY = 64 * 1024 * 1024;

// The service's address: BW_FOOTBALL_URL when set and not blank, else the real endpoint.
std::string football_url();

// GET `base` + `path` with `params` as the query, the key in "x-apisports-key"; the decoded reply
// record. Throws FootballError with "HTTP <code> <first 200 characters of the body>" for an error
// status, libcurl's or the decoder's text for a failed transfer or bad JSON, and the reply's own
// `errors` ("key: value; ..." or "item; ...") when it names any. The key is in no text.
Json football_request(const std::string& base, const std::string& path, const FootballParams& params,
                      const std::string& key, double timeout = FOOTBALL_TIMEOUT);

// football_request on football_url() with the 60-second timeout.
Json api_get(const std::string& path, const FootballParams& params, const std::string& key);

// The schedule of Schedule::from_env on the real service, or null without a key; `clock` and `gap` as
// there.
std::shared_ptr<Schedule> football_from_env(const std::filesystem::path& path,
                                            std::function<double()> clock = nullptr,
                                            double gap = REQUEST_GAP);

}  // namespace bw
