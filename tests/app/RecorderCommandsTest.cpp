// The recorder window's recorder and recording commands, each run through its button or
// menu command over the simulated recorder and a temporary archive.
#include "LiveWindowFixture.h"

#include "ArchiveFrmFixture.h"
#include "app/DoctorsFrm.h"
#include "app/FirmwareCommands.h"
#include "app/PatientsFrm.h"
#include "app/RecorderPatients.h"
#include "app/RecordingCommands.h"
#include "ui/GroupProg.h"
#include "ui/HolterParamsFrm.h"
#include "ui/HrvFrm.h"
#include "ui/KV2SigView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <fstream>

namespace kestrova::test {
namespace {

// Builds the body passed to SetRecord(0xA6, ...). Only the last byte varies, and the tests compare
// it with GetBatteryStatus.
Bytes Battery(std::uint8_t aStatus) {
    return {0x3C, 0x0F, 80, aStatus};
}

// Compares whole log entries, so "C9" does not match an entry such as "cmd C9".
bool Logged(const TSimRecorder& aRecorder, const std::string& aEntry) {
    const auto log = aRecorder.Log();
    return std::find(log.begin(), log.end(), aEntry) != log.end();
}

// Installs fPicker as the file picker and empties the archive list on setup and teardown. The
// destructor resets the form before restoring the previous picker, so the window cannot reach
// fPicker once it is gone.
class RecorderCommands : public LiveWindow {
protected:
    RecorderCommands() {
        fPrevPicker = SetFilePicker(&fPicker);
        ArchiveDefList().Clear();
    }
    ~RecorderCommands() override {
        fForm.reset();
        ArchiveDefList().Clear();
        SetFilePicker(fPrevPicker);
    }
    // Sets the options hook for any archive the window opens: no reload listening, a ChangeDelay
    // of 50, and data under the test folder.
    TkvECGFuncTestForm& MakeShown() {
        auto& form = Make();
        form.fOnArchiveOptions = [this](TArchiveFormOptions& aOptions) {
            aOptions.ListenForReload = false;
            aOptions.ChangeDelay = 50;
            aOptions.AppDataPath = fDir / "archive-data";
        };
        return form;
    }
    // Until, with the window's own timers running too.
    bool UntilWithTimers(const std::function<bool()>& aDone) {
        // processEvents on every poll lets the window's QTimer timeouts fire while the condition
        // is awaited.
        return Until([&] {
            QCoreApplication::processEvents();
            return aDone();
        });
    }
    // ASSERT_NE in a void helper returns from the helper only, not from the test.
    void Trigger(const char* aAction) {
        QAction* action = fForm->Action(aAction);
        ASSERT_NE(action, nullptr) << aAction;
        action->trigger();
    }
    void Click(const char* aButton) {
        QPushButton* button = fForm->Button(aButton);
        ASSERT_NE(button, nullptr) << aButton;
        button->click();
    }
    // A recording of 170 s at 250 Hz with a beat every 800 ms.
    std::filesystem::path WriteRecording(const std::string& aName, const std::string& aPatient = "Ann Lee") {
        const auto path = fDir / "files" / aName;
        // Writes under files/ in the test folder, with the patient name given or "Ann Lee".
        WriteCardRecording(path, TRecordingCard{7, aPatient, 0, {}, {}, {}, 42'501});
        return path;
    }
    QStringList MessageTexts() const {
        QStringList texts;
        for (const auto& r : fMessages.Requests)
            texts << r.Text;
        return texts;
    }
    // The most recently added simulated recorder, the one the latest Connect used.
    TSimRecorder& Sim() { return *fRecorders.back(); }
    // Writes the image into program/fw in the test folder, where the flash buttons look for their
    // files.
    void WriteImage(const char* aName, const Bytes& aBytes) {
        std::filesystem::create_directories(fDir / "program" / "fw");
        std::ofstream(fDir / "program" / "fw" / aName, std::ios::binary)
            .write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
    }

    TFakePicker fPicker;
    IFilePicker* fPrevPicker = nullptr;
};

// A zero rate gives 0 instead of dividing, and 250 samples at 250 Hz give 1000 ms.
TEST(RecordingCommandsUnits, MarkerToMsIn64Bits) {
    struct TCase {
        std::int64_t Sample, Rate, Ms;
    };
    // 2,147,484 samples at 1,000 Hz (36 minutes) times 1000 is past 32 bits.
    const TCase cases[] = {{0, 250, 0},
                           {250, 250, 1000},
                           {2'147'484, 1000, 2'147'484},
                           {3'600'000, 1000, 3'600'000},
                           {86'400'000, 1000, 86'400'000},
                           {100, 0, 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(SampleToMs(c.Sample, c.Rate), c.Ms) << c.Sample << " at " << c.Rate;
}

// Two recordings differ only in firmware version code. Opening the second turns beat markers on,
// and opening the first turns them off, so the marker rule follows the file's version.
TEST_F(RecorderCommands, OpenShowsTheRecordingWithItsBeatsRuleAndKeepsItOnAFailure) {
    auto& form = MakeShown();
    const auto good = WriteRecording("a.zar");
    {
        TBsecRecordFile file(good, rfmUpdate);
        file.SetRecorderModel("KV04100.70");
        file.SetRecorderFwVersionCode(std::int64_t{0x10093} << 32);
        file.UpdateHeader();
    }
    const auto shows = WriteRecording("b.zar");
    {
        TBsecRecordFile file(shows, rfmUpdate);
        file.SetRecorderModel("KV04100.70");
        file.SetRecorderFwVersionCode(std::int64_t{0x10094} << 32);
        file.UpdateHeader();
    }
    fPicker.Answers = {Q(shows)};
    Trigger("OpenAction");
    EXPECT_TRUE(form.SignalEditor()->ShowBeatMarkers());
    fPicker.Answers = {Q(good)};
    Trigger("OpenAction");
    // The picker was asked twice, each time with the *.zar filter.
    EXPECT_EQ(fPicker.Filters, (QStringList{"*.zar", "*.zar"}));
    EXPECT_EQ(form.OpenedFile(), Q(good));
    // The editor draws straight from the opened recording.
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), static_cast<TEcgSignal*>(form.OpenedRecording()));
    EXPECT_FALSE(form.SignalEditor()->ShowBeatMarkers());
    EXPECT_TRUE(form.Action("ExportRrAction")->isEnabled());
    EXPECT_TRUE(form.Action("ShowHrvAction")->isEnabled());
    // Print stays hidden even with a recording open.
    EXPECT_FALSE(form.Action("PrintAction")->isVisible());

    // Opened again, the marker goes back to the start.
    form.SignalEditor()->SetMarkerTimeCount(500);
    fPicker.Answers = {Q(good)};
    Trigger("OpenAction");
    EXPECT_EQ(form.SignalEditor()->MarkerTimeCount(), 0);

    // A damaged file: its error is shown and the recording stays.
    const auto damaged = fDir / "files" / "damaged.zar";
    std::ofstream(damaged) << "not a recording";
    TBsecRecordFile* shown = form.OpenedRecording();
    fPicker.Answers = {Q(damaged)};
    Trigger("OpenAction");
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].DlgType, mtError);
    // The error text includes the failing path.
    EXPECT_TRUE(fMessages.Requests[0].Text.contains(Q(damaged)));
    EXPECT_EQ(form.OpenedRecording(), shown);
    EXPECT_EQ(form.OpenedFile(), Q(good));
}

// Empty, too short and plain-text files each give exactly one error: the not-a-recording row, a
// newline and the path. No recording is left open.
TEST_F(RecorderCommands, AFileThatIsNoRecordingIsCalledSo) {
    auto& form = MakeShown();
    std::filesystem::create_directories(fDir / "files");
    const struct {
        const char* Name;
        std::string Content;
    } cases[] = {{"empty.zar", ""}, {"short.zar", "BSEC 15 bytes.."}, {"text.zar", "not a recording"}};
    for (const auto& c : cases) {
        const auto path = fDir / "files" / c.Name;
        std::ofstream(path, std::ios::binary) << c.Content;
        fMessages.Requests.clear();
        fPicker.Answers = {Q(path)};
        Trigger("OpenAction");
        ASSERT_EQ(fMessages.Requests.size(), 1u) << c.Name;
        EXPECT_EQ(fMessages.Requests[0].DlgType, mtError);
        EXPECT_EQ(fMessages.Requests[0].Text, Row(cNotARecordingRow) + "\n" + Q(path)) << c.Name;
        EXPECT_EQ(form.OpenedRecording(), nullptr);
    }
    // Guards against both sides of the comparison above being empty.
    EXPECT_FALSE(Row(cNotARecordingRow).isEmpty());
    // A file that cannot be opened at all keeps the file system's reason.
    fMessages.Requests.clear();
    // A path that does not exist shows the file system's own message instead of the row.
    fPicker.Answers = {Q(fDir / "files" / "gone.zar")};
    Trigger("OpenAction");
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_TRUE(fMessages.Requests[0].Text.contains("Cannot open file"))
        << fMessages.Requests[0].Text.toStdString();
}

// Flipping in the editor writes the flag to the file at once, as a read-only reopen shows.
TEST_F(RecorderCommands, FlipIsWrittenBackOrTheEditorReturnsToTheFile) {
    auto& form = MakeShown();
    const auto path = WriteRecording("flip.zar");
    ASSERT_TRUE(form.OpenZarFile(Q(path)));
    form.SignalEditor()->SetFlip(true);
    EXPECT_TRUE(TBsecRecordFile(path, rfmRead).GetFlip());

    // A file that can no longer be written (a folder now stands at its name): the error is
    // shown, nothing changes.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    form.SignalEditor()->SetFlip(false);
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].DlgType, mtError);
    // After the failed write, the editor and the open recording both still have flip on.
    EXPECT_TRUE(form.SignalEditor()->Flip());
    EXPECT_TRUE(form.OpenedRecording()->GetFlip());
}

