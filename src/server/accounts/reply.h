// What the game service answers a request with, as both network servers send it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/json.h"

namespace bw {

// A handler's reply: a record, or the same reply already written as compact JSON text (the cached
// "state" replies), which the servers send as it is.
struct Reply {
    Reply(Json record = Json()) : record(std::move(record)) {}  // NOLINT: a record is a reply
    static Reply of_text(std::string text) {
        Reply reply;
        reply.text = std::move(text);
        return reply;
    }
    // The reply as compact JSON text.
    std::string dump() const& { return text.empty() ? dump_compact(record) : text; }
    std::string dump() && { return text.empty() ? dump_compact(record) : std::move(text); }

    Json record;       // when `text` is empty
    std::string text;  // the whole reply, when not empty
};

// What both servers hand a parsed request to: the request record and the client's address, giving
// the reply (GameService::answer in the running server).
using RequestHandler = std::function<Reply(const Json& request, const std::string& client_address)>;

}  // namespace bw
