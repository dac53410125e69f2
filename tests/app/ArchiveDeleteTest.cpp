/*
 * Tests the archive delete command at two levels. The first is the pure RowAfterDelete rule that
 * picks the row to select once rows are gone. The second is the DeleteAction run in the archive
 * window fixture: the presenter records the confirmation and answers it, the files leave the disk,
 * the list drops their rows and the selection moves. The command acts only when the list view has
 * focus and the answer is yes.
 */
#include "app/ArchiveDelete.h"

#include "app/ArchiveCommandsFixture.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(ArchiveDelete, RowSelectedAfterwards) {
    struct TCase {
        std::vector<int> Selected;
        int Rows;
        std::optional<int> Next;
    };
    // Cases taken from the table: {1} of 5 gives 2 and {1,3} gives 4, the rows after the deleted
    // ones; {3,4} has nothing after it, so it gives 2. Deleting every row, an empty selection and
    // {4,0} all give none.
    const TCase cases[] = {
        {{3, 4}, 5, 2},
        {{0, 1, 2, 3, 4}, 5, std::nullopt},
        {{1}, 5, 2},
        {{1, 3}, 5, 4},
        {{0}, 1, std::nullopt},
        {{}, 5, std::nullopt},
        {{4, 0}, 5, std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RowAfterDelete(c.Selected, c.Rows), c.Next) << ::testing::PrintToString(c.Selected);
}

class ArchiveDeleteCommand : public test::ArchiveCommandsFixture {
protected:
    // The list view must be active and focused, or the command does nothing (see the focus test
    // below).
    void DeleteRows(const std::vector<int>& aRows) {
        SelectRows(aRows);
        fWindow->activateWindow();
        fWindow->InvListView()->setFocus();
        Run("DeleteAction");
    }
};

TEST_F(ArchiveDeleteCommand, DeletesTheFilesTheMonitorDropsTheRowsTheSelectionMoves) {
    OpenWithRecordings(5);
    std::vector<std::string> listed = Listed();
    DeleteRows({3, 4});
    // The confirmation is the only message; its text has the count of selected rows (2) in place
    // of %d.
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    const TMessageBoxRequest& question = fPresenter.Shown[0];
    EXPECT_EQ(question.Title, Row(20));
    EXPECT_EQ(question.Text, QString(Row(19)).replace(QStringLiteral("%d"), QStringLiteral("2")));
    ASSERT_EQ(question.Buttons.size(), 2u);
    EXPECT_EQ(question.Buttons[0].Caption, Row(23));
    EXPECT_EQ(question.Buttons[1].Caption, Row(22));
    // The files are gone as soon as the command returns, but the list shrinks only once the
    // monitor's events are pumped.
    EXPECT_FALSE(fs::exists(listed[3]));
    EXPECT_FALSE(fs::exists(listed[4]));
    EXPECT_EQ(fWindow->SelectedFile(), listed[2]);
    ASSERT_TRUE(PumpUntil([this] { return Listed().size() == 3 && Records().size() == 3; }));
    EXPECT_EQ(Listed(), std::vector<std::string>(listed.begin(), listed.begin() + 3));
    EXPECT_EQ(SelectedRows(), std::vector<int>{2});
}

TEST_F(ArchiveDeleteCommand, DeletingEveryRowSelectsNone) {
    OpenWithRecordings(3);
    const std::vector<std::string> listed = Listed();
    DeleteRows({0, 1, 2});
    for (const std::string& file : listed)
        EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_TRUE(fWindow->SelectedFile().empty());
}

// A No answer keeps the files; with focus in the filter edit no second question is shown, so the
// count stays at 1.
TEST_F(ArchiveDeleteCommand, NoOrAnotherFocusKeepsEverything) {
    OpenWithRecordings(2);
    const std::vector<std::string> listed = Listed();
    fPresenter.Answer = mrNo;
    DeleteRows({0});
    fPresenter.Answer = mrYes;
    SelectRows({1});
    fWindow->FilterEdit()->setFocus();
    Run("DeleteAction");
    EXPECT_EQ(fPresenter.Shown.size(), 1u);
    for (const std::string& file : listed)
        EXPECT_TRUE(fs::exists(file));
}

} // namespace
} // namespace kestrova
