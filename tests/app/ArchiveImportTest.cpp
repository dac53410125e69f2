/*
 * Tests opening and importing recordings from the archive window, and how a record number becomes
 * the window's result. In viewer mode opening closes the window with result 1; in vmKV mode an
 * unloaded recording is first imported under a progress window that the fixture's runner
 * intercepts, and the window then closes with RecordModalResult of the record number.
 * WaitUntilClosed pumps events until the work closes that progress dialog and hands back its
 * result. The import command converts the selected rows, and the files it writes take their doctor
 * and organization from registry settings.
 */
#include "app/ArchiveImport.h"

#include "app/ArchiveFrm.h"
#include "app/ArchiveFrmFixture.h"
#include "archive/import/UpdateInvList.h"
#include "base/FileStream.h"
#include "convert/KV2ZarConverter.h"
#include "platform/settings/RegFunc.h"
#include "ui/GroupProg.h"

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

class ArchiveOpen : public test::ArchiveWindowFixture {
protected:
    // A progress window "shown" until the work behind it closes it.
    int WaitUntilClosed(QDialog& aDialog) {
        // Counts finished signals; the dialog's own result is returned, so the runner passes on
        // the code the work closed it with.
        QSignalSpy closed(&aDialog, &QDialog::finished);
        EXPECT_TRUE(PumpUntil([&] { return closed.count() > 0; }));
        return aDialog.result();
    }
    // Same lookup as the other window tests: the listed item with this full path, or null.
    const TFileItem* Row(const std::string& aFileName) const {
        for (const auto& item : fWindow->TableList())
            if (item->FileName == aFileName) return item.get();
        return nullptr;
    }
};

TEST(RecordModalResult, IsTheLow32BitsOfTheRecordNumber) {
    const std::pair<std::uint64_t, int> cases[] = {
        {1, 1}, {0x1'0000'0002ull, 2}, {0x7FFF'FFFFull, 0x7FFF'FFFF}, {0xABCD'FFFF'FFFFull, -1}};
    for (const auto& [recordNo, result] : cases)
        EXPECT_EQ(RecordModalResult(recordNo), result) << recordNo;
}

TEST_F(ArchiveOpen, TheViewerModeClosesWithResultOneAndTheFullPath) {
    AddArchive(fArchive);
    MoveInRecording(fArchive, "a.zar", 1);
    const std::string b = MoveInRecording(fArchive, "b.zar", 2, "Petrov");
    OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return fWindow->TableList().size() == 2; }));
    // Two ways to open the selected row: the action, and a double click on the current row.
    const std::function<void()> ways[] = {
        [&] { fWindow->Action("OpenAction")->trigger(); },
        [&] {
            QTreeView* list = fWindow->InvListView();
            const QRect row = list->visualRect(fWindow->ListModel()->index(list->currentIndex().row(), 0));
            // A double click is a click followed by the double-click event.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
        },
    };
    for (const auto& way : ways) {
        // After the first way hides the window, it is shown again and its scan awaited before the
        // second way runs.
        if (!fWindow->isVisible()) {
            fWindow->show();
            ASSERT_TRUE(WaitScanEnd());
        }
        ASSERT_TRUE(SelectListed(b));
        way();
        EXPECT_FALSE(fWindow->isVisible());
        EXPECT_EQ(fWindow->result(), 1);
        EXPECT_EQ(fWindow->SelectedFileName().toStdString(), b);
    }
    // Viewer mode never runs a progress dialog, since nothing is imported.
    EXPECT_EQ(fRunner.Runs, 0);
}

// The import runs under its progress window; once it ends, the recording it brought in
// opens, and a cancelled import opens nothing.
TEST_F(ArchiveOpen, TheRecorderModeImportsFirstThenOpensByRecordNumber) {
    struct TCase {
        bool cancel;
        bool closes;
    };
    AddArchive(fArchive);
    for (const TCase c : {TCase{false, true}, TCase{true, false}}) {
        // Each case uses its own file and record number, because the first case's recording stays
        // in the archive.
        const std::string a = MoveInRecording(fArchive, c.cancel ? "c.zar" : "a.zar", c.cancel ? 7 : 5);
        OpenWindow();
        fWindow->SetViewMode(vmKV);
        ASSERT_TRUE(PumpUntil([&] { return Row(a) != nullptr; }));
        // The row must not be loaded yet, so opening it has to import first.
        ASSERT_FALSE(Row(a)->Loaded);
        const std::uint64_t recordNo = Row(a)->RecordNo;
        ASSERT_TRUE(SelectListed(a));
        // The runner plays the progress window: it must be a TProgForm, and OpenAfterLoad is set
        // while it runs; a cancel clicks its cancel button and rejects, otherwise it waits for the
        // work to close it.
        fRunner.OnRun = [&](QDialog& aDialog) -> int {
            EXPECT_NE(dynamic_cast<TProgForm*>(&aDialog), nullptr);
            EXPECT_TRUE(fWindow->OpenAfterLoad());
            if (c.cancel) {
                static_cast<TProgForm&>(aDialog).CancelProcButton()->click();
                return QDialog::Rejected;
            }
            return WaitUntilClosed(aDialog);
        };
        fWindow->Action("OpenAction")->trigger();
        EXPECT_EQ(fRunner.Runs, 1);
        // OpenAfterLoad is cleared afterwards, whether the import finished or was cancelled.
        EXPECT_FALSE(fWindow->OpenAfterLoad());
        EXPECT_EQ(!fWindow->isVisible(), c.closes);
        if (c.closes) {
            EXPECT_EQ(fWindow->result(), RecordModalResult(recordNo));
            EXPECT_EQ(fWindow->SelectedFileName().toStdString(), a);
            ASSERT_NE(Row(a), nullptr);
            EXPECT_TRUE(Row(a)->Loaded);
            // Loaded now: opening again needs no import.
            fWindow->show();
            ASSERT_TRUE(WaitScanEnd());
            ASSERT_TRUE(SelectListed(a));
            // The second open, with the row now loaded, closes with the same result without a
            // second run.
            fWindow->Action("OpenAction")->trigger();
            EXPECT_EQ(fRunner.Runs, 1);
            EXPECT_EQ(fWindow->result(), RecordModalResult(recordNo));
        }
        // The runner and window are reset, so the cancelled case starts from a fresh window and
        // zero runs.
        fRunner.OnRun = nullptr;
        fRunner.Runs = 0;
        fWindow.reset();
        fDispatcher.Pump();
    }
}

