// Start of the process: the command line, the process language before anything is translated, and
// the server's file layout. Called from main() on the main thread only.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace bw {

struct Options {
    bool server = false;
    std::string host = "0.0.0.0";
    int port = 7777;
    int web_port = 0;
    std::string web_host = "127.0.0.1";
    std::string data = "data/brightwick.db";
    std::optional<std::string> accounts;
    std::optional<std::string> connect;
    bool demo = false;
    bool console = false;
    bool editor = false;
    bool migrate = false;
    std::string from;
    std::string to;
    std::optional<std::string> content;
    std::optional<std::string> lang;
};

// Result of parsing: run on, or end the process with `exit_code` (0 after --help, 2 on a usage error).
struct ParseOutcome {
    bool proceed = true;
    int exit_code = 0;
};

// Parses the arguments (without the program name). Help goes to `out`; usage errors to `err` in the
// usual form: the usage line, then "brightwick: błąd: ...".
ParseOutcome parse_options(const std::vector<std::string>& args, Options& options, std::ostream& out,
                           std::ostream& err);

// The language a client process starts in: the value after the first "--lang" when it is "pl" or
// "en", otherwise startup_language(). Empty for the server, the editor and --migrate, which stay Polish.
std::string process_language(const std::vector<std::string>& args);

// The database path or URL, the folder for the server's other files (night state, fixtures cache,
// downloads) and the old files to migrate into it (keys clubs_json, accounts_json, dealers_json), from
// the --data and --accounts options. A PostgreSQL URL keeps those files in "data" and has no old files.
struct ServerPaths {
    std::filesystem::path database;
    std::filesystem::path folder;
    Json old_files;
};
ServerPaths server_paths(const std::string& data, const std::optional<std::string>& accounts);

}  // namespace bw
