/*
 * Tests the archive client's single operations, each on a fresh archive built by the fixture.
 * Between them they cover the mark and new flags, record numbers across the whole unsigned 64-bit
 * range, notified marks given one at a time and in batches, message drafts, patient and doctor
 * upserts, id reuse and exact file name matching. LoadRecord reads rows back directly, and a row
 * that is gone reads as ID 0.
 */
#include "ArchiveFixture.h"
#include "support/CommitCount.h"

#include <limits>

using namespace kestrova;
using namespace kestrova::test;

namespace {

using ClientOps = ArchiveTest;

TRecord LoadRecord(TArchiveClientDB& db, std::int64_t id) {
    // A missing row gives a default TRecord, so a deleted record shows up as ID 0.
    return db.Atomic([&](TArchiveTables& t) { return t.Load<TRecord>(id).value_or(TRecord{}); });
}

} // namespace

TEST_F(ClientOps, RecordFlagsChangeOnlyTheirBitAndNeverReviveADeletedRow) {
    const auto ids = AddFixtureArchive();
    Db().Atomic([&](TArchiveTables& t) {
        auto r = t.Load<TRecord>(ids[0]);
        // Mark 3 sets both low bits. SetRecordImportant(false) is then expected to clear only bit
        // 0, giving 2, and true sets it back, giving 3.
        r->Mark = 3;
        t.Update(*r);
    });
    Db().SetRecordImportant(ids[0], false);
    EXPECT_EQ(LoadRecord(Db(), ids[0]).Mark, 2);
    Db().SetRecordImportant(ids[0], true);
    EXPECT_EQ(LoadRecord(Db(), ids[0]).Mark, 3);
    Db().SetRecordNew(ids[0], false);
    EXPECT_FALSE(LoadRecord(Db(), ids[0]).New);
    // Changing the flags leaves the other columns as they were.
    EXPECT_EQ(LoadRecord(Db(), ids[0]).FileName, "/data/Ward/a1.zar");

    // A folder watch removed the row just before the viewed mark arrives.
    ASSERT_TRUE(Db().DeleteRecordByFileName("/data/Ward/a1.zar"));
    // The row is gone, so neither flag call may insert it again: the count stays at 3 of 4, and
    // loading gives ID 0.
    Db().SetRecordNew(ids[0], false);
    Db().SetRecordImportant(ids[0], true);
    EXPECT_EQ(Count("Record"), 3);
    EXPECT_EQ(LoadRecord(Db(), ids[0]).ID, 0);
}

TEST_F(ClientOps, RecordNumbersAbove2To63MatchEverywhere) {
    // The maximum value and 2^63 do not fit a signed 64-bit integer, and 123 is an ordinary value
    // to set beside them.
    const std::uint64_t big[] = {std::numeric_limits<std::uint64_t>::max(), 1ull << 63, 123};
    std::vector<std::int64_t> ids;
    for (auto n : big)
        ids.push_back(AddRecording({"/r/" + std::to_string(n), Now(), "", "", "", "", "", n}));
    const auto list = Db().GetRecordList("", "");
    ASSERT_TRUE(list);
    for (const auto& row : *list)
        EXPECT_EQ("/r/" + std::to_string(row.RecN), row.FileName);

    for (auto n : big)
        Db().SetRecordNotified(std::to_string(n));
    for (auto id : ids)
        EXPECT_TRUE(LoadRecord(Db(), id).Notified);

    Db().UpdateMessage(ids[0], "", "{}", true, "to", "", big[0]);
    Db().UpdateMessage(ids[0], "7", "{}", false, "to", "", big[0]);
    const TDateTime at = EncodeDateTime({2024, 5, 6, 7, 8, 9, 0});
    EXPECT_TRUE(Db().UpdateMessageReceived("7", at, big[0]));
    // The receipt matches only when both the message number and RecN agree, and 2^63 differs from
    // the maximum.
    EXPECT_FALSE(Db().UpdateMessageReceived("7", at, big[1]));
    const auto messages = Db().GetMessages(ids[0]);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].Received);
    EXPECT_DOUBLE_EQ(messages[0].ReceivedTime, at);
    EXPECT_EQ(messages[0].RecN, big[0]);
}

