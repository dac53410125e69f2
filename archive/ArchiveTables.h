#pragma once
// The archive's own mapping of record structs onto SQLite tables: each record type
// lists its columns with the member that holds each, and these templates load, add,
// update, select and delete rows by that list. Rows are always copied out; values are
// always bound. Used only while the archive client holds its lock.

#include "archive/Iso8601.h"
#include "archive/SqliteDb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrova {

enum class TColumnKind { Text, Date, DateTime, Int32, Int64, UInt64, Boolean };

// The declaration a column gets when its table or the column is created.
std::string_view ColumnDeclaration(TColumnKind kind);

template <class R>
using TFieldPtr = std::variant<std::string R::*, std::int32_t R::*, std::int64_t R::*, std::uint64_t R::*,
                               bool R::*, TDateTime R::*>;

template <class R> struct TColumnDef {
    std::string_view Name;
    TColumnKind Kind;
    TFieldPtr<R> Field;
};

// A column the mapping computes from the row on every insert and update and never
// reads back, such as a search key kept beside the text it is made from.
template <class R> struct TDerivedColumnDef {
    std::string_view Name;
    TColumnKind Kind;
    TSqlValue (*Value)(const R& aRow);
    // The same value as SQL over the row's columns, to fill or correct stored rows.
    std::string_view Sql;
};

template <class R> struct TTableDef {
    std::string_view Name;
    std::vector<TColumnDef<R>> Columns;
    std::vector<TDerivedColumnDef<R>> Derived{};
};

// A stored 32-bit value that does not fit (written by another program) is clamped.
std::int32_t ClampToInt32(std::int64_t value);

template <class R> TSqlValue FieldValue(const R& row, const TColumnDef<R>& column) {
    return std::visit(
        [&](auto member) -> TSqlValue {
            const auto& value = row.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return SqlText(value);
            } else if constexpr (std::is_same_v<T, bool>) {
                return SqlBool(value);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return SqlUInt64(value);
            } else if constexpr (std::is_same_v<T, TDateTime>) {
                return SqlText(column.Kind == TColumnKind::Date ? DateToIso8601(value)
                                                                : DateTimeToIso8601(value));
            } else {
                return SqlInt(value);
            }
        },
        column.Field);
}

template <class R>
void ReadField(R& row, const TColumnDef<R>& column, const TSqliteStatement& st, int index) {
    std::visit(
        [&](auto member) {
            auto& value = row.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                value = st.ColumnText(index);
            } else if constexpr (std::is_same_v<T, bool>) {
                value = st.ColumnInt64(index) != 0;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                value = SqlToUInt64(st.ColumnInt64(index));
            } else if constexpr (std::is_same_v<T, TDateTime>) {
                value = Iso8601ToDateTime(st.ColumnText(index));
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                value = ClampToInt32(st.ColumnInt64(index));
            } else {
                value = st.ColumnInt64(index);
            }
        },
        column.Field);
}

class TArchiveTables {
public:
    explicit TArchiveTables(TSqliteDb& db) : fDb(db) {}

    TSqliteDb& Db() { return fDb; }

    // The row with this id, or nothing when there is none.
    template <class R> std::optional<R> Load(std::int64_t id) {
        auto rows = Select<R>("ID=?", {SqlInt(id)});
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    // Rows matching a WHERE clause (program text with ? placeholders), in storage order.
    template <class R>
    std::vector<R> Select(std::string_view where, const std::vector<TSqlValue>& params = {},
                          std::string_view tail = {}) {
        const auto& def = R::Def();
        std::string sql = SelectText(def);
        if (!where.empty()) sql.append(" WHERE ").append(where);
        sql.append(tail);
        auto st = fDb.Prepare(sql);
        st.BindAll(params);
        std::vector<R> rows;
        while (st.Step()) {
            R row;
            row.ID = st.ColumnInt64(0);
            for (std::size_t i = 0; i < def.Columns.size(); ++i)
                ReadField(row, def.Columns[i], st, static_cast<int>(i + 1));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // The first row the database returns for the clause, with no ordering.
    template <class R> std::optional<R> First(std::string_view where, const std::vector<TSqlValue>& params) {
        auto rows = Select<R>(where, params, " LIMIT 1");
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    // Inserts the row (a new id, never one used before) and stores that id in it.
    template <class R> std::int64_t Add(R& row) {
        const auto& def = R::Def();
        static const std::string sql = InsertText(def);
        auto st = fDb.Prepare(sql);
        BindColumns(st, row, def);
        st.Run();
        row.ID = fDb.LastInsertRowId();
        return row.ID;
    }

    // Stores every column of an existing row; false when the row is gone.
    template <class R> bool Update(const R& row) {
        const auto& def = R::Def();
        static const std::string sql = UpdateText(def);
        auto st = fDb.Prepare(sql);
        const int bound = BindColumns(st, row, def);
        st.Bind(bound + 1, SqlInt(row.ID));
        st.Run();
        return fDb.Changes() > 0;
    }

    // Inserts a row with ID 0 (true) or stores an existing one (false).
    template <class R> bool Save(R& row) {
        if (row.ID != 0) {
            Update(row);
            return false;
        }
        Add(row);
        return true;
    }

    template <class R> bool Delete(std::int64_t id) {
        auto st = fDb.Prepare("DELETE FROM " + std::string(R::Def().Name) + " WHERE ID=?");
        st.Bind(1, SqlInt(id));
        st.Run();
        return fDb.Changes() > 0;
    }

private:
    template <class R> static std::string SelectText(const TTableDef<R>& def) {
        std::string sql = "SELECT ID";
        for (const auto& c : def.Columns)
            sql.append(",").append(c.Name);
        return sql.append(" FROM ").append(def.Name);
    }

    template <class R> static std::string InsertText(const TTableDef<R>& def) {
        std::string names;
        std::string marks;
        for (const auto& name : WrittenNames(def)) {
            names.append(names.empty() ? "" : ",").append(name);
            marks.append(marks.empty() ? "?" : ",?");
        }
        return "INSERT INTO " + std::string(def.Name) + "(" + names + ") VALUES(" + marks + ")";
    }

    template <class R> static std::string UpdateText(const TTableDef<R>& def) {
        std::string sets;
        for (const auto& name : WrittenNames(def))
            sets.append(sets.empty() ? "" : ",").append(name).append("=?");
        return "UPDATE " + std::string(def.Name) + " SET " + sets + " WHERE ID=?";
    }

    // The stored columns, then the derived ones: the order of every write's parameters.
    template <class R> static std::vector<std::string_view> WrittenNames(const TTableDef<R>& def) {
        std::vector<std::string_view> names;
        for (const auto& c : def.Columns)
            names.push_back(c.Name);
        for (const auto& d : def.Derived)
            names.push_back(d.Name);
        return names;
    }

    // Binds ?1.. as WrittenNames lists them; returns how many were bound.
    template <class R> static int BindColumns(TSqliteStatement& st, const R& row, const TTableDef<R>& def) {
        int index = 0;
        for (const auto& c : def.Columns)
            st.Bind(++index, FieldValue(row, c));
        for (const auto& d : def.Derived)
            st.Bind(++index, d.Value(row));
        return index;
    }

    TSqliteDb& fDb;
};

} // namespace kestrova