// Open, RR export, HRV and print in one flow.
TEST_F(RecorderCommands, OpenExportHrvAndPrintEndToEnd) {
    auto& form = MakeShown();
    const auto path = WriteRecording("e2e.zar");
    fPicker.Answers = {Q(path)};
    Trigger("OpenAction");
    ASSERT_EQ(form.OpenedFile(), Q(path));

    const auto out = fDir / "out";
    std::filesystem::create_directories(out);
    fPicker.Answers = {Q(out)};
    // Only the progress dialog is run for real, with exec, so the export it drives finishes. Other
    // dialogs are returned without running.
    fRunner.Script = [](QDialog& aDialog) {
        if (qobject_cast<TProgForm*>(&aDialog)) aDialog.exec();
    };
    Trigger("ExportRrAction");
    QStringList extensions;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        extensions << QString::fromStdString(entry.path().extension().string());
    extensions.sort();
    // The export writes one .imp, one .nn and one .rr file into the chosen folder and ends with
    // row 75.
    EXPECT_EQ(extensions, (QStringList{".imp", ".nn", ".rr"}));
    ASSERT_FALSE(fMessages.Requests.empty());
    EXPECT_EQ(fMessages.Requests.back().Text, Row(75));

    fRunner.Script = {};
    fRunner.Shown.clear();
    Trigger("ShowHrvAction");
    Trigger("PrintAction");
    // HRV and print each open one dialog, identified by object name.
    EXPECT_EQ(fRunner.Shown, (std::vector<QString>{"HrvHost", "ReportForm"}));
}

