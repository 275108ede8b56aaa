#include "engine/club.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

#include "content/config.h"
#include "content/rules.h"
#include "engine/club_record.h"

namespace bw {

namespace {

// An object built from keys known to differ, in order: unlike an initializer list it neither searches
// for an earlier key at each insertion nor copies every value once more.
class Fields {
  public:
    explicit Fields(size_t count) : out_(Json::object()) { object().reserve(count); }
    template <class T>
    Fields& add(const char* key, T&& value) {
        object().emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<T>(value)));
        return *this;
    }
    Json take() { return std::move(out_); }

  private:
    Json::object_t& object() { return out_.get_ref<Json::object_t&>(); }
    Json out_;
};

std::vector<StaffMember> read_members(const Json& v, const std::string& key);

// Reading a save: every failure names the record and the key, so the operator can fix the file.
// Messages are Polish like every other operator-facing message.
class Reader {
  public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    [[noreturn]] void fail(const std::string& what) const { throw RecordError(where_ + ": " + what); }
    [[noreturn]] void wrong(const std::string& key, const char* kind) const {
        fail("pole „" + key + "” musi być " + kind + ".");
    }

    // Whole numbers may come back as 2.0 from other writers; anything with a fraction is refused.
    static bool whole(const Json& v, int64_t& out) {
        if (v.is_number_integer()) {
            if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                return false;
            out = v.get<int64_t>();
            return true;
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9e15) return false;
            out = static_cast<int64_t>(d);
            return true;
        }
        return false;
    }

    int64_t integer(const std::string& key, const Json& v) const {
        int64_t out = 0;
        if (!whole(v, out)) wrong(key, "liczbą całkowitą");
        return out;
    }
    double number(const std::string& key, const Json& v) const {
        if (!v.is_number()) wrong(key, "liczbą");
        return v.get<double>();
    }
    std::string text(const std::string& key, const Json& v) const {
        if (!v.is_string()) wrong(key, "tekstem");
        return v.get<std::string>();
    }
    bool boolean(const std::string& key, const Json& v) const {
        if (!v.is_boolean()) wrong(key, "wartością logiczną (true/false)");
        return v.get<bool>();
    }
    std::optional<bool> boolean_or_null(const std::string& key, const Json& v) const {
        if (v.is_null()) return std::nullopt;
        if (!v.is_boolean()) wrong(key, "wartością logiczną albo null");
        return v.get<bool>();
    }
    Json record_or_null(const std::string& key, const Json& v) const {
        if (!v.is_null() && !v.is_object()) wrong(key, "obiektem albo null");
        return v;
    }
    // A map of whole numbers; 2.0 is stored back as 2.
    Json int_map(const std::string& key, const Json& v) const {
        if (!v.is_object()) wrong(key, "obiektem z liczbami całkowitymi");
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            int64_t n = 0;
            if (!whole(*it, n))
                fail("pole „" + key + "”: wartość „" + it.key() + "” musi być liczbą całkowitą.");
            out[it.key()] = n;
        }
        return out;
    }
    Json deals(const std::string& key, const Json& v) const {
        if (!v.is_object()) wrong(key, "obiektem");
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            int64_t n = 0;
            if (it->is_string() && it->get<std::string>() == "ok")
                out[it.key()] = "ok";
            else if (whole(*it, n))
                out[it.key()] = n;
            else
                fail("pole „" + key + "”: wartość „" + it.key() + "” musi być „ok” albo liczbą całkowitą.");
        }
        return out;
    }
    std::vector<std::string> texts(const std::string& key, const Json& v) const {
        if (!v.is_array()) wrong(key, "listą tekstów");
        std::vector<std::string> out;
        for (const Json& e : v) {
            if (!e.is_string()) wrong(key, "listą tekstów");
            out.push_back(e.get<std::string>());
        }
        return out;
    }
    Json records(const std::string& key, const Json& v) const {
        if (!v.is_array()) wrong(key, "listą obiektów");
        for (const Json& e : v)
            if (!e.is_object()) wrong(key, "listą obiektów");
        return v;
    }
    std::vector<StaffMember> members(const std::string& key, const Json& v) const {
        return read_members(v, key);
    }

  private:
    std::string where_;
};

const char* const MEMBER_REQUIRED[] = {"id", "role", "name", "skill", "wage"};

