/*
 * Opens archive files left in other shapes and checks what the program makes of them: an older
 * layout with missing columns and an unknown one, the previous schema without the stored
 * upper-case patient name, files changed by a program that does not keep that column,
 * registrations stored as numbers, files whose newest rows were deleted, and files that are no
 * database at all. Each file is built with its own TSqliteDb connection that registers the
 * archive's SQL functions, so the tables can be created with the SYSTEMNOCASE and ISO8601
 * collations. The file is then opened with InitializeClientDB and ArchiveClientDB and closed with
 * FinalizeClientDB, after the test releases its own handle.
 */
#include "ArchiveFixture.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSqlFunctions.h"

#include <fstream>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// A file as an older program left it: ids that SQLite may reuse, some columns missing,
// one column this program does not know.
void WriteOlderFile(const std::filesystem::path& file) {
    TSqliteDb db(file);
    // The tables below name the SYSTEMNOCASE and ISO8601 collations, so the functions must be
    // registered before they are created.
    ASSERT_EQ(RegisterArchiveSqlFunctions(db.Handle()), 0);
    db.Exec("CREATE TABLE Doctor(ID INTEGER PRIMARY KEY, Organization TEXT COLLATE SYSTEMNOCASE, "
            "DoctorName TEXT COLLATE SYSTEMNOCASE)");
    db.Exec("CREATE TABLE Patient(ID INTEGER PRIMARY KEY, Doctor INTEGER, Name TEXT COLLATE SYSTEMNOCASE, "
            "Birthdate TEXT COLLATE ISO8601)");
    db.Exec("CREATE TABLE Inv(ID INTEGER PRIMARY KEY, Doctor INTEGER, Patient INTEGER)");
    db.Exec("CREATE TABLE Record(ID INTEGER PRIMARY KEY, Inv INTEGER, FileName TEXT COLLATE SYSTEMNOCASE, "
            "Registration TEXT COLLATE ISO8601, New INTEGER, RecN INTEGER, Legacy TEXT)");
    db.Exec("CREATE INDEX OldRecordInv ON Record(Inv)");
    db.Exec("CREATE TABLE MessageRec(ID INTEGER PRIMARY KEY, Rec INTEGER, RecN INTEGER, MessageNo TEXT, "
            "Text TEXT, Draft INTEGER)");
    db.Exec("INSERT INTO Doctor VALUES(1, 'Клиника', 'Петрова')");
    db.Exec("INSERT INTO Patient VALUES(4, 1, 'ИВАНОВ', '1950-01-02')");
    db.Exec("INSERT INTO Inv VALUES(2, 1, 4)");
    // RecN -1 is read back later as the largest uint64_t, and Legacy is the column this program
    // does not know.
    db.Exec("INSERT INTO Record VALUES(7, 2, '/old/a.zar', '2020-05-05T10:00:00', 1, -1, 'keep me')");
    db.Exec("INSERT INTO Record VALUES(9, 2, '/old/b.zar', '2020-05-06T10:00:00', 0, 12, NULL)");
    // Message 3 belongs to record 9, the row with the highest id, which the first test deletes.
    db.Exec("INSERT INTO MessageRec VALUES(3, 9, 12, '1', '{\"c\":1}', 0)");
}

// Statements run on the file by another program: a connection of its own that has the
// archive's functions.
void RunOnFile(const std::filesystem::path& file, std::initializer_list<const char*> statements) {
    // Runs the statements in order on a fresh connection, which closes when it goes out of scope.
    TSqliteDb db(file);
    ASSERT_EQ(RegisterArchiveSqlFunctions(db.Handle()), 0);
    for (const char* sql : statements)
        db.Exec(sql);
}