// While live view runs, Open and the archive are disabled, and a direct Open call never asks the
// picker. Ending live view enables Open again.
TEST_F(RecorderCommands, LiveViewLocksOpenAndTheArchive) {
    auto& form = MakeShown();
    Connect();
    StartLive();
    for (const char* name : {"OpenAction", "ArchiveAction"})
        EXPECT_FALSE(form.Action(name)->isEnabled()) << name;
    for (const char* name : {"OpenFileButton", "ArchiveButton", "StartInvButton"})
        EXPECT_FALSE(form.Button(name)->isEnabled()) << name;
    fPicker.Answers = {Q(WriteRecording("x.zar"))};
    form.OpenActionExecute();
    EXPECT_TRUE(fPicker.Filters.isEmpty());
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), static_cast<TEcgSignal*>(&Proc()));
    form.StartEcgActionExecute();
    // Called while live, StartEcg ends the live view, and Until waits for FuncTestMovie to report
    // it stopped.
    ASSERT_TRUE(Until([&] { return !form.FuncTestMovie(); }));
    EXPECT_TRUE(form.Action("OpenAction")->isEnabled());
    EXPECT_TRUE(form.Button("OpenFileButton")->isEnabled());
}

TEST_F(RecorderCommands, RecordingCommandsGoWithTheRecordingShown) {
    auto& form = MakeShown();
    const auto path = WriteRecording("shown.zar");
    // Print is hidden, so it reads as disabled; choosing it below shows whether it acts.
    const auto enabled = [&] {
        std::vector<bool> states;
        for (const char* name : {"ExportRrAction", "ShowHrvAction"})
            states.push_back(form.Action(name)->isEnabled());
        return states;
    };
    // Expected states of the export and HRV actions with and without a recording.
    const std::vector<bool> on{true, true}, off{false, false};
    ASSERT_TRUE(form.OpenZarFile(Q(path)));
    EXPECT_EQ(enabled(), on);
    // A recorder connected: the editor shows it and the recording is freed.
    Connect();
    EXPECT_EQ(form.OpenedRecording(), nullptr);
    EXPECT_EQ(enabled(), off);
    // The live view starting takes the editor from the recording likewise.
    ASSERT_TRUE(form.OpenZarFile(Q(path)));
    EXPECT_EQ(enabled(), on);
    StartLive();
    EXPECT_EQ(form.OpenedRecording(), nullptr);
    EXPECT_EQ(enabled(), off);
    fRunner.Shown.clear();
    // With nothing open, the HRV and print commands open no dialog.
    Trigger("ShowHrvAction");
    Trigger("PrintAction");
    EXPECT_TRUE(fRunner.Shown.empty());
}

// The title clock shows the start time of the recording now open, including after switching back
// and after a live view.
TEST_F(RecorderCommands, ClockShowsTheTimeAtTheMarkerOfTheRecordingOpened) {
    auto& form = MakeShown();
    const auto first = WriteRecording("first.zar"); // starts at 10:20:30
    const auto second = WriteRecording("second.zar");
    {
        TBsecRecordFile file(second, rfmUpdate);
        // Only the second file's start time is changed.
        file.SetStartRecordTime(EncodeDateTime({2026, 3, 5, 14, 5, 6, 0}));
        file.UpdateHeader();
    }
    const auto clock = [&] { return form.SignalEditor()->SignalControl()->Title()->Text(); };
    const struct {
        std::filesystem::path File;
        const char* Clock;
    } cases[] = {{first, "10:20:30"}, {second, "14:05:06"}, {first, "10:20:30"}};
    for (const auto& c : cases) {
        fPicker.Answers = {Q(c.File)};
        Trigger("OpenAction");
        EXPECT_EQ(clock(), c.Clock) << c.File;
    }
    // After a live view, whose start the editor took.
    Connect();
    StartLive();
    form.StartEcgActionExecute();
    ASSERT_TRUE(Until([&] { return !form.FuncTestMovie(); }));
    fPicker.Answers = {Q(second)};
    Trigger("OpenAction");
    EXPECT_EQ(clock(), "14:05:06");
}