TEST_F(ClientOps, SetRecordNotifiedMarksOneRowAndIgnoresBadText) {
    const auto a = AddRecording({"/r/a", Now(), "", "", "", "", "", 5});
    const auto b = AddRecording({"/r/b", Now(), "", "", "", "", "", 5});
    // Empty text, a sign, a trailing letter, a leading space and 2^64, one past the maximum, must
    // all be refused without marking anything.
    for (const char* bad : {"", "-5", "5x", " 5", "18446744073709551616"})
        Db().SetRecordNotified(bad);
    EXPECT_FALSE(LoadRecord(Db(), a).Notified);
    Db().SetRecordNotified("5");
    // Both rows share number 5, so one call marks exactly one of them and the second call marks
    // the other.
    EXPECT_NE(LoadRecord(Db(), a).Notified, LoadRecord(Db(), b).Notified);
    Db().SetRecordNotified("5");
    EXPECT_TRUE(LoadRecord(Db(), a).Notified && LoadRecord(Db(), b).Notified);
}

TEST_F(ClientOps, NotNotifiedRecordsAreThoseOfTheLast168Hours) {
    const TDateTime now = Now();
    AddRecording({"/r/recent", now - 1, "", "", "", "", "", 1});
    // TDateTime counts days, so 168 hours is 7 days: now-1 is inside the window and now-7.1 is
    // outside it.
    AddRecording({"/r/old", now - 7.1, "", "", "", "", "", 2});
    AddRecording({"/r/done", now - 1, "", "", "", "", "", 3});
    // A registration of 0 is expected to be left out along with the old and the notified rows.
    AddRecording({"/r/undated", 0, "", "", "", "", "", 4});
    Db().SetRecordNotified("3");
    const auto rows = Db().GetNotNotifiedRecord();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].FileName, "/r/recent");
}

TEST_F(ClientOps, NotNotifiedNumbersAreThoseOfTheNotNotifiedRows) {
    const TDateTime now = Now();
    const auto a = AddRecording({"/r/a", now - 1, "", "", "", "", "", 7});
    AddRecording({"/r/old", now - 7.1, "", "", "", "", "", 8});
    // 2^63 with a sender address checks that large numbers and the address both come back in the
    // pairs.
    const auto c = AddRecording({"/r/c", now - 2, "", "", "", "", "", 1ull << 63});
    Db().Atomic([&](TArchiveTables& t) {
        auto row = t.Load<TRecord>(c);
        row->SenderAddress = "clinic";
        t.Update(*row);
    });
    EXPECT_EQ(Db().GetNotNotifiedRecord().size(), 2u);
    const std::vector<TNotNotifiedRecordNo> expected = {{"", 7}, {"clinic", 1ull << 63}};
    // Each pair is a sender address and a record number, expected in this order: the row with
    // number 7 first, then the row with 2^63.
    EXPECT_EQ(Db().GetNotNotifiedRecordNos(), expected);
    Db().SetRecordNotified("7");
    EXPECT_EQ(Db().GetNotNotifiedRecordNos(), std::vector<TNotNotifiedRecordNo>({expected[1]}));
    EXPECT_TRUE(LoadRecord(Db(), a).Notified);
}