StaffMember read_member(const Json& data, const std::string& where) {
    Reader r(where);
    if (!data.is_object()) r.fail("pracownik musi być obiektem.");
    for (const char* key : MEMBER_REQUIRED)
        if (!data.contains(key)) r.fail(std::string("brak wymaganego pola „") + key + "”.");

    StaffMember m;
    std::optional<bool> hiv_known;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = *it;
        if (k == "id")
            m.id = r.integer(k, v);
        else if (k == "role")
            m.role = r.text(k, v);
        else if (k == "name")
            m.name = r.text(k, v);
        else if (k == "skill")
            m.skill = r.integer(k, v);
        else if (k == "wage")
            m.wage = r.integer(k, v);
        else if (k == "hiv")
            m.hiv = r.boolean(k, v);
        else if (k == "hiv_result")
            m.hiv_result = r.boolean_or_null(k, v);
        else if (k == "hiv_result_day")
            m.hiv_result_day = r.integer(k, v);
        else if (k == "morale")
            m.morale = r.number(k, v);
        else if (k == "on_strike")
            m.on_strike = r.boolean(k, v);
        else if (k == "pp")
            m.pp = r.integer(k, v);
        else if (k == "dp")
            m.dp = r.number(k, v);
        else if (k == "max_dp")
            m.max_dp = r.integer(k, v);
        else if (k == "hiv_known")  // older saves: whether the player knew the status
            hiv_known = r.boolean(k, v);
        else
            r.fail("nieznane pole „" + k + "”.");
    }
    if (hiv_known && !m.hiv_result) m.hiv_result = *hiv_known ? std::optional<bool>(m.hiv) : std::nullopt;
    return m;
}

std::vector<StaffMember> read_members(const Json& v, const std::string& key) {
    if (!v.is_array()) Reader("Zapis klubu").wrong(key, "listą pracowników");
    std::vector<StaffMember> out;
    for (size_t i = 0; i < v.size(); ++i)
        out.push_back(read_member(v[i], "Zapis klubu, " + key + "[" + std::to_string(i) + "]"));
    return out;
}

using Setter = std::function<void(Club&, const Reader&, const std::string&, const Json&)>;

// How each club key is read from a save (the two required ones are taken by the constructor first).
const std::vector<std::pair<std::string, Setter>>& club_setters() {
    static const std::vector<std::pair<std::string, Setter>> table = {
#define CLUB_FIELD(type, name, initial, read) \
    {#name, [](Club& c, const Reader& r, const std::string& k, const Json& v) { c.name = r.read(k, v); }},
#include "engine/club_fields.def"
#undef CLUB_FIELD
    };
    return table;
}

// A field as it is saved: the staff lists as lists of records, everything else as it is.
template <class T>
const T& saved(const T& value) {
    return value;
}
Json saved(const std::vector<StaffMember>& members) {
    return engine_detail::field_json(members);
}

std::vector<StaffMember*> select(std::vector<StaffMember>& staff,
                                 const std::function<bool(const StaffMember&)>& keep) {
    std::vector<StaffMember*> out;
    for (StaffMember& m : staff)
        if (keep(m)) out.push_back(&m);
    return out;
}

}  // namespace

Json StaffMember::to_dict() const {
    Fields f(13);
    f.add("id", id)
        .add("role", role)
        .add("name", name)
        .add("skill", skill)
        .add("wage", wage)
        .add("hiv", hiv)
        .add("hiv_result", hiv_result ? Json(*hiv_result) : Json(nullptr))
        .add("hiv_result_day", hiv_result_day)
        .add("morale", morale)
        .add("on_strike", on_strike)
        .add("pp", pp)
        .add("dp", dp)
        .add("max_dp", max_dp);
    return f.take();
}

StaffMember StaffMember::from_dict(const Json& data) {
    return read_member(data, "Zapis pracownika");
}

Club::Club(std::string player_id_, std::string name_)
    : player_id(std::move(player_id_)), name(std::move(name_)) {
    auto cfg = config::current();
    const Balance& b = cfg->balance;
    money = b.START_MONEY;
    reputation = b.START_REPUTATION;
    escort_price = b.ESCORT_PRICE;
    owner_dp = static_cast<double>(b.OWNER_DP);
    area = b.START_AREA;
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
        inventory[it.key()] = 0;
        int64_t price = 1;
        if (auto p = it->find("price"); p != it->end()) Reader::whole(*p, price);
        prices[it.key()] = std::max<int64_t>(1, price);
    }
}