// Returning from the archive without a file frees the shown recording and leaves the editor with
// no processor.
TEST_F(RecorderCommands, ArchiveReturningNoFileLeavesTheEditorEmpty) {
    auto& form = MakeShown();
    ASSERT_TRUE(form.OpenZarFile(Q(WriteRecording("shown.zar"))));
    Click("ArchiveButton");
    EXPECT_EQ(fRunner.Shown, std::vector<QString>{"ArchiveForm"});
    EXPECT_EQ(form.OpenedRecording(), nullptr);
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), nullptr);
    EXPECT_FALSE(form.Action("ShowHrvAction")->isEnabled());
}

TEST_F(RecorderCommands, TheArchiveKeepsItsStateInTheDataFolderEvenBesideAWritableProgram) {
    auto& form = MakeShown();
    std::filesystem::path given;
    const auto test = form.fOnArchiveOptions;
    // Wraps the test hook to capture the path the window chose before the hook replaces it with
    // the test folder.
    form.fOnArchiveOptions = [&](TArchiveFormOptions& aOptions) {
        given = aOptions.AppDataPath;
        test(aOptions);
    };
    ASSERT_TRUE(fEnv.IsWriteable(fEnv.ProgramFolder)); // config.ini of this window lies there
    Click("ArchiveButton");
    // AppDataPath is the data folder even though IsWriteable says the program folder can be
    // written.
    EXPECT_EQ(given, std::filesystem::path(fEnv.DataFolder.toStdString()));
}

// Both windows' language menus check the language the program runs in: Russian on a
// fresh settings store under a C locale and for a stored code of another language, else
// the stored code's own item.
TEST_F(RecorderCommands, BothLanguageMenusCheckTheLanguageInUse) {
    struct TCase {
        int Stored; // 0: none stored
        int Checked;
    };
    // The system language code is derived from the C locale, giving the case with nothing stored
    // its expected Russian result.
    fEnv.SystemLangCode = LangCodeFromLangId(PrimaryLangIdFromLocale(QLocale::c()));
    // Code 7 is none of the three menu languages and falls back to Russian.
    for (const TCase& c : {TCase{0, lcRussian},
                           {lcEnglish, lcEnglish},
                           {lcUkrainian, lcUkrainian},
                           {lcRussian, lcRussian},
                           {7, lcRussian}}) {
        SCOPED_TRACE(c.Stored);
        fForm.reset();
        // Each case gets its own current-user settings folder, so a code stored by one case cannot
        // reach the next.
        SetSettingsRootFolder(TRootKey::rkCurrentUser, fDir / ("user" + std::to_string(c.Stored)));
        if (c.Stored != 0) {
            ASSERT_TRUE(
                SetIntParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "LangCode", c.Stored));
        }
        auto& form = MakeShown();
        // Exactly one of the window's three language items is checked.
        for (const int item : {lcEnglish, lcRussian, lcUkrainian})
            EXPECT_EQ(form.LangAction(item)->isChecked(), item == c.Checked) << item;
        std::vector<std::string> checked;
        // The archive dialog's ServiceMenu is read while the runner has the dialog open.
        fRunner.Script = [&checked](QDialog& aDialog) {
            for (const QAction* item : aDialog.findChild<QMenu*>("ServiceMenu")->actions())
                if (item->isChecked()) checked.push_back(item->objectName().toStdString());
        };
        Click("ArchiveButton");
        const char* name = c.Checked == lcEnglish     ? "EnglishAction"
                           : c.Checked == lcUkrainian ? "UkrainianAction"
                                                      : "RussianAction";
        // There too, only the one matching item is checked, named by its action's object name.
        EXPECT_EQ(checked, std::vector<std::string>{name});
    }
    fRunner.Script = {};
}

