#include "store/canonical.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/i18n.h"
#include "base/text_out.h"

namespace bw {

namespace {

template <class T>
void write_integer(T n, TextOut& out) {
    char* at = out.room(24);
    out.advance(static_cast<size_t>(std::to_chars(at, at + 24, n).ptr - at));
}

using Member = std::pair<const std::string*, const Json*>;

void write_members(Member* members, size_t count, TextOut& out);

void write(const Json& v, TextOut& out) {
    switch (v.type()) {
        case Json::value_t::object: {
            // The members in key order; most records are small enough for a list on the stack.
            constexpr size_t SMALL = 24;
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
            out.put('[');
            bool first = true;
            for (const Json& item : v.get_ref<const Json::array_t&>()) {
                if (!first) out.put(", ");
                first = false;
                write(item, out);
            }
            out.put(']');
            break;
        }
        case Json::value_t::string:
            write_json_string(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            if (v.get<bool>())
                out.put("true");
            else
                out.put("false");
            break;
        case Json::value_t::number_integer:
            write_integer(v.get<std::int64_t>(), out);
            break;
        case Json::value_t::number_unsigned:
            write_integer(v.get<std::uint64_t>(), out);
            break;
        case Json::value_t::number_float: {
            double d = v.get<double>();
            // JSON has no NaN or infinity; null is what reads back.
            if (std::isfinite(d))
                out.put(float_repr(d));
            else
                out.put("null");
            break;
        }
        default:  // null, and binary, which no record holds
            out.put("null");
            break;
    }
}

// The order the last object of each size came in: records of one kind have the same members in the
// same order, so the order found for one is tried first for the next and checked in one pass.
constexpr size_t ORDERS_KEPT = 64;
thread_local std::array<std::vector<uint8_t>, ORDERS_KEPT> last_orders;

void sort_members(Member* members, size_t count) {
    // Byte order of UTF-8 is code point order.
    auto before = [](const Member& a, const Member& b) { return *a.first < *b.first; };
    if (count < 3 || count >= ORDERS_KEPT) {
        std::sort(members, members + count, before);
        return;
    }
    std::vector<uint8_t>& order = last_orders[count];
    if (order.size() == count) {
        // Keys of an object differ, so strictly rising keys are the one sorted order.
        std::array<Member, ORDERS_KEPT> sorted;
        bool rising = true;
        for (size_t i = 0; i < count && rising; ++i) {
            sorted[i] = members[order[i]];
            rising = i == 0 || before(sorted[i - 1], sorted[i]);
        }
        if (rising) {
            std::copy(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count), members);
            return;
        }
    }
    std::array<uint8_t, ORDERS_KEPT> index;
    for (size_t i = 0; i < count; ++i)
        index[i] = static_cast<uint8_t>(i);
    std::sort(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(count),
              [&](uint8_t a, uint8_t b) { return before(members[a], members[b]); });
    order.assign(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(count));
    std::array<Member, ORDERS_KEPT> sorted;
    for (size_t i = 0; i < count; ++i)
        sorted[i] = members[index[i]];
    std::copy(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count), members);
}

void write_members(Member* members, size_t count, TextOut& out) {
    sort_members(members, count);
    out.put('{');
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out.put(", ");
        write_json_string(out, *members[i].first);
        out.put(": ");
        write(*members[i].second, out);
    }
    out.put('}');
}

}  // namespace

std::string canonical_text(const Json& value) {
    std::string out;
    {
        TextOut writer(out, 4096);
        write(value, writer);
    }
    return out;
}

}  // namespace bw
