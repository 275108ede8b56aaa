// The content in force: one validated, normalised snapshot for the whole process, replaced only as a
// whole. Readers on any thread take the current snapshot with `config::current()` and keep the pointer
// for as long as they need one consistent version; `apply` swaps in a new snapshot atomically, so a
// reader never sees half of an update. Writers (start-up, a client receiving the server's content) are
// serialised internally.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "content/content.h"
#include "content/schema.h"

namespace bw {

struct Config {
    // The category maps, items in file order.
    Json products = Json::object();
    Json staff_roles = Json::object();
    Json upgrades = Json::object();
    Json attacks = Json::object();
    Json services = Json::object();
    Json zones = Json::object();
    Json styles = Json::object();
    Balance balance;
    Json content;  // the whole normalised record

    // The map of a category by its key ("products", ...); an empty object for an unknown key.
    const Json& category(std::string_view key) const;
};

namespace config {

// The snapshot in force. Before the first successful `apply` it is the normalisation of an empty
// record: every balance constant at its default and every category empty, so early readers never
// crash (such content would not pass validation; it only stands in until the real file is applied).
std::shared_ptr<const Config> current();

// Validates `data`; on problems throws ContentError "Błędy w zawartości gry:" followed by one problem
// per line, and changes nothing. Otherwise normalises it, rebuilds the English content word table and
// makes it the content in force.
void apply(const Json& data);

// apply() of a file's content. Read and parse failures throw FileError / ContentError (Polish, naming
// the file) and change nothing.
void load(const std::filesystem::path& path = content::CONTENT_FILE);

// The summary record sent to clients: the category maps and the balance values clients show.
Json client_config();

}  // namespace config
}  // namespace bw
