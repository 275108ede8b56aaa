/*
 * Keeps the game's tables in step with a database by writing only rows whose text changed. An open
 * Store sits in a process-wide registry under its path or URL and talks to a SQLite or PostgreSQL
 * backend. load() and successful writes record row texts in `written`; sync() and put() compare
 * new canonical texts with it and pass the differences to one backend write. If the database
 * becomes unavailable during a write, the affected ids are read back before the next save. Code
 * needing both locks takes the registry's before the store's. JSON import and database copying
 * build on these calls.
 */
#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/parallel.h"
#include "store/canonical.h"
#include "store/pg.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

// From this many rows on, a save makes their canonical texts on every core: a night step saves every
// club, and the engine waits for it.
constexpr size_t PARALLEL_ROWS = 256;

// Adds a row's new text to `pending` unless the database holds that text already after the changes
// collected so far (`pending` first, then what was written).
template <class Pending, class Written>
void collect_text(Pending& pending, const Written& written, const std::string& id, std::string text) {
    auto p = pending.find(id);
    const std::string* current = nullptr;
    // A pending entry hides the written text. If it is a deletion, `current` stays null and the
    // row is put back, whatever its text.
    if (p != pending.end()) {
        current = p->second ? &*p->second : nullptr;
    } else if (auto w = written.find(id); w != written.end()) {
        current = &w->second;
    }
    if (current == nullptr || *current != text) pending[id] = std::move(text);
}

// The canonical text of each value, in order.
std::vector<std::string> canonical_texts(const std::vector<const Json*>& values) {
    std::vector<std::string> texts(values.size());
    // Each index writes only its own slot of a vector sized beforehand, so the parallel calls need
    // no lock.
    for_each_index(values.size(), PARALLEL_ROWS, [&](size_t i) { texts[i] = canonical_text(*values[i]); });
    return texts;
}

// Open stores by key. The shared_ptr here keeps a store open after its users let go, until close()
// or close_all() removes it.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Store>> stores;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The registry key: absolute, with "..", "." and symbolic links of existing folders resolved.
fs::path absolute_path(const fs::path& path) {
    if (path.empty()) throw StoreError("Pusta ścieżka bazy danych");
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) throw StoreError(path.string() + ": " + ec.message());
    fs::path canon = fs::weakly_canonical(abs, ec);
    // When links cannot be resolved, the path is still tidied by its text alone, so "a/../b.db"
    // and "b.db" share a key.
    return ec ? abs.lexically_normal() : canon;
}

// The position in TABLES is the index used for tables_, for Changes and for the backend's table
// argument alike.
size_t table_index(std::string_view name) {
    for (size_t i = 0; i < TABLES.size(); ++i) {
        if (TABLES[i] == name) return i;
    }
    throw StoreError("Nieznana tabela: " + std::string(name));
}

// Turns a parse error into a StoreError naming table and row. The database's name is not known
// here; load() adds it.
Json parse_row(std::string_view table, std::string_view id, std::string_view text) {
    try {
        return parse_json(std::string(text));
    } catch (const Json::exception& e) {
        throw StoreError("tabela " + std::string(table) + ", wiersz " + std::string(id) +
                         ": niepoprawny JSON: " + e.what());
    }
}

}  // namespace

