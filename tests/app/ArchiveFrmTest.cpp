#include "app/ArchiveFrm.h"

#include "app/ArchiveFrmFixture.h"
#include "archive/import/ArchiveImporter.h"
#include "platform/settings/IniFile.h"
#include "platform/settings/RegFunc.h"
#include "support/WaitLimit.h"
#include "ui/ImgPanel.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

namespace kestrova {
namespace {

using test::cWaitLimit;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::TRecordingCard;
using test::WriteCardRecording;

class ArchiveWindow : public test::ArchiveWindowFixture {};

// Builds one form per language file. Each form is built inside its own language scope, so captions
// are localized before the header measures them.
TEST_F(ArchiveWindow, ColumnCaptionsShowWholeInEveryLanguage) {
    for (const char* file : {"eng.xml", "rus.xml", "ukr.xml"}) {
        test::TLanguageScope language(file);
        TArchiveForm form(fDispatcher, nullptr, fOptions);
        const QHeaderView* header = form.findChild<QTreeView*>("InvListView")->header();
        // A section narrower than its size hint would cut its caption off. The message names the
        // language file and the caption that failed.
        for (int i = 0; i < header->count(); ++i)
            EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i))
                << file << " " << form.ListModel()->headerData(i, Qt::Horizontal).toString().toStdString();
    }
}

// The cases table gives, for each mode, which command groups and which caption the mode must set.
// Every case runs on the same form, so each SetViewMode call must also undo what the previous mode
// changed.
TEST_F(ArchiveWindow, ViewModesShowTheirCommandsAndCaption) {
    test::TLanguageScope english("eng.xml");
    TArchiveForm form(fDispatcher, nullptr, fOptions);
    struct TCase {
        TViewMode Mode;
        bool Service, Print, Import, Open, Station;
        const char* Caption;
    } cases[] = {{vmKV, false, false, true, true, false, "Kestrova - ECG record viewer"},
                 {vmStation, true, true, false, false, true, "Kestrova station (Light)"},
                 {vmQeb, false, true, false, true, false, "Archive"}};
    // The cases run in table order. A mode whose flag is false must hide a command that the
    // previous mode showed.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        form.SetViewMode(c.Mode);
        EXPECT_EQ(form.ServiceMenu()->menuAction()->isVisible(), c.Service);
        EXPECT_EQ(form.Action("PrintAction")->isVisible(), c.Print);
        EXPECT_EQ(form.Action("ImportAction")->isVisible(), c.Import);
        EXPECT_EQ(form.Action("OpenAction")->isVisible(), c.Open);
        // These four commands share one visibility flag, Station, in every case.
        for (const char* name : {"AboutAction", "SendEmailAction", "WebSiteAction", "CheckUpdateAction"})
            EXPECT_EQ(form.Action(name)->isVisible(), c.Station) << name;
        // Commands the mode leaves alone.
        for (const char* name : {"PathAction", "UpdateAction", "DeleteAction", "ReportAction", "SizeUpAction",
                                 "NotificationSoundAction", "DeviceSyncAction", "IntervalExportAction",
                                 "HelpAction", "PrivacyPolicyAction", "CloseAction"})
            EXPECT_TRUE(form.Action(name)->isVisible()) << name;
        // HRV stays hidden in all three modes.
        EXPECT_FALSE(form.Action("HrvAction")->isVisible());
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.Caption));
    }
    // The localizer reached the columns and the commands.
    EXPECT_EQ(form.ListModel()->headerData(12, Qt::Horizontal).toString(), QStringLiteral("Mark"));
    EXPECT_EQ(form.Action("PathAction")->text(), QStringLiteral("Archive manager"));
    EXPECT_EQ(form.FilterEdit()->text(), QStringLiteral("Search"));
}