// The import command alone converts every selected recording and leaves the window open.
// The list is sorted the other way while it runs: each recording converted is the one read
// again, whatever row it has moved to.
TEST_F(ArchiveOpen, TheImportCommandConvertsEverySelectedRecording) {
    AddArchive(fArchive);
    const std::string a = MoveInRecording(fArchive, "a.zar", 11, "Ivanov");
    const std::string b = MoveInRecording(fArchive, "b.zar", 12, "Petrov");
    const std::string c = MoveInRecording(fArchive, "c.zar", 13, "Sidorov");
    OpenWindow();
    fWindow->SetViewMode(vmKV);
    ASSERT_TRUE(PumpUntil([&] { return fWindow->TableList().size() == 3; }));
    constexpr int cPatientColumn = 4;
    // The first click on the patient column sorts ascending, giving a, b, c.
    fWindow->InvListViewColumnClick(cPatientColumn);
    ASSERT_EQ(Listed(), (std::vector<std::string>{a, b, c}));
    // Rows 0 and 1, that is a and b, are selected.
    fWindow->InvListView()->selectionModel()->select(
        QItemSelection(fWindow->ListModel()->index(0, 0), fWindow->ListModel()->index(1, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fRunner.OnRun = [&](QDialog& aDialog) -> int {
        // The same click during the import reverses the order, moving a and b to rows 2 and 1; the
        // import must still convert a and b, not whatever now fills rows 0 and 1.
        fWindow->InvListViewColumnClick(cPatientColumn);
        EXPECT_EQ(Listed(), (std::vector<std::string>{c, b, a}));
        return WaitUntilClosed(aDialog);
    };
    fWindow->Action("ImportAction")->trigger();
    EXPECT_EQ(fRunner.Runs, 1);
    EXPECT_TRUE(fWindow->isVisible());
    EXPECT_TRUE(Row(a)->Loaded);
    EXPECT_TRUE(Row(b)->Loaded);
    // c was never selected, so it stays unloaded.
    EXPECT_FALSE(Row(c)->Loaded);
}

// The Holter data files of the import name the configured doctor and organization in
// place of the recording's own: the current user's setting first, then the machine's.
TEST_F(ArchiveOpen, TheImportWritesTheConfiguredDoctorAndOrganization) {
    AddArchive(fArchive);
    const auto staged = fDir / "staging" / "d.zar";
    test::WriteCardRecording(staged, test::TRecordingCard{21, "Ivanov", 0, "Dr. Own", "Own Clinic"});
    const std::string d = (fArchive / "d.zar").string();
    // Written elsewhere and renamed in, the recording appears in the archive already complete.
    std::filesystem::rename(staged, d);
    const QString key = QString::fromLatin1(cHolterOwnerKey);
    // The current user sets only User, and the machine sets User and Hospital; the expected doctor
    // comes from the user and the organization from the machine, which alone has a Hospital value.
    ASSERT_TRUE(SetStrParamToRegistry(TRootKey::rkCurrentUser, key, "User", "Dr. Configured"));
    ASSERT_TRUE(SetStrParamToRegistry(TRootKey::rkLocalMachine, key, "User", "Dr. Machine"));
    ASSERT_TRUE(SetStrParamToRegistry(TRootKey::rkLocalMachine, key, "Hospital", "Machine Clinic"));
    OpenWindow();
    fWindow->SetViewMode(vmKV);
    ASSERT_TRUE(PumpUntil([&] { return Row(d) != nullptr; }));
    const std::uint64_t recordNo = Row(d)->RecordNo;
    ASSERT_TRUE(SelectListed(d));
    fRunner.OnRun = [&](QDialog& aDialog) -> int { return WaitUntilClosed(aDialog); };
    fWindow->Action("ImportAction")->trigger();
    ASSERT_TRUE(Row(d)->Loaded);

    std::filesystem::path hds;
    // The written file is found anywhere under the fixture folder by the name GetInvName gives the
    // record number.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fDir.Path()))
        if (entry.path().filename() == GetInvName(recordNo)) hds = entry.path();
    ASSERT_FALSE(hds.empty());
    TFileStream in(hds, fmOpenRead);
    // Eight leading bytes followed by one patient card record.
    Bytes head(8 + TkvPatientCardRec::cSize);
    in.ReadBuffer(head.data(), static_cast<std::int64_t>(head.size()));
    // Each text is length-prefixed: the byte at aOffset is the count and the characters follow, so
    // a count of 14 yields "Dr. Configured".
    const auto text = [&](std::size_t aOffset) {
        return std::string(head.begin() + static_cast<std::ptrdiff_t>(aOffset + 1),
                           head.begin() + static_cast<std::ptrdiff_t>(aOffset + 1 + head[aOffset]));
    };
    EXPECT_EQ(text(8 + 237), "Dr. Configured");
    EXPECT_EQ(text(8 + 318), "Machine Clinic");
}

} // namespace
} // namespace kestrova
