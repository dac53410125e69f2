/*
 * Checks the archive's record list in each form it comes in: the whole list from GetRecordList,
 * ids alone from GetRecordListIds, rows fetched by id from GetRecordListRows, and the callback
 * scan ScanRecordList. RecordList turns a failed listing into a visible "<failed>" entry, and
 * ListForms adds tied, textual and non-date registrations plus draft messages so that the forms
 * can be compared with each other and with ReferenceListIds. The tests cover newest-first order,
 * folder prefixes that keep case, filters that ignore case, characters that must be escaped, and
 * listings taken after writes, including writes from another connection and writes that are rolled
 * back.
 */
#include "ArchiveFixture.h"
#include "OtherConnection.h"

#include <functional>

using namespace kestrova;
using namespace kestrova::test;
using Names = std::vector<std::string>;

namespace {

class RecordList : public ArchiveTest {
protected:
    // Gives the listed file names. On failure it records which folder and filter failed and
    // returns the single name "<failed>", so the caller's comparison also fails instead of
    // comparing against an empty list.
    Names List(const std::string& folder, const std::string& filter) {
        const auto list = Db().GetRecordList(folder, filter);
        EXPECT_TRUE(list.has_value()) << folder << " | " << filter;
        return list ? FileNames(*list) : Names{"<failed>"};
    }
};

} // namespace

TEST_F(RecordList, EmptyFolderAndFilterGiveEveryRecordingNewestFirstOncePerRecording) {
    const auto ids = AddFixtureArchive();
    // Two messages on one recording must not repeat it.
    Db().UpdateMessage(ids[0], "1", "{}", false, "to", "", 1);
    // The fourth argument marks this second message as a draft. The assertions below only check
    // that Draft is set, not which message it comes from.
    Db().UpdateMessage(ids[0], "", "{}", true, "to", "", 1);
    const auto list = Db().GetRecordList("", "");
    ASSERT_TRUE(list);
    EXPECT_EQ(FileNames(*list),
              (Names{"/data/ward/a2.zar", "/data/Ward/a1.zar", "/data/Ward/A1.zar", "/data/other/b.zar"}));
    // Index 1, not 0: a2 is registered later than a1, so it comes first, and the recording with
    // the messages is the second row.
    const TRecordListRow& first = (*list)[1];
    EXPECT_EQ(first.ID, ids[0]);
    EXPECT_EQ(first.Name, "ИВАНОВ ИВАН");
    EXPECT_EQ(first.DoctorName, "Петрова А.");
    EXPECT_EQ(first.Organization, "Клиника №1");
    EXPECT_EQ(first.RecorderModel, "ECG-5");
    EXPECT_EQ(first.RecN, 1u);
    EXPECT_TRUE(first.New);
    EXPECT_DOUBLE_EQ(first.Registration, EncodeDateTime({2024, 3, 1, 10, 0, 0, 0}));
    EXPECT_TRUE(first.Draft.has_value());
    EXPECT_FALSE((*list)[0].Draft.has_value()); // no message at all
    EXPECT_EQ((*list)[3].Name, "");             // no patient
}

// Patient, doctor and organization names match the filter without case across Cyrillic, including
// ё. Recorder fields ignore case only for ASCII letters, so "HOLTER-Ш" finds a2 but "holter-ш"
// finds nothing. Expected names are in list order.
TEST_F(RecordList, FilterMatchesNamesWithoutCaseAndRecorderFieldsAsTyped) {
    AddFixtureArchive();
    struct Case {
        std::string filter;
        Names expected;
    };
    const Case cases[] = {
        {"иванов", {"/data/Ward/a1.zar"}},                   // lower-case Cyrillic finds upper-case patient
        {"пЁтР", {"/data/ward/a2.zar"}},                     // mixed case, ё
        {"петрова", {"/data/Ward/a1.zar"}},                  // doctor
        {"клиника", {"/data/Ward/a1.zar"}},                  // organization
        {"hospital", {"/data/ward/a2.zar"}},                 // Latin organization
        {"ecg", {"/data/Ward/a1.zar", "/data/Ward/A1.zar"}}, // model: ASCII without case
        {"HOLTER-Ш", {"/data/ward/a2.zar"}},
        {"holter-ш", {}},                                      // model: other letters exactly
        {"sn_00", {"/data/ward/a2.zar", "/data/Ward/a1.zar"}}, // _ stays a wildcard
        {"X%3", {"/data/Ward/A1.zar"}},                        // ... and %
        {"77", {"/data/other/b.zar"}},
        {"nobody", {}},
    };
    // An empty folder leaves every recording a candidate, so each case tests the filter alone.
    for (const auto& c : cases)
        EXPECT_EQ(List("", c.filter), c.expected) << c.filter;
}

