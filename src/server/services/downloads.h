// What the web server serves of the download mirror, without either knowing the other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace bw {

// Files go out (and come in from the mirror's source) in pieces of this size, never read whole into memory.
inline constexpr std::size_t FILE_CHUNK = 1024 * 1024;

// Where the site serves the downloads, and the name of their manifest there.
inline constexpr const char* DOWNLOADS_PREFIX = "/pobierz/";
inline constexpr const char* MANIFEST_NAME = "najnowsza.json";

// What the web server needs of the download mirror.
struct DownloadSource {
    // The served manifest: {"version", "files": {platform: {"name", "version", "size", "sha256", "url"}}}.
    std::function<Json()> manifest;
    // The file of a name listed in the manifest; nullopt for any other name.
    std::function<std::optional<std::filesystem::path>(const std::string& name)> path_for;
};

}  // namespace bw
