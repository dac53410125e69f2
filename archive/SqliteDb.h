#pragma once
// A thin RAII layer over one sqlite3 connection: prepared statements kept for reuse,
// values always bound as parameters, errors raised as EArchiveDbError. Not
// thread-safe: the archive client serialises every use under its own lock.

#include "base/Errors.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova {

class EArchiveDbError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// Bytes bound as a BLOB (compared byte by byte, never as text).
struct TSqlBlob {
    std::string Bytes;
};

// One parameter value. Build it with the Sql* helpers so every kind is bound the
// same way everywhere.
struct TSqlValue {
    std::variant<std::nullptr_t, std::int64_t, double, std::string, TSqlBlob> V;
};

TSqlValue SqlNull();
TSqlValue SqlInt(std::int64_t value);
TSqlValue SqlBool(bool value);
TSqlValue SqlText(std::string_view value);
TSqlValue SqlBlob(std::string_view bytes);
// Unsigned 64-bit values (record numbers) are kept as the signed integer with the same
// bits, so 2^63 and above become negative in the file, identically for every query.
TSqlValue SqlUInt64(std::uint64_t value);
std::int64_t UInt64ToSql(std::uint64_t value);
std::uint64_t SqlToUInt64(std::int64_t value);

class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* db, sqlite3_stmt* stmt, bool owned);
    TSqliteStatement(TSqliteStatement&& other) noexcept;
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(TSqliteStatement&&) = delete;
    ~TSqliteStatement();

    // Binds values to ?1, ?2, ... in order.
    TSqliteStatement& BindAll(const std::vector<TSqlValue>& values);
    void Bind(int index, const TSqlValue& value);
    // True while a row is ready; false at the end.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();

    int ColumnCount() const;
    bool IsNull(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int ColumnType(int aColumn) const;
    std::int64_t ColumnInt64(int column) const;
    double ColumnDouble(int aColumn) const;
    std::string ColumnText(int column) const; // NULL gives ""
    // The bytes of a text or blob without a copy, valid until the next step.
    std::string_view ColumnBytes(int aColumn) const;

private:
    sqlite3* fDb;
    sqlite3_stmt* fStmt;
    bool fOwned;
};

class TSqliteDb {
public:
    // Opens or creates the file; raises EArchiveDbError when that fails.
    explicit TSqliteDb(const std::filesystem::path& fileName);
    ~TSqliteDb();
    TSqliteDb(const TSqliteDb&) = delete;
    TSqliteDb& operator=(const TSqliteDb&) = delete;

    void Exec(const std::string& sql);
    // A statement kept for reuse (a fresh one when the kept one is still in use).
    TSqliteStatement Prepare(const std::string& sql);

    std::int64_t LastInsertRowId() const;
    std::int64_t Changes() const;
    bool InTransaction() const;
    sqlite3* Handle() const { return fDb; }

private:
    sqlite3* fDb = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> fCache;
};

[[noreturn]] void RaiseSqliteError(sqlite3* db, int rc, std::string_view what);

} // namespace kestrova