// A file as this program left it before patients kept their upper-cased name: every
// table and column of today but that one, and names in lower case.
void WritePreviousFile(const std::filesystem::path& file) {
    TSqliteDb db(file);
    ASSERT_EQ(RegisterArchiveSqlFunctions(db.Handle()), 0);
    TArchiveModel model = CreateArchiveModel();
    for (auto& table : model.Tables)
        std::erase_if(table.Columns, [](const TColumnSchema& c) { return !c.Fill.empty(); });
    CreateArchiveTables(db, model);
    auto st = db.Prepare("SELECT count(*) FROM pragma_table_info('Patient') WHERE name='NameUpper'");
    ASSERT_TRUE(st.Step());
    ASSERT_EQ(st.ColumnInt64(0), 0);
    db.Exec("INSERT INTO Doctor(ID, DoctorName, Organization) VALUES(1, 'петрова', 'клініка')");
    // Patient 2 has doctor 0 and patient 3 a NULL name, so the upgrade must handle a missing
    // doctor and keep NULL.
    db.Exec("INSERT INTO Patient(ID, Doctor, Name) VALUES(1, 1, 'петренко олена'), (2, 0, 'smith john'), "
            "(3, 0, NULL)");
    db.Exec("INSERT INTO Inv(ID, Doctor, Patient) VALUES(1, 1, 1), (2, 0, 2), (3, 0, 3)");
    db.Exec("INSERT INTO Record(ID, Inv, FileName, Registration, RecorderModel) VALUES"
            "(1, 1, '/a/1.zar', '2021-01-01T00:00:00', 'ECG-5'), (2, 2, '/a/2.zar', '2021-01-02T00:00:00', "
            "'ECG-5'), (3, 3, '/b/3.zar', '2021-01-03T00:00:00', 'Holter')");
}

struct TListCase {
    std::string Folder;
    std::string Filter;
    // Record ids in the order the list must give them.
    std::vector<std::int64_t> Expected;
};

// Every form of the list gives the expected ids, as the one statement does.
void ExpectLists(TArchiveClientDB& db, const std::vector<TListCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder + " | " + c.Filter);
        const auto ids = db.GetRecordListIds(c.Folder, c.Filter);
        const auto list = db.GetRecordList(c.Folder, c.Filter);
        // An ASSERT failure returns from ExpectLists, skipping the remaining cases.
        ASSERT_TRUE(ids && list);
        EXPECT_EQ(*ids, c.Expected);
        EXPECT_EQ(Ids(*list), c.Expected);
        EXPECT_EQ(ReferenceListIds(db, c.Folder, c.Filter), c.Expected);
    }
}

class SchemaUpgrade : public ::testing::Test {
protected:
    TempDir fDir;
};

} // namespace

TEST_F(SchemaUpgrade, OlderFileIsOpenedWithItsRowsIdsAndUnknownColumnsKept) {
    WriteOlderFile(fDir / "ZuArchive.sqlite");
    InitializeClientDB(fDir.Path());
    auto db = ArchiveClientDB();

    const auto list = db->GetRecordList("/old/", "иванов");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // Record 9 is registered a day after record 7, so it comes first. Its Organization comes from
    // doctor 1 through investigation 2.
    EXPECT_EQ((*list)[0].ID, 9);
    EXPECT_EQ((*list)[0].Organization, "Клиника");
    EXPECT_EQ((*list)[0].Priority, 0); // added column, empty in old rows
    // Draft is false rather than empty because message 3 on record 9 has Draft 0.
    EXPECT_EQ((*list)[0].Draft, std::optional<bool>(false));
    EXPECT_EQ((*list)[1].RecN, std::numeric_limits<std::uint64_t>::max());
    EXPECT_DOUBLE_EQ(db->GetPatient(std::int64_t{4}).Birthdate, EncodeDate(1950, 1, 2));
    EXPECT_EQ(StoredUpperName(*db, 4), "ИВАНОВ");

    // Added columns are written and read like any other.
    db->SetRecordImportant(9, true);
    EXPECT_TRUE(db->UpdateMessageReceived("1", EncodeDate(2020, 5, 7), 12));
    const auto after = db->GetRecordList("", "");
    ASSERT_TRUE(after);
    // After SetRecordImportant(9, true), row 0 is still record 9 and its Mark reads 1.
    EXPECT_EQ((*after)[0].Mark, 1);

    // The highest row deleted: its id is not handed out again, so message 3 stays apart.
    ASSERT_TRUE(db->DeleteRecordByFileName("/old/b.zar"));
    const std::int64_t fresh = db->Atomic([](TArchiveTables& t) {
        TRecord r;
        r.FileName = "/new.zar";
        return t.Add(r);
    });
    // 10, not 9: the id of the deleted highest row is not handed out again, so message 3's Rec of
    // 9 cannot attach to the new row.
    EXPECT_EQ(fresh, 10);
    EXPECT_TRUE(db->GetMessages(fresh).empty());

    const auto legacy = db->Atomic([](TArchiveTables& t) {
        auto st = t.Db().Prepare("SELECT Legacy FROM Record WHERE ID=7");
        st.Step();
        return st.ColumnText(0);
    });
    EXPECT_EQ(legacy, "keep me");
    // Releases this handle before FinalizeClientDB closes the archive.
    db.reset();
    FinalizeClientDB();

    // A second opening finds nothing more to change.
    InitializeClientDB(fDir.Path());
    EXPECT_EQ(ArchiveClientDB()->GetRecordList("", "")->size(), 1u); // the new row has no investigation
    FinalizeClientDB();
}

