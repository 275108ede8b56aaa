#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "store/canonical.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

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
    return ec ? abs.lexically_normal() : canon;
}

size_t table_index(std::string_view name) {
    for (size_t i = 0; i < TABLES.size(); ++i) {
        if (TABLES[i] == name) return i;
    }
    throw StoreError("Nieznana tabela: " + std::string(name));
}

Json parse_row(std::string_view table, std::string_view id, std::string_view text) {
    try {
        return parse_json(std::string(text));
    } catch (const Json::exception& e) {
        throw StoreError("tabela " + std::string(table) + ", wiersz " + std::string(id) +
                         ": niepoprawny JSON: " + e.what());
    }
}

// Runs a cached statement and leaves it ready for the next use, also when it fails.
struct ResetOnExit {
    sqlite::Statement& st;
    ~ResetOnExit() { st.reset(); }
};

}  // namespace

bool is_db(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto ends = [&](std::string_view suffix) {
        return lower.size() >= suffix.size() &&
               lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return !lower.empty() && (ends(".db") || ends(".sqlite") || ends(".sqlite3"));
}

// ---- opening and closing

std::shared_ptr<Store> Store::open(const fs::path& path) {
    fs::path abs = absolute_path(path);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.stores.find(abs.string());
    if (it != reg.stores.end()) return it->second;
    std::shared_ptr<Store> store(new Store(abs));
    reg.stores.emplace(abs.string(), store);
    return store;
}

namespace {
sqlite::Database open_database(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) throw StoreError(path.parent_path().string() + ": " + ec.message());
    return sqlite::Database(path);
}
}  // namespace

Store::Store(fs::path path) : path_(std::move(path)), db_(open_database(path_)) {
    db_.busy_timeout(BUSY_TIMEOUT_MS);
    std::string mode = db_.query_text("PRAGMA journal_mode=WAL");
    if (mode != "wal") {
        // Some file systems cannot share the log's memory map; the store still works, only slower.
        log::warning("Baza %s nie działa w trybie WAL (tryb: %s)", path_.string(), mode);
    }
    db_.exec("PRAGMA synchronous=NORMAL");
    for (size_t i = 0; i < TABLES.size(); ++i) {
        // Table names come only from TABLES; values are always bound parameters.
        std::string name(TABLES[i]);
        db_.exec("CREATE TABLE IF NOT EXISTS " + name + " (id TEXT PRIMARY KEY, data TEXT NOT NULL)");
        tables_[i].upsert = db_.prepare("INSERT INTO " + name +
                                        " (id, data) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET data = "
                                        "excluded.data");
        tables_[i].remove = db_.prepare("DELETE FROM " + name + " WHERE id = ?");
    }
}

Store::~Store() {
    shutdown();
}

void Store::shutdown() noexcept {
    if (!db_.is_open()) return;
    for (Table& t : tables_) {
        t.upsert = sqlite::Statement();
        t.remove = sqlite::Statement();
        t.written.clear();
    }
    if (!db_.checkpoint_truncate()) {
        log::warning("Baza %s: nie udało się przepisać dziennika WAL do pliku bazy", path_.string());
    }
    try {
        db_.close();
    } catch (const std::exception& e) {
        log::error("Baza %s: błąd zamknięcia: %s", path_.string(), e.what());
        sqlite::Database lenient(std::move(db_));  // its destructor closes once SQLite can
    }
}

void Store::close() {
    std::shared_ptr<Store> keep;  // outlives the locks, in case the registry held the last reference
    Registry& reg = registry();
    std::lock_guard reg_lock(reg.mutex);
    std::lock_guard lock(mutex_);
    auto it = reg.stores.find(path_.string());
    if (it != reg.stores.end() && it->second.get() == this) {
        keep = std::move(it->second);
        reg.stores.erase(it);
    }
    shutdown();
}