// The folder matches as a byte-exact prefix: "/data/Ward/" and "/data/ward/" give disjoint lists,
// and "/DATA/" gives none.
TEST_F(RecordList, FolderIsAnExactPrefixOfTheFileName) {
    AddFixtureArchive();
    EXPECT_EQ(List("/data/Ward/", ""), (Names{"/data/Ward/a1.zar", "/data/Ward/A1.zar"}));
    EXPECT_EQ(List("/data/ward/", ""), (Names{"/data/ward/a2.zar"}));
    EXPECT_EQ(List("/data/Ward/", "jones"), (Names{"/data/Ward/A1.zar"}));
    EXPECT_EQ(List("/data/ward/", "jones"), Names{});
    EXPECT_EQ(List("/DATA/", ""), Names{});
}

TEST_F(RecordList, QuotesPercentUnderscoreAndBackslashAreLiteralInFoldersAndSafeInFilters) {
    const std::string odd[] = {"/d/a\"b/", "/d/a'b/", "/d/a%b/", "/d/a_b/", "/d/a\\b/"};
    // n gives each odd folder its own registration, so a later folder in the array sorts nearer
    // the top.
    int n = 0;
    for (const auto& folder : odd) {
        ++n;
        // Both the patient name and the recorder model carry the folder's special character, so
        // the filter path and the folder path each meet it.
        AddRecording({folder + "r.zar", static_cast<TDateTime>(n), "Пациент " + folder, "", "", "M" + folder,
                      "", static_cast<std::uint64_t>(n)});
    }
    // Decoys: "/d/aXb/" would match a folder pattern "a_b" or "a%b" if wildcards survived there,
    // and "/d/a/b/" would match "a%b" with % matching "/".
    AddRecording({"/d/aXb/r.zar", 10, "x", "", "", "", "", 99});
    AddRecording({"/d/a/b/r.zar", 11, "y", "", "", "", "", 98});
    // The five odd recordings in list order. The backslash folder was added last with the largest
    // registration, so it comes first.
    const Names all{"/d/a\\b/r.zar", "/d/a_b/r.zar", "/d/a%b/r.zar", "/d/a'b/r.zar", "/d/a\"b/r.zar"};
    for (const auto& folder : odd) {
        EXPECT_EQ(List(folder, ""), Names{folder + "r.zar"}) << folder;
        // In the typed filter % and _ stay wildcards; the other characters match themselves.
        const bool wildcard = folder.find_first_of("%_") != std::string::npos;
        // With a wildcard the filter matches every "Пациент /d/a?b/" name. For example "_" stands
        // for the one character that differs, so all five are found, while the decoys, named "x"
        // and "y", are not.
        EXPECT_EQ(List("", "пациент " + folder), wildcard ? all : Names{folder + "r.zar"}) << folder;
        // The folder prefix narrows the wildcard model filter back to the one recording in that
        // folder.
        EXPECT_EQ(List(folder, "M" + folder), Names{folder + "r.zar"}) << folder;
    }
    // Filters made of quotes and statement text match no name, and the Record table still holds
    // all seven rows added above.
    EXPECT_EQ(List("", "\" OR 1=1 OR \""), Names{});
    EXPECT_EQ(List("", "'); DROP TABLE Record; --"), Names{});
    EXPECT_EQ(Count("Record"), 7);
}

