/*
 * Checks the functions and collations that RegisterArchiveSqlFunctions installs on a connection:
 * UpperU, SYSTEMNOCASE and ISO8601. Each is run through SQL and, where a C++ counterpart exists,
 * also called directly. The file also checks conversion between TDateTime and the ISO 8601 text
 * the archive stores.
 */
#include "archive/ArchiveSqlFunctions.h"
#include "archive/Iso8601.h"
#include "archive/SqliteDb.h"
#include "archive/UnicodeCase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace kestrova;

namespace {

// One raw connection with the archive's functions, as any program opening the file needs.
class SqlFunctions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RegisterArchiveSqlFunctions(fDb.Handle()), SQLITE_OK); }

    // Binds the parameters, steps once and returns column 0 as text, or "<null>" for NULL so that
    // NULL differs from empty text.
    std::string Text(const std::string& sql, const std::vector<TSqlValue>& params = {}) {
        auto st = fDb.Prepare(sql);
        st.BindAll(params);
        EXPECT_TRUE(st.Step());
        return st.IsNull(0) ? "<null>" : st.ColumnText(0);
    }

    test::TempDir fDir;
    TSqliteDb fDb{fDir / "f.sqlite"};
};

} // namespace

TEST_F(SqlFunctions, UpperUFoldsAllOfUnicodeAndKeepsNull) {
    EXPECT_EQ(Text("SELECT UpperU(NULL)"), "<null>");
    EXPECT_EQ(Text("SELECT UpperU(?)", {SqlText("иванов пётр ґ ї, é")}), "ИВАНОВ ПЁТР Ґ Ї, É");
    EXPECT_EQ(UpperCaseU("иванов пётр ґ ї, é"), "ИВАНОВ ПЁТР Ґ Ї, É");
    // Only letters change: %, _, the backslash and quotes pass through as they are.
    EXPECT_EQ(Text("SELECT UpperU(?)", {SqlText("абв%_\\\"'")}), "АБВ%_\\\"'");
    EXPECT_EQ(UpperCaseU("a\xFF\xD0"), "A\xFF\xD0"); // bad bytes stay
}

TEST_F(SqlFunctions, SystemNoCaseComparesLettersWithoutCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"иванов", "ИВАНОВ", 0}, {"Straße", "STRAßE", 0}, {"abc", "ABD", -1},
        {"Б", "а", 1},           {"ab", "AB c", -1},      {"x\xFF", "X\xFF", 0},
    };
    for (const auto& c : cases) {
        const int r = CompareTextNoCase(c.a, c.b);
        // (r > 0) - (r < 0) reduces any comparison result to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(Text("SELECT ? = ? COLLATE SYSTEMNOCASE", {SqlText(c.a), SqlText(c.b)}),
                  c.sign == 0 ? "1" : "0");
    }
}

TEST_F(SqlFunctions, Iso8601ComparesAsDates) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"2024-01-02", "2024-01-02T00:00:00", 0},
        {"2024-01-02T10:00:00", "2024-01-02T09:59:59", 1},
        {"2024-01-02 10:00", "2024-01-02T10:00:00.000", 0},
        {"2023-12-31T23:59:59", "2024-01-01", -1},
        {"2024-01-02T10:00:00.5", "2024-01-02T10:00:00", 1},
        {"", "1899-12-30", -1}, // the zero date-time is stored empty and sorts first
        {"garbage", "2024-01-01", -1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const int r = CompareIso8601(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
        // Comparing in the other order must give the opposite sign.
        EXPECT_EQ((-CompareIso8601(c.b, c.a) > 0) - (-CompareIso8601(c.b, c.a) < 0), c.sign);
        // The SQL < under the collation is 1 exactly when the direct comparison is negative.
        EXPECT_EQ(Text("SELECT ? < ? COLLATE ISO8601", {SqlText(c.a), SqlText(c.b)}), c.sign < 0 ? "1" : "0");
    }
}

TEST(Iso8601, StoredFormsRoundTrip) {
    const TDateTime t = EncodeDateTime({2024, 2, 29, 13, 5, 9, 0});
    EXPECT_EQ(DateTimeToIso8601(t), "2024-02-29T13:05:09");
    EXPECT_EQ(DateToIso8601(t), "2024-02-29");
    EXPECT_DOUBLE_EQ(Iso8601ToDateTime("2024-02-29T13:05:09"), t);
    // Before the zero date the time of day adds to the day's magnitude: day -1 plus a quarter day
    // gives -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(Iso8601ToDateTime("1899-12-29T06:00:00"), -1.25);
    EXPECT_EQ(DateTimeToIso8601(0), "");
    // Each of these decodes to 0: empty text, a day that does not exist, unpadded fields, an hour
    // out of range and trailing characters.
    for (const char* bad : {"", "2024-02-30", "2024-1-1", "2024-01-01T25:00", "2024-01-01T10:00:00x"})
        EXPECT_EQ(Iso8601ToDateTime(bad), 0) << bad;
}
