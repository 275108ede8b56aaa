#include "app/connections.h"

#include <filesystem>

#include "base/paths.h"
#include "base/version.h"
#include "engine/game_engine.h"
#include "net/connect.h"
#include "net/http_connection.h"
#include "net/tcp_connection.h"

namespace bw {

OpenedConnection open_demo() {
    std::filesystem::create_directories(std::filesystem::path(DEMO_SAVE).parent_path());
    EngineOptions options;
    options.save_path = DEMO_SAVE;
    return {std::make_unique<LocalConnection>(std::make_shared<GameEngine>(options)), DEMO_PROFILE_KEY};
}

OpenedConnection open_online(const std::string& address) {
    ServerAddress where = parse_address(address);
    if (where.http()) return {std::make_unique<HttpConnection>(where.url), where.key()};
    return {std::make_unique<TcpConnection>(where.host, where.port), where.key()};
}

std::optional<std::string> console_address(const Options& options, bool installed) {
    if (options.connect && !installed) return *options.connect;
    if (options.demo) return std::nullopt;
    return default_server();
}

}  // namespace bw
