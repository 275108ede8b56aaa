// A club's fields beside the JSON record they are written as: whether a field would still be written
// as the record holds it, and the record member a field becomes. For the texts the engine keeps of a
// club's record (the snapshot's, the save's), which write again only the members that moved.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/club.h"

namespace bw::engine_detail {

// How many fields a club has.
constexpr size_t CLUB_FIELDS = 0
#define CLUB_FIELD(type, name, initial, read) +1
#include "engine/club_fields.def"
#undef CLUB_FIELD
    ;

// A field of the club as its record holds it.
template <class T>
Json field_json(const T& value) {
    return Json(value);
}
inline Json field_json(const std::vector<StaffMember>& members) {
    Json out = Json::array();
    for (const StaffMember& m : members)
        out.push_back(m.to_dict());
    return out;
}

// Equal as the record's text would show them: same kinds, same members in the same order, floats
// bit for bit (1 and 1.0, 0.0 and -0.0 are written differently).
inline bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            const auto& x = *a.get_ptr<const Json::object_t*>();
            const auto& y = *b.get_ptr<const Json::object_t*>();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first || !same(i->second, j->second)) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            const auto& x = *a.get_ptr<const Json::array_t*>();
            const auto& y = *b.get_ptr<const Json::array_t*>();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i) {
                if (!same(x[i], y[i])) return false;
            }
            return true;
        }
        case Json::value_t::number_float:
            return std::bit_cast<uint64_t>(*a.get_ptr<const double*>()) ==
                   std::bit_cast<uint64_t>(*b.get_ptr<const double*>());
        default:
            return a == b;
    }
}

// Whether a field of the club is written as `shown`, the value its record holds for it.
inline bool shows(const std::string& v, const Json& shown) {
    const auto* s = shown.get_ptr<const std::string*>();
    return s && *s == v;
}
inline bool shows(int64_t v, const Json& shown) {
    const auto* n = shown.get_ptr<const std::int64_t*>();
    return n && *n == v;
}
inline bool shows(double v, const Json& shown) {
    const auto* d = shown.get_ptr<const double*>();
    return d && std::bit_cast<uint64_t>(*d) == std::bit_cast<uint64_t>(v);
}
inline bool shows(bool v, const Json& shown) {
    const auto* b = shown.get_ptr<const bool*>();
    return b && *b == v;
}
inline bool shows(const Json& v, const Json& shown) {
    return same(v, shown);
}
inline bool shows(const std::optional<bool>& v, const Json& shown) {
    return v ? shows(*v, shown) : shown.is_null();
}
// A member of the staff or a candidate as its record shows it: the keys the record has (the snapshot's
// leaves out the health, the save's has every one), which come in the order to_dict writes them.
inline bool shows(const StaffMember& m, const Json& shown) {
    const auto* members = shown.get_ptr<const Json::object_t*>();
    if (!members) return false;
    auto it = members->begin();
    const auto end = members->end();
    // The next key of the record is `key` and shows `value`, or the record leaves `key` out.
    auto field = [&](std::string_view key, const auto& value) {
        if (it == end || it->first != key) return true;
        if (!shows(value, it->second)) return false;
        ++it;
        return true;
    };
    return field("id", m.id) && field("role", m.role) && field("name", m.name) && field("skill", m.skill) &&
           field("wage", m.wage) && field("hiv", m.hiv) && field("hiv_result", m.hiv_result) &&
           field("hiv_result_day", m.hiv_result_day) && field("morale", m.morale) &&
           field("on_strike", m.on_strike) && field("pp", m.pp) && field("dp", m.dp) &&
           field("max_dp", m.max_dp) && it == end;
}

template <class T>
inline bool shows(const std::vector<T>& v, const Json& shown) {
    const auto* items = shown.get_ptr<const Json::array_t*>();
    if (!items || items->size() != v.size()) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!shows(v[i], (*items)[i])) return false;
    }
    return true;
}

}  // namespace bw::engine_detail
