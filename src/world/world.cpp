// Loading and checking the map, the indexes and the places of clubs.
#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <numbers>

#include <date/tz.h>

#include "base/paths.h"
#include "base/unicode.h"
#include "content/config.h"

namespace bw {

namespace {

// by_city and by_district return references, so an unknown key needs an empty list that outlives
// the call.
const World::Objects NO_OBJECTS;

bool is_text(const Json& v) {
    return v.is_string();
}

// The text of a field for a message: the text itself, or the JSON of anything else.
std::string shown(const Json& record, const char* key) {
    // A missing field and a record of the wrong kind both give an empty text, so the message can
    // still be built.
    if (!record.is_object() || !record.contains(key)) return "";
    const Json& v = record.at(key);
    return v.is_string() ? v.get<std::string>() : dump_compact(v);
}

// Every point must be a pair of numbers. An empty list passes, which matches the empty outline the
// constructor uses by default.
bool valid_outline(const Json& outline) {
    if (!outline.is_array()) return false;
    return std::all_of(outline.begin(), outline.end(), [](const Json& p) {
        return p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number();
    });
}

// Adds each problem to the list instead of stopping at the first. A city that is not a record is
// treated as an empty one, so it yields four missing fields and the message about districts.
void check_city(const std::string& key, const Json& city, std::vector<std::string>& problems) {
    static const Json EMPTY = Json::object();
    const Json& c = city.is_object() ? city : EMPTY;
    // A field of the wrong kind is as useless as a missing one.
    auto missing = [&](const char* field) {
        if (!c.contains(field)) return true;
        const Json& v = c.at(field);
        if (std::string_view(field) == "name") return !is_text(v);
        if (std::string_view(field) == "districts") return !v.is_object();
        return !v.is_number();
    };
    for (const char* field : {"name", "lat", "lon", "districts"})
        if (missing(field)) problems.push_back(tr("Mapa / {0}: brak pola „{1}”.", key, field));
    // Also catches a districts record that is present but empty. The return is needed because
    // there is nothing below to walk through.
    if (missing("districts") || c.at("districts").empty()) {
        problems.push_back(tr("Mapa / {0}: miasto musi mieć co najmniej jedną dzielnicę.", key));
        return;
    }
    const Json& districts = c.at("districts");
    for (auto it = districts.begin(); it != districts.end(); ++it) {
        const Json& d = *it;
        // Each contains() stands before the read of its field, because reading an absent key of a
        // constant record is not allowed.
        bool ok = d.is_object() && d.contains("name") && d["name"].is_string() &&
                  !d["name"].get_ref<const std::string&>().empty() && d.contains("lat") &&
                  d["lat"].is_number() && d.contains("lon") && d["lon"].is_number();
        if (!ok)
            problems.push_back(
                tr("Mapa / {0} / {1}: dzielnica potrzebuje nazwy i współrzędnych.", key, it.key()));
    }
}

// Checks type, city, district and coordinates independently, so one object can yield several
// messages. The district is judged only when the city is known, since it is looked up among that
// city's districts.
void check_object(const std::string& id, const Json& o, const Json& cities,
                  std::vector<std::string>& problems) {
    std::string prefix = tr("Mapa / obiekt {0}", id);
    std::string type = shown(o, "type");
    if (std::find(OBJECT_TYPES.begin(), OBJECT_TYPES.end(), type) == OBJECT_TYPES.end())
        problems.push_back(
            tr("{0}: nieznany rodzaj „{1}” (stadium, shop, dealer albo venue).", prefix, type));
    std::string city = shown(o, "city");
    const Json* c = nullptr;
    // The type is tested as well as the key, because shown() turns other values into text: a city
    // given as the number 5 would otherwise match a city with the key "5".
    if (o.is_object() && o.contains("city") && o["city"].is_string() && cities.contains(city))
        c = &cities[city];
    if (!c) {
        problems.push_back(tr("{0}: nieznane miasto „{1}”.", prefix, city));
    } else {
        std::string district = shown(o, "district");
        bool known = o.contains("district") && o["district"].is_string() && c->is_object() &&
                     c->contains("districts") && (*c)["districts"].is_object() &&
                     (*c)["districts"].contains(district);
        if (!known) problems.push_back(tr("{0}: nieznana dzielnica „{1}”.", prefix, district));
    }
    bool placed = o.is_object() && o.contains("lat") && o["lat"].is_number() && o.contains("lon") &&
                  o["lon"].is_number();
    if (!placed) problems.push_back(tr("{0}: brak współrzędnych.", prefix));
}

// Index 0 gives "A" and 25 gives "Z"; after that the position counted from one is used, so index
// 26 gives "27".
std::string stadium_label(size_t index) {
    if (index < 26) return std::string(1, static_cast<char>('A' + index));
    return std::to_string(index + 1);
}

Date system_night_date() {
    return night_date(static_cast<double>(std::time(nullptr)));
}

std::string problems_text(const std::vector<std::string>& problems) {
    std::string text = tr("Błędy w mapie:");
    for (const auto& p : problems)
        text += "\n" + p;
    return text;
}

// The parsed map file; null when there is no file. Throws MapError for a file that is not JSON.
std::optional<Json> read_map(const std::filesystem::path& path) {
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as no file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::string text = read_text(path);
    try {
        return parse_json(text);
    } catch (const Json::exception& e) {
        throw MapError(
            problems_text({tr("Mapa: plik {0} nie jest poprawnym JSON-em ({1}).", path.string(), e.what())}));
    }
}

}  // namespace

// Gives the problems as texts for people, an empty list meaning that the constructor may rely on
// the fields checked here. Without cities it returns at once, since objects can only be checked
// against them.
std::vector<std::string> World::validate(const Json& data) {
    std::vector<std::string> problems;
    const Json* cities = data.is_object() && data.contains("cities") ? &data["cities"] : nullptr;
    if (!cities || !cities->is_object() || cities->empty()) return {tr("Mapa: brak miast.")};
    // A null country or null objects count as absent, here and in the constructor.
    if (data.contains("country") && !data["country"].is_null()) {
        const Json& country = data["country"];
        bool ok = country.is_object() && (!country.contains("name") || country["name"].is_string()) &&
                  (!country.contains("outline") || valid_outline(country["outline"]));
        if (!ok)
            problems.push_back(
                tr("Mapa: kraj potrzebuje nazwy i zarysu jako listy par [szerokość, długość]."));
    }
    for (auto it = cities->begin(); it != cities->end(); ++it)
        check_city(it.key(), *it, problems);
    if (data.contains("objects") && !data["objects"].is_null()) {
        const Json& objects = data["objects"];
        if (!objects.is_object()) {
            problems.push_back(tr("Mapa: pole „objects” musi być mapą identyfikator -> obiekt."));
        } else {
            for (auto it = objects.begin(); it != objects.end(); ++it)
                check_object(it.key(), *it, *cities, problems);
        }
    }
    return problems;
}

// Validation comes first and throws with the full list of problems; the code below then reads
// names, cities, districts and coordinates without checking their kinds again.
World::World(const Json& data) : today(system_night_date) {
    std::vector<std::string> problems = validate(data);
    if (!problems.empty()) throw MapError(problems_text(problems));

    // The defaults stand unless the map gives a name that is not empty or an outline of its own.
    country_ = Json{{"name", "Polska"}, {"outline", Json::array()}};
    if (data.contains("country") && data["country"].is_object()) {
        const Json& c = data["country"];
        if (c.contains("name") && !c["name"].get_ref<const std::string&>().empty())
            country_["name"] = c["name"];
        if (c.contains("outline")) country_["outline"] = c["outline"];
    }
    cities_ = data["cities"];

    if (data.contains("objects") && data["objects"].is_object()) {
        for (auto it = data["objects"].begin(); it != data["objects"].end(); ++it) {
            if ((*it)["type"] == "dealer") continue;  // the engine keeps its own dealers
            Json o = *it;
            // The key in the map is the object's id and overwrites any "id" inside the record, so
            // index_ and the record agree.
            o["id"] = it.key();
            // Turned into a real boolean for every object: only a literal true counts, while a
            // missing field or a text such as "yes" becomes false.
            o["contact"] = o.contains("contact") && o["contact"].is_boolean() && o["contact"].get<bool>();
            objects_.push_back(std::move(o));
            auto pos = std::prev(objects_.end());
            // index_ holds iterators and the other indexes hold addresses of the records, so
            // objects_ must keep both valid while other objects come and go.
            index_[it.key()] = pos;
            index(pos);
        }
    }

    // Labels are given per city once all objects are in. Sorting by id makes them independent of
    // the order in the file; ids compare as texts, so "s10" comes before "s2". Objects added later
    // by add_object get no label.
    std::map<std::string, std::vector<Json*>> stadiums;
    for (Json& o : objects_)
        if (o["type"] == "stadium") stadiums[o["city"].get<std::string>()].push_back(&o);
    for (auto& [city, list] : stadiums) {
        std::sort(list.begin(), list.end(), [](const Json* a, const Json* b) {
            return (*a)["id"].get_ref<const std::string&>() < (*b)["id"].get_ref<const std::string&>();
        });
        for (size_t i = 0; i < list.size(); ++i)
            (*list[i])["label"] = stadium_label(i);
    }
}

std::unique_ptr<World> World::load(const std::filesystem::path& path) {
    std::optional<Json> data = read_map(path);
    if (!data) return nullptr;
    return std::make_unique<World>(*data);
}

// Enters one stored object into the lookup tables; the caller sets index_ itself. The record must
// already have text city, district, type and id and numeric coordinates, as both callers make
// sure. Whatever is added here must also be taken out in remove_object.
void World::index(ObjectList::iterator it) {
    const Json* o = &*it;
    const std::string& city = (*o)["city"].get_ref<const std::string&>();
    const std::string& district = (*o)["district"].get_ref<const std::string&>();
    by_city_[city].push_back(o);
    by_district_[{city, district}].push_back(o);
    const Json& type = (*o)["type"];
    spots_[{city, type.get_ref<const std::string&>()}].push_back(
        Spot{o, num_of(*o, "lat"), num_of(*o, "lon"), flag_of(*o, "contact")});
    if (type == "dealer") {
        Json& record = *it;
        // Dealers are kept by non-constant pointer, unlike the lists above, so their records can
        // be changed in place.
        dealers_.push_back(&record);
        // The walker points at the lat and lon values inside the record, so those two fields must
        // stay in the record for as long as the walker exists.
        city_dealers_[city].push_back(Walker{&record,
                                             &record["lat"],
                                             &record["lon"],
                                             record["id"].get<std::string>(),
                                             district,
                                             std::numeric_limits<int64_t>::min(),
                                             {},
                                             {}});
        // The city's entry is dropped when its set of dealers grows; remove_object drops it too,
        // for an object of any type.
        city_walked_at_.erase(city);
    }
    // Goes up with each object entered and each one removed, so replacing an object through
    // add_object raises it by two.
    ++version_;
}

const Json* World::city(const std::string& key) const {
    auto it = cities_.find(key);
    return it == cities_.end() ? nullptr : &*it;
}

// Null for an unknown city as well as for an unknown district. The districts record can be read
// without a check because validation requires it in every city.
const Json* World::district(const std::string& city_key, const std::string& key) const {
    const Json* c = city(city_key);
    if (!c) return nullptr;
    const Json& ds = (*c)["districts"];
    auto it = ds.find(key);
    return it == ds.end() ? nullptr : &*it;
}

// Sorted, so that place() picks the same district for the same random draw whatever order the
// districts are stored in. An unknown city gives an empty list.
std::vector<std::string> World::district_keys(const std::string& city_key) const {
    std::vector<std::string> keys;
    if (const Json* c = city(city_key))
        for (auto it = (*c)["districts"].begin(); it != (*c)["districts"].end(); ++it)
            keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The list is a new one, but its pointers lead to the stored records, and each is valid only until
// its object is removed.
World::Objects World::objects() const {
    Objects all;
    all.reserve(objects_.size());
    for (const Json& o : objects_)
        all.push_back(&o);
    return all;
}

const Json* World::object(const std::string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &*it->second;
}

// The reference is to the live index: later additions and removals change it, so a caller that
// adds or removes objects while looping needs its own copy.
const World::Objects& World::by_city(const std::string& city_key) const {
    auto it = by_city_.find(city_key);
    return it == by_city_.end() ? NO_OBJECTS : it->second;
}

const World::Objects& World::by_district(const std::string& city_key, const std::string& district_key) const {
    auto it = by_district_.find({city_key, district_key});
    return it == by_district_.end() ? NO_OBJECTS : it->second;
}

const std::vector<World::Spot>& World::spots(const std::string& city_key, const std::string& type) const {
    static const std::vector<Spot> none;
    auto it = spots_.find({city_key, type});
    return it == spots_.end() ? none : it->second;
}

// In the order the dealers were entered; one replaced under the same id moves to the end.
std::vector<std::string> World::dealer_ids() const {
    std::vector<std::string> ids;
    for (const Json* d : dealers_)
        ids.push_back((*d)["id"].get<std::string>());
    return ids;
}

// Returns false with nothing changed when a field is missing or of the wrong kind, or when the
// district does not exist in that city. The type only has to be a text; it is not compared with
// OBJECT_TYPES.
bool World::add_object(Json o) {
    if (!o.is_object() || !o.contains("id") || !o["id"].is_string()) return false;
    if (!o.contains("city") || !o["city"].is_string() || !o.contains("district") ||
        !o["district"].is_string())
        return false;
    if (!district(o["city"].get<std::string>(), o["district"].get<std::string>())) return false;
    if (!o.contains("lat") || !o["lat"].is_number() || !o.contains("lon") || !o["lon"].is_number())
        return false;
    if (!o.contains("type") || !o["type"].is_string()) return false;
    std::string id = o["id"].get<std::string>();
    // An object with the same id is replaced. This comes after all the checks, so a refused object
    // does not cost the old one its place.
    remove_object(id);
    objects_.push_back(std::move(o));
    auto pos = std::prev(objects_.end());
    index_[id] = pos;
    index(pos);
    return true;
}

// Takes the object out of every index and hands its record to the caller, or gives null for an
// unknown id. Pointers to the record obtained earlier are no longer valid afterwards.
Json World::remove_object(const std::string& id) {
    auto found = index_.find(id);
    if (found == index_.end()) return nullptr;
    auto pos = found->second;
    const Json* o = &*pos;
    // Compares addresses, not contents, so another object with equal fields stays.
    auto drop = [o](auto& list) { list.erase(std::remove(list.begin(), list.end(), o), list.end()); };
    // These two refer to texts inside the record itself, so every use of them has to come before
    // the record is moved out below.
    const std::string& city = (*o)["city"].get_ref<const std::string&>();
    const std::string& district = (*o)["district"].get_ref<const std::string&>();
    drop(by_city_[city]);
    drop(by_district_[{city, district}]);
    std::erase_if(spots_[{city, (*o)["type"].get<std::string>()}],
                  [o](const Spot& s) { return s.object == o; });
    dealers_.erase(std::remove(dealers_.begin(), dealers_.end(), o), dealers_.end());
    if (auto d = city_dealers_.find(city); d != city_dealers_.end())
        std::erase_if(d->second, [o](const Walker& w) { return w.record == o; });
    city_walked_at_.erase(city);
    ++version_;
    // Moved out only once no index needs the record's fields; the emptied entry is then erased
    // from the list.
    Json removed = std::move(*pos);
    index_.erase(found);
    objects_.erase(pos);
    return removed;
}

Json World::start_cities() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (auto it = cities_.begin(); it != cities_.end(); ++it) {
        // A city without "start" is offered, and only a literal false leaves it out; a value of
        // any other kind counts as yes.
        const Json& start = (*it).contains("start") ? (*it)["start"] : Json(true);
        if (start.is_boolean() && !start.get<bool>()) continue;
        list.emplace_back((*it)["name"].get<std::string>(), it.key());
    }
    // In the order players read an alphabetical list: "Łódź" after "Lublin", not after "Zabrze".
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return unicode::polish_less(a.first, b.first); });
    Json out = Json::array();
    for (const auto& [name, key] : list)
        out.push_back(Json{{"key", key}, {"name", name}});
    return out;
}

