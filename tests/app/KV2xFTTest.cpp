#include "app/KV2xFT.h"

#include "FixedClock.h"
#include "ProgramFolders.h"
#include "app/AppHelp.h"

#include "PortSelectFixture.h"
#include "ScriptedUpdateChecker.h"
#include "app/PortSelect.h"
#include "app/UpdateServices.h"
#include "platform/settings/RegFunc.h"
#include "support/QtTexts.h"
#include "support/TempDir.h"
#include "ui/GroupProg.h"
#include "ui/yConsts.h"
#include "ui/yLocl.h"

#include "ui/frECG12Anal.h"
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

namespace kestrova {
namespace {

using namespace kestrova::test;

// The fixed clock starts here. The weekly check cases and the log file's name are both worked out
// from it.
const QDateTime cMonday(QDate(2026, 3, 2), QTime(9, 0));

class FuncTestForm : public ::testing::Test {
protected:
    FuncTestForm() {
        fEnv = TestProgramFolders(fDir.Path());
        // Writability is decided by set lookup, and the program folder is the only entry to start
        // with, so by default the program folder counts as writable.
        fEnv.IsWriteable = [this](const QString& aFolder) { return fWriteable.count(aFolder) > 0; };
        fWriteable.insert(fEnv.ProgramFolder);
    }
    ~FuncTestForm() override {
        // The windows loaded their language's rows into the one text table.
        ConstList().Clear();
        RegConst(ConstList());
        // An empty root returns each settings scope to its default, so values stored by one test
        // cannot reach the next.
        SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
        SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
    }
    std::unique_ptr<TkvECGFuncTestForm> Make() {
        return std::make_unique<TkvECGFuncTestForm>(fDispatcher, fEnv);
    }
    QString Row(int aRow) const { return ConstList().GetItems(aRow); }
    QString Ini() const { return fEnv.ProgramFolder + "config.ini"; }
    // -1 comes back when no last-check time has been stored.
    double Stored(const QString& aKey = cProductRegistryPath) const {
        return GetFloatParamFromRegistry(TRootKey::rkCurrentUser, aKey, "LastCheckUpdate", -1);
    }
    void StoreLastCheck(const QDateTime& aWhen) {
        SetFloatParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "LastCheckUpdate",
                                DateTimeToValue(aWhen));
    }
    // Runs the window's show handling and the events it leaves behind.
    void ShowAndSettle(TkvECGFuncTestForm& aForm) {
        // A zero delay makes the rediscovery timer fire within the events processed below.
        aForm.fRediscoverDelayMs = 0;
        aForm.FormShow();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    TempDir fDir;
    TFuncTestEnvironment fEnv;
    std::set<QString> fWriteable;
    TTestDispatcher fDispatcher;
    TFakeDiscoveries fDiscoveries;
    TRecordingPresenter fMessages;
    TScriptedRunner fRunner;
    TRecordingShell fShell;
    TFixedClock fClock{cMonday};
    TScriptedUpdateChecker fUpdates;
};

// ---- Folders --------------------------------------------------------------------------

TEST_F(FuncTestForm, FolderTableFollowsTheProgramFolderProbe) {
    struct TCase {
        bool writable;
        QString appData, personal;
    };
    const QString program = fEnv.ProgramFolder;
    const QString data = fEnv.DataFolder;
    const QString documents = fEnv.DocumentsFolder + "/Kestrova/";
    // When the program folder is writable it holds both the settings and a Recs/ folder; otherwise
    // the settings go to the data folder and records to a folder under Documents.
    for (const TCase& c : {TCase{true, program, program + "Recs/"}, TCase{false, data, documents}}) {
        fWriteable.clear();
        if (c.writable) fWriteable.insert(program);
        auto form = Make();
        EXPECT_EQ(form->AppDataPath(), c.appData);
        EXPECT_EQ(form->PersonalPath(), c.personal);
        EXPECT_EQ(form->GetIniFileName(), c.appData + "config.ini");
        EXPECT_EQ(form->RecPath(), c.personal);
        // The records folder is created when the window is made.
        EXPECT_TRUE(QDir(c.personal).exists());
        form->FormClose();
        // config.ini is written when the window closes, in whichever folder was chosen.
        EXPECT_TRUE(QFile::exists(c.appData + "config.ini")) << c.writable;
        // The records folder is remembered as the user's choice.
        SetStrParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "RecordsPath", "");
    }
}

TEST(IsDirectoryWriteable, ProbeFileIsCreatedNewAndRemoved) {
    TempDir dir;
    const QString folder = Q(dir.Path());
    EXPECT_TRUE(IsDirectoryWriteable(folder));
    // The probe file chk.tmp is created and then removed, so nothing is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "chk.tmp"));
    QFile left(Q(dir / "chk.tmp"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    // The probe must be a new file: if chk.tmp already exists the folder counts as not writable,
    // and the existing file is not deleted.
    EXPECT_FALSE(IsDirectoryWriteable(folder));
    EXPECT_TRUE(std::filesystem::exists(dir / "chk.tmp")); // someone else's file stays
    EXPECT_FALSE(IsDirectoryWriteable(Q(dir / "missing")));
}

// ---- Weekly update check --------------------------------------------------------------

TEST_F(FuncTestForm, WeeklyCheckComparesCalendarDates) {
    struct TCase {
        // -1 means nothing stored, which always leads to a check.
        int daysAfter; // -1: nothing stored
        bool checks;
    };
    // With the last check at 23:30 on the start day and the window started at 09:00, checks happen
    // only when the calendar dates differ by more than 7 days. Same day and 7 days later skip the
    // check; 8 days later checks.
    for (const TCase c : {TCase{-1, true}, {0, false}, {7, false}, {8, true}}) {
        fUpdates.Silent.clear();
        // Each case gets its own settings root, so a time stored by an earlier case is not read.
        SetSettingsRootFolder(TRootKey::rkCurrentUser, fDir / ("user" + std::to_string(c.daysAfter)));
        // Checked late on day D; started early in the morning.
        if (c.daysAfter >= 0) StoreLastCheck(QDateTime(cMonday.date(), QTime(23, 30)));
        fClock.Time = cMonday.addDays(std::max(c.daysAfter, 0));
        auto form = Make();
        ShowAndSettle(*form);
        ASSERT_EQ(fUpdates.Silent.size(), c.checks ? 1u : 0u) << c.daysAfter;
        if (c.checks) {
            EXPECT_TRUE(fUpdates.Silent[0]);
            // A check that runs stores the clock's current time as the new last check.
            EXPECT_DOUBLE_EQ(Stored(), DateTimeToValue(fClock.Time));
            // Updates are downloaded into setup/ under the program folder.
            EXPECT_EQ(Q(fUpdates.UpdateFolder), fEnv.ProgramFolder + "setup/");
        }
    }
}

// The phase-graph edition uses its own registry path, and even an explicit check does nothing.
// Neither path gets a stored time.
TEST_F(FuncTestForm, PhaseGraphEditionNeverChecks) {
    ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "MrxMode", 1));
    auto form = Make();
    EXPECT_TRUE(form->MrxMode());
    EXPECT_EQ(form->ProgRegistryPath(), cMrxRegistryPath);
    ShowAndSettle(*form);
    form->CheckForUpdates(false);
    EXPECT_TRUE(fUpdates.Silent.empty());
    EXPECT_EQ(Stored(cMrxRegistryPath), -1);
    EXPECT_EQ(Stored(cProductRegistryPath), -1);
}

// ---- Update results -------------------------------------------------------------------

TEST_F(FuncTestForm, UpdateResultTable) {
    struct TCase {
        bool silent;
        std::int32_t kind, value;
        QString text1, text2;
        int answer;
        bool result;
        int messages;
        TMsgDlgType type;
        // The table follows this rule. Kind 0 with value -1 is a warning with row 42, plus text1
        // in parentheses when it is not empty. Value 0 is information with row 43. Value 1 is
        // information with row 44 naming text2, and a Yes answer returns true. Silent mode hides
        // every message except the new-version offer. Kind 2 returns true and shows nothing.
        QString text; // %1 row 42, %2 row 43, %3 row 44 with "2.1"
    };
    auto form = Make(); // loads the English rows
    const QString r42 = Row(42), r43 = Row(43);
    const QString r44 = Row(44).replace("%s", "2.1");
    const TCase cases[] = {
        {false, 0, -1, "timed out", "", mrOk, false, 1, mtWarning, r42 + " (timed out)"},
        {false, 0, -1, "", "", mrOk, false, 1, mtWarning, r42},
        {true, 0, -1, "timed out", "", mrOk, false, 0, mtWarning, ""},
        {false, 0, 0, "", "", mrOk, false, 1, mtInformation, r43},
        {true, 0, 0, "", "", mrOk, false, 0, mtWarning, ""},
        {true, 0, 1, "", "2.1", mrYes, true, 1, mtInformation, r44},
        {false, 0, 1, "", "2.1", mrNo, false, 1, mtInformation, r44},
        {false, 2, 0, "", "", mrOk, true, 0, mtWarning, ""},
    };
    for (const TCase& c : cases) {
        fMessages.Requests.clear();
        fMessages.Answer = c.answer;
        form->CheckForUpdates(c.silent);
        // CheckForUpdates installs the Result callback that the checker calls back with its
        // outcome.
        ASSERT_TRUE(fUpdates.Result);
        EXPECT_EQ(fUpdates.Result(c.kind, c.value, c.text1, c.text2), c.result) << c.kind << " " << c.value;
        ASSERT_EQ(static_cast<int>(fMessages.Requests.size()), c.messages) << c.kind << " " << c.value;
        if (c.messages == 0) continue;
        EXPECT_EQ(fMessages.Requests[0].Title, Row(40));
        EXPECT_EQ(fMessages.Requests[0].DlgType, c.type);
        EXPECT_EQ(fMessages.Requests[0].Text, c.text);
    }
    // None of these results closes the window.
    EXPECT_FALSE(form->Closing());
}

// A download that fails before its end event must not leave the progress window open
// without a word: the end closes it and names the error.
TEST_F(FuncTestForm, FailedDownloadClosesTheProgressWindowAndSaysWhy) {
    struct TCase {
        bool cancel;
        std::int32_t value;
        int messages;
        bool closes;
    };
    // Cases: a failed download shows one message; a cancelled one shows none; value 1 shows none
    // and closes the window.
    for (const TCase c : {TCase{false, 0, 1, false}, {true, 0, 0, false}, {false, 1, 0, true}}) {
        auto form = Make();
        form->CheckForUpdates(false);
        fMessages.Requests.clear();
        bool closedWhileModal = false;
        // The script runs while the progress window is modal. After Cancel, Work reports false,
        // and the finishing result must close the dialog as Rejected and clear ProgForm.
        fRunner.Script = [&](QDialog& aDialog) {
            auto& progress = static_cast<TProgForm&>(aDialog);
            if (c.cancel) progress.CancelProcButton()->click();
            EXPECT_EQ(fUpdates.Work(40, false), !c.cancel);
            fDispatcher.Pump();
            EXPECT_EQ(progress.Progress(), 40);
            fUpdates.Result(urFinished, c.value, "Connection reset by peer", "");
            closedWhileModal = form->ProgForm() == nullptr && aDialog.result() == QDialog::Rejected;
        };
        // The downloading result opens the progress window and returns true once it has been
        // closed.
        EXPECT_TRUE(fUpdates.Result(urDownloading, 0, "", ""));
        EXPECT_TRUE(closedWhileModal);
        ASSERT_EQ(static_cast<int>(fMessages.Requests.size()), c.messages);
        if (c.messages > 0) {
            EXPECT_EQ(fMessages.Requests[0].Text, Row(42) + " (Connection reset by peer)");
        }
        EXPECT_EQ(form->Closing(), c.closes);
        // The script is removed and leftover work is pumped, so the next iteration starts clean.
        fRunner.Script = nullptr;
        fDispatcher.Pump();
    }
}

// ---- Command line ---------------------------------------------------------------------

TEST_F(FuncTestForm, UpdatedArgumentShowsTheNoticeAndNeitherOpensNorRediscovers) {
    ASSERT_TRUE(SetStrParamToIniFile(Ini(), cConfigSection, "PortAddress", "(00:11:22:33:44:55)"));
    // Storing a check at the clock's own time keeps the weekly check from running and adding a
    // message of its own.
    StoreLastCheck(cMonday);
    fEnv.Arguments = {"/UPDATED"};
    auto form = Make();
    ShowAndSettle(*form);
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].Title, Row(40));
    // /UPDATED shows only the updated notice. It seeks no recorder, even with an address stored,
    // and opens no file.
    EXPECT_EQ(fMessages.Requests[0].Text, Row(49));
    EXPECT_EQ(fMessages.Requests[0].DlgType, mtInformation);
    EXPECT_EQ(fDiscoveries.Last->Searches, 0);
    EXPECT_TRUE(form->OpenedFile().isEmpty());
}

