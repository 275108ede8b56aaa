#include "net/reply.h"

#include <cmath>

#include "base/i18n.h"
#include "net/connection.h"

namespace bw {

namespace {

struct TooDeep {};

}  // namespace

std::string not_a_game_text() {
    return tr("Serwer odpowiedział czymś, co nie jest grą.");
}

Json parse_reply(std::string_view text) {
    Json reply;
    try {
        reply = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            if (depth > MAX_REPLY_DEPTH) throw TooDeep{};
            return true;
        });
    } catch (const Json::parse_error&) {
        throw ConnectionError(not_a_game_text());
    } catch (const TooDeep&) {
        throw ConnectionError(not_a_game_text());
    }
    if (!reply.is_object()) throw ConnectionError(not_a_game_text());
    return reply;
}

const Json& part_of(const Json& record, const char* key) {
    static const Json NONE = nullptr;
    if (!record.is_object()) return NONE;
    auto it = record.find(key);
    return it == record.end() ? NONE : *it;
}

std::string text_of(const Json& record, const char* key, const std::string& fallback) {
    const Json& v = part_of(record, key);
    return v.is_string() ? v.get<std::string>() : fallback;
}

int64_t int_of(const Json& record, const char* key, int64_t fallback) {
    const Json& v = part_of(record, key);
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<int64_t>(d);
    }
    return fallback;
}

double num_of(const Json& record, const char* key, double fallback) {
    const Json& v = part_of(record, key);
    return v.is_number() ? v.get<double>() : fallback;
}

bool flag_of(const Json& record, const char* key, bool fallback) {
    const Json& v = part_of(record, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

}  // namespace bw