// One folder plus the combined entry gives two combo items. Index 0 lists all archives.
TEST_F(ArchiveWindow, ListsTheRecordingsOfTheFolders) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Ivanov"});
    WriteCardRecording(fArchive / "b.zar", TRecordingCard{2, "Petrov"});
    TArchiveForm& form = OpenWindow();
    EXPECT_EQ(form.ArchiveComvoBox()->count(), 2);
    EXPECT_EQ(form.ArchiveComvoBox()->currentIndex(), 0); // all archives
    // Recordings load asynchronously, so the test pumps events until both rows arrive before it
    // reads the view.
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 2; }));
    EXPECT_EQ(form.InvListView()->model()->rowCount(), 2);
    EXPECT_FALSE(form.ProgressBar()->isVisible());
    // The selection survives a refill by its file name.
    form.InvListView()->selectionModel()->setCurrentIndex(
        form.ListModel()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Takes the file name before sorting. The row index changes with the sort, but the selection
    // has to follow the file.
    const std::string chosen = form.TableList()[1]->FileName;
    // Two clicks on the same column sort ascending and then descending. The list is rebuilt both
    // times, and the current row must still point at the chosen file.
    form.InvListViewColumnClick(4);
    form.InvListViewColumnClick(4);
    const QModelIndex current = form.InvListView()->selectionModel()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(form.TableList()[static_cast<std::size_t>(current.row())]->FileName, chosen);
    EXPECT_TRUE(form.Action("DeleteAction")->isEnabled());
    // The read and unread commands switch with the row's state. A row just imported counts as
    // unread, so only the mark-read command is offered.
    EXPECT_TRUE(form.Action("MarkReadAction")->isVisible()); // newly imported rows are new
    EXPECT_FALSE(form.Action("MarkUnReadAction")->isVisible());
}

// The names run against the file order. Bravo is in a.zar and Alpha is in b.zar, so only a real
// sort can put Alpha first.
TEST_F(ArchiveWindow, SameColumnTwiceSortsDescendingWithTheHeaderArrow) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Bravo"});
    WriteCardRecording(fArchive / "b.zar", TRecordingCard{2, "Alpha"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 2; }));
    QHeaderView* header = form.InvListView()->header();
    // The first click on a column sorts ascending and moves the header's sort arrow to that
    // column.
    form.InvListViewColumnClick(4);
    EXPECT_EQ(form.TableList()[0]->Name, "Alpha");
    EXPECT_EQ(header->sortIndicatorSection(), 4);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // A second click on the same column flips the order to descending, so Bravo comes first.
    form.InvListViewColumnClick(4);
    EXPECT_FALSE(form.Ascending());
    EXPECT_EQ(form.TableList()[0]->Name, "Bravo");
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // A click on a different column starts again in ascending order.
    form.InvListViewColumnClick(3);
    EXPECT_TRUE(form.Ascending());
    EXPECT_EQ(header->sortIndicatorSection(), 3);
}

// While the filter edit is unfocused it shows a grey prompt, and that prompt must not act as a
// filter. When focus arrives, the prompt is removed and the text is empty.
TEST_F(ArchiveWindow, TheGreyPromptFiltersNothingAndEveryKeystrokeRefills) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Ivanov"});
    WriteCardRecording(fArchive / "b.zar", TRecordingCard{2, "Petrov"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 2; }));
    EXPECT_TRUE(form.FilterShowsPrompt());
    form.activateWindow();
    form.FilterEdit()->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return form.FilterEdit()->hasFocus(); }));
    EXPECT_FALSE(form.FilterShowsPrompt());
    EXPECT_TRUE(form.FilterEdit()->text().isEmpty());
    // Each keystroke refilters at once, with no pumping. "P" matches one of the two names, and
    // "PX" matches neither.
    QTest::keyClick(form.FilterEdit(), Qt::Key_P);
    EXPECT_EQ(form.TableList().size(), 1u); // "Petrov" only
    QTest::keyClick(form.FilterEdit(), Qt::Key_X);
    EXPECT_EQ(form.TableList().size(), 0u);
    // Clearing the text shows both rows again.
    form.FilterEdit()->clear();
    EXPECT_EQ(form.TableList().size(), 2u);
    // When focus leaves, the prompt comes back and the list keeps both rows.
    form.InvListView()->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return form.FilterShowsPrompt(); }));
    EXPECT_EQ(form.TableList().size(), 2u);
}

