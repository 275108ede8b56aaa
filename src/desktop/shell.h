// Start and end of the desktop client, and the process-wide error reporter. Called on the main thread,
// which becomes the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/connection.h"

namespace bw::desktop {

using Opened = std::pair<std::unique_ptr<Connection>, std::string>;

struct DesktopStart {
    std::function<Opened()> open_demo;
    std::function<Opened(const std::string&)> open_online;
    std::optional<std::string> address;  // --connect in a development run
    bool demo = false;
};

// Raised when there is no window system to show the window on (no display); the entry point then
// falls back to the console client.
class DesktopUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs the desktop client (the launcher, or the demo game at once with start.demo) until its last
// window closes; the exit status. Throws DesktopUnavailable.
int run_desktop(const DesktopStart& start, const std::string& program);

// Starts the toolkit with the error reporter in place, calls `open` to show the first windows, and runs
// the event loop until they close; the exit status (`open` may set it and show no window). Throws
// DesktopUnavailable. For windows that need no launcher, such as the content editor.
int run_window(const std::string& program, const std::function<bool(int& status)>& open);

// Records one unexpected error: appends it to the error file and shows it in a message box when the
// application exists. `what` names the exception and its text.
void report_error(const std::string& what);

}  // namespace bw::desktop