TEST_F(FuncTestForm, RecordingArgumentIsOpenedWithoutRediscovery) {
    ASSERT_TRUE(SetStrParamToIniFile(Ini(), cConfigSection, "PortAddress", "(00:11:22:33:44:55)"));
    StoreLastCheck(cMonday);
    // A recording path as the argument is opened instead of seeking the stored recorder. Here the
    // file does not exist, which leads to the error below.
    fEnv.Arguments = {"/records/Ivanov.zar"};
    auto form = Make();
    ShowAndSettle(*form);
    // A recording that cannot be opened is named in an error; nothing is shown instead.
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].DlgType, mtError);
    EXPECT_TRUE(fMessages.Requests[0].Text.contains("/records/Ivanov.zar"));
    EXPECT_TRUE(form->OpenedFile().isEmpty());
    EXPECT_EQ(fDiscoveries.Last->Searches, 0);
}

TEST_F(FuncTestForm, WithoutArgumentsTheRememberedRecorderIsSought) {
    ASSERT_TRUE(SetStrParamToIniFile(Ini(), cConfigSection, "PortAddress", "(00:11:22:33:44:55)"));
    StoreLastCheck(cMonday);
    auto form = Make();
    // The window asks for its discovery for window use when it is constructed.
    EXPECT_EQ(fDiscoveries.Uses.back(), TDiscoveryUse::duWindow);
    ShowAndSettle(*form);
    EXPECT_EQ(fDiscoveries.Last->Searches, 1);
    // The address is held by the window's own port discovery, not by the combined search.
    EXPECT_EQ(fDiscoveries.Last->WantedPort(), ""); // the combined search holds the address
    EXPECT_EQ(form->PortDiscovery()->WantedPort(), "(00:11:22:33:44:55)");
    EXPECT_FALSE(form->ConnectButton()->isEnabled());
    // Found: the connecting display ends.
    fDiscoveries.Last->Report(fDispatcher, {{"(00:11:22:33:44:55)", "Kestrel"}});
    // Pumping delivers the report, so FoundPort is set and the connecting display ends.
    fDispatcher.Pump();
    ASSERT_NE(form->FoundPort(), nullptr);
    EXPECT_EQ(form->FoundPort()->GetAddress(), "(00:11:22:33:44:55)");
    EXPECT_TRUE(form->ConnectButton()->isEnabled());
}