TEST_F(RecordList, AFailingStatementGivesNoTable) {
    AddFixtureArchive();
    // Longer than SQLite accepts for a LIKE pattern.
    EXPECT_FALSE(Db().GetRecordList("", std::string(60'000, 'a')).has_value());
    EXPECT_TRUE(Db().GetRecordList("", "a").has_value()); // the client carries on
}

namespace {

// The fixture archive and recordings whose registrations tie with it or are not dates
// at all, with names in lower case so that upper-casing decides the matches.
class ListForms : public RecordList {
protected:
    // The base SetUp must run first so that Db() is open before any recording is added.
    void SetUp() override {
        RecordList::SetUp();
        fIds = AddFixtureArchive();
        // The same instant as a1's registration, so ordering among equal instants is decided by
        // id.
        const TDateTime tie = EncodeDateTime({2024, 3, 1, 10, 0, 0, 0});
        AddRecording({"/data/Ward/t1.zar", tie, "петренко олена", "smith", "", "ecg-5", "", 11});
        // Added with a zero registration and then overwritten with raw text, because AddRecording
        // takes only a TDateTime.
        const auto t2 = AddRecording({"/data/ward/t2.zar", 0, "іваненко", "", "", "", "sn_001", 12});
        SetRegistration(t2, SqlText("2024-03-01 10:00"));            // the same instant written otherwise
        AddRecording({"/data/zero.zar", 0, "", "", "", "", "", 13}); // stored as ""
        // The column's text affinity stores numbers as their text.
        const std::pair<const char*, TSqlValue> odd[] = {
            {"/data/garbage.zar", SqlText("garbage")}, {"/data/5.zar", SqlInt(5)},
            {"/data/2.5.zar", TSqlValue{2.5}},         {"/data/null.zar", SqlNull()},
            {"/data/blob.zar", SqlBlob("\x01")},
        };
        // Each odd file gets a zero registration first, then the raw value, so the column holds an
        // integer, a real, NULL, a blob and non-date text.
        for (const auto& [name, value] : odd)
            SetRegistration(AddRecording({name, 0, "", "", "", "", "", 14}), value);
        // Only fIds[0] and fIds[1] get messages, so Draft is set on those two rows and empty
        // everywhere else.
        Db().UpdateMessage(fIds[0], "1", "{}", false, "to", "", 1);
        Db().UpdateMessage(fIds[0], "", "{}", true, "to", "", 1);
        Db().UpdateMessage(fIds[1], "", "{}", true, "to", "", 2);
    }

    // Writes Registration through a prepared UPDATE inside Atomic, so the value is stored as
    // given, subject only to the column's affinity, instead of being converted from a TDateTime.
    void SetRegistration(std::int64_t aId, const TSqlValue& aValue) {
        Db().Atomic([&](TArchiveTables& t) {
            auto st = t.Db().Prepare("UPDATE Record SET Registration=? WHERE ID=?");
            st.BindAll({aValue, SqlInt(aId)});
            st.Run();
        });
    }

    // Ids returned by AddFixtureArchive in SetUp; fIds[0] and fIds[1] are the recordings given
    // messages.
    std::vector<std::int64_t> fIds;
};

} // namespace

// For each folder and filter pair, ReferenceListIds is the expectation. The whole list and the id
// list must equal it, and fetching rows for those ids must reproduce the whole list, with the same
// rows in the same order.
TEST_F(ListForms, WholeListAndTwoStepsGiveTheOneStatementsRowsInItsOrder) {
    struct Case {
        std::string folder;
        std::string filter;
    };
    const Case cases[] = {
        {"", ""},        {"/data/", ""},     {"/data/Ward/", ""},
        {"/none/", ""},  {"", "иванов"},     {"", "ИВАНЕНКО"},
        {"", "олена"},   {"/data/", "пЁтР"}, {"", "ecg"},
        {"", "sn_00"},   {"", "%"},          {"/data/Ward/", "SMITH"},
        {"", "клиника"}, {"", "ш"},          {"/data/ward/", "jones"},
        {"", "nobody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " | " + c.filter);
        const auto expected = ReferenceListIds(Db(), c.folder, c.filter);
        const auto list = Db().GetRecordList(c.folder, c.filter);
        const auto ids = Db().GetRecordListIds(c.folder, c.filter);
        ASSERT_TRUE(list && ids);
        EXPECT_EQ(Ids(*list), expected);
        EXPECT_EQ(*ids, expected);
        EXPECT_EQ(Db().GetRecordListRows(*ids), list);
    }
}

TEST_F(ListForms, TiesKeepIdOrderAndValuesThatAreNoDatesSortAsSQLiteSortsThem) {
    // Newest first: blobs above every text, equal instants by id, texts that are no
    // date below the dates (by their bytes), NULL last.
    const Names expected{"/data/blob.zar",    "/data/ward/a2.zar", "/data/Ward/a1.zar", "/data/Ward/t1.zar",
                         "/data/ward/t2.zar", "/data/Ward/A1.zar", "/data/other/b.zar", "/data/garbage.zar",
                         "/data/5.zar",       "/data/2.5.zar",     "/data/zero.zar",    "/data/null.zar"};
    // blob.zar is first because SQLite sorts blobs above text, and descending order puts them on
    // top. null.zar is last because NULL sorts below everything.
    EXPECT_EQ(List("", ""), expected);
    const auto ids = Db().GetRecordListIds("", "");
    ASSERT_TRUE(ids);
    // Rows fetched by id keep the order of the ids asked for, so they must repeat the whole list.
    const auto rows = Db().GetRecordListRows(*ids);
    ASSERT_TRUE(rows);
    EXPECT_EQ(FileNames(*rows), expected);
}

// The scan delivers rows in its own order through the callback and returns order, where order[i]
// is the index among the scanned rows of the list's i-th row. Only the fields in the mask are
// filled, while ID and Registration are always present.
TEST_F(ListForms, AScanReadsOnlyTheFieldsAskedAndTellsTheListsOrder) {
    for (const std::string filter : {"", "иван", "ecg"}) {
        SCOPED_TRACE(filter);
        const auto list = Db().GetRecordList("/data/", filter);
        ASSERT_TRUE(list);
        TRecordList scanned;
        const auto order = Db().ScanRecordList("/data/", filter, rlName | rlDraft,
                                               [&](const TRecordListRow& aRow) { scanned.push_back(aRow); });
        ASSERT_TRUE(order);
        ASSERT_EQ(order->size(), list->size());
        for (std::size_t i = 0; i < order->size(); ++i) {
            const TRecordListRow& row = scanned[(*order)[i]];
            const TRecordListRow& whole = (*list)[i];
            // A default row with only the four expected fields copied, so any extra field the scan
            // filled would make the comparison fail.
            TRecordListRow expected;
            expected.ID = whole.ID;
            expected.Registration = whole.Registration;
            expected.Name = whole.Name;
            expected.Draft = whole.Draft;
            EXPECT_EQ(row, expected) << i;
        }
        // The same statement with its order in SQL, as another program runs it.
        const auto shellIds = StatementIds(Db(), RecordListKeysQuery("/data/", filter, rlName | rlDraft));
        EXPECT_EQ(shellIds, Ids(*list));
    }
    // A pattern longer than SQLite accepts makes the scan return an empty optional as well, even
    // with an empty field mask.
    EXPECT_FALSE(
        Db().ScanRecordList("", std::string(60'000, 'a'), 0, [](const TRecordListRow&) {}).has_value());
}

TEST_F(ListForms, RowsComeInTheOrderAskedAndRecordingsGoneMeanwhileAreLeftOut) {
    const auto list = Db().GetRecordList("", "");
    ASSERT_TRUE(list);
    const auto ids = Ids(*list);
    // (*list)[2] is deleted after the list was taken, so asking for its id afterwards must skip
    // it.
    ASSERT_TRUE(Db().DeleteRecordByFileName((*list)[2].FileName));
    // The ids are asked out of order, including the deleted id and 9999, which names no record.
    // The result keeps the requested order and drops both missing ids, giving list rows 3, 0 and
    // 1.
    const std::int64_t asked[] = {ids[3], ids[0], ids[2], 9999, ids[1]};
    const auto rows = Db().GetRecordListRows(asked);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (TRecordList{(*list)[3], (*list)[0], (*list)[1]}));
    // An empty request gives an empty list, not a failure.
    EXPECT_EQ(Db().GetRecordListRows({}), TRecordList{});
}

TEST_F(RecordList, TheStoredUpperCaseNameFollowsEveryWriteOfAPatientName) {
    const auto record = AddRecording({"/r/x.zar", 1, "петренко олена", "", "", "", "", 1});
    // Follows the recording through its investigation to the patient whose stored upper-case name
    // is checked.
    const std::int64_t patient =
        Db().Atomic([&](TArchiveTables& t) { return t.Load<TInv>(t.Load<TRecord>(record)->Inv)->Patient; });
    EXPECT_EQ(StoredUpperName(Db(), patient), "ПЕТРЕНКО ОЛЕНА");
    std::int64_t added = 0;
    // added starts at 0 and is passed by reference; the name read back is that of the patient
    // whose id the call leaves in it. The upper-casing also covers Ukrainian ґ and Latin é.
    Db().UpdatePatient(added, "ґудзь émile", 0, "", "", "", "", "", 0, 0, 0);
    EXPECT_EQ(StoredUpperName(Db(), added), "ҐУДЗЬ ÉMILE");

    struct Case {
        const char* what;
        std::function<void()> write;
        std::string upper;
        std::string found; // a filter that finds the recording now
        std::string gone;  // one that found it before
    };
    // The cases run in order and build on each other: each gone filter is the previous case's
    // found name. For example, "ірина" finds the recording after the first rename and nothing
    // after the second.
    const Case cases[] = {
        {"renamed in the patient dialog",
         [&] {
             // Copied because UpdatePatient takes the id by reference.
             std::int64_t id = patient;
             Db().UpdatePatient(id, "Коваль ірина", 1, "", "", "", "", "", 0, 0, 0);
         },
         "КОВАЛЬ ІРИНА", "ІРИНА", "олена"},
        {"renamed through the table mapping",
         [&] {
             // A rename through the table mapping must refresh the stored upper-case name just as
             // UpdatePatient does.
             Db().Atomic([&](TArchiveTables& t) {
                 auto p = t.Load<TPatient>(patient);
                 p->Name = "Шевченко Тарас";
                 t.Update(*p);
             });
         },
         "ШЕВЧЕНКО ТАРАС", "тарас", "ірина"},
        {"name cleared",
         [&] {
             std::int64_t id = patient;
             // With the name cleared, the found filter is empty, which still lists /r/x.zar
             // because it is the only recording.
             Db().UpdatePatient(id, "", 0, "", "", "", "", "", 0, 0, 0);
         },
         "", "", "тарас"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        EXPECT_EQ(StoredUpperName(Db(), patient), c.upper);
        EXPECT_EQ(List("", c.found), Names{"/r/x.zar"});
        EXPECT_EQ(List("", c.gone), Names{});
    }
}

namespace {

// The patient or doctor of a listed recording.
std::int64_t InvField(TArchiveClientDB& aDb, std::int64_t aRecordId, bool aDoctor) {
    // Loads the record, then its investigation, and returns the doctor or patient id held there.
    return aDb.Atomic([&](TArchiveTables& t) {
        const auto inv = t.Load<TInv>(t.Load<TRecord>(aRecordId)->Inv);
        return aDoctor ? inv->Doctor : inv->Patient;
    });
}

// Another program writing to the archive file.
void WriteElsewhere(const std::filesystem::path& aFileName, const char* aSql) {
    // A separate connection to the same file; a write that does not return SQLITE_OK reports that
    // connection's message.
    TOtherConnection other(aFileName);
    EXPECT_EQ(other.Exec(aSql), SQLITE_OK) << other.ErrorMessage();
}

} // namespace

TEST_F(ListForms, ListingsFollowEveryChangeMadeSinceTheLastListing) {
    const std::string folder = "/data/";
    const std::string filter = "иван";
    // The list in one of its two forms: ids in the list's order, or a scan reading names.
    const auto listing = [&](bool aScan) {
        std::vector<std::pair<std::int64_t, std::string>> rows;
        if (aScan) {
            const auto order = Db().ScanRecordList(folder, filter, rlName, [&](const TRecordListRow& aRow) {
                rows.emplace_back(aRow.ID, aRow.Name);
            });
            EXPECT_TRUE(order);
        } else {
            const auto ids = Db().GetRecordListIds(folder, filter);
            EXPECT_TRUE(ids);
            // value_or keeps a failed listing to no rows after the EXPECT_TRUE has recorded the
            // failure.
            for (const std::int64_t id : ids.value_or(std::vector<std::int64_t>{}))
                rows.emplace_back(id, "");
        }
        return rows;
    };
    // Builds the expected pairs from the whole list, which is itself checked against
    // ReferenceListIds on every call.
    const auto expected = [&](bool aScan) {
        std::vector<std::pair<std::int64_t, std::string>> rows;
        const auto list = Db().GetRecordList(folder, filter);
        EXPECT_TRUE(list);
        if (!list) return rows;
        for (const auto& row : *list)
            rows.emplace_back(row.ID, aScan ? row.Name : "");
        EXPECT_EQ(Ids(*list), ReferenceListIds(Db(), folder, filter));
        return rows;
    };
    const std::int64_t patient = InvField(Db(), fIds[1], false);
    // The doctor of t1, whose name "smith" does not match the filter until the rename below adds
    // "Иван".
    const std::int64_t doctor = InvField(Db(), Db().FindRecordByFileName("/data/Ward/t1.zar"), true);
    // The changes run in this order and depend on it: the move needs /data/new.zar from the first
    // change, and the patient deleted last is the one renamed earlier.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a recording added",
         [&] {
             AddRecording({"/data/new.zar", EncodeDateTime({2024, 3, 3, 8, 0, 0, 0}), "Иваненко Петро", "",
                           "", "", "", 21});
         }},
        {"a patient renamed",
         [&] {
             std::int64_t id = patient;
             Db().UpdatePatient(id, "Иванова Мария", 0, "", "", "", "", "", 0, 0, 0);
         }},
        {"a doctor renamed",
         [&] {
             std::int64_t id = doctor;
             Db().UpdateDoctor("", "Иван Smith", "", "", "", "", id);
         }},
        {"a recording deleted", [&] { ASSERT_TRUE(Db().DeleteRecordByFileName("/data/Ward/a1.zar")); }},
        {"a recording moved out of the folder",
         [&] { ASSERT_TRUE(Db().RenameRecordFile("/data/new.zar", "/moved/new.zar")); }},
        {"another program's write",
         [&] {
             // Sets the recorder number of zero.zar to text containing "иван", so that recording
             // starts matching the filter.
             WriteElsewhere(FileName(),
                            "UPDATE Record SET RecorderNo='иван-7' WHERE FileName='/data/zero.zar'");
         }},
        {"a patient removed", [&] { ASSERT_TRUE(Db().DeletePatient(patient)); }},
    };
    bool scan = false;
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Alternates the two forms, starting with the scan, so that each change is seen by one of
        // them.
        scan = !scan;
        const auto before = listing(scan);
        EXPECT_EQ(before, expected(scan));
        change();
        const auto after = listing(scan);
        // Every change must alter what the listing shows, so a stale listing from before the
        // change fails here.
        EXPECT_NE(after, before);
        EXPECT_EQ(after, expected(scan));
    }
}

TEST_F(ListForms, AListingOfWritesLaterUndoneIsNotKept) {
    Reopen(std::chrono::milliseconds(50));
    // Inside the batch, the added recording appears in the listing and matches ReferenceListIds.
    Db().StartBatchUpdateDb();
    AddRecording(
        {"/data/undone.zar", EncodeDateTime({2024, 3, 3, 8, 0, 0, 0}), "Иван Undone", "", "", "", "", 31});
    const auto withWrite = Db().GetRecordListIds("/data/", "иван");
    ASSERT_TRUE(withWrite);
    EXPECT_EQ(*withWrite, ReferenceListIds(Db(), "/data/", "иван"));
    // A reader keeps the batch from being stored: its writes are rolled back.
    {
        TOtherConnection reader(FileName());
        reader.HoldRead();
        // The held read makes storing the batch fail with EArchiveDbError. Per the comment above,
        // the batch's writes are then rolled back.
        EXPECT_THROW(Db().StoreBatchWrites(), EArchiveDbError);
        reader.Release();
    }
    Db().EndBatchUpdateDb();
    const auto undone = Db().GetRecordListIds("/data/", "иван");
    ASSERT_TRUE(undone);
    // The listing taken during the batch is not reused: after the rollback it has exactly one id
    // fewer, the undone recording.
    EXPECT_EQ(undone->size() + 1, withWrite->size());
    EXPECT_EQ(*undone, ReferenceListIds(Db(), "/data/", "иван"));
}