TEST_F(SchemaUpgrade, AFileOfThePreviousSchemaGetsUpperCasedNamesAndListsAsBefore) {
    // The previous-schema file gets NameUpper filled on first opening. NULL names stay NULL, shown
    // as "<null>".
    WritePreviousFile(fDir / "ZuArchive.sqlite");
    InitializeClientDB(fDir.Path());
    auto db = ArchiveClientDB();
    EXPECT_EQ(StoredUpperName(*db, 1), "ПЕТРЕНКО ОЛЕНА");
    EXPECT_EQ(StoredUpperName(*db, 2), "SMITH JOHN");
    EXPECT_EQ(StoredUpperName(*db, 3), "<null>");
    // {3, 2, 1} follows the registrations from newest to oldest. "ПЕТРОВА" finds record 1 through
    // its doctor, and "ecg" finds both ECG-5 recordings but not the Holter one.
    ExpectLists(*db, {{"", "", {3, 2, 1}},
                      {"", "олена", {1}},
                      {"", "ОЛЕНА", {1}},
                      {"/a/", "John", {2}},
                      {"", "ПЕТРОВА", {1}},
                      {"", "ecg", {2, 1}},
                      {"/b/", "олена", {}}});
    db.reset();
    FinalizeClientDB();
}

TEST_F(SchemaUpgrade, UpperCasedNamesAnotherProgramLeftWrongAreCorrectedOnOpening) {
    WritePreviousFile(fDir / "ZuArchive.sqlite");
    InitializeClientDB(fDir.Path());
    // Opened and closed once so that the file now has the NameUpper column before the other
    // program writes to it.
    FinalizeClientDB();
    // A program that does not keep the column renames one patient and adds another; one
    // value differs from the right one only in case (as another locale's rules might).
    RunOnFile(fDir / "ZuArchive.sqlite",
              {"UPDATE Patient SET Name='коваль ірина' WHERE ID=1",
               "INSERT INTO Patient(ID, Name) VALUES(4, 'шевченко')", "UPDATE Inv SET Patient=4 WHERE ID=3",
               "UPDATE Patient SET NameUpper='smith JOHN' WHERE ID=2"});
    // Reopening recomputes every stored upper-case name, including the case-only difference
    // written for patient 2.
    InitializeClientDB(fDir.Path());
    auto db = ArchiveClientDB();
    EXPECT_EQ(StoredUpperName(*db, 1), "КОВАЛЬ ІРИНА");
    EXPECT_EQ(StoredUpperName(*db, 4), "ШЕВЧЕНКО");
    EXPECT_EQ(StoredUpperName(*db, 2), "SMITH JOHN");
    // "олена" no longer finds anything after the rename, and "шевченко" finds record 3 because
    // investigation 3 now points to patient 4.
    ExpectLists(*db, {{"", "ірина", {1}}, {"", "олена", {}}, {"", "шевченко", {3}}});
    db.reset();
    FinalizeClientDB();
}

TEST_F(SchemaUpgrade, RegistrationsKeptAsNumbersByAnotherProgramSortAsSQLiteSortsThem) {
    RunOnFile(
        fDir / "ZuArchive.sqlite",
        {"CREATE TABLE Inv(ID INTEGER PRIMARY KEY AUTOINCREMENT, Patient INTEGER)",
         "CREATE TABLE Record(ID INTEGER PRIMARY KEY AUTOINCREMENT, Inv INTEGER, Registration DATETIME)",
         "INSERT INTO Inv(ID) VALUES(1)",
         "INSERT INTO Record(Inv, Registration) VALUES(1, 5), (1, NULL), (1, '2021-01-01T00:00:00'), "
         "(1, 2.5), (1, 7), (1, '2020-01-01')"});
    InitializeClientDB(fDir.Path());
    auto db = ArchiveClientDB();
    // SQLite sorts NULL below numbers and numbers below text, so descending order gives the texts
    // 3 and 6 first, then 7, 5 and 2.5 (ids 5, 1 and 4), and the NULL of id 2 last.
    ExpectLists(*db, {{"", "", {3, 6, 5, 1, 4, 2}}});
    db.reset();
    FinalizeClientDB();
}

