/*
 * Works out where data files are read from and where the program keeps its own, using the
 * executable's location, the environment and build-time constants. Results are not cached, so a
 * later call can differ if these change. velmora_dir and installed_build both climb from the
 * executable's folder towards the root.
 */
#include "base/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace bw {

namespace {

fs::path home_dir() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path(".");
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // Unset and empty variables both come back as an empty string, so callers need only one test.
    return v ? std::string(v) : std::string();
}

bool writable_dir(const fs::path& dir) {
    return !dir.empty() && ::access(dir.c_str(), W_OK) == 0;
}

}  // namespace

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path velmora_dir() {
    std::error_code ec;
    fs::path exe = executable_path();
    if (!exe.empty()) {
        for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            fs::path candidate = dir / "velmora";
            // Requiring content.json keeps an unrelated folder of the same name from matching. For
            // /a/bin/x the tries are /a/bin/velmora, /a/velmora and /velmora.
            if (fs::is_directory(candidate, ec) && fs::exists(candidate / "content.json", ec)) {
                return candidate;
            }
            // The parent of the root is the root itself, so the loop would never end without this
            // stop.
            if (dir == dir.root_path()) break;
        }
    }
    fs::path installed = fs::path(BW_INSTALL_DATADIR) / "velmora";
    if (fs::is_directory(installed, ec)) return installed;
    // Last resort: relative to the folder the program was started in.
    return fs::path("velmora");
}

fs::path velmora_path(std::string_view relative) {
    return velmora_dir() / fs::path(relative);
}

bool installed_build() {
    std::string forced = env("BW_DEVELOPMENT");
    if (forced == "1") return false;
    if (forced == "0") return true;
    std::error_code ec;
    fs::path exe = executable_path();
    if (exe.empty()) return false;
    for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "CMakeCache.txt", ec)) return false;
        if (dir == dir.root_path()) break;
    }
    return true;
}

std::string default_server() {
#ifdef BW_TEST_HOOKS
    if (std::string forced = env("BW_TEST_SERVER"); !forced.empty()) return forced;
#endif
    return std::string("https://") + BW_DOMAIN;
}

fs::path data_dir() {
#if defined(__APPLE__)
    return home_dir() / "Library" / "Application Support" / "Brightwick";
#else
    fs::path exe_dir = executable_path().parent_path();
    // An unknown executable gives an empty path, which writable_dir rejects, so the per-user
    // folder below is used.
    if (writable_dir(exe_dir)) return exe_dir;
#if defined(_WIN32)
    std::string local = env("LOCALAPPDATA");
    return (local.empty() ? home_dir() : fs::path(local)) / "Brightwick";
#else
    std::string xdg = env("XDG_DATA_HOME");
    return (xdg.empty() ? home_dir() / ".local" / "share" : fs::path(xdg)) / "brightwick";
#endif
#endif
}

}  // namespace bw
