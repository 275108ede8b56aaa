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

}  // namespace bw
