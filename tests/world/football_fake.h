// A stand-in for the fixtures service: answers /teams?search= and /fixtures?date= the way the real
// one does (a record with "errors" and a "response" list) from the teams and fixtures a test gives
// it, and remembers every request. Used in-process by the schedule's tests and behind a loopback HTTP
// server by the client's tests. Thread-safe.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "log_capture.h"
#include "world/schedule.h"

namespace bw::testing {

inline Json football_team(int64_t id, const std::string& name, bool national = false,
                          const std::string& country = "Poland") {
    return Json{{"id", id},
                {"name", name},
                {"code", nullptr},
                {"country", country},
                {"founded", 1906},
                {"national", national},
                {"logo", "https://media.example/" + std::to_string(id)}};
}

// One fixture of the reply: `when` as the service writes it ("2026-09-27T20:30:00+02:00").
inline Json football_fixture(int64_t home, int64_t away, const std::string& when,
                             const std::string& status = "NS") {
    return Json{
        {"fixture",
         {{"id", home * 1000 + away},
          {"timezone", "Europe/Warsaw"},
          {"date", when},
          {"status", {{"long", "Match"}, {"short", status}, {"elapsed", nullptr}}}}},
        {"teams", {{"home", {{"id", home}, {"name", "home"}}}, {"away", {{"id", away}, {"name", "away"}}}}}};
}

class FakeFootball {
  public:
    std::vector<Json> teams;
    std::map<std::string, std::vector<Json>> fixtures;  // by the requested date

    Json answer(const std::string& path, const FootballParams& params) {
        std::map<std::string, std::string> query(params.begin(), params.end());
        std::string seen = path;
        for (size_t i = 0; i < params.size(); ++i)
            seen += (i ? "&" : "?") + params[i].first + "=" + params[i].second;
        Json list = Json::array();
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
            if (path == "/teams") {
                // The service finds a search text anywhere in a name, ignoring case.
                std::string wanted = lower(query["search"]);
                for (const Json& t : teams)
                    if (lower(ascii_name(t["name"].get<std::string>())).find(wanted) != std::string::npos)
                        list.push_back(Json{{"team", t}, {"venue", {{"id", 1}, {"name", "Stadion"}}}});
            } else if (path == "/fixtures") {
                for (const Json& f : fixtures[query["date"]])
                    list.push_back(f);
            } else {
                return Json{{"errors", {{"endpoint", "This endpoint do not exist."}}}, {"response", list}};
            }
        }
        Json parameters = Json::object();
        for (const auto& [k, v] : params)
            parameters[k] = v;
        return Json{{"get", path.substr(1)},
                    {"parameters", parameters},
                    {"errors", Json::array()},
                    {"results", list.size()},
                    {"paging", {{"current", 1}, {"total", 1}}},
                    {"response", list}};
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> requests_to(const std::string& path) const {
        std::vector<std::string> out;
        for (const std::string& r : requests())
            if (r.rfind(path + "?", 0) == 0) out.push_back(r);
        return out;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

  private:
    static std::string lower(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

using LogCapture = test::LogCapture;

}  // namespace bw::testing
