#pragma once
// What every connection to the archive file needs: the collations SYSTEMNOCASE and
// ISO8601 that its columns declare, and the scalar function "UpperU".

struct sqlite3;

namespace kestrova {

// Returns an SQLite result code (SQLITE_OK on success).
int RegisterArchiveSqlFunctions(sqlite3* db);

} // namespace kestrova
