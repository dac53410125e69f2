/*
 * Brings an archive file's tables up to the model. Missing tables are created, tables whose stored
 * CREATE statement lacks AUTOINCREMENT are rebuilt, and other tables only get the columns they
 * lack. Rebuild copies every row under its old rowid, keeps columns the model does not know, and
 * replays the table's indexes and triggers. Only after every table is done are the sequences of
 * rebuilt tables raised past ids that other tables still hold. Then derived columns are refreshed
 * and the lookup indexes are made.
 */
#include "archive/ArchiveSchema.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace kestrova {

namespace {

struct TExistingColumn {
    std::string Name;
    std::string Type;
};

// Doubles every embedded double quote, so a"b becomes "a""b" and the result is always one
// identifier.
std::string QuoteName(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// Compares ASCII case-insensitively with equal lengths required, so "Id" matches "ID" but "ID"
// does not match "IDX".
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A type name read from the file goes back into DDL only when it is plain words.
std::string SafeType(const std::string& type) {
    // "VARCHAR(20)" passes as it is; a type with a quote, semicolon or dot gives the empty string,
    // and the column is recreated with no declared type.
    const bool plain = std::all_of(type.begin(), type.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '(' || c == ')' || c == ',';
    });
    return plain ? type : std::string();
}

// ID always comes first; model column names go in unquoted, each with the declaration of its kind.
std::string ColumnList(const TTableSchema& table) {
    std::string sql = "ID INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& c : table.Columns)
        sql.append(", ").append(c.Name).append(" ").append(ColumnDeclaration(c.Kind));
    return sql;
}

std::vector<TExistingColumn> ExistingColumns(TSqliteDb& db, const std::string& table) {
    auto st = db.Prepare("SELECT name, type FROM pragma_table_info(?)");
    st.Bind(1, SqlText(table));
    std::vector<TExistingColumn> columns;
    while (st.Step())
        columns.push_back({st.ColumnText(0), st.ColumnText(1)});
    return columns;
}

bool HasColumn(const std::vector<TExistingColumn>& columns, std::string_view name) {
    return std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return SameName(c.Name, name); });
}