TEST_F(RecorderCommands, RecordsFolderChoice) {
    auto& form = MakeShown();
    ArchiveDefList().Clear();
    const QString current = form.RecPath();
    // The current folder again: the archive list is left alone.
    fPicker.Answers = {current};
    form.findChild<QToolButton*>("PathButton")->click();
    // Choosing the folder already in use adds no archive entry, and the picker started from that
    // folder.
    EXPECT_EQ(ArchiveDefList().GetCount(), 0);
    EXPECT_EQ(fPicker.Starts, QStringList{current});

    // A new folder becomes RecPath, shows in status panel 1 and adds one archive entry with its
    // path.
    const QString other = Q(fDir / "other") + '/';
    fPicker.Answers = {other};
    form.findChild<QToolButton*>("PathButton")->click();
    EXPECT_EQ(form.RecPath(), other);
    EXPECT_EQ(form.StatusPanel(1)->text(), other);
    ASSERT_EQ(ArchiveDefList().GetCount(), 1);
    EXPECT_EQ(ArchiveDefList().GetItem(0)->Path(), other);

    // A folder that cannot be written: said so, the folder stays.
    fEnv.IsWriteable = [](const QString&) { return false; };
    // The window is made again after IsWriteable changes.
    fForm.reset();
    auto& locked = MakeShown();
    fPicker.Answers = {Q(fDir / "locked") + '/'};
    locked.findChild<QToolButton*>("PathButton")->click();
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_TRUE(fMessages.Requests[0].Text.contains(Row(110)));
    // The message contains row 110, and RecPath stays the recs folder.
    EXPECT_EQ(locked.RecPath(), Q(fDir / "recs"));
}

// Battery 49 gives row 117 and sends nothing, even on OK. Battery 50 gives row 114, and the start
// command, logged "C9", goes out only on OK.
TEST_F(RecorderCommands, HolterStartFollowsTheBatteryRule) {
    struct TCase {
        std::uint8_t Battery;
        int Answer;
        int Row;
        bool Sent;
    };
    const TCase cases[] = {{49, mrOk, 117, false}, {50, mrCancel, 114, false}, {50, mrOk, 114, true}};
    for (const TCase& c : cases) {
        fForm.reset();
        fRecorders.clear();
        fMessages.Requests.clear();
        auto& form = MakeShown();
        Connect(cSimHolterModel, "(5A:00:00:00:00:12)",
                [&](TSimRecorder& aSim) { aSim.SetRecord(0xA6, Battery(c.Battery)); });
        // Waits until the processor holds the battery value, so the click is judged against it.
        ASSERT_TRUE(Until([&] { return Proc().GetBatteryStatus() == c.Battery; }));
        fMessages.Answer = c.Answer;
        Click("StartInvButton");
        ASSERT_EQ(fMessages.Requests.size(), 1u) << int{c.Battery};
        EXPECT_EQ(fMessages.Requests[0].Text, Row(c.Row));
        EXPECT_EQ(fMessages.Requests[0].DlgType, mtConfirmation);
        // The start button is disabled only once the command has gone out.
        EXPECT_EQ(form.Button("StartInvButton")->isEnabled(), !c.Sent);
        if (c.Sent)
            EXPECT_TRUE(Until([&] { return Logged(Sim(), "C9"); }));
        else
            EXPECT_FALSE(Logged(Sim(), "C9"));
    }
}

// A reported running state changes the button caption to row 112. Clicking it then asks with row
// 115 and sends the stop command, logged "cmd 5C".
TEST_F(RecorderCommands, RunningHolterIsStoppedAndTheCaptionFollowsTheState) {
    auto& form = MakeShown();
    Connect(cSimHolterModel, "(5A:00:00:00:00:12)", [](TSimRecorder& aSim) {
        Bytes state(12, 0);
        state[7] = 1; // a duration
        state[11] = 4;
        aSim.SetRecord(0xC0, state);
    });
    ASSERT_TRUE(Until([&] { return form.Button("StartInvButton")->text() == Row(112); }));
    Click("StartInvButton");
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].Text, Row(115));
    EXPECT_TRUE(Until([&] { return Logged(Sim(), "cmd 5C"); }));
}

TEST_F(RecorderCommands, ALanguageSwitchKeepsTheStopCaptionOfARunningHolter) {
    auto& form = MakeShown();
    Connect(cSimHolterModel, "(5A:00:00:00:00:12)", [](TSimRecorder& aSim) {
        Bytes state(12, 0);
        state[7] = 1;
        state[11] = 4;
        aSim.SetRecord(0xC0, state);
    });
    ASSERT_TRUE(Until([&] { return form.Button("StartInvButton")->text() == Row(112); }));
    // After a switch to language code 9, the caption is still the stop row 112.
    form.SetLangCode(9, false);
    EXPECT_EQ(form.Button("StartInvButton")->text(), Row(112));
}