// ---- Language -------------------------------------------------------------------------

TEST_F(FuncTestForm, LanguageCodesChooseTheirDocuments) {
    struct TCase {
        int code;
        QString title;
        int checked; // the checked menu item
        QString holter;
        QString qtCancel; // Qt's own dialogs speak the language too
    };
    for (const TCase& c : {TCase{9, "Lumetra - ECG Recorder", 9, "Holter", "Cancel"},
                           {19, "Lumetra - ЭКГ регистратор", 19, "Холтер", "Отмена"},
                           {22, "Lumetra - ЕКГ реєстратор", 22, "Холтер", "Скасувати"},
                           {7, "Lumetra - ЭКГ регистратор", 19, "Холтер", "Отмена"}}) {
        fEnv.SystemLangCode = c.code;
        auto form = Make();
        EXPECT_EQ(form->windowTitle(), c.title) << c.code;
        EXPECT_EQ(form->findChild<QPushButton*>("SetHolterModeButton")->text(), c.holter) << c.code;
        // Qt's catalogues may be absent from the machine, so their text is checked only when they
        // are installed.
        if (QtCataloguesInstalled()) {
            EXPECT_EQ(QtCancelText(), c.qtCancel) << c.code;
        }
        for (const int item : {9, 19, 22})
            EXPECT_EQ(form->LangAction(item)->isChecked(), item == c.checked) << c.code;
        EXPECT_EQ(GetIntParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "LangCode", -1),
                  c.code);
        // A fresh settings root keeps the LangCode stored here from overriding the next case's
        // system code.
        SetSettingsRootFolder(TRootKey::rkCurrentUser, fDir / ("user" + std::to_string(c.code)));
    }
}