// Return and Delete trigger the open and delete commands only when the list has focus. The same
// keys typed into the conclusion memo must edit text instead.
TEST_F(ArchiveWindow, EnterAndDeleteActOnTheListOnlyWhileItHasTheFocus) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Ivanov"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 1; }));
    QSignalSpy opened(form.Action("OpenAction"), &QAction::triggered);
    QSignalSpy deleted(form.Action("DeleteAction"), &QAction::triggered);
    // The delete question is declined: the recording stays for the rest of the test.
    fPresenter.Answer = mrNo;
    // Each key goes to the list, focused, with its row selected.
    const auto pressOnList = [&](Qt::Key aKey) {
        form.activateWindow();
        form.InvListView()->setFocus();
        ASSERT_TRUE(PumpUntil([&] { return form.InvListView()->hasFocus(); }));
        form.InvListView()->selectionModel()->setCurrentIndex(
            form.ListModel()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(form.InvListView(), aKey);
    };
    // Return triggers the open command once.
    pressOnList(Qt::Key_Return);
    EXPECT_EQ(opened.count(), 1);
    // Opening closed the window: shown again for the next key.
    form.show();
    // Showing the window again starts a scan. The test waits for that scan to end so the row still
    // exists when Delete is pressed.
    ASSERT_TRUE(WaitScanEnd());
    pressOnList(Qt::Key_Delete);
    EXPECT_EQ(deleted.count(), 1);

    // Page 1 of the info tab control holds the memo. The page must be current before the memo can
    // take focus.
    auto* memo = form.findChild<QPlainTextEdit*>("ConclusionMemo");
    ASSERT_NE(memo, nullptr);
    form.InfoPageControl()->setCurrentIndex(1);
    memo->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return memo->hasFocus(); }));
    // Typing "ab", Return, Left and then Delete removes the line break that Return inserted, which
    // leaves "ab". Neither command's counter moves.
    QTest::keyClicks(memo, "ab");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Left);
    QTest::keyClick(memo, Qt::Key_Delete);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("ab"));
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(deleted.count(), 1);

    // Ctrl+A selects every row at once.
    WriteCardRecording(fArchive / "b.zar", TRecordingCard{2, "Petrov"});
    // Adds a second recording and reloads, so that Ctrl+A has two rows to select.
    form.LoadList();
    ASSERT_TRUE(WaitScanEnd());
    ASSERT_EQ(form.TableList().size(), 2u);
    form.InvListView()->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return form.InvListView()->hasFocus(); }));
    // The spy counts selection signals. Selecting all rows must arrive as one change, not one
    // change per row.
    QSignalSpy changes(form.InvListView()->selectionModel(), &QItemSelectionModel::selectionChanged);
    QTest::keyClick(form.InvListView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form.InvListView()->selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(changes.count(), 1);
}

// Known fault: a folder with subfolders put several entries in the watch list, so the
// query fell back to every archive.
TEST_F(ArchiveWindow, AChosenFolderWithSubfoldersListsThatFolderOnly) {
    // The sibling "arch2" shares the prefix "arch". The chosen folder is queried with a trailing
    // slash, so the sibling's recording must stay out of the result.
    const fs::path chosen = fDir / "arch";
    const fs::path sibling = fDir / "arch2"; // starts with the chosen folder's name
    AddArchive(chosen);
    AddArchive(sibling);
    WriteCardRecording(chosen / "a.zar", TRecordingCard{1, "Ivanov"});
    // The subfolder's recording belongs to the chosen folder and must be listed with it.
    WriteCardRecording(chosen / "sub" / "b.zar", TRecordingCard{2, "Petrov"});
    WriteCardRecording(sibling / "c.zar", TRecordingCard{3, "Sidorov"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 3; }));
    // With all archives chosen, the query folder is empty. The two folders together give three
    // rows.
    EXPECT_EQ(form.QueryFolder(), ""); // all archives, two folders
    form.ArchiveComvoBox()->setCurrentIndex(1);
    // setCurrentIndex does not call the handler here, so the test calls it directly to start the
    // rescan.
    form.ArchiveComvoBoxChange(1);
    ASSERT_TRUE(WaitScanEnd());
    // The watch list holds two paths, the chosen folder and its subfolder. The query still stays
    // on the single chosen folder.
    EXPECT_EQ(form.PathList().size(), 2u); // the folder and its subfolder
    EXPECT_EQ(form.QueryFolder(), chosen.string() + "/");
    auto names = Listed();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{(chosen / "a.zar").string(), (chosen / "sub" / "b.zar").string()}));
    // Going back to entry 0 clears the selected archive definition (-1) and lists all three rows
    // again.
    form.ArchiveComvoBoxChange(0);
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_EQ(ArchiveDefList().SelectedIndex(), -1);
    EXPECT_EQ(form.TableList().size(), 3u);
}