void Store::close_all() {
    std::map<std::string, std::shared_ptr<Store>> stores;
    Registry& reg = registry();
    std::lock_guard reg_lock(reg.mutex);
    stores.swap(reg.stores);
    for (auto& [_, store] : stores) {
        std::lock_guard lock(store->mutex_);
        store->shutdown();
    }
}

void Store::ensure_open() const {
    if (!db_.is_open()) throw StoreError(path_.string() + ": baza danych jest zamknięta");
}

// ---- reading

Rows Store::load(std::string_view table) {
    size_t idx = table_index(table);
    std::lock_guard lock(mutex_);
    ensure_open();
    Rows rows;
    std::unordered_map<std::string, std::string> texts;
    try {
        sqlite::Statement st = db_.prepare("SELECT id, data FROM " + std::string(TABLES[idx]));
        while (st.step()) {
            std::string id(st.column_text(0));
            std::string text(st.column_text(1));
            rows.emplace(id, parse_row(table, id, text));
            texts.emplace(std::move(id), std::move(text));
        }
    } catch (const sqlite::Error& e) {
        // A damaged page: the row is not known, the table is.
        throw StoreError(path_.string() + ": tabela " + std::string(table) + ": " + e.what());
    } catch (const StoreError& e) {
        throw StoreError(path_.string() + ": " + e.what());
    }
    tables_[idx].written = std::move(texts);
    return rows;
}

Json Store::get(std::string_view table, const std::string& key, const Json& fallback) {
    size_t idx = table_index(table);
    std::lock_guard lock(mutex_);
    ensure_open();
    sqlite::Statement st = db_.prepare("SELECT data FROM " + std::string(TABLES[idx]) + " WHERE id = ?");
    st.bind(1, key);
    if (!st.step()) return fallback;
    return parse_row(table, key, st.column_text(0));
}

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
    for (std::string_view name : TABLES) {
        if (db_.query_int64("SELECT EXISTS (SELECT 1 FROM " + std::string(name) + ")") != 0) return false;
    }
    return true;
}

// ---- writing

void Store::check_writable() {
    std::lock_guard lock(mutex_);
    ensure_open();
    try {
        sqlite::Transaction tx(db_);
        db_.exec("INSERT INTO state (id, data) VALUES ('~write-check', '{}') ON CONFLICT(id) DO NOTHING");
        db_.exec("DELETE FROM state WHERE id = '~write-check'");
        tx.commit();
    } catch (const StoreError& e) {
        throw StoreError(path_.string() + ": " + e.what());
    }
}

void Store::collect_partial(size_t table, const std::string& id, const Json& value, Changes& changes) const {
    std::string text = canonical_text(value);
    auto& pending = changes[table];
    const auto& written = tables_[table].written;
    // Compare with what the database will hold after the changes collected so far.
    auto p = pending.find(id);
    const std::string* current = nullptr;
    if (p != pending.end()) {
        current = p->second ? &*p->second : nullptr;
    } else if (auto w = written.find(id); w != written.end()) {
        current = &w->second;
    }
    if (current == nullptr || *current != text) pending[id] = std::move(text);
}

void Store::put(std::string_view table, const std::string& key, const Json& value) {
    size_t idx = table_index(table);
    std::lock_guard lock(mutex_);
    ensure_open();
    Changes changes;
    collect_partial(idx, key, value, changes);
    write(changes);
}

