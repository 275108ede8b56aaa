// The client updater: what the launcher calls (on a worker thread) to learn of a newer release on the
// game server's own download mirror and, on Windows, to fetch and start its installer. No window of
// its own; every failure is an UpdateError whose text the launcher shows unchanged. Any thread may
// call these; they share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bw::desktop {

inline constexpr const char* MANIFEST_PATH = "/pobierz/najnowsza.json";
inline constexpr double UPDATE_TIMEOUT = 20.0;  // seconds per network request
#if defined(_WIN32)
inline constexpr const char* PLATFORM = "windows";
#elif defined(__APPLE__)
inline constexpr const char* PLATFORM = "macos";
#else
inline constexpr const char* PLATFORM = "linux";
#endif

class UpdateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Release {
    std::string version;
    std::string name;
    std::string url;  // absolute
    int64_t size = 0;
    std::optional<std::string> sha256;
};

// The numbers of "1.2.10"; nullopt for anything but digit groups separated by single dots.
std::optional<std::vector<int64_t>> parse_version(std::string_view text);

// An installed build on Windows with a release number: it may install a newer release itself.
bool can_self_update(std::string_view version = BW_VERSION);
// An installed build with a release number: it may look for a newer release.
bool can_check_updates(std::string_view version = BW_VERSION);

// The release of `platform` in the manifest of the game server at `server` (http or https only).
// Throws UpdateError.
Release latest_release(const std::string& server, const std::string& platform = PLATFORM);
// `url` of a manifest made absolute against the server's address.
std::string resolve_url(const std::string& server, const std::string& url);

// Both versions parse and the release's is greater.
bool newer_than(const Release& release, std::string_view version = BW_VERSION);

// The downloads section of the server's landing page.
std::string download_page(const std::string& server);

// Called after each chunk with the bytes so far and the total (0 when unknown); false cancels.
using Progress = std::function<bool(int64_t done, int64_t total)>;

// Fetches the release into `dest_dir` (by default a new temporary folder "brightwick-update-...")
// under its name, checking its size and digest. Returns the file's path. Throws UpdateError; a file
// with a wrong digest is removed, a cancelled one stays.
std::filesystem::path download(const Release& release, const Progress& progress = nullptr,
                               const std::optional<std::filesystem::path>& dest_dir = std::nullopt);

// Starts the installer detached from the game and returns at once (Windows only; elsewhere there is
// no installer to run and it throws std::runtime_error).
void run_installer(const std::filesystem::path& path);

}  // namespace bw::desktop
