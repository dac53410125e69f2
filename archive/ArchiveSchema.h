#pragma once
// Creates the archive's tables on a new file and brings an older file up to date:
// missing tables and columns are added, and tables whose ids SQLite could hand out
// again (no AUTOINCREMENT) are rebuilt with the same rows and ids, so rows that still
// refer to a deleted row never attach to a new one. Derived columns (the upper-cased
// patient name) are filled or corrected on every opening.

#include "archive/SqliteDb.h"
#include "archive/ZuArchiveDbModel.h"

namespace kestrova {

// Runs inside the caller's transaction.
void CreateArchiveTables(TSqliteDb& db, const TArchiveModel& model);

} // namespace kestrova