Json Club::to_dict() const {
    Fields f(engine_detail::CLUB_FIELDS);
#define CLUB_FIELD(type, name, initial, read) f.add(#name, saved(name));
#include "engine/club_fields.def"
#undef CLUB_FIELD
    return f.take();
}

Club Club::from_dict(const Json& data) {
    Reader r("Zapis klubu");
    if (!data.is_object()) r.fail("zapis musi być obiektem JSON.");
    for (const char* key : {"player_id", "name"})
        if (!data.contains(key)) r.fail(std::string("brak wymaganego pola „") + key + "”.");

    // Built aside and returned whole, so a refused save leaves nothing half-read behind.
    Club c(r.text("player_id", data["player_id"]), r.text("name", data["name"]));
    const auto& setters = club_setters();
    for (auto it = data.begin(); it != data.end(); ++it) {
        const std::string& k = it.key();
        if (k == "player_id" || k == "name" || k == "selling") continue;  // "selling": older saves
        auto s = std::find_if(setters.begin(), setters.end(), [&](const auto& e) { return e.first == k; });
        if (s == setters.end()) r.fail("nieznane pole „" + k + "”.");
        s->second(c, r, k, *it);
    }
    return c;
}

std::vector<StaffMember*> Club::staff_of(const std::string& role) {
    return select(staff, [&](const StaffMember& m) { return m.role == role; });
}

std::vector<const StaffMember*> Club::staff_of(const std::string& role) const {
    std::vector<const StaffMember*> out;
    for (const StaffMember& m : staff)
        if (m.role == role) out.push_back(&m);
    return out;
}

bool Club::sells(const std::string& product) const {
    if (sell_drugs) return true;
    auto cfg = config::current();
    auto p = cfg->products.find(product);
    if (p == cfg->products.end() || !p->is_object()) return true;
    auto cat = p->find("category");
    return !(cat != p->end() && cat->is_string() && cat->get<std::string>() == "narkotyki");
}

bool Club::idle(const StaffMember& member) const {
    return member.role == "prostytutka" && !offer_escort;
}

std::vector<StaffMember*> Club::available(const std::string& role) {
    return select(staff, [&](const StaffMember& m) { return m.role == role && !m.on_strike && !idle(m); });
}

std::optional<int64_t> Club::slots(const std::string& role) const {
    return zone_slots(config::current()->zones, layout, role);
}

std::vector<StaffMember*> Club::working(const std::string& role) {
    std::vector<StaffMember*> ready = available(role);
    std::optional<int64_t> room = slots(role);
    if (!room || *room >= static_cast<int64_t>(ready.size())) return ready;

    // The most skilled get the places; stable sort keeps hiring order among equals.
    std::vector<size_t> order(ready.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ready[a]->skill > ready[b]->skill; });
    std::vector<bool> chosen(ready.size(), false);
    for (int64_t i = 0; i < std::max<int64_t>(0, *room); ++i)
        chosen[order[static_cast<size_t>(i)]] = true;
    std::vector<StaffMember*> out;
    for (size_t i = 0; i < ready.size(); ++i)
        if (chosen[i]) out.push_back(ready[i]);
    return out;
}

std::vector<StaffMember*> Club::cramped(const std::string& role) {
    std::vector<StaffMember*> on = working(role);
    std::vector<StaffMember*> out;
    for (StaffMember* m : available(role))
        if (std::find(on.begin(), on.end(), m) == on.end()) out.push_back(m);
    return out;
}

std::vector<StaffMember*> Club::paid_staff() {
    return select(staff, [&](const StaffMember& m) { return !m.on_strike && !idle(m); });
}

std::vector<StaffMember*> Club::strikers() {
    return select(staff, [](const StaffMember& m) { return m.on_strike; });
}

bool Club::has(const std::string& upgrade) const {
    return std::find(upgrades.begin(), upgrades.end(), upgrade) != upgrades.end();
}

StaffMember* Club::find_staff(int64_t id) {
    for (StaffMember& m : staff)
        if (m.id == id) return &m;
    return nullptr;
}

StaffMember* Club::find_candidate(int64_t id) {
    for (StaffMember& m : candidates)
        if (m.id == id) return &m;
    return nullptr;
}

}  // namespace bw
