// Fuzz target: the engine's one entry, `handle`, on whatever requests arrive. The input is a list of
// requests, one per line, played on a fresh engine with a fixed seed, a clock that moves a minute per
// request, the shipped content, three cities of the shipped map, and nothing saved. (The whole map
// costs eight times what the requests do to build and tear down for every input; three cities keep
// every kind of place, dealers, stadiums and the travel between cities.) A line is read as the servers read
// one (the same parser and limits); lines that are not requests are skipped. The club made by the first
// successful "new_game" acts in every later request that names no player. Whatever a request says,
// `handle` replies with an object holding "ok", and nothing escapes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/paths.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "fuzz_support.h"
#include "server/transports/request_parsing.h"
#include "world/world.h"

namespace {

const char* const CITIES[] = {"krakow", "warszawa", "gdansk"};

// The shipped map's country, three of its cities and their objects, read once.
const bw::Json& small_map() {
    static const bw::Json map = [] {
        bw::Json whole = bw::parse_json(bw::read_text(bw::velmora_path("map.json")));
        bw::Json small = {
            {"country", whole["country"]}, {"cities", bw::Json::object()}, {"objects", bw::Json::object()}};
        for (const char* city : CITIES)
            small["cities"][city] = whole["cities"][city];
        for (auto it = whole["objects"].begin(); it != whole["objects"].end(); ++it) {
            const bw::Json& city = it.value()["city"];
            if (city.is_string() && small["cities"].contains(city.get<std::string>()))
                small["objects"][it.key()] = it.value();
        }
        return small;
    }();
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bw::fuzz::quiet_log();
    static const bool ready = [] {
        bw::config::load(bw::velmora_path("content.json"));
        return true;
    }();
    (void)ready;

    double now = 1'800'000'000.0;
    bw::EngineOptions options;
    options.seed = "fuzz";
    options.clock = [&now] { return now; };
    options.world = std::make_shared<bw::World>(small_map());
    bw::GameEngine engine(options);

    std::string player;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.size() >= bw::MAX_LINE) continue;
        bw::ParsedRequest parsed = bw::parse_request(line);
        if (parsed.problem != bw::ParsedRequest::NONE) continue;
        bw::Json request = std::move(parsed.request);
        if (!player.empty() && !request.contains("player_id")) request["player_id"] = player;
        bw::Json reply = engine.handle(request);
        if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) std::abort();
        if (player.empty() && reply["ok"].get<bool>() && reply.contains("club") &&
            reply["club"].is_object() && reply["club"].contains("player_id") &&
            reply["club"]["player_id"].is_string()) {
            player = reply["club"]["player_id"].get<std::string>();
        }
        now += 60;
    }
    return 0;
}