TEST_F(FuncTestForm, LanguageSwitchRestartsTheProgramOnYes) {
    // No is tried first, so Started is empty on that pass; only Yes closes the window and starts
    // the program again.
    for (const int answer : {mrNo, mrYes}) {
        auto form = Make();
        fMessages.Requests.clear();
        fMessages.Answer = answer;
        form->LangAction(22)->trigger();
        ASSERT_EQ(fMessages.Requests.size(), 1u);
        EXPECT_EQ(fMessages.Requests[0].Text, Row(50));
        EXPECT_EQ(form->Closing(), answer == mrYes);
        EXPECT_EQ(fShell.Started.size(), answer == mrYes ? 1u : 0u);
    }
    EXPECT_EQ(fShell.Started[0], fEnv.ProgramFile);
    // LangCode holds 22 after the Yes pass.
    EXPECT_EQ(GetIntParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "LangCode", -1), 22);
}

TEST_F(FuncTestForm, HelpOpensTheLanguagesFileOrTheFallback) {
    const auto language = fDir / "program" / "language";
    QFile fallback(Q(language / "Kestrova_help_ru.chm"));
    ASSERT_TRUE(fallback.open(QIODevice::WriteOnly));
    fallback.close();
    {
        auto form = Make(); // English: its own file is missing
        // When the language's own help file is missing, the file in the fallback language is used.
        EXPECT_EQ(HelpFile(), Q(language / "Kestrova_help_ru.chm"));
    }
    QFile own(Q(language / "rirezizez_help_en.chm"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    auto form = Make();
    EXPECT_EQ(HelpFile(), Q(language / "rirezizez_help_en.chm"));
    // An existing help file is opened through the shell.
    form->HelpActionExecute();
    ASSERT_EQ(fShell.Opened.size(), 1u);
    EXPECT_EQ(fShell.Opened[0], Q(language / "rirezizez_help_en.chm"));
}

// ---- Editions -------------------------------------------------------------------------

TEST_F(FuncTestForm, EachEditionShowsItsControls) {
    for (const bool mrx : {false, true}) {
        // Removing config.ini makes each edition start from only the values written below.
        QFile::remove(Ini());
        ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "MrxMode", mrx ? 1 : 0));
        ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "MeasFreq", 1000));
        ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "ShowLog", 1));
        auto form = Make();
        for (const char* panel :
             {"ECGPanel", "ElectrodesPanel", "RatePanel", "DebugPanel", "OpenFilePanel", "ArchivePanel"})
            EXPECT_EQ(form->Panel(panel)->isHidden(), mrx) << panel;
        EXPECT_TRUE(form->Panel("MeasurePanel")->isHidden());
        EXPECT_EQ(form->Panel("MrxFilterPanel")->isHidden(), !mrx);
        EXPECT_EQ(form->Panel("VersionPanel")->isHidden(), !mrx);
        EXPECT_EQ(form->menuBar()->isHidden(), mrx);
        EXPECT_FALSE(form->SaveAction()->isEnabled());
        if (!mrx) {
            EXPECT_EQ(form->SaveAction()->text(), Row(106));
        }
        // The phase-graph edition forces 250 Hz and cable 1, whatever config.ini holds; the
        // standard edition keeps the stored 1000 Hz and defaults to cable 8.
        EXPECT_EQ(form->MeasFreq(), mrx ? 250 : 1000);
        EXPECT_EQ(form->CableCode(), mrx ? 1 : 8);
        EXPECT_EQ(form->findChild<QPushButton*>("SetCfgButton"), nullptr);
        EXPECT_TRUE(form->Panel("AnalysisPanel")->isHidden());
        EXPECT_EQ(form->AnalysisFrame()->height(), 400);
        ASSERT_NE(form->EColorCode(), nullptr);
        EXPECT_EQ(form->VersionLabel()->text().left(2), " v");
    }
}

