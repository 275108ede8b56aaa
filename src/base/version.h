// Version constants of the program and its default server. Constant after start; any thread.
#pragma once

#include <string>

namespace bw {

// Release number: three dot-separated integers; the release packaging writes it here.
inline constexpr const char* VERSION = BW_VERSION;

// The game's public domain, a build setting (cmake -DBW_DOMAIN=...).
inline constexpr const char* DOMAIN = BW_DOMAIN;

// Who publishes the game, named in the website's footer; a build setting (cmake -DBW_PUBLISHER=...),
// which the server's BW_PUBLISHER environment variable overrides.
inline constexpr const char* PUBLISHER = BW_PUBLISHER;

// Default server address of every client: "https://" followed by DOMAIN (default_server() in
// base/paths.h is what the clients use).
inline const std::string SERVER = std::string("https://") + DOMAIN;

// TCP port of the game server, and the port assumed when an address has none.
inline constexpr int DEFAULT_PORT = 7777;

}  // namespace bw
