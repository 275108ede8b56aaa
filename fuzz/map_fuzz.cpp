// Fuzz target: the map validator and the world built on a map it accepts. The input is a JSON document,
// checked as a whole map file and, when it is an object, as a merge patch over a small valid map (so
// small inputs reach deep into otherwise valid maps: a null removes a key). Validation never throws; a
// world is built exactly from the maps it accepts (MapError otherwise), and the built world answers
// what the rules ask of it for every city and district: shapes, walking radius, places, dealers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/random.h"
#include "fuzz_support.h"
#include "world/world.h"

namespace {

const char* const SMALL_MAP = R"({
  "country": {"name": "Polska", "outline": [[54.0, 14.0], [54.0, 24.0], [49.0, 24.0], [49.0, 14.0]]},
  "cities": {
    "krakow": {"name": "Kraków", "lat": 50.06143, "lon": 19.93658, "districts": {
      "stare_miasto": {"name": "Stare Miasto", "lat": 50.0614, "lon": 19.9372},
      "nowa_huta": {"name": "Nowa Huta", "lat": 50.0717, "lon": 20.0376}}},
    "zabrze": {"name": "Zabrze", "lat": 50.32492, "lon": 18.78576, "start": false, "districts": {
      "centrum": {"name": "Centrum", "lat": 50.3249, "lon": 18.7857}}}
  },
  "objects": {
    "st_wisla": {"type": "stadium", "city": "krakow", "district": "stare_miasto", "lat": 50.0637,
                 "lon": 19.9121, "team": "Wisła Kraków"},
    "sh_1": {"type": "shop", "city": "krakow", "district": "nowa_huta", "lat": 50.072, "lon": 20.038,
             "kind": "Supermarket", "contact": true},
    "d_old": {"type": "dealer", "city": "zabrze", "district": "centrum", "lat": 50.325, "lon": 18.786},
    "v_1": {"type": "venue", "city": "zabrze", "district": "centrum", "lat": 50.3251, "lon": 18.7858,
            "kind": "Pub", "name": "Pod Kogutem"}
  }
})";

void check(const bw::Json& map) {
    std::vector<std::string> problems = bw::World::validate(map);
    if (!problems.empty()) {
        try {
            bw::World world(map);
        } catch (const bw::MapError&) {
            return;
        }
        std::abort();  // a map with problems was built
    }
    bw::World world(map);
    bw::Random rng("fuzz");
    world.start_cities();
    int n = 0;
    for (auto it = world.cities().begin(); it != world.cities().end(); ++it) {
        const std::string& city = it.key();
        world.shapes(city);
        bw::Json place = world.place(city, rng);
        if (!place.is_object()) std::abort();
        world.where(place);
        for (const std::string& district : world.district_keys(city)) {
            world.walk_radius(city, district);
            world.random_spot(city, district, rng);
            world.add_object(world.new_dealer(rng, "fuzz_dealer_" + std::to_string(n++), city, district));
        }
    }
    world.walk_dealers(1'800'000'000.0);
    world.walk_dealers(1'800'003'600.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bw::fuzz::quiet_log();
    static const bw::Json small = bw::Json::parse(SMALL_MAP);
    bw::Json input = bw::fuzz::parse_document(data, size);
    if (input.is_discarded()) return 0;
    check(input);
    if (input.is_object()) {
        bw::Json patched = small;
        patched.merge_patch(input);
        check(patched);
    }
    return 0;
}