// Moves that come within one change delay collapse into a single scan and a single notice: flash,
// sound and tray text.
TEST_F(ArchiveWindow, TenRecordingsInASecondGiveOneNoticeAndOneScan) {
    // Long enough that the monitor's thread reports all ten moves within it on a loaded machine.
    fOptions.ChangeDelay = 600;
    AddArchive(fArchive);
    TArchiveForm& form = OpenWindow();
    // The count is taken after opening, so the scan made by opening is left out.
    const int scans = form.ScanCount();
    for (int i = 0; i < 10; ++i)
        MoveInRecording(fArchive, "r" + std::to_string(i) + ".zar", 100 + static_cast<std::uint64_t>(i));
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 10 && !form.ScanRunning(); }));
    // Pumps for four delays so that a stray second timer firing would show up as an extra scan.
    PumpFor(4 * std::chrono::milliseconds(fOptions.ChangeDelay));
    EXPECT_EQ(form.ScanCount(), scans + 1);
    EXPECT_EQ(fNotifier.Resources, QStringList{"IDW_NOTIFICATION"});
    EXPECT_EQ(fNotifier.Flashes, 1);
    // The tray text is the constant list's item 38. The test compares by index, not by literal
    // text.
    EXPECT_EQ(fNotifier.Tray, QStringList{ConstList().GetItems(38)});

    // A second batch 3 s later refreshes without a notice; 5 s after the notice it comes again.
    fClock.Advance(3'000);
    MoveInRecording(fArchive, "s1.zar", 201);
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 11 && !form.ScanRunning(); }));
    PumpFor(2 * std::chrono::milliseconds(fOptions.ChangeDelay));
    EXPECT_EQ(fNotifier.Flashes, 1);
    EXPECT_EQ(fNotifier.Sounds(), 1);
    fClock.Advance(2'001);
    MoveInRecording(fArchive, "s2.zar", 202);
    ASSERT_TRUE(PumpUntil([&] { return fNotifier.Flashes == 2 && form.TableList().size() == 12; }));
    EXPECT_EQ(fNotifier.Sounds(), 2);
    EXPECT_EQ(fNotifier.Tray.size(), 2);
}

// The chosen sound file only has to exist. The test checks which path is played, not whether the
// file is a valid wave.
TEST_F(ArchiveWindow, WithTheSoundOffTheWindowStillFlashesAndShowsTheTrayNotice) {
    AddArchive(fArchive);
    const fs::path wave = fDir / "chime.wav";
    std::ofstream(wave) << "RIFF";
    SetStrParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "NotificationSoundFile",
                          QString::fromStdString(wave.string()));
    // The window reads the registry sound path when it opens, so the path is written first.
    TArchiveForm& form = OpenWindow();
    MoveInRecording(fArchive, "a.zar", 1);
    ASSERT_TRUE(PumpUntil([&] { return fNotifier.Flashes == 1; }));
    EXPECT_EQ(fNotifier.Files, QStringList{QString::fromStdString(wave.string())}); // the user's own sound
    // Turns the sound off. The next notice must still flash and add a tray line, but the sound
    // count stays at 1.
    form.NotificationSoundActionExecute();
    EXPECT_FALSE(form.NotificationSound());
    // 6000 ms is past the 5 s throttle, so the second recording gives a full notice apart from the
    // sound.
    fClock.Advance(6'000);
    MoveInRecording(fArchive, "b.zar", 2);
    ASSERT_TRUE(PumpUntil([&] { return fNotifier.Flashes == 2; }));
    EXPECT_EQ(fNotifier.Sounds(), 1);
    EXPECT_EQ(fNotifier.Tray.size(), 2);
    // No notice, scan or refill while paused.
    form.SetPauseUpdate(true);
    fClock.Advance(6'000);
    const int scans = form.ScanCount();
    MoveInRecording(fArchive, "c.zar", 3);
    PumpFor(4 * std::chrono::milliseconds(fOptions.ChangeDelay));
    EXPECT_EQ(fNotifier.Flashes, 2);
    EXPECT_EQ(form.ScanCount(), scans);
    // Closing saves the sound switch. The registry then holds false, and the read uses a default
    // of true, so false can only come from what was stored.
    form.close();
    EXPECT_FALSE(
        GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "NotificationSound", true));
    fWindow.reset();
    // A new window reads the switch back. Both the flag and the checked state of the command show
    // it off.
    TArchiveForm& again = OpenWindow();
    EXPECT_FALSE(again.NotificationSound());
    EXPECT_FALSE(again.Action("NotificationSoundAction")->isChecked());
}

// Calls the right-click handler directly. The picker is offered only .wav files, and its answer
// goes straight into the registry.
TEST_F(ArchiveWindow, TheSoundButtonsRightClickChoosesTheSound) {
    TArchiveForm form(fDispatcher, nullptr, fOptions);
    fPicker.Answers = {QStringLiteral("/sounds/bell.wav")};
    form.NotificationSoundChooseFile();
    EXPECT_EQ(fPicker.Filters, QStringList{QStringLiteral("*.wav (*.wav)")});
    EXPECT_EQ(
        GetStrParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "NotificationSoundFile", {}),
        QStringLiteral("/sounds/bell.wav"));
}

