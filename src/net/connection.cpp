#include "net/connection.h"

#include "base/i18n.h"
#include "engine/game_engine.h"

namespace bw {

Json Connection::build_request(const std::string& action, const Json& params) {
    Json req = Json::object();
    req["action"] = action;
    req["lang"] = current();
    if (params.is_object()) {
        for (auto it = params.begin(); it != params.end(); ++it)
            req[it.key()] = it.value();
    }
    return req;
}

LocalConnection::LocalConnection(std::shared_ptr<GameEngine> engine) : engine_(std::move(engine)) {}

Json LocalConnection::request(const std::string& action, const Json& params) {
    // Through text and back, both ways, exactly as the wire would carry it. Text that is not valid
    // UTF-8 fails here as it would fail on the network.
    Json req = Json::parse(build_request(action, params).dump());
    Json reply = engine_->handle(req);
    return Json::parse(reply.dump());
}

}  // namespace bw