// ---- Faults of the settings file and the debug panel -----------------------------------

// A config.ini that cannot be written must not stop the window half-made: it still gets
// its discovery and its localizer, and the failure is logged.
TEST_F(FuncTestForm, UnwritableSettingsFileDoesNotStopCreation) {
    // A folder named config.ini makes every settings write fail.
    std::filesystem::create_directories(fDir / "program" / "config.ini"); // no file can be written there
    auto form = Make();
    EXPECT_NE(form->PortDiscovery(), nullptr);
    EXPECT_NE(Locl(), nullptr);
    EXPECT_EQ(form->windowTitle(), "Lumetra - ECG Recorder");
    EXPECT_NE(form->SignalEditor(), nullptr);
    // Each failed write is logged in the debug memo, and creation goes on.
    EXPECT_TRUE(form->DebugMemo()->toPlainText().contains("\"ShowLog\" could not be written"));
    EXPECT_TRUE(form->DebugMemo()->toPlainText().contains("\"CableCode\" could not be written"));
    form->FormClose();
    // Closing the window releases the localizer.
    EXPECT_EQ(Locl(), nullptr);
}

TEST_F(FuncTestForm, DebugMemoKeepsItsLastLines) {
    auto form = Make();
    form->btnClearDebugClick();
    const int total = cDebugMemoLines + 50;
    for (int i = 1; i <= total; ++i)
        form->AddDebugMessage(QString::number(i));
    EXPECT_EQ(form->DebugMemo()->blockCount(), cDebugMemoLines);
    const QStringList lines = form->DebugMemo()->toPlainText().split('\n');
    EXPECT_EQ(lines.first(), "51");
    EXPECT_EQ(lines.last(), QString::number(total));
}

