// The one interface every client talks to the game through, whether the engine runs in the same
// process or on a server. A connection object is used by one thread at a time.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace bw {

class GameEngine;

// A failure to communicate (unreachable server, closed connection, an answer that is not a game
// reply). Never a game answer: a reply with "ok" false is returned, not thrown.
class ConnectionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Connection {
  public:
    virtual ~Connection() = default;
    // Sends {"action", "lang" (the current language), params...} and returns the reply record.
    // A "lang" among the params replaces the automatic one.
    virtual Json request(const std::string& action, const Json& params = Json::object()) = 0;
    virtual void close() {}

  protected:
    // The request record: action first, then lang, then the parameters in their order.
    static Json build_request(const std::string& action, const Json& params);
};

// The engine in the same process (demo game, tutorial). Requests and replies cross as JSON text, so
// the demo fails where the network would and the caller never shares a live object with the engine.
class LocalConnection : public Connection {
  public:
    explicit LocalConnection(std::shared_ptr<GameEngine> engine);
    Json request(const std::string& action, const Json& params = Json::object()) override;
    GameEngine& engine() { return *engine_; }

  private:
    std::shared_ptr<GameEngine> engine_;
};

}  // namespace bw
