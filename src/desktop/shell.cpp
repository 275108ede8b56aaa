#include "desktop/shell.h"

#include <cxxabi.h>
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <typeinfo>
#include <vector>

#include "base/i18n.h"
#include "desktop/launcher.h"
#include "desktop/main_frame.h"
#include "desktop/settings.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

std::string type_name(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}

// The exception being handled, as "type: text".
std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return type_name(typeid(e)) + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A failed toolkit check goes to the standard error stream: a modal assertion box would stop a
// keyboard player with a dialog they cannot act on (the whole-process tests look for such lines).
void print_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    std::cerr << "wxWidgets assert: " << file.utf8_str() << ":" << line << " " << func.utf8_str() << ": "
              << cond.utf8_str() << " " << msg.utf8_str() << std::endl;
}

class App : public wxApp {
  public:
    bool OnInit() override { return true; }
    // An exception that escapes an event handler is reported and the main loop goes on.
    bool OnExceptionInMainLoop() override {
        report_error(current_exception_text());
        return true;
    }
    void OnUnhandledException() override { report_error(current_exception_text()); }
};

}  // namespace

void report_error(const std::string& what) {
    std::string trace = "Traceback: " + what + "\n";
    std::cerr << trace << std::flush;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string place = append_error_report(error_file(), trace, local);
    if (!wxTheApp) return;
    try {
        message_box(wx(error_box_text(place, trace)), wx(tr("Błąd gry")), wxOK | wxICON_ERROR);
    } catch (...) {
    }
}

namespace {

// Starts the toolkit with the error reporter in place. Throws DesktopUnavailable.
void start_toolkit(const std::string& program) {
    // The toolkit may keep the arguments it was started with for as long as it runs.
    static std::vector<char> name;
    name.assign(program.begin(), program.end());
    name.push_back('\0');
    static char* argv[2];
    argv[0] = name.data();
    argv[1] = nullptr;
    int argc = 1;
    wxSetAssertHandler(print_assert);
    wxApp::SetInstance(new App());
    if (!wxEntryStart(argc, argv)) {
        // wxEntryStart has already removed the application object.
        throw DesktopUnavailable(tr("Klient okienkowy potrzebuje ekranu graficznego, a go nie ma."));
    }
}

}  // namespace

int run_desktop(const DesktopStart& start, const std::string& program) {
    start_toolkit(program);
    int status = 0;
    std::shared_ptr<std::vector<std::shared_ptr<Connection>>> connections;
    try {
        wxTheApp->CallOnInit();
        auto* launcher = new LauncherFrame(start.open_demo, start.open_online, start.address);
        connections = launcher->connections();
        // With --demo the launcher stays hidden until the game window goes back to it; a demo that
        // cannot open leaves the player at the launcher.
        if (!start.demo || !launcher->start_demo()) {
            launcher->Show();
            launcher->CallAfter([launcher] { launcher->start(); });
        }
        status = wxTheApp->OnRun();
    } catch (...) {
        // A failure during the start ends the run after its report.
        report_error(current_exception_text());
        status = 1;
    }
    // A connection a worker still holds (a request to a stalled server) is left to the end of the
    // process: closing it under the worker would race with it.
    if (connections)
        for (const auto& c : *connections)
            if (c.use_count() == 1) c->close();
    wxEntryCleanup();
    return status;
}

int run_window(const std::string& program, const std::function<bool(int& status)>& open) {
    start_toolkit(program);
    int status = 0;
    try {
        wxTheApp->CallOnInit();
        if (open(status)) status = wxTheApp->OnRun();
    } catch (...) {
        report_error(current_exception_text());
        status = 1;
    }
    wxEntryCleanup();
    return status;
}

}  // namespace bw::desktop
