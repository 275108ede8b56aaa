#include "app/run_modes.h"

#include <csignal>
#include <iostream>
#include <optional>

#include "app/connections.h"
#include "base/i18n.h"
#include "base/paths.h"
#include "console/game_client.h"
#include "console/terminal.h"
#include "desktop/editor.h"
#include "desktop/shell.h"

namespace bw {

int run_editor(const std::filesystem::path& content_file) {
    try {
        return desktop::run_editor(content_file, executable_path().string());
    } catch (const desktop::DesktopUnavailable&) {
        // The editor has no text version to fall back on.
        std::cerr << tr("Edytor zasobów gry potrzebuje ekranu graficznego, a go nie ma.") << std::endl;
        return 1;
    }
}

int run_client(const Options& options) {
    if (options.console) return run_console(options);
    desktop::DesktopStart start;
    start.open_demo = [] { return open_demo(); };
    start.open_online = [](const std::string& address) { return open_online(address); };
    start.address = options.connect;
    start.demo = options.demo;
    try {
        return desktop::run_desktop(start, executable_path().string());
    } catch (const desktop::DesktopUnavailable& e) {
        std::cout << e.what() << "\n";
        std::cout << tr("Uruchamiam wersję tekstową.\n") << std::endl;
    }
    return run_console(options);
}

int run_console(const Options& options) {
    std::optional<std::string> address = console_address(options, installed_build());
    OpenedConnection opened;
    try {
        opened = address ? open_online(*address) : open_demo();
    } catch (const std::exception& e) {
        if (address) {
            std::cerr << tr("Nie można połączyć z serwerem: {0}", e.what()) << std::endl;
        } else {
            // A broken save is left as it is on disk for the player to look at or move away.
            std::cerr << tr("Nie można otworzyć gry demo: {0}", e.what()) << std::endl;
        }
        return 1;
    }
    Connection& connection = *opened.first;

    // A server that drops the connection must end in a message, not in a silent SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    console::install_interrupt_handler();
    console::StdinLines input;
    console::Terminal terminal(input, std::cout, console::colour_wanted());
    console::GameClient client(connection, terminal, opened.second, address.has_value());
    int status = 0;
    try {
        client.start();
    } catch (const console::Interrupted&) {
        std::cout << tr("\nDo zobaczenia!") << std::endl;
        status = 130;
    } catch (const ConnectionError& e) {
        if (console::interrupted()) {
            std::cout << tr("\nDo zobaczenia!") << std::endl;
            status = 130;
        } else {
            std::cout << tr("\nUtracono połączenie z serwerem: {0}", e.what()) << std::endl;
            status = 1;
        }
    } catch (const std::exception& e) {
        // Anything else (a save that cannot be written) ends the client with its reason.
        std::cout << std::flush;
        std::cerr << tr("Błąd: {0}", e.what()) << std::endl;
        status = 1;
    }
    std::cout << std::flush;
    connection.close();
    return status;
}

}  // namespace bw
