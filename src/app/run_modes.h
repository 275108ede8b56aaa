// The run modes started by main(): server, clients and editor. Each returns the exit status of the
// process. Called on the main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/startup.h"

namespace bw {

// The content editor on a content file.
int run_editor(const std::filesystem::path& content_file);

// The game server with the server options.
int run_server_mode(const Options& options);
// Builds and runs the server until SIGTERM or Ctrl+C; the exit status. Port 0 leaves that server out.
int run_server(const std::string& host, int port, const std::string& data_path,
               const std::optional<std::string>& accounts_path, const std::string& web_host, int web_port);

// Copies the whole database --from into the empty database --to (SQLite file or PostgreSQL URL, either
// way), checks the copy row for row and prints what was copied.
int run_migrate(const Options& options);

// The desktop client, or the console client with --console or without a window toolkit.
int run_client(const Options& options);

// The console client: the local demo with --demo, else a server (--connect in a development run, the
// default server otherwise). Ctrl+C ends it with a goodbye (status 130), a lost server with its reason.
int run_console(const Options& options);

}  // namespace bw