// Decides by URL form or by file ending in any letter case: "Liga.DB" is lowered to "liga.db" and
// accepted, "liga.json" is not.
bool is_db(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto ends = [&](std::string_view suffix) {
        // The size check comes first, as the subtraction below would wrap around for a path
        // shorter than the suffix.
        return lower.size() >= suffix.size() &&
               lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (is_database_url(path)) return true;
    return !lower.empty() && (ends(".db") || ends(".sqlite") || ends(".sqlite3"));
}

// ---- opening and closing

bool is_database_url(std::string_view location) {
    return pg::is_url(location);
}

std::string display_location(std::string_view location) {
    return is_database_url(location) ? pg::redact(location) : std::string(location);
}

// Returns the store already open for this location or opens one. The registry lock is held
// throughout, so two threads asking for the same location cannot open it twice; other opens wait
// meanwhile.
std::shared_ptr<Store> Store::open(const fs::path& location) {
    const std::string& text = location.native();
    const bool postgres = is_database_url(text);
    // A URL is its own key; rewriting it as a path would fold its "//".
    fs::path key = postgres ? location : absolute_path(location);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.stores.find(key.string());
    if (it != reg.stores.end()) return it->second;
    // If this throws, nothing has been registered and a later call tries afresh.
    std::unique_ptr<StoreBackend> backend = postgres ? open_postgres(text) : open_sqlite(key);
    // Becomes path_, which prefixes error messages, so the password is taken out here; the backend
    // gets the full URL.
    fs::path shown = postgres ? fs::path(pg::redact(text)) : key;
    std::shared_ptr<Store> store(new Store(shown, std::move(backend), postgres));
    reg.stores.emplace(key.string(), store);
    return store;
}

Store::Store(fs::path path, std::unique_ptr<StoreBackend> backend, bool postgres)
    : path_(std::move(path)), postgres_(postgres), backend_(std::move(backend)) {}

Store::~Store() {
    shutdown();
}

// Runs at most once per backend: the destructor finds backend_ empty after an explicit close.
// close() and close_all() hold mutex_ around it.
void Store::shutdown() noexcept {
    if (!backend_) return;
    for (Table& t : tables_)
        t.written.clear();
    backend_->close();
    backend_.reset();
}

// Other holders of the shared_ptr keep a valid object, but ensure_open() then makes their calls
// throw.
void Store::close() {
    std::shared_ptr<Store> keep;  // outlives the locks, in case the registry held the last reference
    Registry& reg = registry();
    std::lock_guard reg_lock(reg.mutex);
    std::lock_guard lock(mutex_);
    for (auto it = reg.stores.begin(); it != reg.stores.end(); ++it) {
        if (it->second.get() == this) {
            keep = std::move(it->second);
            reg.stores.erase(it);
            break;
        }
    }
    shutdown();
}

void Store::close_all() {
    // Declared before the lock so that the last references, and with them the stores, go only
    // after the registry mutex is released.
    std::map<std::string, std::shared_ptr<Store>> stores;
    Registry& reg = registry();
    std::lock_guard reg_lock(reg.mutex);
    stores.swap(reg.stores);
    for (auto& [_, store] : stores) {
        std::lock_guard lock(store->mutex_);
        store->shutdown();
    }
}

// Call with mutex_ held, otherwise a close() on another thread could drop the backend right after
// the check.
void Store::ensure_open() const {
    if (!backend_) throw StoreError(path_.string() + ": baza danych jest zamknięta");
}

// ---- reading

Rows Store::load(std::string_view table) {
    size_t idx = table_index(table);
    std::lock_guard lock(mutex_);
    ensure_open();
    Rows rows;
    std::unordered_map<std::string, std::string> texts;
    try {
        backend_->load(idx, [&](std::string_view id, std::string_view text) {
            std::string key(id);
            rows.emplace(key, parse_row(table, id, text));
            texts.emplace(std::move(key), std::string(text));
        });
    } catch (const StoreUnavailable&) {
        // Passed on as it is, since the wrapping below would turn it into a plain StoreError.
        throw;
    } catch (const StoreError& e) {
        std::string what = e.what();
        // The backend names its database already; a broken row does not.
        if (what.rfind(path_.string(), 0) == 0) throw;
        throw StoreError(path_.string() + ": " + what);
    }
    // Replaced only after every row was read and parsed; a failed load leaves the former baseline
    // in place.
    tables_[idx].written = std::move(texts);
    return rows;
}

// Asks the database itself, not `written`, and leaves the baseline untouched. `fallback` is
// returned only for a missing row; a broken one throws.
Json Store::get(std::string_view table, const std::string& key, const Json& fallback) {
    size_t idx = table_index(table);
    std::lock_guard lock(mutex_);
    ensure_open();
    std::optional<std::string> text = backend_->get(idx, key);
    if (!text) return fallback;
    return parse_row(table, key, *text);
}

// The rows as last loaded or written, without touching the database. There is no open check: a
// closed store has an empty baseline and gives no rows.
Rows Store::saved(std::string_view table) {
    size_t idx = table_index(table);
    std::lock_guard lock(mutex_);
    Rows rows;
    for (const auto& [id, text] : tables_[idx].written)
        rows.emplace(id, parse_json(text));
    return rows;
}

bool Store::is_empty() {
    std::lock_guard lock(mutex_);
    ensure_open();
    return backend_->is_empty();
}

// ---- writing

void Store::check_writable() {
    std::lock_guard lock(mutex_);
    ensure_open();
    backend_->check_writable();
}

// Settles rows whose last write ended in StoreUnavailable, when the commit may or may not have
// happened. If `written` has "1" and the lost save carried "2", finding "2" in the database moves
// the baseline to "2", and saving "2" again writes nothing.
void Store::resolve_doubt() {
    for (size_t i = 0; i < TABLES.size(); ++i) {
        Table& t = tables_[i];
        while (!t.doubt.empty()) {
            const std::string& id = *t.doubt.begin();
            if (std::optional<std::string> text = backend_->get(i, id)) {
                t.written[id] = std::move(*text);
            } else {
                t.written.erase(id);
            }
            // Dropped only after the read succeeded, so if the connection fails again the
            // remaining ids stay in doubt. `id` refers into the set and is invalid from here on.
            t.doubt.erase(t.doubt.begin());
        }
    }
}

void Store::collect_partial(size_t table, const std::string& id, const Json& value, Changes& changes) const {
    collect_text(changes[table], tables_[table].written, id, canonical_text(value));
}

// Saves one row and leaves the table's others alone; a value whose canonical text matches the
// baseline causes no write.
void Store::put(std::string_view table, const std::string& key, const Json& value) {
    size_t idx = table_index(table);
    std::lock_guard lock(mutex_);
    ensure_open();
    resolve_doubt();
    Changes changes;
    collect_partial(idx, key, value, changes);
    write(changes);
}

void Store::sync(const Tables& tables, const Tables& partial) {
    sync(tables, partial, {});
}

// Three kinds of input go into one write. A table in `tables` is complete: rows missing from its
// map are deleted, and an empty map deletes all known rows, while a table not named is left alone.
// `partial` and `partial_texts` only add or replace rows, and for the same id the later group
// wins. The texts in `partial_texts` are compared as given, so they must be canonical already, or
// equal rows would count as changed.
void Store::sync(const Tables& tables, const Tables& partial, const RowTexts& partial_texts) {
    // Unknown names are a caller's bug; refuse before anything is written.
    for (const auto& [name, _] : tables)
        table_index(name);
    for (const auto& [name, _] : partial)
        table_index(name);
    for (const auto& [name, _] : partial_texts)
        table_index(name);
    std::lock_guard lock(mutex_);
    ensure_open();
    resolve_doubt();
    // Every row's canonical text first (on every core for a large save), then the comparisons.
    std::vector<const Json*> values;
    // This order, full maps before partial ones, must match the two loops below, which take the
    // texts by running number.
    for (const Tables* group : {&tables, &partial}) {
        for (const auto& [name, rows] : *group) {
            for (const auto& [id, value] : rows)
                values.push_back(&value);
        }
    }
    std::vector<std::string> texts = canonical_texts(values);
    size_t next = 0;
    Changes changes;
    for (const auto& [name, rows] : tables) {
        size_t idx = table_index(name);
        const auto& written = tables_[idx].written;
        auto& pending = changes[idx];
        for (const auto& [id, _] : rows) {
            // Advanced for unchanged rows too, or every later row would get its neighbour's text.
            std::string& text = texts[next++];
            auto w = written.find(id);
            if (w == written.end() || w->second != text) pending[id] = std::move(text);
        }
        for (const auto& [id, _] : written) {
            // An empty optional stands for a deletion.
            if (!rows.contains(id)) pending[id] = std::nullopt;
        }
    }
    for (const auto& [name, rows] : partial) {
        size_t idx = table_index(name);
        const auto& written = tables_[idx].written;
        auto& pending = changes[idx];
        for (const auto& [id, _] : rows)
            collect_text(pending, written, id, std::move(texts[next++]));
    }
    for (const auto& [name, rows] : partial_texts) {
        size_t idx = table_index(name);
        for (const auto& [id, text] : rows)
            collect_text(changes[idx], tables_[idx].written, id, text);
    }
    // A row deleted by its full map and put back unchanged by a partial one needs no write.
    for (size_t i = 0; i < TABLES.size(); ++i) {
        const auto& written = tables_[i].written;
        // Example: the baseline holds "1", the full map lacks the row and the partial one brings
        // "1". The deletion was replaced by "1", which equals the baseline, so the entry goes.
        // Real deletions have no text and stay.
        std::erase_if(changes[i], [&](const auto& change) {
            auto w = written.find(change.first);
            return change.second && w != written.end() && w->second == *change.second;
        });
    }
    write(changes);
}

// Hands the changes to the backend and then moves the baseline. It takes the texts out of
// `changes`, so the caller must not use them afterwards.
void Store::write(Changes& changes) {
    bool any = std::any_of(changes.begin(), changes.end(), [](const auto& c) { return !c.empty(); });
    // An unchanged save starts no transaction.
    if (!any) return;
    try {
        backend_->write(changes);
    } catch (const StoreUnavailable&) {
        // The connection may have gone after the commit took effect, so neither the old nor the
        // new text can be assumed. Other errors pass through with the baseline unchanged.
        for (size_t i = 0; i < TABLES.size(); ++i) {
            for (const auto& [id, _] : changes[i])
                tables_[i].doubt.insert(id);
        }
        throw;
    }
    // Only a committed save moves the written texts; after a failure the same rows are tried again.
    for (size_t i = 0; i < TABLES.size(); ++i) {
        auto& written = tables_[i].written;
        for (auto& [id, text] : changes[i]) {
            if (text) {
                written[id] = std::move(*text);
            } else {
                written.erase(id);
            }
        }
    }
}

// ---- backup

void Store::backup(const fs::path& dest) {
    // Made absolute before the backend sees it; an empty path is refused here.
    fs::path target = absolute_path(dest);
    std::lock_guard lock(mutex_);
    ensure_open();
    backend_->backup(target);
}

// ---- migration

namespace {

// Gives nothing for an empty path or a missing file. A file that exists but is malformed, or holds
// something other than an object, throws, so the import stops before writing.
std::optional<Json> read_json_file(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    std::string text = read_text(path);
    Json value;
    try {
        value = parse_json(text);
    } catch (const Json::exception& e) {
        throw StoreError(path.string() + ": niepoprawny JSON: " + e.what());
    }
    if (!value.is_object()) throw StoreError(path.string() + ": oczekiwano obiektu JSON");
    return value;
}

// A missing object means no rows; a member of another type is an error, so its data is not dropped
// unnoticed.
Rows rows_of(const Json* object, const fs::path& file, std::string_view member) {
    Rows rows;
    if (object == nullptr) return rows;
    if (!object->is_object()) {
        throw StoreError(file.string() + ": \"" + std::string(member) + "\" nie jest obiektem JSON");
    }
    for (auto it = object->begin(); it != object->end(); ++it)
        rows.emplace(it.key(), it.value());
    return rows;
}

// The pointer leads into `file` and is valid only as long as that value lives unchanged.
const Json* member_of(const std::optional<Json>& file, const char* key) {
    if (!file) return nullptr;
    auto it = file->find(key);
    return it == file->end() ? nullptr : &*it;
}

}  // namespace

// Imports the JSON files into an empty database and returns whether it did. All three are read and
// checked before the write, and they are renamed only after it has been committed, so a failed
// save leaves them in place.
bool migrate_json(const fs::path& db_path, const fs::path& clubs_json, const fs::path& accounts_json,
                  const fs::path& dealers_json) {
    std::shared_ptr<Store> store = Store::open(db_path);
    std::optional<Json> clubs = read_json_file(clubs_json);
    std::optional<Json> accounts = read_json_file(accounts_json);
    std::optional<Json> dealers = read_json_file(dealers_json);
    if (!clubs && !accounts && !dealers) return false;
    // Existing data wins: the files are then neither imported nor renamed.
    if (!store->is_empty()) return false;

    Tables tables;
    tables["clubs"] = rows_of(clubs ? &*clubs : nullptr, clubs_json, "");
    tables["accounts"] = rows_of(member_of(accounts, "accounts"), accounts_json, "accounts");
    tables["sessions"] = rows_of(member_of(accounts, "sessions"), accounts_json, "sessions");
    Tables partial;
    // The whole dealers file becomes the single row "dealers" of the table `state`.
    if (dealers) partial["state"]["dealers"] = *dealers;
    store->sync(tables, partial);

    for (const fs::path* file : {&clubs_json, &accounts_json, &dealers_json}) {
        std::error_code ec;
        if (file->empty() || !fs::exists(*file, ec)) continue;
        fs::path moved = *file;
        moved += ".migrated";
        fs::rename(*file, moved, ec);
        // The rows are already committed at this point; the exception reports only that a file
        // kept its old name.
        if (ec) throw FileError(file->string() + ": " + ec.message());
    }
    log::info("Przeniesiono dane z plików JSON do %s: %d klubów, %d kont", db_path.string(),
              static_cast<int>(tables["clubs"].size()), static_cast<int>(tables["accounts"].size()));
    return true;
}

// ---- copying a whole database

std::map<std::string, size_t> copy_database(const fs::path& from, const fs::path& to) {
    const std::string source_name = display_location(from.native());
    const std::string target_name = display_location(to.native());
    if (!is_database_url(from.native())) {
        // Opening a missing file would create an empty database and "copy" nothing.
        std::error_code ec;
        if (!fs::is_regular_file(from, ec)) throw StoreError(source_name + ": nie ma takiego pliku bazy");
        // Compared as resolved paths, so two spellings of one file are caught. A file and a URL
        // cannot be the same database and skip this.
        if (!is_database_url(to.native()) && absolute_path(from) == absolute_path(to))
            throw StoreError(source_name + ": źródło i cel to ta sama baza");
    } else if (from.native() == to.native()) {
        throw StoreError(source_name + ": źródło i cel to ta sama baza");
    }
    std::shared_ptr<Store> source = Store::open(from);
    std::shared_ptr<Store> target = Store::open(to);
    // Checked before the copy because sync() below passes full maps, which describe the target's
    // entire contents.
    if (!target->is_empty())
        throw StoreError(target_name + ": baza docelowa nie jest pusta; kopia trafia tylko do pustej bazy");

    Tables tables;
    std::map<std::string, size_t> counts;
    for (std::string_view name : TABLES) {
        Rows rows = source->load(name);
        counts[std::string(name)] = rows.size();
        tables[std::string(name)] = std::move(rows);
    }
    // All tables go in one write, so a failure leaves no table copied without the others.
    target->sync(tables);

    // Read back through a fresh load, not the texts the target remembers writing.
    for (std::string_view name : TABLES) {
        const Rows& want = tables[std::string(name)];
        Rows got = target->load(name);
        bool same = got.size() == want.size();
        // `same` is tested first: with different sizes the loop never starts, and with equal sizes
        // `w` cannot run past its end. Canonical texts are compared, so formatting differences in
        // the source do not count.
        for (auto g = got.cbegin(), w = want.cbegin(); same && g != got.cend(); ++g, ++w)
            same = g->first == w->first && canonical_text(g->second) == canonical_text(w->second);
        if (!same) {
            // Leave no half-checked copy behind that a later run would refuse as "not empty".
            Tables none;
            for (std::string_view t : TABLES)
                none[std::string(t)] = {};
            // Empty full maps delete every row in the target's baseline. The load() above
            // refreshed it for this table, so rows that came back different are removed too.
            target->sync(none);
            throw StoreError(target_name + ": kopia tabeli " + std::string(name) + " różni się od źródła");
        }
    }
    log::info("Skopiowano bazę %s do %s", source_name, target_name);
    return counts;
}

}  // namespace bw