void Store::sync(const Tables& tables, const Tables& partial) {
    // Unknown names are a caller's bug; refuse before anything is written.
    for (const auto& [name, _] : tables)
        table_index(name);
    for (const auto& [name, _] : partial)
        table_index(name);
    std::lock_guard lock(mutex_);
    ensure_open();
    Changes changes;
    for (const auto& [name, rows] : tables) {
        size_t idx = table_index(name);
        const auto& written = tables_[idx].written;
        auto& pending = changes[idx];
        for (const auto& [id, value] : rows) {
            std::string text = canonical_text(value);
            auto w = written.find(id);
            if (w == written.end() || w->second != text) pending[id] = std::move(text);
        }
        for (const auto& [id, _] : written) {
            if (!rows.contains(id)) pending[id] = std::nullopt;
        }
    }
    for (const auto& [name, rows] : partial) {
        size_t idx = table_index(name);
        for (const auto& [id, value] : rows)
            collect_partial(idx, id, value, changes);
    }
    // A row deleted by its full map and put back unchanged by a partial one needs no write.
    for (size_t i = 0; i < TABLES.size(); ++i) {
        const auto& written = tables_[i].written;
        std::erase_if(changes[i], [&](const auto& change) {
            auto w = written.find(change.first);
            return change.second && w != written.end() && w->second == *change.second;
        });
    }
    write(changes);
}

void Store::write(Changes& changes) {
    bool any = std::any_of(changes.begin(), changes.end(), [](const auto& c) { return !c.empty(); });
    if (!any) return;
    {
        sqlite::Transaction tx(db_);
        for (size_t i = 0; i < TABLES.size(); ++i) {
            Table& t = tables_[i];
            for (const auto& [id, text] : changes[i]) {
                if (text) {
                    ResetOnExit reset{t.upsert};
                    t.upsert.bind(1, id).bind(2, *text).step();
                } else {
                    ResetOnExit reset{t.remove};
                    t.remove.bind(1, id).step();
                }
            }
        }
        tx.commit();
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
    fs::path target = absolute_path(dest);
    std::lock_guard lock(mutex_);
    ensure_open();
    if (target == path_) throw StoreError(target.string() + ": kopia nie może zastąpić samej bazy");
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) throw StoreError(target.parent_path().string() + ": " + ec.message());
    fs::path tmp = target;
    tmp += ".tmp";
    fs::remove(tmp, ec);
    try {
        sqlite::Database copy(tmp);
        db_.backup_into(copy);
        copy.close();
        replace_file(tmp, target);
    } catch (const FileError& e) {
        throw StoreError(e.what());
    } catch (...) {
        fs::remove(tmp, ec);
        throw;
    }
}

// ---- migration

namespace {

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

const Json* member_of(const std::optional<Json>& file, const char* key) {
    if (!file) return nullptr;
    auto it = file->find(key);
    return it == file->end() ? nullptr : &*it;
}

}  // namespace

bool migrate_json(const fs::path& db_path, const fs::path& clubs_json, const fs::path& accounts_json,
                  const fs::path& dealers_json) {
    std::shared_ptr<Store> store = Store::open(db_path);
    std::optional<Json> clubs = read_json_file(clubs_json);
    std::optional<Json> accounts = read_json_file(accounts_json);
    std::optional<Json> dealers = read_json_file(dealers_json);
    if (!clubs && !accounts && !dealers) return false;
    if (!store->is_empty()) return false;

    Tables tables;
    tables["clubs"] = rows_of(clubs ? &*clubs : nullptr, clubs_json, "");
    tables["accounts"] = rows_of(member_of(accounts, "accounts"), accounts_json, "accounts");
    tables["sessions"] = rows_of(member_of(accounts, "sessions"), accounts_json, "sessions");
    Tables partial;
    if (dealers) partial["state"]["dealers"] = *dealers;
    store->sync(tables, partial);

    for (const fs::path* file : {&clubs_json, &accounts_json, &dealers_json}) {
        std::error_code ec;
        if (file->empty() || !fs::exists(*file, ec)) continue;
        fs::path moved = *file;
        moved += ".migrated";
        fs::rename(*file, moved, ec);
        if (ec) throw FileError(file->string() + ": " + ec.message());
    }
    log::info("Przeniesiono dane z plików JSON do %s: %d klubów, %d kont", db_path.string(),
              static_cast<int>(tables["clubs"].size()), static_cast<int>(tables["accounts"].size()));
    return true;
}

}  // namespace bw