// Turns a distance in kilometres and an angle in radians into coordinates. Angle 0 points east and
// a quarter turn points north.
LatLon World::spot(const Json& centre, double distance, double angle) const {
    double lat = centre["lat"].get<double>();
    double lon = centre["lon"].get<double>();
    // Kilometres in one degree of longitude shrink with the cosine of the latitude: at 60 degrees
    // the cosine is 0.5, so the same distance east spans twice as many degrees as at the equator.
    double kx = KM_LON * std::cos(lat * std::numbers::pi / 180.0);
    return {round5(lat + distance * std::sin(angle) / KM_LAT), round5(lon + distance * std::cos(angle) / kx)};
}

// Picks a district, then a point between CLUB_MIN_KM and CLUB_MAX_KM from its centre in any
// direction. Gives null for an unknown city. The order of the three draws is part of the result:
// changing it gives other places for the same sequence of random numbers.
Json World::place(const std::string& city_key, Random& rng) const {
    std::vector<std::string> keys = district_keys(city_key);
    if (keys.empty()) return nullptr;
    const std::string& district_key = rng.choice(keys);
    double distance = rng.uniform(CLUB_MIN_KM, CLUB_MAX_KM);
    double angle = rng.uniform(0.0, 2 * std::numbers::pi);
    // The district pointer needs no check, since the key was just taken from this city.
    LatLon p = spot(*district(city_key, district_key), distance, angle);
    return Json{{"city", city_key}, {"district", district_key}, {"lat", p[0]}, {"lon", p[1]}};
}