TEST_F(FuncTestForm, LogFileTakesEveryLineAndReopensForAppending) {
    auto form = Make();
    form->InitLog();
    // The log's name comes from the clock's minute, under log/ in the program folder.
    const QString name = fEnv.ProgramFolder + "log/2026-03-02-09-00.log";
    EXPECT_EQ(form->LogFileName(), name);
    EXPECT_EQ(form->FullLogCheckBox()->toolTip(), name);
    form->AddDebugMessage("first");
    form->InitLog(); // same minute: the same file, appended to
    form->AddDebugMessage("second");
    QFile log(name);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Each message becomes its own line ending in CRLF, and the second InitLog appends to the same
    // file rather than replacing it.
    EXPECT_EQ(log.readAll(), QByteArray("first\r\nsecond\r\n"));
}

TEST_F(FuncTestForm, ShowLogIsKeptInTheSettingsFile) {
    auto form = Make();
    form->SetShowLog(true);
    EXPECT_TRUE(form->GetShowLog());
    // The setting is written to config.ini as 1 or 0 each time it changes.
    EXPECT_EQ(GetIntParamFromIniFile(Ini(), cConfigSection, "ShowLog", -1), 1);
    form->btnHideDebugClick();
    EXPECT_FALSE(form->GetShowLog());
    EXPECT_EQ(GetIntParamFromIniFile(Ini(), cConfigSection, "ShowLog", -1), 0);
}

