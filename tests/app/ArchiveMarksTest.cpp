/*
 * Drives the archive window's mark commands through the shared command fixture and compares the
 * marks stored in the database afterwards. Stored reads each record's New flag and bit 0 of its
 * Mark, and SetStored writes both flags for the listed item with a given record number. Each test
 * refills the table after storing, so the list matches the database before rows are selected.
 */
#include "app/ArchiveMarks.h"

#include "app/ArchiveCommandsFixture.h"

#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class ArchiveMarksCommand : public test::ArchiveCommandsFixture {
protected:
    struct TMarks {
        bool New;
        bool Important;
        bool operator==(const TMarks&) const = default;
    };
    // The stored marks by record number.
    std::map<std::uint64_t, TMarks> Stored() const {
        std::map<std::uint64_t, TMarks> marks;
        for (const TRecord& record : Records())
            marks[record.RecN] = {record.New, (record.Mark & 1) != 0};
        return marks;
    }
    std::uint64_t RecordNoOfRow(int aRow) const {
        return fWindow->TableList()[static_cast<std::size_t>(aRow)]->RecordNo;
    }
    void SetStored(std::uint64_t aRecordNo, TMarks aMarks) {
        for (const auto& item : fWindow->TableList()) {
            // Only items in the window's current list are reached, and the record id comes from
            // that item.
            if (item->RecordNo != aRecordNo) continue;
            ArchiveClientDB()->SetRecordNew(item->RecordId, aMarks.New);
            ArchiveClientDB()->SetRecordImportant(item->RecordId, aMarks.Important);
        }
    }
};

TEST_F(ArchiveMarksCommand, EachMarkStoresItsValueOnTheSelectedRowsOnly) {
    struct TCase {
        const char* Action;
        TMarks Before, After;
    };
    // Before differs from After only in the flag each action sets, so the other flag must come
    // through unchanged.
    const TCase cases[] = {{"MarkReadAction", {true, false}, {false, false}},
                           {"MarkUnReadAction", {false, true}, {true, true}},
                           {"MarkImportantAction", {false, false}, {false, true}},
                           {"MarkNotImportantAction", {true, true}, {true, false}}};
    OpenWithRecordings(3);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Action);
        for (std::uint64_t no : {1u, 2u, 3u})
            SetStored(no, c.Before);
        fWindow->FillTable();
        // Row 1 stays out of the selection, so its record must keep Before.
        const std::uint64_t untouched = RecordNoOfRow(1);
        SelectRows({0, 2});
        Run(c.Action);
        for (const auto& [no, marks] : Stored())
            EXPECT_EQ(marks, no == untouched ? c.Before : c.After) << no;
        // After a run the selection is cleared and the progress bar is hidden again.
        EXPECT_TRUE(SelectedRows().empty());
        EXPECT_FALSE(fWindow->ProgressBar()->isVisible());
    }
}

TEST_F(ArchiveMarksCommand, UnchangedRowsStoreNothingButTheListRefills) {
    OpenWithRecordings(2);
    for (std::uint64_t no : {1u, 2u})
        SetStored(no, {false, false});
    fWindow->FillTable();
    SelectRows({0, 1});
    // Behind the window's back: only a refill shows it.
    SetStored(RecordNoOfRow(0), {false, true});
    Run("MarkReadAction");
    // Both rows are already not new, so nothing is stored. Row 0 still shows the Important flag
    // written behind the window's back, which only a refill brings in.
    EXPECT_TRUE(fWindow->TableList()[0]->Important);
    EXPECT_FALSE(fWindow->NewTimer()->isActive());
}

TEST_F(ArchiveMarksCommand, ARefillWhileStoringMarksTheRowsSelectedBefore) {
    OpenWithRecordings(4);
    fWindow->InvListViewColumnClick(4);
    const std::uint64_t first = RecordNoOfRow(0), second = RecordNoOfRow(1);
    SelectRows({0, 1});
    // The pending events between rows turn the list's order around.
    QTimer::singleShot(0, fWindow.get(), [this] { fWindow->InvListViewColumnClick(4); });
    Run("MarkImportantAction");
    // The marks land on the records first selected, not on whatever rows 0 and 1 hold after the
    // refill reversed the order.
    for (const auto& [no, marks] : Stored())
        EXPECT_EQ(marks.Important, no == first || no == second) << no;
}

} // namespace
} // namespace kestrova
