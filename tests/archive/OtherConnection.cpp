/*
 * Opens a second, plain SQLite connection to the archive file with the archive's SQL functions
 * registered. HoldRead keeps a shared lock until Release commits. WriterWaits reports whether a
 * new read is refused as busy.
 */
#include "OtherConnection.h"

#include "archive/ArchiveSqlFunctions.h"

#include <gtest/gtest.h>

namespace kestrova::test {

TOtherConnection::TOtherConnection(const std::filesystem::path& aFileName) {
    EXPECT_EQ(sqlite3_open_v2(aFileName.c_str(), &fDb, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(RegisterArchiveSqlFunctions(fDb), SQLITE_OK);
}

TOtherConnection::~TOtherConnection() {
    sqlite3_close_v2(fDb);
}

int TOtherConnection::Exec(const char* aSql) {
    return sqlite3_exec(fDb, aSql, nullptr, nullptr, nullptr);
}

void TOtherConnection::HoldRead() {
    ASSERT_EQ(Exec("BEGIN"), SQLITE_OK);
    // BEGIN alone takes no lock. Reading the schema takes the shared lock.
    ASSERT_EQ(Exec("SELECT count(*) FROM sqlite_master"), SQLITE_OK);
}

void TOtherConnection::Release() {
    Exec("COMMIT");
}

bool TOtherConnection::WriterWaits() {
    // sqlite3_exec stops at the first failing statement and returns its code, and the COMMIT after
    // it ends any transaction that was left open.
    const int rc = Exec("BEGIN; SELECT count(*) FROM sqlite_master");
    Exec("COMMIT");
    return rc == SQLITE_BUSY;
}

} // namespace kestrova::test
