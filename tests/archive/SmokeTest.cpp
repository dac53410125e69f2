/*
 * Opens an archive in a temporary folder, adds one doctor and expects the first id, 1.
 */
#include "archive/ArchiveClientDB.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(Smoke, Opens) {
    test::TempDir dir;
    InitializeClientDB(dir.Path());
    std::int64_t id = 0;
    EXPECT_TRUE(ArchiveClientDB()->UpdateDoctor("Org", "Doc", "", "", "", "", id));
    EXPECT_EQ(id, 1);
    FinalizeClientDB();
}