TEST_F(ClientOps, SetRecordsNotifiedMarksAllInOneTransactionOrNone) {
    const TDateTime now = Now();
    std::vector<std::int64_t> ids;
    // Two rows get number 5. Number 8 is given to none of them, and 7 and 9 are kept for the
    // failure case.
    for (std::uint64_t n : {5u, 5u, 6u, 7u, 9u})
        ids.push_back(AddRecording({"/r/" + std::to_string(ids.size()), now, "", "", "", "", "", n}));
    // A number given twice marks two rows, as two single marks would; one without a row
    // changes nothing.
    const std::uint64_t numbers[] = {5, 6, 5, 8};
    {
        TCommitCount commits(Db());
        // Marks both rows numbered 5, plus the row numbered 6, and ignores 8, all in a single
        // commit. An empty list commits nothing.
        Db().SetRecordsNotified(numbers);
        EXPECT_EQ(commits.Commits(), 1);
        Db().SetRecordsNotified({});
        EXPECT_EQ(commits.Commits(), 1);
    }
    std::vector<bool> marked;
    for (auto id : ids)
        marked.push_back(LoadRecord(Db(), id).Notified);
    // The rows numbered 7 and 9 stay unmarked.
    EXPECT_EQ(marked, std::vector<bool>({true, true, true, false, false}));

    // A failure on the last number stores none of the others.
    RefuseNotifiedMark(Db(), 9);
    const std::uint64_t rest[] = {7, 9};
    EXPECT_THROW(Db().SetRecordsNotified(rest), EArchiveDbError);
    EXPECT_FALSE(LoadRecord(Db(), ids[3]).Notified);
    EXPECT_FALSE(LoadRecord(Db(), ids[4]).Notified);
    // The failure left the row numbered 7 markable on its own.
    Db().SetRecordNotified("7");
    EXPECT_TRUE(LoadRecord(Db(), ids[3]).Notified);
}

TEST_F(ClientOps, DraftsAreKeptOncePerRecordingAndBecomeSentMessages) {
    const auto ids = AddFixtureArchive();
    // Returns true when it inserts a draft and false when it overwrites the existing draft for
    // that recording.
    EXPECT_TRUE(Db().UpdateMessage(ids[0], "", "draft 1", true, "group", "", 1));
    EXPECT_FALSE(Db().UpdateMessage(ids[0], "", "draft 2", true, "group", "", 1));
    auto messages = Db().GetMessages(ids[0]);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, "draft 2");
    EXPECT_TRUE(messages[0].Own);
    EXPECT_EQ(messages[0].MessageTo, "group");
    EXPECT_GT(messages[0].Time, 0);

    // Sending as message "3" turns the draft into the sent message, so DeleteMessage then finds no
    // draft to remove.
    EXPECT_FALSE(Db().UpdateMessage(ids[0], "3", "sent", false, "group", "", 1));
    EXPECT_FALSE(Db().DeleteMessage(ids[0]));
    EXPECT_TRUE(Db().UpdateMessage(ids[0], "", "next draft", true, "group", "", 1));
    // Only the new draft is deleted, so the sent message "3" remains.
    EXPECT_TRUE(Db().DeleteMessage(ids[0]));
    messages = Db().GetMessages(ids[0]);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MessageNo, "3");
    EXPECT_FALSE(messages[0].Draft);
    EXPECT_TRUE(Db().GetMessages(ids[1]).empty());
}

