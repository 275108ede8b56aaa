// JSON records and small state files. Every record that crosses a unit boundary is a `Json` value,
// which keeps the order of keys as written. Functions here are safe to call from any thread.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace bw {

using Json = nlohmann::ordered_json;

// Raised when a file cannot be read or written; the text names the file and the reason.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// UTF-8 text with non-ASCII characters as they are, indented by 2 spaces (no trailing newline).
std::string dump_pretty(const Json& value);

// One-line text with non-ASCII characters as they are.
std::string dump_compact(const Json& value);

// The whole file as bytes. Throws FileError when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Parses JSON text; throws Json::parse_error with the position on bad input.
Json parse_json(const std::string& text);

// Writes `text` to `path` + ".tmp", flushes it to disk and renames it over `path`, so readers see
// either the old or the new file, never a half-written one. Throws FileError; the target is then intact.
// `mode` is the new file's permission (less the umask); private files pass 0600.
void atomic_write(const std::filesystem::path& path, const std::string& text, unsigned mode = 0644);

}  // namespace bw