// Removals and renames in a watched folder reach the list without a manual reload.
TEST_F(ArchiveWindow, DeletionAndRenameReachTheList) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Ivanov"});
    WriteCardRecording(fArchive / "b.zar", TRecordingCard{2, "Petrov"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 2; }));
    fs::remove(fArchive / "a.zar");
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 1; }));
    // A rename has to update the existing record in place. The record count stays 1, and RecN 2
    // shows it is the record from b.zar, not a new import.
    fs::rename(fArchive / "b.zar", fArchive / "c.zar");
    ASSERT_TRUE(PumpUntil([&] { return IsListed((fArchive / "c.zar").string()); }));
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].RecN, 2u); // renamed, not imported again
}

// Known fault: the in-use wait had no end: a file held open for hours stopped the folder's
// events, and closing the window hung.
TEST_F(ArchiveWindow, TheInUseWaitEndsAndTheFileComesInOnceItsWriterClosesIt) {
    // The file is written and locked outside the archive and then moved in. The watch therefore
    // sees a file that is already held open under an exclusive flock.
    AddArchive(fArchive);
    TArchiveForm& form = OpenWindow();
    const fs::path held = fArchive / "held.zar";
    WriteCardRecording(fDir / "staging" / "held.zar", TRecordingCard{5, "Held"});
    const int fd = ::open((fDir / "staging" / "held.zar").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    fs::rename(fDir / "staging" / "held.zar", held);
    // The watch goes on after the limit: a later recording arrives.
    std::this_thread::sleep_for(fOptions.InUseLimit + 100ms);
    MoveInRecording(fArchive, "next.zar", 6);
    ASSERT_TRUE(PumpUntil([&] { return IsListed((fArchive / "next.zar").string()); }));
    // The held file is still not imported, because the wait ended without it being freed.
    EXPECT_FALSE(IsListed(held.string()));
    // The writer finishes: its close after writing restarts the timer.
    ASSERT_EQ(::write(fd, "", 0), 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // After the writer writes nothing, unlocks and closes, the held file is listed, and its scan
    // has also finished.
    ASSERT_TRUE(PumpUntil([&] { return IsListed(held.string()) && !form.ScanRunning(); }));
}

// InUseLimit is set to 10 minutes, so only a wait that can be interrupted lets the window close
// within cWaitLimit.
TEST_F(ArchiveWindow, ClosingDuringAnInUseWaitDoesNotHang) {
    fOptions.InUseLimit = std::chrono::minutes(10);
    AddArchive(fArchive);
    OpenWindow();
    const fs::path file = fArchive / "held.smsg";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The file is created already locked in the archive, so the creation handler begins waiting on
    // it at once.
    std::this_thread::sleep_for(200ms); // the handler is waiting now
    const auto start = std::chrono::steady_clock::now();
    // Destroying the window has to stop the pending wait. The elapsed time is measured around the
    // destructor alone.
    fWindow.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, cWaitLimit);
    ::close(fd);
}

// Known fault: a lost event queue was reported as a change of the folder, which was ignored.
TEST_F(ArchiveWindow, AnOverflowOfTheWatchStartsACatchUpScan) {
    AddArchive(fArchive);
    TArchiveForm& form = OpenWindow();
    const int scans = form.ScanCount();
    // A recording the watch never told of.
    WriteCardRecording(fDir / "staging" / "quiet.zar", TRecordingCard{9, "Quiet"});
    fs::copy_file(fDir / "staging" / "quiet.zar", fDir / "quiet.zar");
    form.SetPauseUpdate(true); // the copy's own events must not count
    fs::rename(fDir / "quiet.zar", fArchive / "quiet.zar");
    PumpFor(4 * std::chrono::milliseconds(fOptions.ChangeDelay));
    form.SetPauseUpdate(false);
    ASSERT_FALSE(IsListed((fArchive / "quiet.zar").string()));
    // A path that is the watched folder itself, with its trailing slash, is taken as a lost event
    // queue and starts a catch-up scan that finds the file.
    form.HOnChangeDirMon(fArchive.string() + "/");
    ASSERT_TRUE(PumpUntil([&] { return IsListed((fArchive / "quiet.zar").string()); }));
    EXPECT_GT(form.ScanCount(), scans);
    // Any other file leaves the timer alone.
    form.HOnChangeDirMon((fArchive / "notes.txt").string());
    PumpFor(3 * std::chrono::milliseconds(fOptions.ChangeDelay));
    EXPECT_EQ(form.ScanCount(), scans + 1);
}

// Known fault: a receipt taken by the scan or unreadable ended the watch, and the notice
// came whatever the receipt said.
TEST_F(ArchiveWindow, ReceiptsNoticeOnlyADeliveredConclusionAndNeverEndTheWatch) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{77, "Ivanov"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 1; }));
    const auto recordId = static_cast<std::int64_t>(form.TableList()[0]->RecordId);
    // Stores message "3" for record 77. The matching receipt below needs this record to exist.
    ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(recordId, "3", "text", false, "to", "from", 77));

    // Gone before the handler looked, and a folder named as a receipt: no notice, no error.
    EXPECT_TRUE(form.HOnCreatedDirMon((fArchive / "gone.smsg").string()));
    fs::create_directories(fArchive / "odd.smsg");
    EXPECT_TRUE(form.HOnCreatedDirMon((fArchive / "odd.smsg").string()));
    // A receipt of a message nobody sent.
    std::ofstream(fArchive / "other.smsg")
        << R"({"msg_no":"9","record_no":"77","time":"2026-03-04T10:00:00Z"})";
    PumpFor(300ms);
    EXPECT_TRUE(fNotifier.Tray.isEmpty());

    // The real one, through the watch.
    std::ofstream(fDir / "real.smsg") << R"({"msg_no":"3","record_no":"77","time":"2026-03-04T10:00:00Z"})";
    fs::rename(fDir / "real.smsg", fArchive / "real.smsg");
    ASSERT_TRUE(PumpUntil([&] { return fNotifier.Tray.size() == 1; }));
    // A delivered receipt shows the constant list's item 37. The file is renamed to .rsmsg and the
    // message is marked Received.
    EXPECT_EQ(fNotifier.Tray[0], ConstList().GetItems(37));
    EXPECT_TRUE(fs::exists(fArchive / "real.rsmsg"));
    EXPECT_TRUE(ArchiveClientDB()->GetMessages(recordId).at(0).Received);
    // The watch still works.
    MoveInRecording(fArchive, "b.zar", 78);
    ASSERT_TRUE(PumpUntil([&] { return IsListed((fArchive / "b.zar").string()); }));
}

