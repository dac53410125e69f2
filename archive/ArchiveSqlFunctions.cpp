/*
 * Registers the SQL pieces the archive's schema names on one connection. The two collations turn
 * SQLite's pointer-and-length pairs into string views for CompareTextNoCase and CompareIso8601,
 * and UpperU upper-cases through UpperCaseU. Registration stops at the first failing call and
 * returns its code.
 */
#include "archive/ArchiveSqlFunctions.h"

#include "archive/Iso8601.h"
#include "archive/UnicodeCase.h"

#include <sqlite3.h>

#include <string_view>

namespace kestrova {

namespace {

// A negative length is read as empty text.
std::string_view View(const void* data, int size) {
    return {static_cast<const char*>(data), static_cast<std::size_t>(size < 0 ? 0 : size)};
}

int SystemNoCase(void*, int sizeA, const void* a, int sizeB, const void* b) {
    return CompareTextNoCase(View(a, sizeA), View(b, sizeB));
}

int Iso8601Collation(void*, int sizeA, const void* a, int sizeB, const void* b) {
    return CompareIso8601(View(a, sizeA), View(b, sizeB));
}

void UpperU(sqlite3_context* context, int, sqlite3_value** argv) {
    // NULL in gives NULL out.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // The buffer is reused across calls on each thread; SQLITE_TRANSIENT makes SQLite copy the
    // text before the next call can overwrite it.
    thread_local std::string upper;
    UpperCaseU(View(text, sqlite3_value_bytes(argv[0])), upper);
    sqlite3_result_text64(context, upper.data(), upper.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

int RegisterArchiveSqlFunctions(sqlite3* db) {
    int rc = sqlite3_create_collation_v2(db, "SYSTEMNOCASE", SQLITE_UTF8, nullptr, SystemNoCase, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation_v2(db, "ISO8601", SQLITE_UTF8, nullptr, Iso8601Collation, nullptr);
    if (rc == SQLITE_OK)
        rc =
            sqlite3_create_function_v2(db, "UpperU", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                       nullptr, UpperU, nullptr, nullptr, nullptr);
    return rc;
}

} // namespace kestrova
