#include "app/run_modes.h"

#include <iostream>

#include "base/i18n.h"

namespace bw {

// Modes that are not part of this build yet say so and end with status 1, so scripts notice.
namespace {
int not_available(const std::string& what) {
    std::cerr << tr("{0} nie jest jeszcze dostępny w tej wersji programu.", what) << std::endl;
    return 1;
}
}  // namespace

int run_editor(const std::filesystem::path&) {
    return not_available(tr("Edytor zasobów gry"));
}

int run_server_mode(const Options&) {
    return not_available(tr("Serwer gry"));
}

int run_client(const Options& options) {
    if (!options.console) {
        // The windowed client needs wxWidgets, which this build does not include yet.
        std::cout << tr("Klient okienkowy wymaga biblioteki okien (wxWidgets), której ta wersja nie ma.")
                  << "\n";
        std::cout << tr("Uruchamiam wersję tekstową.\n") << std::endl;
    }
    return not_available(tr("Klient tekstowy"));
}

}  // namespace bw