// Known fault: a trigger during a scan only refilled, so recordings that came after the
// scan had listed their folder stayed out of the list.
TEST_F(ArchiveWindow, ATriggerDuringAScanScansOnceMoreWhenItEnds) {
    AddArchive(fArchive);
    // A huge delay keeps the change timer from firing, so the test's own LoadList call is the only
    // trigger.
    fOptions.ChangeDelay = 600'000; // only this test's trigger
    fWindow = std::make_unique<TArchiveForm>(fDispatcher, nullptr, fOptions);
    // The window is created by hand instead of through OpenWindow, so the first scan stays
    // unfinished until the loop is pumped.
    fWindow->show(); // the first scan starts; its end waits in the queue until pumped
    TArchiveForm& form = *fWindow;
    ASSERT_TRUE(form.ScanRunning());
    const auto end = std::chrono::steady_clock::now() + cWaitLimit;
    // Busy-waits without pumping. The worker finishes listing the folder while its end is still
    // queued, so ScanRunning stays true.
    while (form.ScanWorking() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(form.ScanWorking()); // it has listed the folder
    WriteCardRecording(fArchive / "late.zar", TRecordingCard{11, "Late"});
    // The count stays 1 because LoadList does not start a second scan while one runs. The second
    // scan runs after the first ends and finds the late file.
    form.LoadList(); // as the change timer does
    EXPECT_EQ(form.ScanCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return IsListed((fArchive / "late.zar").string()) && !form.ScanRunning(); }));
    EXPECT_EQ(form.ScanCount(), 2);
}

// Known fault: one folder that could not be watched stopped the watch of the others and
// the list load, without a word.
TEST_F(ArchiveWindow, AFolderThatCannotBeWatchedIsShownAndTheOthersAreWatched) {
    const fs::path bad = fDir / "bad";
    AddArchive(bad);
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Ivanov"});
    // The start hook throws for the bad folder only. The other monitor must still be started and
    // its recordings loaded.
    fOptions.StartMonitor = [bad](TDirMon& aMonitor) {
        if (aMonitor.Path() == bad.string() + "/") throw EDirMonError("Permission denied");
        aMonitor.Start();
    };
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 1; }));
    // One entry for the bad folder, holding its path and the error text. The status panel and a
    // warning dialog show the error too.
    ASSERT_EQ(form.UnwatchedFolders().size(), 1);
    EXPECT_TRUE(form.UnwatchedFolders()[0].contains(QString::fromStdString(bad.string())));
    EXPECT_TRUE(form.UnwatchedFolders()[0].contains(QStringLiteral("Permission denied")));
    EXPECT_TRUE(form.StatusPanel(0)->text().contains(QStringLiteral("Permission denied")));
    ASSERT_FALSE(fPresenter.Shown.empty());
    EXPECT_EQ(fPresenter.Shown.back().DlgType, mtWarning);
    // A recording moved into the good folder is listed, so its monitor is live.
    MoveInRecording(fArchive, "b.zar", 2); // the folder after it is watched
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 2; }));
}

