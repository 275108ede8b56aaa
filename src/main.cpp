// Entry point: fixes the working folder and the language, loads the game content, reads the command
// line and starts one run mode.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/run_modes.h"
#include "app/startup.h"
#include "base/i18n.h"
#include "base/paths.h"
#include "content/config.h"

namespace {

// Prints a failure message and gives the exit status of every failure handled at start.
int fail(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<std::string> args(argv + 1, argv + argc);

    // 1. An installed build works in its data folder.
    if (bw::installed_build()) {
        fs::path dir = bw::data_dir();
        std::error_code ec;
        fs::create_directories(dir, ec);
        fs::current_path(dir, ec);
        if (ec) return fail(bw::tr("Nie można użyć folderu danych {0}: {1}", dir.string(), ec.message()));
    }

    // 2. The language of a client before any text is built; the server and the editor stay Polish.
    std::string lang = bw::process_language(args);
    if (!lang.empty()) bw::set_default(lang);

    // 3. The default content file.
    try {
        bw::config::load();
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // 4. The command line.
    bw::Options options;
    bw::ParseOutcome parsed = bw::parse_options(args, options, std::cout, std::cerr);
    if (!parsed.proceed) return parsed.exit_code;

    // 5. The editor works on a file of its own and loads nothing into the game.
    if (options.editor)
        return bw::run_editor(options.content ? fs::path(*options.content) : bw::content::CONTENT_FILE);

    // 6. Another content file for the game.
    if (options.content) {
        try {
            bw::config::load(*options.content);
        } catch (const std::exception& e) {
            return fail(bw::tr("Nie można wczytać zawartości gry: {0}", e.what()));
        }
    }

    // 7. Moving a server's database.
    if (options.migrate) return bw::run_migrate(options);

    // 8. The server.
    if (options.server) return bw::run_server_mode(options);

    // 9 and 10. A client.
    return bw::run_client(options);
}
