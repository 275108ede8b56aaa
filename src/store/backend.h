// What a database must do for the store: read the tables of JSON rows as texts and write a set of
// changed rows in one transaction. The store keeps the texts last written and decides what changed;
// a backend only talks to its database. Called under the store's lock, one thread at a time.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"

namespace bw {

inline constexpr std::array<std::string_view, 4> TABLES = {"clubs", "accounts", "sessions", "state"};

class StoreBackend {
  public:
    // Per table (index into TABLES): id -> new text, or nullopt for a delete.
    using Changes = std::array<std::map<std::string, std::optional<std::string>>, TABLES.size()>;
    using RowFn = std::function<void(std::string_view id, std::string_view text)>;

    virtual ~StoreBackend() = default;

    // Every row of the table; errors name the database and the table.
    virtual void load(size_t table, const RowFn& row) = 0;
    virtual std::optional<std::string> get(size_t table, const std::string& id) = 0;
    virtual bool is_empty() = 0;
    // A row added and removed in one transaction.
    virtual void check_writable() = 0;
    // All changes in one transaction, or none of them.
    virtual void write(const Changes& changes) = 0;
    virtual void backup(const std::filesystem::path& dest) = 0;
    // Ends the connection; nothing is called afterwards.
    virtual void close() noexcept = 0;
};

}  // namespace bw

namespace bw {

// The SQLite file at `path` (absolute): created with its folder when missing, WAL with synchronous
// NORMAL, tables created. Throws StoreError.
std::unique_ptr<StoreBackend> open_sqlite(const std::filesystem::path& path);
// The PostgreSQL database at `url`: tables created, and the database claimed for this process (see
// pg_store.cpp). Throws StoreError; its text names the database only by its redacted URL.
std::unique_ptr<StoreBackend> open_postgres(const std::string& url);

}  // namespace bw
