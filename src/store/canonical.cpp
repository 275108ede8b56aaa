/*
 * Turns a JSON value into text in one recursive walk. canonical_text() owns the output string,
 * write() appends each value according to its type, and objects go through write_members(), which
 * sorts the members and calls write() again for each value. Everything is appended to the same
 * string, so no partial texts are built, and the recursion goes as deep as the value is nested.
 */
#include "store/canonical.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/i18n.h"

namespace bw {

namespace {

template <class T>
void write_integer(T n, std::string& out) {
    // The longest values, such as -9223372036854775808, take 20 characters, so 24 always suffice.
    // to_chars() adds no NUL, hence the append up to its end pointer.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

using Member = std::pair<const std::string*, const Json*>;

// Declared early because write() and write_members() call each other.
void write_members(Member* members, size_t count, std::string& out);

void write(const Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::object: {
            // The members in key order; most records are small enough for a list on the stack.
            constexpr size_t SMALL = 24;
            // An object with 24 members still fits the array; one with 25 takes the vector. Either
            // way only pointers are collected, and they stay valid because the walk never changes
            // the value.
            if (v.size() <= SMALL) {
                std::array<Member, SMALL> members;
                size_t n = 0;
                for (const auto& [key, value] : v.get_ref<const Json::object_t&>())
                    members[n++] = {&key, &value};
                write_members(members.data(), n, out);
            } else {
                std::vector<Member> members;
                members.reserve(v.size());
                for (const auto& [key, value] : v.get_ref<const Json::object_t&>())
                    members.emplace_back(&key, &value);
                write_members(members.data(), members.size(), out);
            }
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : v.get_ref<const Json::array_t&>()) {
                if (!first) out += ", ";
                first = false;
                write(item, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            append_json_string(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            write_integer(v.get<std::int64_t>(), out);
            break;
        // Kept apart from the signed case so that numbers above 9223372036854775807 do not turn
        // negative.
        case Json::value_t::number_unsigned:
            write_integer(v.get<std::uint64_t>(), out);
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

// Sorts the caller's list of pointers in place; the JSON object itself keeps its order. An empty
// object gives "{}".
void write_members(Member* members, size_t count, std::string& out) {
    // Byte order of UTF-8 is code point order.
    std::sort(members, members + count, [](const Member& a, const Member& b) { return *a.first < *b.first; });
    out += '{';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        append_json_string(out, *members[i].first);
        out += ": ";
        write(*members[i].second, out);
    }
    out += '}';
}

}  // namespace

std::string canonical_text(const Json& value) {
    std::string out;
    out.reserve(4096);
    write(value, out);
    return out;
}

}  // namespace bw