// The runner records the values the parameters dialog opened with, then sets new ones and presses
// OK. The recorder receives the duration in seconds and a compression byte.
TEST_F(RecorderCommands, HolterParametersRoundTrip) {
    auto& form = MakeShown();
    Connect(cSimHolterModel);
    ASSERT_TRUE(Until([&] { return form.Button("HolterInvChangeButton")->isEnabled(); }));
    std::vector<std::pair<int, bool>> seen;
    const auto answer = [&](int aHours, bool aCompress) {
        fRunner.Script = [&, aHours, aCompress](QDialog& aDialog) {
            auto& dialog = dynamic_cast<THolterParamsForm&>(aDialog);
            seen.emplace_back(dialog.HolterDurationEdit()->value(),
                              dialog.CompressionCheckBox()->isChecked());
            dialog.HolterDurationEdit()->setValue(aHours);
            dialog.CompressionCheckBox()->setChecked(aCompress);
            dialog.OkButton()->click();
        };
    };
    answer(48, true);
    Click("HolterInvChangeButton");
    ASSERT_TRUE(Until([&] { return Logged(Sim(), "CA") && Logged(Sim(), "C1"); }));
    // 48 hours go out as 48 × 3600 = 172,800 seconds, read little-endian at offset 7 of the CA
    // record. Byte 12 of C1 becomes 2 with compression on.
    EXPECT_EQ(get_u32le(Sim().Record(0xCA), 7), 48u * 3600);
    EXPECT_EQ(Sim().Record(0xC1)[12], 2);
    EXPECT_EQ(form.findChild<QLabel*>("HolterDurationLabel")->text(), "48");
    answer(24, false);
    Click("HolterInvChangeButton");
    // Waiting for byte 12 to turn 1 shows the second write arrived.
    ASSERT_TRUE(Until([&] { return Sim().Record(0xC1)[12] == 1; }));
    EXPECT_EQ(get_u32le(Sim().Record(0xCA), 7), 24u * 3600);
    // The first dialog opened with 24 hours and no compression, and the second with the 48 hours
    // and compression set by the first.
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{24, false}, {48, true}}));
}

// Holter mode asks once with row 119, then the recorder reaches operation mode 5 and the Holter
// panel shows. Power off on Cancel leaves the action enabled; on OK the recorder powers off and
// the action is disabled.
TEST_F(RecorderCommands, HolterModeAndPowerOffAskFirst) {
    auto& form = MakeShown();
    Connect(cSimHolterModel);
    fMessages.Answer = mrOk;
    Click("SetHolterModeButton");
    EXPECT_EQ(MessageTexts(), QStringList{Row(119)});
    EXPECT_TRUE(Until([&] { return Sim().OperationMode() == 5; }));
    EXPECT_FALSE(form.Panel("HolterPanel")->isHidden());
    fMessages.Answer = mrCancel;
    Trigger("PowerOffDeviceAction");
    EXPECT_TRUE(form.Action("PowerOffDeviceAction")->isEnabled());
    fMessages.Answer = mrOk;
    Trigger("PowerOffDeviceAction");
    EXPECT_TRUE(Until([&] { return Sim().PoweredOff(); }));
    EXPECT_FALSE(form.Action("PowerOffDeviceAction")->isEnabled());
}

// The firmware model gets the image without being asked. The Holter model asks with row 107: OK
// closes the port and starts a 3010 ms reopen timer, while Cancel keeps the port open and sends
// nothing.
TEST_F(RecorderCommands, FirmwareGoesToModel4100AtOnceAndToOthersAfterTheWait) {
    const Bytes image{1, 2, 3, 4, 5, 6, 7, 8};
    WriteImage("firmware0.bin", image);
    struct TCase {
        std::uint16_t Model;
        int Answer;
        bool Sent;
    };
    const TCase cases[] = {{TFirmwareUpdater::cFirmwareModel, mrOk, true},
                           {cSimHolterModel, mrOk, true},
                           {cSimHolterModel, mrCancel, false}};
    for (const TCase& c : cases) {
        fForm.reset();
        fRecorders.clear();
        fMessages.Requests.clear();
        auto& form = MakeShown();
        Connect(c.Model);
        fMessages.Answer = c.Answer;
        Click("Flash0Button");
        if (c.Model == TFirmwareUpdater::cFirmwareModel) {
            EXPECT_TRUE(fMessages.Requests.empty());
        } else {
            EXPECT_EQ(MessageTexts(), QStringList{Row(107)});
            QTimer* wait = form.FirmwareUpdater()->ReopenTimer();
            EXPECT_EQ(wait->isActive(), c.Sent);
            EXPECT_EQ(wait->interval(), 3010);
            // Cancel opens the port again at once, OK after the wait (shortened here).
            EXPECT_EQ(Proc().PortActive(), !c.Sent);
            // The wait is cut to 1 ms so the upload starts without sitting through 3010 ms.
            if (c.Sent) wait->setInterval(1);
        }
        if (c.Sent) {
            // On failure: what the recorder was asked and what the link logged, to tell a
            // stall from an upload that gave up.
            ASSERT_TRUE(UntilWithTimers([&] {
                return !Sim().Firmware().empty() && Sim().Firmware().back().completed;
            })) << c.Model
                << ": the recorder was asked " << testing::PrintToString(Sim().Log()) << ", port "
                << (Proc().PortActive() ? "open" : "closed") << ", firmware uploads "
                << Sim().Firmware().size() << ", reopen pending " << form.FirmwareUpdater()->Waiting() << "\n"
                << form.DebugMemo()->toPlainText().toStdString();
            EXPECT_EQ(Sim().Firmware().back().image, image);
        } else {
            // Pumping for 100 ms with a predicate that is never true gives any stray upload time
            // to show up.
            fDispatcher.PumpUntil([] { return false; }, 100ms);
            EXPECT_TRUE(Sim().Firmware().empty());
        }
        // In every case the port ends up open.
        EXPECT_TRUE(Proc().PortActive());
    }
}