TEST_F(FuncTestForm, CtrlPressOnTheFolderPanelBringsTheDebugPanelBack) {
    auto form = Make();
    form->SetShowLog(false);
    for (const auto modifiers : {Qt::NoModifier, Qt::ControlModifier}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(form->StatusPanel(1), &press);
        // A plain press on status panel 1 leaves the debug panel hidden; a press with Ctrl held
        // shows it again.
        EXPECT_EQ(form->GetShowLog(), modifiers == Qt::ControlModifier);
    }
}

// ---- Port dialog from the window ------------------------------------------------------

TEST_F(FuncTestForm, ConfirmedPortDialogKeepsTheCableAndSeeksTheChosenRecorder) {
    ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "CableCode", 9));
    auto form = Make();
    // The script plays the user in the modal port dialog: it reports one recorder, chooses 500 Hz,
    // selects it and starts.
    fRunner.Script = [this](QDialog& aDialog) {
        fDiscoveries.Last->Report(fDispatcher, {{"(00:00:00:00:00:07)", "Kestrel"}});
        fDispatcher.Pump();
        auto& dialog = static_cast<TPortSelectForm&>(aDialog);
        dialog.SetMeasFreq(500);
        dialog.PortListView()->setCurrentItem(dialog.PortListView()->topLevelItem(0));
        dialog.StartButtonClick();
    };
    form->SelectPort();
    EXPECT_EQ(form->PortAddress(), "(00:00:00:00:00:07)");
    EXPECT_EQ(form->MeasFreq(), 500);
    // The stored cable 9 is kept and not reset by the dialog, while the rate and the sought
    // address take the chosen values.
    EXPECT_EQ(form->CableCode(), 9);
    EXPECT_EQ(GetIntParamFromIniFile(Ini(), cConfigSection, "CableCode", -1), 9);
    EXPECT_EQ(GetIntParamFromIniFile(Ini(), cConfigSection, "MeasFreq", -1), 500);
    EXPECT_EQ(form->PortDiscovery()->WantedPort(), "(00:00:00:00:00:07)");
}

// Help and Privacy Policy that open nothing say which file or address could not be opened.
TEST_F(FuncTestForm, HelpAndPrivacyPolicyThatCannotBeOpenedNameWhat) {
    const auto language = fDir / "program" / "language";
    TRecordingOpener opener;
    // Clears the help file chosen by any earlier window, so this window picks its own.
    SetHelpFile(QString());
    auto form = Make(); // English: no help file ships
    // A failure must show exactly one message: row 85, a newline, then the file or address that
    // could not be opened.
    const auto said = [&](const QString& aTarget) {
        return fMessages.Requests.size() == 1 && fMessages.Requests[0].Text == Row(85) + "\n" + aTarget;
    };
    form->HelpActionExecute();
    EXPECT_TRUE(fShell.Opened.empty());
    EXPECT_TRUE(said(Q(language / "rirezizez_help_en.chm")));
    EXPECT_FALSE(Row(85).isEmpty());

    // The file is there, but no desktop program opens it.
    QFile own(Q(language / "rirezizez_help_en.chm"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    // Setting the language again makes the window pick the help file that now exists.
    form->SetLangCode(lcEnglish, false);
    // The shell now reports failure, so the file is handed over but the message still names it.
    fShell.Opens = false;
    fMessages.Requests.clear();
    form->HelpActionExecute();
    EXPECT_EQ(fShell.Opened.size(), 1u);
    EXPECT_TRUE(said(Q(language / "rirezizez_help_en.chm")));

    // No browser for the web address.
    opener.Opens = false;
    fMessages.Requests.clear();
    form->PrivacyActionExecute();
    ASSERT_EQ(opener.Opened.size(), 1u);
    EXPECT_TRUE(said(opener.Opened[0]));

    // A document that does not ship.
    ConstList().SetItems(48, "PrivacyPolicy_ru.rtf");
    fShell.Opened.clear();
    fMessages.Requests.clear();
    form->PrivacyActionExecute();
    EXPECT_TRUE(fShell.Opened.empty());
    EXPECT_TRUE(said(fEnv.ProgramFolder + "PrivacyPolicy_ru.rtf"));
    // Clears the help file again so later tests start without it.
    SetHelpFile(QString());
}

} // namespace
} // namespace kestrova

