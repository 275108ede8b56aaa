// The content file: reading, atomic saving, coercion of field values, validation and normalisation.
// Validation and normalisation are driven by the schema (schema.h). Messages are Polish only: they are
// read by the game's designers and the server operator, never by players. All functions are pure or
// touch only the files they are given, so any thread may call them.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "content/schema.h"

namespace bw {

// Content that cannot be used: a value that does not coerce, a file that does not parse, content with
// problems. The text is Polish and complete (it names the field, the file or the problems).
class ContentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace content {

// The default content file, velmora/content.json beside the program's own files.
extern const std::filesystem::path CONTENT_FILE;

// Level 1 plus at most MAX_LEVELS - 1 level records.
inline constexpr int MAX_LEVELS = 10;

// The item key rule: 2 to 30 characters, each a lower-case ASCII letter, a digit or "_".
inline constexpr const char* KEY_RE = "^[a-z0-9_]{2,30}$";
bool valid_key(std::string_view key);

// Reads and parses a content file. Throws FileError when it cannot be read and ContentError (naming
// the file, the line and the column) when it is not JSON. Does not validate.
Json load(const std::filesystem::path& path);

// Writes `content` to path + ".tmp" (2-space indent, UTF-8 as is, final newline), moves an existing
// file to path + ".bak" and the new one into place, each by an atomic rename. Throws FileError; the
// file at `path` is then either the old one or the new one, and no ".tmp" is left behind.
void save(const Json& content, const std::filesystem::path& path);

// `value` turned into the field's kind; null stands for an absent value. Returns the Polish message
// when it does not coerce. Booleans are not numbers here, and neither are "nan" and "inf".
std::optional<std::string> try_coerce(const Field& field, const Json& value, Json& out);

// As try_coerce, but throws ContentError with the message.
Json coerce(const Field& field, const Json& value);

// Every problem of the content, one Polish line each, in the order designers fix them; empty means
// valid. Never throws on malformed input (content that is not an object is one problem).
std::vector<std::string> validate(const Json& content);

// Problems of one upgrade's levels, without the item prefix.
std::vector<std::string> validate_levels(const Json& item);

// A complete copy: every balance constant and every schema field present and of its kind.
// REQUIRES: validate(content) is empty; otherwise throws ContentError on the first bad value.
Json normalized(const Json& content);

// The levels list with each level made exactly of the level fields, coerced. Null gives [].
// Throws ContentError when a level does not coerce.
Json normalized_levels(const Json& levels);

// An item key made from a name: lower case, Polish letters without diacritics, other runs of
// characters as one "_", at most 30 characters, "element" when nothing is left. The result may still
// break the key rule (a one-letter name); the editor reports that.
std::string slug(std::string_view name);

// A schema bound as validation messages quote it: "100000", "0.1", "-10000000".
std::string bound_text(const Json& bound);

}  // namespace content
}  // namespace bw