TEST_F(RecorderCommands, ACableChangedDuringAnUploadLeavesItGoing) {
    // Long enough that the cable comes while blocks still go.
    Bytes image(256 * 1024);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    WriteImage("firmware0.bin", image);
    auto& form = MakeShown();
    Connect(TFirmwareUpdater::cFirmwareModel);
    QComboBox* combo = form.CableComboBox();
    int other = -1;
    // Picks the first combo row whose cable id differs from the processor's current one.
    for (int i = 0; i < combo->count() && other < 0; ++i)
        if (combo->itemData(i).toInt() != static_cast<int>(Proc().GetCableID())) other = i;
    ASSERT_GE(other, 0);
    Click("Flash0Button");
    // Waits until blocks are arriving and checks the upload is not done yet, so the cable change
    // falls during it.
    ASSERT_TRUE(Until([&] { return !Sim().Firmware().empty() && !Sim().Firmware().back().image.empty(); }));
    ASSERT_FALSE(Sim().Firmware().back().completed);
    combo->setCurrentIndex(other);
    // The processor takes the new cable at once.
    EXPECT_EQ(Proc().GetCableID(), static_cast<TCableID>(combo->itemData(other).toInt()));
    ASSERT_TRUE(UntilWithTimers([&] { return Sim().Firmware().back().completed; }));
    // The upload still completes with the whole image.
    EXPECT_EQ(Sim().Firmware().back().image, image);
}

// With no firmware0.bin written, Flash0 shows an error naming that file, keeps the port open,
// starts no wait and sends nothing.
TEST_F(RecorderCommands, FirmwareMissingImageIsShownAndNothingSent) {
    auto& form = MakeShown();
    Connect(cSimHolterModel);
    Click("Flash0Button");
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].DlgType, mtError);
    EXPECT_TRUE(fMessages.Requests[0].Text.contains("firmware0.bin"));
    EXPECT_TRUE(Proc().PortActive());
    EXPECT_FALSE(form.FirmwareUpdater()->Waiting());
    EXPECT_TRUE(Sim().Firmware().empty());
}

// Flash1 sends firmware.bin, and FlashEcg sends fw_ecg.bin marked as the ECG module's upload.
TEST_F(RecorderCommands, Flash1WaitsForTheBootloaderAndFlashEcgSendsTheModuleImage) {
    const Bytes main{9, 8, 7, 6};
    const Bytes ecg{5, 5, 5, 5, 5, 5};
    WriteImage("firmware.bin", main);
    WriteImage("fw_ecg.bin", ecg);
    MakeShown();
    Connect(TFirmwareUpdater::cFirmwareModel);
    Click("Flash1Button");
    ASSERT_TRUE(Until([&] { return !Sim().Firmware().empty() && Sim().Firmware().back().completed; }));
    EXPECT_EQ(Sim().Firmware().back().image, main);
    Click("FlashEcgButton");
    ASSERT_TRUE(Until([&] { return Sim().Firmware().size() == 2 && Sim().Firmware().back().image == ecg; }));
    EXPECT_TRUE(Sim().Firmware().back().ecgModule);
}

// Matching takes both name and birth date: two patients share a name. A third birth date or a new
// name adds a patient, and an empty name yields no id.
TEST_F(RecorderCommands, ReportedPatientIsTakenByNameAndBirthDate) {
    auto db = ArchiveClientDB();
    std::int64_t older = 0, younger = 0;
    db->UpdatePatient(older, "Oleg Kim", 0, "", "", "", "older", "", 80, 180, EncodeDate(1950, 1, 1));
    db->UpdatePatient(younger, "Oleg Kim", 0, "", "", "", "younger", "", 70, 175, EncodeDate(1990, 5, 5));
    struct TCase {
        std::string Name;
        TDateTime Birth;
        std::optional<std::int64_t> Id; // -1: a new one
    };
    const TCase cases[] = {{"Oleg Kim", EncodeDate(1990, 5, 5), younger},
                           {"Oleg Kim", EncodeDate(1950, 1, 1), older},
                           {"Oleg Kim", EncodeDate(1970, 2, 2), -1},
                           {"Nina Roe", EncodeDate(1980, 3, 3), -1},
                           {"", EncodeDate(1980, 3, 3), std::nullopt}};
    for (const TCase& c : cases) {
        TRecPatientInfoRec reported;
        reported.Name = c.Name;
        reported.Birthdate = c.Birth + 0.5; // a time of day plays no part
        reported.Gender = false;
        reported.Email = "e@x";
        const auto id = ArchivePatientOfRecord(reported);
        ASSERT_EQ(id.has_value(), c.Id.has_value()) << c.Name;
        if (!id) continue;
        // -1 marks the cases that expect a newly added patient, distinct from both seeded ones.
        if (*c.Id >= 0) {
            EXPECT_EQ(*id, *c.Id) << c.Name;
            continue;
        }
        const TPatient added = db->GetPatient(*id);
        EXPECT_NE(*id, older);
        EXPECT_NE(*id, younger);
        EXPECT_EQ(added.Name, c.Name);
        // Gender false in the report is stored as 1.
        EXPECT_EQ(added.Gender, 1);
        EXPECT_EQ(added.Email, "e@x");
        // floor drops the half day added to the reported date.
        EXPECT_DOUBLE_EQ(std::floor(added.Birthdate), c.Birth);
    }
}

