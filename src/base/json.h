// JSON records and small state files. Every record that crosses a unit boundary is a `Json` value,
// which keeps the order of keys as written. Functions here are safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/json_map.h"

namespace bw {

// Members keep the order they were written in (JsonMap).
using Json = nlohmann::basic_json<JsonMap>;

// Raised when a file cannot be read or written; the text names the file and the reason.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    FileError(const std::filesystem::path& file, const std::string& why)
        : std::runtime_error(file.string() + ": " + why), path(file), reason(why) {}
    std::filesystem::path path;  // when known: the file
    std::string reason;          // and what went wrong with it
};

// UTF-8 text with non-ASCII characters as they are, indented by 2 spaces (no trailing newline).
std::string dump_pretty(const Json& value);

// One-line text with non-ASCII characters as they are: byte for byte the library's compact dump (a
// broken UTF-8 byte becomes U+FFFD), written here without the library's per-character output.
std::string dump_compact(const Json& value);
// `text` as a JSON string, quoted and escaped as dump_compact writes it, appended to `out`.
void append_json_string(std::string& out, const std::string& text);

// A value already written as compact JSON text, carried inside a record that is going to be written
// out: dump_compact writes `text` as it stands, so a part made once is copied, not written again.
// Only dump_compact knows it (the library's dump and every reader see a binary value): a record
// holding one goes nowhere but dump_compact, or through expand_raw first. REQUIRES: `text` is what
// dump_compact wrote for some value.
Json raw_json(const std::string& text);
// Replaces every raw_json value in `value` by the value its text stands for.
void expand_raw(Json& value);

// The whole file as bytes. Throws FileError when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// ---- Reading records of any shape without throwing: requests, replies, saves and content all go
// through these. A missing member, a null and a value of another kind all read as absent.

// The member `key` of an object, or nullptr (also for a null member and a record that is no object).
const Json* member(const Json& record, const char* key);
// The member `key` as it is (null too), or null when absent or the record is no object.
const Json& part_of(const Json& record, const char* key);
// A text member, or `fallback`.
std::string text_of(const Json& record, const char* key, const std::string& fallback = "");
// A whole number member: a fraction is cut toward zero, a number beyond 64 bits is absent.
int64_t int_of(const Json& record, const char* key, int64_t fallback = 0);
// A number member, or `fallback`.
double num_of(const Json& record, const char* key, double fallback = 0);
// A true/false member, or `fallback`.
bool flag_of(const Json& record, const char* key, bool fallback = false);

// Parses JSON text; throws Json::parse_error with the position on bad input.
Json parse_json(const std::string& text);

// Writes `text` to `path` + ".tmp", flushes it to disk, renames it over `path` and syncs the folder, so
// readers see either the old or the new file, never a half-written one, and the new one survives a
// power cut once this returns. Throws FileError; the target is then intact. `mode` is the new file's
// permission (less the umask); private files pass 0600. With `backup`, the file replaced is kept under
// that name (the old file itself, renamed).
void atomic_write(const std::filesystem::path& path, const std::string& text, unsigned mode = 0644,
                  const std::filesystem::path& backup = {});

// Puts a finished and synced `temporary` file in place of `target` and syncs the folder (for files
// written by others: a download, a database copy). Throws FileError; the temporary is then removed.
void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target);

}  // namespace bw
