/*
 * Implements the sqlite3 wrapper. TSqliteDb opens the connection and keeps one persistent prepared
 * statement per SQL text in fCache. It hands that statement out as a non-owning TSqliteStatement,
 * which resets it and clears its bindings when destroyed, so the next Prepare of the same text can
 * reuse it. When the kept statement is still busy, Prepare gives an owned one-off statement that
 * is finalized on destruction. Statements must be gone before their TSqliteDb, whose destructor
 * finalizes every cached statement. Failing calls throw EArchiveDbError through RaiseSqliteError.
 */
#include "archive/SqliteDb.h"

#include <sqlite3.h>

#include <limits>

namespace kestrova {

TSqlValue SqlNull() {
    return TSqlValue{nullptr};
}
TSqlValue SqlInt(std::int64_t value) {
    return TSqlValue{value};
}
TSqlValue SqlBool(bool value) {
    // Booleans are stored as the integers 1 and 0.
    return TSqlValue{std::int64_t{value ? 1 : 0}};
}
TSqlValue SqlText(std::string_view value) {
    return TSqlValue{std::string(value)};
}
TSqlValue SqlBlob(std::string_view bytes) {
    return TSqlValue{TSqlBlob{std::string(bytes)}};
}
// 2^64 - 1, for example, is stored as -1, and SqlToUInt64 turns -1 back into 2^64 - 1.
TSqlValue SqlUInt64(std::uint64_t value) {
    return TSqlValue{UInt64ToSql(value)};
}

// Two's complement is the defined conversion in C++20 both ways.
std::int64_t UInt64ToSql(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}
std::uint64_t SqlToUInt64(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}

void RaiseSqliteError(sqlite3* db, int rc, std::string_view what) {
    std::string text(what);
    text += ": ";
    // sqlite3_errmsg describes the connection's latest failure; without a connection, only the
    // code's generic text is available.
    text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw EArchiveDbError(text);
}

TSqliteStatement::TSqliteStatement(sqlite3* db, sqlite3_stmt* stmt, bool owned)
    : fDb(db), fStmt(stmt), fOwned(owned) {}

TSqliteStatement::TSqliteStatement(TSqliteStatement&& other) noexcept
    : fDb(other.fDb), fStmt(other.fStmt), fOwned(other.fOwned) {
    // The moved-from object gets a null statement, so its destructor does nothing and only one
    // object resets or finalizes.
    other.fStmt = nullptr;
}

TSqliteStatement::~TSqliteStatement() {
    if (fStmt == nullptr) return;
    if (fOwned) {
        sqlite3_finalize(fStmt);
    } else {
        // Resetting ends any pending step, so sqlite3_stmt_busy reports the cached statement as
        // free to Prepare, and cleared bindings leave no values behind for its next user.
        sqlite3_reset(fStmt);
        sqlite3_clear_bindings(fStmt);
    }
}

TSqliteStatement& TSqliteStatement::BindAll(const std::vector<TSqlValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        Bind(static_cast<int>(i + 1), values[i]);
    return *this;
}

void TSqliteStatement::Bind(int index, const TSqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value.V)) {
        rc = sqlite3_bind_null(fStmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value.V)) {
        rc = sqlite3_bind_int64(fStmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&value.V)) {
        rc = sqlite3_bind_double(fStmt, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&value.V)) {
        // SQLITE_TRANSIENT makes sqlite copy the bytes, so the value may be destroyed after
        // binding.
        rc = sqlite3_bind_text64(fStmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        // The blob is the only alternative left, so std::get cannot fail here.
        const auto& b = std::get<TSqlBlob>(value.V).Bytes;
        rc = sqlite3_bind_blob64(fStmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) RaiseSqliteError(fDb, rc, "bind");
}

bool TSqliteStatement::Step() {
    const int rc = sqlite3_step(fStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // RaiseSqliteError never returns, so no value is needed after it.
    RaiseSqliteError(fDb, rc, "step");
}

void TSqliteStatement::Run() {
    // Any rows the statement returns are stepped over and dropped.
    while (Step()) {
    }
}

int TSqliteStatement::ColumnCount() const {
    return sqlite3_column_count(fStmt);
}

bool TSqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(fStmt, column) == SQLITE_NULL;
}

int TSqliteStatement::ColumnType(int aColumn) const {
    return sqlite3_column_type(fStmt, aColumn);
}

std::int64_t TSqliteStatement::ColumnInt64(int column) const {
    return sqlite3_column_int64(fStmt, column);
}

double TSqliteStatement::ColumnDouble(int aColumn) const {
    return sqlite3_column_double(fStmt, aColumn);
}

std::string_view TSqliteStatement::ColumnBytes(int aColumn) const {
    // Only a blob is read as a blob; other values are read as text, with numbers converted by
    // sqlite. The size is taken afterwards, so it is the size of that form.
    const void* data = sqlite3_column_type(fStmt, aColumn) == SQLITE_BLOB
                           ? sqlite3_column_blob(fStmt, aColumn)
                           : sqlite3_column_text(fStmt, aColumn);
    // A NULL column gives a null pointer and so an empty view.
    if (data == nullptr) return {};
    const int size = sqlite3_column_bytes(fStmt, aColumn);
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::string TSqliteStatement::ColumnText(int column) const {
    return std::string(ColumnBytes(column));
}

TSqliteDb::TSqliteDb(const std::filesystem::path& fileName) {
    // NOMUTEX drops sqlite's per-connection mutex, which relies on callers never using the
    // connection from two threads at once.
    const int rc = sqlite3_open_v2(fileName.c_str(), &fDb,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = "Cannot open the archive database " + fileName.string() + ": " +
                           (fDb != nullptr ? sqlite3_errmsg(fDb) : sqlite3_errstr(rc));
        // sqlite3_open_v2 may hand back a handle even on failure, and that handle still has to be
        // closed.
        sqlite3_close_v2(fDb);
        fDb = nullptr;
        throw EArchiveDbError(text);
    }
    // Extended result codes give finer codes to sqlite3_errstr and to the caller.
    sqlite3_extended_result_codes(fDb, 1);
}

TSqliteDb::~TSqliteDb() {
    // Cached statements are finalized before the close, since close_v2 keeps the connection alive
    // while statements remain.
    for (auto& [sql, stmt] : fCache)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(fDb);
}

void TSqliteDb::Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(fDb, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string text = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw EArchiveDbError(text);
    }
}

TSqliteStatement TSqliteDb::Prepare(const std::string& sql) {
    // sqlite3_prepare_v3 takes the length as an int.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw EArchiveDbError("statement too long");
    auto it = fCache.find(sql);
    // A cached statement is busy while a TSqliteStatement that stepped it has not yet reset it.
    if (it != fCache.end() && sqlite3_stmt_busy(it->second) == 0)
        return TSqliteStatement(fDb, it->second, false);
    // Only a text with no cache entry is kept; when the cached one is busy, the fresh statement is
    // owned and never cached.
    const bool keep = it == fCache.end();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(fDb, sql.data(), static_cast<int>(sql.size()),
                                      keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_finalize accepts a null statement.
        sqlite3_finalize(stmt);
        RaiseSqliteError(fDb, rc, "prepare");
    }
    if (keep) fCache.emplace(sql, stmt);
    return TSqliteStatement(fDb, stmt, !keep);
}

std::int64_t TSqliteDb::LastInsertRowId() const {
    return sqlite3_last_insert_rowid(fDb);
}
std::int64_t TSqliteDb::Changes() const {
    // Changes counts the rows of the most recent INSERT, UPDATE or DELETE on this connection.
    return sqlite3_changes64(fDb);
}
bool TSqliteDb::InTransaction() const {
    // Autocommit is off only between BEGIN and its COMMIT or ROLLBACK.
    return sqlite3_get_autocommit(fDb) == 0;
}

} // namespace kestrova
