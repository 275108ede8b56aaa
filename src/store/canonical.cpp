#include "store/canonical.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/i18n.h"

namespace bw {

namespace {

void write_string(const std::string& s, std::string& out) {
    bool plain = std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += s;
        out += '"';
        return;
    }
    // Escapes and UTF-8 checks are the library's; a broken byte becomes U+FFFD rather than failing
    // the whole save.
    out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write(const Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::object: {
            std::vector<std::pair<const std::string*, const Json*>> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it)
                members.emplace_back(&it.key(), &it.value());
            // Byte order of UTF-8 is code point order.
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) out += ", ";
                first = false;
                write_string(*key, out);
                out += ": ";
                write(*value, out);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : v) {
                if (!first) out += ", ";
                first = false;
                write(item, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            write_string(v.get_ref<const std::string&>(), out);
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float: {
            double d = v.get<double>();
            // JSON has no NaN or infinity; null is what reads back.
            out += std::isfinite(d) ? float_repr(d) : "null";
            break;
        }
        default:  // null, and binary, which no record holds
            out += "null";
            break;
    }
}

}  // namespace

std::string canonical_text(const Json& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace bw