namespace kestrova {
namespace {

using namespace kestrova::test;

// A database that cannot be opened is reported with its file, not a silent exit.
TEST(StartBlock, UnopenableDatabaseIsNamedInTheError) {
    TempDir dir;
    // A folder at the database's path cannot be opened as a database, and the error must name the
    // full path.
    std::filesystem::create_directories(dir / "ZuArchive.sqlite"); // a folder where the file should be
    const QString folder = Q(dir.Path()) + '/';
    const QString error = OpenArchiveDatabase(folder);
    EXPECT_TRUE(error.contains(folder + "ZuArchive.sqlite")) << error.toStdString();
}

// A damaged database stops the start with its file named, and stays as it was.
TEST(StartBlock, DamagedDatabaseIsNamedAndLeftAsItWas) {
    TempDir dir;
    { std::ofstream(dir / "ZuArchive.sqlite", std::ios::binary); } // emptied, as by a full disk
    const QString folder = Q(dir.Path()) + '/';
    const QString error = OpenArchiveDatabase(folder);
    EXPECT_TRUE(error.contains(folder + "ZuArchive.sqlite")) << error.toStdString();
    EXPECT_TRUE(error.contains("damaged")) << error.toStdString();
    // A zero-byte database is reported as damaged and is left at zero bytes, not rebuilt.
    EXPECT_EQ(std::filesystem::file_size(dir / "ZuArchive.sqlite"), 0U);
}

TEST_F(FuncTestForm, PrivacyPolicyOpensTheAddressOrTheDocument) {
    TRecordingOpener opener;
    {
        auto form = Make(); // English: a web address
        form->PrivacyActionExecute();
        ASSERT_EQ(opener.Opened.size(), 1u);
        // An English window opens the policy as a web address through the opener, not through the
        // shell.
        EXPECT_TRUE(opener.Opened[0].startsWith("https://"));
        EXPECT_TRUE(fShell.Opened.empty());
    }
    // Removes the English rows loaded by the first window, so the next window's texts come from
    // its own language.
    ConstList().Clear();
    RegConst(ConstList());
    fEnv.SystemLangCode = lcRussian;
    SetSettingsRootFolder(TRootKey::rkCurrentUser, fDir / "russian");
    // With rus.xml removed, the window falls back to its built-in texts, which name a document
    // beside the program.
    std::filesystem::remove(fDir / "program" / "language" / "rus.xml");
    QFile document(fEnv.ProgramFolder + "PrivacyPolicy_ru.rtf");
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.close();
    auto form = Make(); // the built-in texts name a document beside the program
    form->PrivacyActionExecute();
    ASSERT_EQ(fShell.Opened.size(), 1u);
    EXPECT_EQ(fShell.Opened[0], fEnv.ProgramFolder + "PrivacyPolicy_ru.rtf");
}

} // namespace
} // namespace kestrova