TEST_F(SchemaUpgrade, RowsDeletedBeforeTheUpgradeKeepTheirIdsRetired) {
    // The older program deleted the newest doctor, patient, investigation and record;
    // rows of other tables still refer to them.
    {
        TSqliteDb db(fDir / "ZuArchive.sqlite");
        ASSERT_EQ(RegisterArchiveSqlFunctions(db.Handle()), 0);
        db.Exec("CREATE TABLE Doctor(ID INTEGER PRIMARY KEY, DoctorName TEXT COLLATE SYSTEMNOCASE)");
        db.Exec(
            "CREATE TABLE Patient(ID INTEGER PRIMARY KEY, Doctor INTEGER, Name TEXT COLLATE SYSTEMNOCASE)");
        db.Exec("CREATE TABLE Inv(ID INTEGER PRIMARY KEY, Doctor INTEGER, Patient INTEGER)");
        db.Exec(
            "CREATE TABLE Record(ID INTEGER PRIMARY KEY, Inv INTEGER, FileName TEXT COLLATE SYSTEMNOCASE)");
        db.Exec("CREATE TABLE MessageRec(ID INTEGER PRIMARY KEY, Rec INTEGER, Text TEXT)");
        db.Exec("INSERT INTO Doctor VALUES(1, 'Петрова')");
        // Patient 2 names doctor 5 and investigation 1 names patient 6. Record 4 names
        // investigation 8 and message 1 names record 9, all ids with no row.
        db.Exec("INSERT INTO Patient VALUES(2, 5, 'Иванов')");
        db.Exec("INSERT INTO Inv VALUES(1, 1, 6)");
        db.Exec("INSERT INTO Inv VALUES(2, 4, 2)");
        db.Exec("INSERT INTO Record VALUES(3, 1, '/old/a.zar')");
        db.Exec("INSERT INTO Record VALUES(4, 8, '/old/b.zar')");
        db.Exec("INSERT INTO MessageRec VALUES(1, 9, 'old conclusion')");
    }
    InitializeClientDB(fDir.Path());
    auto db = ArchiveClientDB();
    const auto added = db->Atomic([](TArchiveTables& t) {
        TDoctor d;
        TPatient p;
        TInv i;
        TRecord r;
        // One new row in each of the four tables; each id must be above the highest id still
        // referenced for that table.
        return std::vector<std::int64_t>{t.Add(d), t.Add(p), t.Add(i), t.Add(r)};
    });
    EXPECT_GT(added[0], 5) << "Patient 2 still names doctor 5";
    EXPECT_GT(added[1], 6) << "investigation 1 still names patient 6";
    EXPECT_GT(added[2], 8) << "record 4 still names investigation 8";
    EXPECT_GT(added[3], 9) << "message 1 still names record 9";
    EXPECT_TRUE(db->GetMessages(added[3]).empty());
    db.reset();
    FinalizeClientDB();
}

TEST_F(SchemaUpgrade, AFileThatIsNotADatabaseStopsTheStartWithAnError) {
    // 4096 bytes of 'x' are not an SQLite database, so opening the archive must fail.
    std::ofstream(fDir / "ZuArchive.sqlite") << std::string(4096, 'x');
    EXPECT_THROW(InitializeClientDB(fDir.Path()), EArchiveDbError);
    // After a failed start, asking for the connection also throws, and a folder that does not
    // exist fails the same way.
    EXPECT_THROW(ArchiveClientDB(), EArchiveDbError);
    EXPECT_THROW(InitializeClientDB(fDir / "missing" / "folder"), EArchiveDbError);
}

TEST_F(SchemaUpgrade, CallsAfterFinalizeFailCleanly) {
    InitializeClientDB(fDir.Path());
    // The handle taken before FinalizeClientDB keeps working, while a new request after it throws
    // and ArchiveModel() is null.
    auto held = ArchiveClientDB(); // a call already running keeps the connection
    FinalizeClientDB();
    EXPECT_THROW(ArchiveClientDB()->GetDoctors(""), EArchiveDbError);
    EXPECT_TRUE(held->GetDoctors("").empty());
    EXPECT_EQ(ArchiveModel(), nullptr);
}