// A recorder reporting a patient whose name fields are all empty leaves the selection unchanged
// and the label at row 250.
TEST_F(RecorderCommands, RecorderPatientReportSelectsItUnlessItHasNoName) {
    auto& form = MakeShown();
    const std::int64_t before = form.GetSelectedPatient();
    Connect(cSimHolterModel, "(5A:00:00:00:00:12)", [](TSimRecorder& aSim) {
        aSim.SetRecord(0xC3, SimPatientBody(1970, 6, 15, 0, 180, 80, {u"", u"", u"", u"", u"", u"", u""}));
    });
    ASSERT_TRUE(Until([&] { return Logged(Sim(), "cmd 53"); }));
    // Pumps another 50 ms after "cmd 53" is logged, so a late selection would have shown.
    fDispatcher.PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(form.PatientLabel()->text(), Row(250));
    EXPECT_EQ(form.GetSelectedPatient(), before);

    fForm.reset();
    fRecorders.clear();
    auto& next = MakeShown();
    Connect(cSimHolterModel); // reports "Іван Петренко"
    // A new window, with a recorder giving its default report, selects that patient and shows the
    // name.
    ASSERT_TRUE(Until([&] { return next.GetSelectedPatient() != before; }));
    EXPECT_EQ(next.PatientLabel()->text(), QString::fromUtf8("Іван Петренко"));
}

// Choosing a patient in the list sends their record to the recorder as C3. Clearing the choice
// sends nothing, and the next recording carries the patient.
TEST_F(RecorderCommands, SelectedPatientReachesTheRecorderAndTheNextRecording) {
    std::int64_t bob = 0;
    ArchiveClientDB()->UpdatePatient(bob, "Bob Stone", 0, "bob@x", "123", "3 Hill", "n", "ID9", 90, 190,
                                     EncodeDate(1960, 7, 8));
    auto& form = MakeShown();
    Connect(cSimHolterModel);
    ASSERT_TRUE(Until([&] { return Logged(Sim(), "cmd 53"); }));
    fRunner.Script = [&](QDialog& aDialog) {
        auto& list = dynamic_cast<TPatientsForm&>(aDialog);
        list.show();
        list.fSelected = bob;
        list.FillTable();
        list.SelectActionExecute();
    };
    Click("PatientsButton");
    EXPECT_EQ(form.GetSelectedPatient(), bob);
    EXPECT_EQ(form.PatientLabel()->text(), "Bob Stone");
    ASSERT_TRUE(Until([&] { return Logged(Sim(), "C3"); }));
    TRecPatientInfoRec sent;
    ASSERT_TRUE(DecodePatientRecord(Sim().Record(0xC3), sent));
    EXPECT_EQ(sent.Name, "Bob Stone");
    // Gender 0 in the archive reads back as true in the record the recorder received.
    EXPECT_TRUE(sent.Gender);
    EXPECT_EQ(sent.Height, 190);
    EXPECT_EQ(sent.Phone, "123");

    // A cleared selection leaves the recorder's patient alone.
    Sim().ClearLog();
    fRunner.Script = [](QDialog& aDialog) { dynamic_cast<TPatientsForm&>(aDialog).ClearActionExecute(); };
    Click("PatientsButton");
    EXPECT_EQ(form.PatientLabel()->text(), Row(250));
    fDispatcher.PumpUntil([] { return false; }, 100ms);
    EXPECT_FALSE(Logged(Sim(), "C3"));
    // The selection is restored directly, so the recording made below carries Bob Stone.
    SetSelectedPatientId(bob);

    StartLive();
    const QString file = Record(500);
    Save();
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(TBsecRecordFile(file.toStdString(), rfmRead).PatientInfo().Name(), "Bob Stone");
}

// The doctors command takes the runner's accepted choice and shows its name. A rejected dialog
// keeps the earlier choice.
TEST_F(RecorderCommands, DoctorsCommandStoresTheChoice) {
    auto& form = MakeShown();
    std::int64_t other = 0;
    ArchiveClientDB()->UpdateDoctor("Clinic", "Dr Owl", "", "", "", "", other);
    fRunner.Script = [&](QDialog& aDialog) {
        auto& list = dynamic_cast<TDoctorsForm&>(aDialog);
        list.fSelected = other;
        list.accept();
    };
    Trigger("DoctorsAction");
    EXPECT_EQ(form.GetSelectedDoctor(), other);
    EXPECT_EQ(form.DoctorLabel()->text(), "Dr Owl");
    fRunner.Script = [](QDialog& aDialog) { aDialog.reject(); };
    Trigger("DoctorsAction");
    EXPECT_EQ(form.GetSelectedDoctor(), other);
}

} // namespace
} // namespace kestrova::test
