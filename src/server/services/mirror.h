// Mirror: the server's own copy of the newest client packages, served under "/pobierz/" with the
// manifest "najnowsza.json". The packages are published as assets of the release tagged "najnowsza"
// in a private GitHub repository; with a read-only token the mirror fetches the ones that changed, at
// start and then every SYNC_SECONDS on the thread "downloads". Without a token the operator puts the
// packages into the folder by hand and the manifest is built from what is there.
// Only names that match a package pattern ever touch the file system, whether they come from a
// download request or from the releases service. The token is never logged or put into an error text.
// Threads: manifest() and path_for() may be called from any thread; sync() from one thread at a time
// (the mirror's own, or a test's); start() and stop() from the owning thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/periodic_thread.h"
#include "base/thread_annotations.h"
#include "server/services/downloads.h"

namespace bw {

inline constexpr const char* GITHUB_TOKEN_ENV = "BW_GITHUB_TOKEN";
inline constexpr const char* GITHUB_REPO_ENV = "BW_GITHUB_REPO";
inline constexpr const char* GITHUB_API_ENV = "BW_GITHUB_API";
inline constexpr const char* GITHUB_API = "https://api.github.com";
// Seconds a request to the releases service may take, and a download may stall.
inline constexpr double MIRROR_TIMEOUT = 60;
// The tag of the release whose assets are mirrored.
inline constexpr const char* RELEASE_TAG = "najnowsza";

// A package version: two or more groups of decimal digits separated by ".".
struct PackageVersion {
    std::vector<int> parts;
    std::string text;  // as written in the file name
};

struct PackageName {
    std::string platform;  // "windows", "linux" or "macos"
    PackageVersion version;
};

// The platform and version of a package file name (the whole name must match "Brightwick-Setup-"
// version ".exe", "Brightwick-Linux-" version ".tar.gz" or "Brightwick-macOS-" version ".dmg");
// nullopt for anything else, including a group too large for an int.
std::optional<PackageName> platform_of(std::string_view name);

// Compares versions part by part as whole numbers (a list that is a prefix of the other is lower):
// negative, zero or positive.
int compare_versions(const std::vector<int>& a, const std::vector<int>& b);

// A failed refresh: the text says what went wrong, never with the token.
class MirrorError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MirrorOptions {
    std::string repo;              // "owner/name" of the repository with the releases
    std::string api = GITHUB_API;  // the REST API's base address
    double timeout = MIRROR_TIMEOUT;

    // BW_GITHUB_REPO (default: the repository set when the server was built) and BW_GITHUB_API.
    static MirrorOptions from_env();
};

class Mirror {
  public:
    static constexpr const char* URL_PREFIX = DOWNLOADS_PREFIX;
    // The served manifest's name, and the name of the digest cache inside the folder.
    static constexpr const char* MANIFEST = MANIFEST_NAME;
    static constexpr double SYNC_SECONDS = 900;
    static constexpr double TIMEOUT = MIRROR_TIMEOUT;

    // `token` is trimmed; an empty one means the folder is filled by hand.
    Mirror(std::filesystem::path folder, std::string token, MirrorOptions options);
    // Stops first.
    ~Mirror();
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    // The served manifest, built from the folder on first use and kept until a sync drops it.
    Json manifest();
    // The path of `name` in the folder when it is exactly the name of one of the manifest's files.
    std::optional<std::filesystem::path> path_for(const std::string& name);
    // Brings the folder up to the release: downloads the packages that changed, removes older ones and
    // leftovers. Returns whether anything changed; false at once without a token. Throws MirrorError
    // or std::filesystem::filesystem_error; the packages already in place are then untouched.
    bool sync();

    // Without a token logs that the folder is filled by hand and does nothing more; with one starts
    // the thread "downloads": a sync at once, then one every `interval` seconds.
    void start(double interval = SYNC_SECONDS);
    // Raises the stop flag, ends a download in progress and joins the thread. Idempotent.
    void stop();

    // What the web server uses; the mirror must outlive the web server.
    DownloadSource to_source();

    const std::filesystem::path& folder() const { return folder_; }
    bool has_token() const { return !token_.empty(); }

  private:
    struct Asset;
    // Reads the digest cache file.
    Json build_manifest() const BW_REQUIRES(mutex_);
    Json fetch_release();
    std::string download(const Asset& asset);
    bool remove_leftovers(const std::vector<std::string>& keep);
    void record_digests(const Json& files);

    const std::filesystem::path folder_;
    const std::string token_;
    const MirrorOptions options_;

    Mutex mutex_;  // guards the digest cache file too
    std::optional<Json> manifest_ BW_GUARDED_BY(mutex_);

    PeriodicThread thread_;
};

// A mirror on `folder` with the token and the options from the environment.
std::unique_ptr<Mirror> mirror_from_env(const std::filesystem::path& folder);

}  // namespace bw