// The copy is upper-cased so the match ignores case; a plain substring search counts the word
// anywhere in the statement.
bool HasAutoIncrement(std::string sql) {
    std::transform(sql.begin(), sql.end(), sql.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return sql.find("AUTOINCREMENT") != std::string::npos;
}

void Rebuild(TSqliteDb& db, const TTableSchema& table, const std::vector<TExistingColumn>& existing) {
    std::vector<std::string> saved;
    {
        // DROP TABLE takes the table's indexes and triggers with it, so their statements are saved
        // first; entries with NULL sql, which SQLite makes itself, are skipped.
        auto st = db.Prepare("SELECT sql FROM sqlite_master WHERE tbl_name=? AND type IN ('index','trigger') "
                             "AND sql IS NOT NULL");
        st.Bind(1, SqlText(table.Name));
        while (st.Step())
            saved.push_back(st.ColumnText(0));
    }
    std::string create = ColumnList(table);
    std::string copied;
    // Model columns the old table lacks are not copied and start out NULL.
    for (const auto& c : table.Columns) {
        if (HasColumn(existing, c.Name)) copied.append(",").append(c.Name);
    }
    // Columns unknown to the model, apart from ID, are carried over quoted so their data survives.
    for (const auto& c : existing) {
        const bool ours =
            SameName(c.Name, "ID") || std::any_of(table.Columns.begin(), table.Columns.end(),
                                                  [&](const auto& o) { return SameName(o.Name, c.Name); });
        if (ours) continue;
        create.append(", ").append(QuoteName(c.Name)).append(" ").append(SafeType(c.Type));
        copied.append(",").append(QuoteName(c.Name));
    }
    const std::string fresh = QuoteName("kestrova_rebuild_" + table.Name);
    db.Exec("CREATE TABLE " + fresh + "(" + create + ")");
    // rowid is copied into ID, so ids stay the same; with copied ",Name,Note" this runs INSERT
    // INTO fresh(ID,Name,Note) SELECT rowid,Name,Note FROM the old table.
    db.Exec("INSERT INTO " + fresh + "(ID" + copied + ") SELECT rowid" + copied + " FROM " +
            QuoteName(table.Name));
    db.Exec("DROP TABLE " + QuoteName(table.Name));
    // Legacy mode is switched on only around the rename and off again right after it.
    db.Exec("PRAGMA legacy_alter_table=ON");
    db.Exec("ALTER TABLE " + fresh + " RENAME TO " + QuoteName(table.Name));
    db.Exec("PRAGMA legacy_alter_table=OFF");
    // Replayed after the rename, so the indexes and triggers attach to the new table under the old
    // name.
    for (const auto& sql : saved)
        db.Exec(sql);
}

// Columns that hold another table's id.
struct TReference {
    const char* Table;
    const char* From;
    const char* Column;
};

// Each entry reads: Table's ids are held in From.Column; Inv.Patient, for example, holds Patient
// ids.
constexpr TReference cReferences[] = {
    {"Doctor", "Patient", "Doctor"}, {"Doctor", "Inv", "Doctor"},     {"Patient", "Inv", "Patient"},
    {"Inv", "Record", "Inv"},        {"Record", "MessageRec", "Rec"},
};

// A rebuilt table counts on from its highest id; an older program may already have
// deleted rows above it that other tables still name, so those ids stay retired too.
void RetireReferencedIds(TSqliteDb& db, const std::string& table) {
    // If Inv.Patient holds at most 57 while Patient's sequence stands at 40, the sequence becomes
    // 57 and the next patient gets id 58; non-integer values are skipped by the typeof test.
    std::int64_t highest = 0;
    for (const auto& ref : cReferences) {
        if (table != ref.Table) continue;
        auto st = db.Prepare(std::string("SELECT max(") + ref.Column + ") FROM " + ref.From +
                             " WHERE typeof(" + ref.Column + ")='integer'");
        if (st.Step()) highest = std::max(highest, st.ColumnInt64(0));
    }
    // Nothing refers to the table, so its sequence is left alone.
    if (highest <= 0) return;
    auto update = db.Prepare("UPDATE sqlite_sequence SET seq=max(seq,?1) WHERE name=?2");
    update.BindAll({SqlInt(highest), SqlText(table)});
    update.Run();
    // No change means the table has no sequence row yet, for example when it was rebuilt empty, so
    // one is inserted.
    if (db.Changes() > 0) return;
    auto insert = db.Prepare("INSERT INTO sqlite_sequence(name,seq) VALUES(?,?)");
    insert.BindAll({SqlText(table), SqlInt(highest)});
    insert.Run();
}

// Derived columns are filled where an older file has them empty, and corrected where
// a program that does not keep them changed the row or where the value depends on the
// user's locale and that changed; rows already right are not written.
void FillDerivedColumns(TSqliteDb& db, const TTableSchema& table) {
    for (const auto& c : table.Columns) {
        if (c.Fill.empty()) continue;
        // IS NOT also catches NULL; COLLATE BINARY stops the column's case-insensitive collation
        // from treating "ann" and "ANN" as equal, which would leave a wrongly cased value in
        // place.
        db.Exec("UPDATE " + table.Name + " SET " + c.Name + "=(" + c.Fill + ") WHERE " + c.Name +
                " IS NOT (" + c.Fill + ") COLLATE BINARY");
    }
}

} // namespace

void CreateArchiveTables(TSqliteDb& db, const TArchiveModel& model) {
    std::vector<std::string> rebuilt;
    for (const auto& table : model.Tables) {
        std::optional<std::string> sql;
        {
            // NOCASE finds a table stored under a name with different case.
            auto st =
                db.Prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
            st.Bind(1, SqlText(table.Name));
            if (st.Step()) sql = st.ColumnText(0);
        }
        if (!sql) {
            db.Exec("CREATE TABLE " + table.Name + "(" + ColumnList(table) + ")");
            continue;
        }
        const auto existing = ExistingColumns(db, table.Name);
        // A rebuilt table already has every model column, so the column adding is skipped.
        if (!HasAutoIncrement(*sql)) {
            Rebuild(db, table, existing);
            rebuilt.push_back(table.Name);
            continue;
        }
        // Added columns start out NULL in existing rows.
        for (const auto& c : table.Columns) {
            if (!HasColumn(existing, c.Name))
                db.Exec("ALTER TABLE " + table.Name + " ADD COLUMN " + c.Name + " " +
                        std::string(ColumnDeclaration(c.Kind)));
        }
    }
    // After every table has its columns, so the referring columns can be read.
    for (const auto& name : rebuilt)
        RetireReferencedIds(db, name);
    // Runs on every opening and after all columns exist, so every fill expression can read its
    // source columns.
    for (const auto& table : model.Tables)
        FillDerivedColumns(db, table);
    // Lookups the program makes on every scan and list refill.
    db.Exec("CREATE INDEX IF NOT EXISTS IndexRecordRecN ON Record(RecN)");
    // The index has BINARY collation, so it serves FileName comparisons made with BINARY.
    db.Exec("CREATE INDEX IF NOT EXISTS IndexRecordFileName ON Record(FileName COLLATE BINARY)");
    db.Exec("CREATE INDEX IF NOT EXISTS IndexMessageRecRec ON MessageRec(Rec)");
}

} // namespace kestrova