// Gives "city, district" by their names. An unknown district leaves the city alone, and an unknown
// city gives an empty text, because the district is looked up through it.
std::string World::where(const Json& location) const {
    if (!location.is_object()) return "";
    std::string city_key =
        location.contains("city") && location["city"].is_string() ? location["city"].get<std::string>() : "";
    std::string district_key = location.contains("district") && location["district"].is_string()
                                   ? location["district"].get<std::string>()
                                   : "";
    std::vector<std::string> parts;
    if (const Json* c = city(city_key)) parts.push_back((*c)["name"].get<std::string>());
    if (const Json* d = district(city_key, district_key)) parts.push_back((*d)["name"].get<std::string>());
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

std::filesystem::path map_file_path() {
    const char* env = std::getenv("BW_MAP");
    std::error_code ec;
    // BW_MAP counts only when it names an existing regular file; an empty value or a wrong path
    // leads to the default map without a message.
    if (env && *env && std::filesystem::is_regular_file(env, ec)) return env;
    return velmora_path("map.json");
}

std::unique_ptr<World> default_world() {
    // The file is read once; every engine then builds its own world from the same data.
    static std::once_flag once;
    static std::optional<Json> data;
    static std::optional<std::string> error;
    // The exception is caught inside because call_once would count a throwing call as not done and
    // run it again. Kept as text, the same error is reported to every later caller, and a file
    // changed meanwhile is not read again.
    std::call_once(once, [] {
        try {
            data = read_map(map_file_path());
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    if (error) throw MapError(*error);
    // No map file is not an error: the caller gets null. A file that parses but breaks the rules
    // throws from the World constructor below, on each call.
    if (!data) return nullptr;
    return std::make_unique<World>(*data);
}

namespace {

// The zone of that name, or null when the time-zone database is missing or does not know it.
const date::time_zone* find_zone(const std::string& name) {
    try {
        const date::time_zone* tz = date::locate_zone(name);
        // Asks for the zone's data once inside the try, so that data which cannot be read shows up
        // here as null and not later as an exception during a conversion.
        tz->get_info(date::sys_seconds{});
        return tz;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Gives the date of the evening a night began on, so the hours after midnight still belong to the
// day before. A null zone means the system's local time.
Date night_date_in(double ts, const date::time_zone* zone) {
    const auto& b = config::current()->balance;
    // The hour at which the night ends on the next day. A start at 22 and a length of 8 give 6, so
    // 03:00 on 28 September counts as 27 September and 06:00 as the 28th. Zero or less means the
    // night does not pass midnight, and no hour is shifted.
    int64_t end_hour = b.NIGHT_START_HOUR + b.NIGHT_HOURS - 24;
    // floor and not a plain cast, which would round times before 1970 towards zero: -0.5 must
    // become -1.
    auto secs = static_cast<int64_t>(std::floor(ts));
    auto local_date = [&](int64_t t, int& hour) {
        if (zone) {
            auto local = zone->to_local(date::sys_seconds{std::chrono::seconds{t}});
            auto day = date::floor<date::days>(local);
            date::year_month_day ymd{day};
            hour = static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(local - day).count());
            return Date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                        static_cast<int>(static_cast<unsigned>(ymd.day()))};
        }
        auto tt = static_cast<std::time_t>(t);
        std::tm local{};
        // localtime_r fills the caller's own record, so threads do not share a buffer as they
        // would with localtime. Its years count from 1900 and its months from 0, hence the
        // additions below.
        localtime_r(&tt, &local);
        hour = local.tm_hour;
        return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    };
    int hour = 0;
    Date today = local_date(secs, hour);
    if (end_hour > 0 && hour < end_hour) today = local_date(secs - 24 * 3600, hour);
    return today;
}

}  // namespace

Date night_date(double ts) {
    // The Warsaw zone is looked up once; without the time-zone database the system's local time counts.
    static const date::time_zone* warsaw = find_zone("Europe/Warsaw");
    // A failed lookup is kept as null for the life of the program, so all later calls use the
    // system's local time as well.
    return night_date_in(ts, warsaw);
}

// Looks the zone up on each call, since the name may differ. An unknown name does not fail but
// falls back to the system's local time.
Date night_date(double ts, const std::string& tz) {
    return night_date_in(ts, find_zone(tz));
}

}  // namespace bw