TEST_F(ArchiveWindow, TheFolderManagerCommandRefreshesWhateverItsResult) {
    AddArchive(fArchive);
    TArchiveForm& form = OpenWindow();
    const fs::path added = fDir / "added";
    // The dialog adds a folder and is then cancelled. The window still reloads the folders, giving
    // three combo items: all archives plus two folders.
    fRunner.OnRun = [&](QDialog&) {
        AddArchive(added);
        return QDialog::Rejected;
    };
    form.PathActionExecute();
    EXPECT_EQ(fRunner.Runs, 1);
    EXPECT_EQ(form.ArchiveComvoBox()->count(), 3);
    EXPECT_EQ(form.PathList().size(), 2u);
}

TEST_F(ArchiveWindow, TheReloadRequestOnTheLocalSocketReadsTheFoldersAgain) {
    // Enables the local-socket server that listens for reload requests.
    fOptions.ListenForReload = true;
    AddArchive(fArchive);
    TArchiveForm& form = OpenWindow();
    EXPECT_EQ(form.ArchiveComvoBox()->count(), 2);
    // Another program of the user's adds a folder to the settings.
    const fs::path added = fDir / "added";
    fs::create_directories(added);
    // Writes a second archive definition under the settings key, as another process would, without
    // the window knowing.
    SetStrParamToRegistry(TRootKey::rkCurrentUser, cArchDefsKey + "\\AD00002", "Title", "");
    SetStrParamToRegistry(TRootKey::rkCurrentUser, cArchDefsKey + "\\AD00002", "Path",
                          QString::fromStdString(added.string() + "/"));
    // Connects, sends one request, then pumps until the server drops the connection. This confirms
    // the request was handled before the combo box is read.
    auto send = [&](const QByteArray& aRequest) {
        QLocalSocket socket;
        socket.connectToServer(
            ArchiveReloadServerName(QString::fromStdString(fOptions.AppDataPath.string() + "/")));
        EXPECT_TRUE(PumpUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
        socket.write(aRequest);
        socket.flush();
        PumpUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; });
    };
    // Unknown text and a 512-byte request leave the folders as they were. Only the exact reload
    // request reads them again.
    send("something else\n");
    EXPECT_EQ(form.ArchiveComvoBox()->count(), 2);
    send(QByteArray(512, 'x'));
    EXPECT_EQ(form.ArchiveComvoBox()->count(), 2);
    send(cArchiveReloadRequest);
    ASSERT_TRUE(PumpUntil([&] { return form.ArchiveComvoBox()->count() == 3; }));
    EXPECT_EQ(form.PathList().size(), 2u);
}

TEST_F(ArchiveWindow, GeometrySizeCommandsAndTheInfoPanel) {
    TArchiveForm& form = OpenWindow();
    // With a height of 801, the expected heights match 801/2 = 400.5 rounded to 400, 801/4 minus
    // 30, and 801 × 0.6 plus 40.
    form.resize(1000, 801);
    PumpFor(50ms);
    EXPECT_EQ(form.DefaultProcHeight(), 400);
    EXPECT_EQ(form.UpProcHeight(), 170);   // 200.25 - 30
    EXPECT_EQ(form.DownProcHeight(), 521); // 480.6 + 40
    // At a height of 802, 802/4 − 30 = 170.5, and rounding to even keeps 170.
    form.resize(1000, 802);
    EXPECT_EQ(form.UpProcHeight(), 170); // 170.5 rounds to even
    // Each size command sets the bottom panel to its matching computed height. Restore goes back
    // to the default.
    form.SizeUpActionExecute();
    EXPECT_EQ(form.BottomPanelHeight(), form.UpProcHeight());
    form.SizeDownActionExecute();
    EXPECT_EQ(form.BottomPanelHeight(), form.DownProcHeight());
    form.SizeRestoreActionExecute();
    EXPECT_EQ(form.BottomPanelHeight(), form.DefaultProcHeight());
    // The hide button's image index changes with the panel's state, from 9 to 8.
    EXPECT_EQ(form.HidePanel()->ImageIndex(), 9);
    form.ToggleInfoPanel();
    EXPECT_FALSE(form.InfoPageControl()->isVisible());
    EXPECT_EQ(form.HidePanel()->ImageIndex(), 8);
    form.ToggleInfoPanel();
    // Showing the panel again gives it the fixed info-panel width.
    EXPECT_EQ(form.InfoPageControl()->width(), TArchiveForm::cInfoPanelWidth);
}

