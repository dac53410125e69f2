// Loadable SQLite extension with the archive's collations and "UpperU", so that the
// sqlite3 command-line shell can run the archive's own queries on an archive file
// (".load" it). The shell and this module share the system's libsqlite3.

#include "archive/ArchiveSqlFunctions.h"

struct sqlite3;
struct sqlite3_api_routines;

extern "C" int sqlite3_extension_init(sqlite3* db, char**, const sqlite3_api_routines*) {
    return kestrova::RegisterArchiveSqlFunctions(db);
}