TEST_F(ClientOps, PatientsAndDoctorsInsertWithIdZeroAndUpdateInPlace) {
    std::int64_t id = 0;
    const TDateTime birth = EncodeDate(1960, 5, 17);
    EXPECT_TRUE(
        Db().UpdatePatient(id, "ПЕТРЕНКО Олена", 1, "e@x", "123", "Київ", "note", "ID7", 70, 170, birth));
    EXPECT_GT(id, 0);
    Db().Atomic([&](TArchiveTables& t) {
        auto p = t.Load<TPatient>(id);
        p->Extra = "from recording";
        t.Update(*p);
    });
    const std::int64_t first = id;
    // A non-zero id updates that row in place and returns false, keeping the id.
    EXPECT_FALSE(Db().UpdatePatient(id, "Петренко Олена", 1, "e@y", "", "", "", "", 71, 170, birth));
    EXPECT_EQ(id, first);
    TPatient p = Db().GetPatient(id);
    EXPECT_EQ(p.Name, "Петренко Олена");
    EXPECT_EQ(p.Weight, 71);
    EXPECT_EQ(p.Extra, "from recording"); // columns the dialog does not set stay
    EXPECT_DOUBLE_EQ(p.Birthdate, birth);
    // An unknown id gives a default patient with ID 0.
    EXPECT_EQ(Db().GetPatient(std::int64_t{999}).ID, 0);

    // Matches the whole name with case ignored, Cyrillic letters included. GetPatients matches
    // part of the name, and an empty filter gives every patient.
    ASSERT_EQ(Db().GetPatient("ПЕТРЕНКО ОЛЕНА").size(), 1u); // equality without case
    EXPECT_EQ(Db().GetPatients("Олена").size(), 1u);
    EXPECT_EQ(Db().GetPatients("").size(), 1u);
    EXPECT_TRUE(Db().GetPatients("Ivan").empty());

    std::int64_t doctor = 0;
    EXPECT_TRUE(Db().UpdateDoctor("Org", "Dr A", "addr", "url", "mail", "tel", doctor));
    std::int64_t other = 0;
    EXPECT_TRUE(Db().UpdateDoctor("Org2", "Dr B", "", "", "", "", other));
    // doctor already holds an id, so this updates it and returns false.
    EXPECT_FALSE(Db().UpdateDoctor("Org", "Dr A2", "addr", "url", "mail", "tel", doctor));
    EXPECT_EQ(Db().GetDoctor(doctor).DoctorName, "Dr A2");
    EXPECT_EQ(Db().GetDoctors("no such filter").size(), 2u);
    EXPECT_TRUE(Db().DeleteDoctor(other));
    // A second delete of the same id finds no row and returns false.
    EXPECT_FALSE(Db().DeleteDoctor(other));
    EXPECT_TRUE(Db().DeletePatient(first));
    EXPECT_EQ(Db().GetPatient(first).ID, 0);
}

TEST_F(ClientOps, IdsOfDeletedRowsAreNeverHandedOutAgain) {
    const auto ids = AddFixtureArchive();
    Db().UpdateMessage(ids[3], "1", "old conclusion", false, "to", "", 4);
    ASSERT_TRUE(Db().DeleteRecordByFileName("/data/other/b.zar"));
    const auto fresh = AddRecording({"/data/new.zar", Now(), "", "", "", "", "", 50});
    // The new record's id is above the deleted last one, so the conclusion left on the deleted id
    // cannot attach to it.
    EXPECT_GT(fresh, ids[3]);
    EXPECT_TRUE(Db().GetMessages(fresh).empty());
    const auto list = Db().GetRecordList("/data/new", "");
    ASSERT_TRUE(list && list->size() == 1);
    // The new recording has no draft at all, not even an empty one.
    EXPECT_FALSE((*list)[0].Draft.has_value());
}

TEST_F(ClientOps, FileNamesAreComparedExactly) {
    AddFixtureArchive();
    const auto lower = Db().FindRecordByFileName("/data/Ward/a1.zar");
    const auto upper = Db().FindRecordByFileName("/data/Ward/A1.zar");
    EXPECT_NE(lower, 0);
    EXPECT_NE(upper, 0);
    // a1 and A1 are two records, so the lookup is case-sensitive.
    EXPECT_NE(lower, upper);
    EXPECT_EQ(Db().FindRecordByFileName("/DATA/WARD/A1.ZAR"), 0);
    EXPECT_FALSE(Db().DeleteRecordByFileName("/data/WARD/a1.zar"));
    EXPECT_TRUE(Db().RenameRecordFile("/data/Ward/A1.zar", "/data/Ward/b \"1\".zar"));
    EXPECT_EQ(Db().FindRecordByFileName("/data/Ward/b \"1\".zar"), upper);
    EXPECT_EQ(Db().FindRecordByFileName("/data/Ward/a1.zar"), lower);
    EXPECT_FALSE(Db().RenameRecordFile("/data/Ward/A1.zar", "/x"));
    EXPECT_TRUE(Db().DeleteRecordByFileName("/data/Ward/a1.zar"));
    EXPECT_FALSE(Db().DeleteRecordByFileName("/data/Ward/a1.zar"));
}