TEST_F(ArchiveWindow, ClosingKeepsTheWindowStateInTheDataFoldersConfig) {
    {
        TArchiveForm& form = OpenWindow();
        form.resize(900, 700);
        PumpFor(50ms);
        form.SizeUpActionExecute();
        form.InvListView()->header()->resizeSection(4, 222);
        form.close();
    }
    const TIniFile ini(fOptions.AppDataPath / "config.ini");
    EXPECT_EQ(ini.ReadInteger("ArchiveForm", "Width", 0), 900);
    // The stored bottom height equals the size-up height of the still-existing window.
    EXPECT_EQ(ini.ReadInteger("BottomPanel", "Height", 0), fWindow->UpProcHeight());
    EXPECT_EQ(ini.ReadInteger("InvList", "Column4", 0), 222);
    // The signal editor's view setting is saved too. Only its presence is checked.
    EXPECT_NE(ini.ReadString("SignalEditor", "ShowHrView", ""), "");
    // A fresh window restores the column width and the window width from the same file.
    fWindow.reset();
    TArchiveForm& again = OpenWindow();
    EXPECT_EQ(again.InvListView()->header()->sectionSize(4), 222);
    EXPECT_EQ(again.width(), 900);
}

// The strip's height is restored while the window is hidden and its panes have no size yet;
// taken against a guessed height, the list lost rows at every opening.
TEST_F(ArchiveWindow, TenOpeningsKeepThePaneHeights) {
    {
        // Seeds the config before the first opening with a height of 760 and a bottom panel of
        // 300.
        std::filesystem::create_directories(fOptions.AppDataPath);
        TIniFile ini(fOptions.AppDataPath / "config.ini");
        ASSERT_TRUE(ini.WriteInteger("ArchiveForm", "Width", 1100));
        ini.WriteInteger("ArchiveForm", "Height", 760);
        ini.WriteInteger("BottomPanel", "Height", 300);
    }
    int listHeight = -1;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        TArchiveForm& form = OpenWindow();
        PumpFor(20ms);
        ASSERT_EQ(form.height(), 760);
        EXPECT_EQ(form.BottomPanelHeight(), 300);
        // The first opening records the list height, and every later opening must match it. A
        // panel restored against the wrong window height would shrink the list each time.
        if (listHeight < 0) listHeight = form.InvListView()->height();
        EXPECT_EQ(form.InvListView()->height(), listHeight);
        form.close();
        fWindow.reset();
        // After each close the stored heights are unchanged, so rounding cannot creep across the
        // openings.
        const TIniFile ini(fOptions.AppDataPath / "config.ini");
        EXPECT_EQ(ini.ReadInteger("BottomPanel", "Height", 0), 300);
        EXPECT_EQ(ini.ReadInteger("ArchiveForm", "Height", 0), 760);
    }
}

TEST_F(ArchiveWindow, TheViewerModeShowsTheStartWindowFirst) {
    TArchiveForm form(fDispatcher, nullptr, fOptions);
    form.SetViewMode(vmKV);
    // Only the start window gets a result. Any other dialog would return 0.
    fRunner.OnRun = [](QDialog& aDialog) {
        return aDialog.objectName() == "StartForm" ? QDialog::Rejected : 0;
    };
    // In the viewer mode, rejecting the start window ends ShowArchive with that result, and the
    // archive dialog is never run.
    EXPECT_EQ(form.ShowArchive(), QDialog::Rejected);
    EXPECT_EQ(fRunner.Runs, 1); // the start window only
    // In this mode the archive dialog runs directly, so the total number of runs reaches 2.
    form.SetViewMode(vmQeb);
    fRunner.OnRun = [](QDialog&) { return QDialog::Accepted; };
    EXPECT_EQ(form.ShowArchive(), QDialog::Accepted);
    EXPECT_EQ(fRunner.Runs, 2); // the archive window itself
}

} // namespace
} // namespace kestrova
