// The recorder window's connection, live view and recording, over the simulated recorder.
#include "app/KV2xFT.h"

#include "LiveWindowFixture.h"

#include "FileSizeLimit.h"
#include "PortSelectFixture.h"
#include "app/FileRecorder.h"
#include "app/LiveControls.h"
#include "app/PortSelect.h"
#include "archive/ArchiveClientDB.h"
#include "link/BufEcgDataProcessor.h"
#include "platform/settings/RegFunc.h"
#include "platform/vadazo/VadAzoSignal.h"
#include "signal/BsecRecordFile.h"
#include "sim/SimDiscovery.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/TempDir.h"
#include "ui/KV2SigView.h"
#include "ui/yConsts.h"
#include "ui/yLocl.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace kestrova {
namespace {

using namespace kestrova::test;
using namespace kestrova::sim;
using namespace std::chrono_literals;

// A port whose open runs other work first, as a classic Bluetooth open runs events.
class TSlowOpeningPort : public TFakePort {
public:
    // Takes the same shared hook as every clone, so the work runs once, whichever copy is opened.
    TSlowOpeningPort(IMainThreadDispatcher& aDispatcher, std::shared_ptr<std::function<void()>> aDuringOpen)
        : TFakePort(aDispatcher, "(00:00:00:00:00:02)", "Slow"), fDuringOpen(std::move(aDuringOpen)) {}
    void Open() override {
        // The hook is moved out and cleared before it runs. An Open reached again from inside the
        // work, or on a clone, then finds it empty and does not recurse.
        if (*fDuringOpen) {
            auto work = std::move(*fDuringOpen);
            *fDuringOpen = nullptr;
            work();
        }
        fActive = true;
    }
    void Close() override { fActive = false; }
    bool GetActive() const override { return fActive; }
    // Clones share fDuringOpen rather than copying the function, which keeps the run-once rule
    // across copies.
    std::unique_ptr<TBasePort> Clone() const override {
        return std::make_unique<TSlowOpeningPort>(Dispatcher(), fDuringOpen);
    }

private:
    std::shared_ptr<std::function<void()>> fDuringOpen;
    bool fActive = false;
};

// The port drives the whole chain: the lamp colour, the Connect button text and enabling, the
// Start button, the stored settings and the editor's processor.
TEST_F(LiveWindow, ConnectionStatesFollowThePort) {
    auto& form = Make();
    EXPECT_EQ(Lamp(), QColor(255, 0, 0));
    EXPECT_EQ(form.ConnectButton()->text(), Row(103));
    EXPECT_FALSE(form.StartButton()->isEnabled());

    // While a recorder is being sought the Connect button is disabled and shows the searching
    // text, and discovery holds the address.
    form.Discovery("(5A:00:00:00:00:12)");
    EXPECT_FALSE(form.ConnectButton()->isEnabled());
    EXPECT_EQ(form.ConnectButton()->text(), Row(101));
    EXPECT_EQ(form.PortDiscovery()->WantedPort(), "(5A:00:00:00:00:12)");

    Connect();
    EXPECT_EQ(Lamp(), QColor(0, 128, 0));
    EXPECT_TRUE(form.ConnectButton()->isEnabled());
    EXPECT_EQ(form.ConnectButton()->text(), Row(104));
    EXPECT_TRUE(form.StartButton()->isEnabled());
    // A connection writes the port address and recorder model to config.ini, so the next start can
    // seek the same recorder.
    EXPECT_EQ(GetStrParamFromIniFile(Ini(), cConfigSection, "PortAddress", ""), "(5A:00:00:00:00:12)");
    EXPECT_EQ(GetStrParamFromIniFile(Ini(), cConfigSection, "RecorderModel", ""), cSimRecorderName);
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), static_cast<TEcgSignal*>(&Proc()));

    // Disconnect by command frees the processor.
    form.ConnectActionExecute();
    // The editor's processor is cleared as well, so it holds no pointer to the freed processor.
    EXPECT_EQ(form.EcgProcessor(), nullptr);
    EXPECT_EQ(Lamp(), QColor(255, 0, 0));
    EXPECT_EQ(form.ConnectButton()->text(), Row(103));
    EXPECT_FALSE(form.StartButton()->isEnabled());
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), nullptr);
}

TEST_F(LiveWindow, NewProcessorTakesTheStoredFilterWordOr1171) {
    // The -1 case must come first, because once a value is written the key stays in config.ini for
    // the later iterations. -1 means nothing stored, and 0x7FFF sets every bit.
    for (const int stored : {-1, 0, 0x7FFF}) {
        if (stored >= 0) {
            ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "filters", stored));
        }
        auto& form = Make();
        // Handing a port to HPortComplete creates the processor directly, without the Connect
        // helper.
        fForm->HPortComplete(std::make_unique<TFakePort>(fDispatcher, "(00:00:00:00:00:01)", "Fake"));
        // With no stored word the filters default to 1171, and a stored value goes through
        // GetFiltersCode. That gives GetFiltersCode(0) for 0 and GetFiltersCode(0x7FFF) for
        // 0x7FFF.
        const std::uint16_t expected = stored < 0 ? 1171 : GetFiltersCode(stored);
        EXPECT_EQ(Proc().GetFilters().Word(), expected) << stored;
        // Each filter button's checked state must match what FilterButtonDown reads from the same
        // word, so the buttons and the processor agree.
        for (int b = 0; b < cFilterButtonCount; ++b) {
            EXPECT_EQ(form.FilterButton(b)->isChecked(),
                      FilterButtonDown(expected, static_cast<TFilterButton>(b)))
                << stored << ' ' << b;
        }
        // Resetting the form frees the window before the next iteration makes a new one over the
        // same config.ini.
        fForm.reset();
    }
}

TEST_F(LiveWindow, AdsPressedWhileQrsIsDownLeavesNoHiddenQrsFilter) {
    auto& form = Make();
    Connect();
    form.SetEnableECGPanel(true);
    form.FilterButton(static_cast<int>(TFilterButton::fbQrs))->click();
    EXPECT_TRUE(Proc().GetFilters().Contains(ftFQRS));
    EXPECT_FALSE(Proc().GetFilters().Contains(ftADS));
    // ADS and the QRS filter exclude each other. Pressing ADS releases the QRS button and removes
    // ftFQRS from the processor, so no filter stays active behind a button that looks released.
    form.FilterButton(static_cast<int>(TFilterButton::fbAds))->click();
    EXPECT_FALSE(form.FilterButton(static_cast<int>(TFilterButton::fbQrs))->isChecked());
    EXPECT_FALSE(Proc().GetFilters().Contains(ftFQRS));
    EXPECT_TRUE(Proc().GetFilters().Contains(ftADS));
    // A high-pass button pressed again stays down.
    form.FilterButton(static_cast<int>(TFilterButton::fbHF2))->click();
    // The second click does not release the button, so high-pass buttons act as a choice rather
    // than toggles.
    form.FilterButton(static_cast<int>(TFilterButton::fbHF2))->click();
    EXPECT_TRUE(form.FilterButton(static_cast<int>(TFilterButton::fbHF2))->isChecked());
    EXPECT_TRUE(Proc().GetFilters().Contains(ftHF001));
    // Each filter change is written to config.ini as the processor's whole filter word.
    EXPECT_EQ(GetIntParamFromIniFile(Ini(), cConfigSection, "filters", -1), Proc().GetFilters().Word());
}

TEST_F(LiveWindow, RecorderModelSetsTheCableListAndGainCodesTheirRadio) {
    auto& form = Make();
    Connect(cSimHolterModel);
    // The Holter model offers 10 cables; the twelve-lead model offers 11, with the extra one last
    // at index 10.
    EXPECT_EQ(form.CableComboBox()->count(), 10);
    fForm.reset();
    auto& other = Make();
    Connect(cSimTwelveLeadModel);
    EXPECT_EQ(other.CableComboBox()->count(), 11);
    EXPECT_EQ(other.CableComboBox()->itemText(10), "10I (12S)");
    // Gain codes 6 and 2 both check radio 4, so several codes can land on one radio for this
    // model.
    other.SetGainCode(6);
    EXPECT_TRUE(other.GainRadio(4)->isChecked());
    other.SetGainCode(2);
    EXPECT_TRUE(other.GainRadio(4)->isChecked());
}

// A recorder reports a cable its model takes: the combo shows it and the processor uses it.
class SimulatedCable : public LiveWindow, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(SimulatedCable, TheRecorderReportsACableOfItsOwnList) {
    auto& form = Make();
    // The simulated recorder reports one of its model's cables on connect, and the combo must
    // select the entry whose data is that cable's ID.
    Connect(GetParam());
    QComboBox* combo = form.CableComboBox();
    ASSERT_GE(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentData().toInt(), static_cast<int>(Proc().GetCableID()));
    EXPECT_NE(Proc().GetCableID(), ccNone);
    // The strip lays out the channels of that cable's layout.
    EXPECT_EQ(form.SignalEditor()->SignalButtonPanel()->ModeCtr()->ChannelCount(),
              Proc().GetEcgChannelCount());
}

// Each model code is run as its own case, the second given as a plain value.
INSTANTIATE_TEST_SUITE_P(Models, SimulatedCable, ::testing::Values(cSimHolterModel, std::uint16_t{41040}));

class LiveMarker : public LiveWindow, public ::testing::WithParamInterface<int> {};

TEST_P(LiveMarker, MovesByTheFakeClockAtTheRate) {
    const int rate = GetParam();
    // The rate is set in config.ini before the window is made, so the processor starts at it.
    ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "MeasFreq", rate));
    auto& form = MakeLive();
    EXPECT_TRUE(form.IdleHandlerInstalled());
    EXPECT_EQ(form.IdleTimer()->interval(), TkvECGFuncTestForm::cIdlePeriodMs);
    EXPECT_EQ(Proc().GetEcgMeasFreq(), rate);
    const std::int32_t offset = form.SignalEditor()->FuncTestStartOffset();
    // At zero elapsed time the marker sits at the start offset.
    form.FuncTestIdleProc();
    EXPECT_EQ(form.SignalEditor()->MarkerTimeCount(), offset);
    fTick += 1000;
    form.FuncTestIdleProc();
    // After 1000 ms of fake clock the marker has moved by one second's worth of samples, for
    // example offset + 500 at 500 Hz.
    EXPECT_EQ(form.SignalEditor()->MarkerTimeCount(), offset + rate);
    // Five hours on: whole milliseconds still count.
    fTick += 5 * 3'600'000 + 3;
    form.FuncTestIdleProc();
    // Total elapsed time is 1000 + 5×3,600,000 + 3 = 18,001,003 ms. The marker must match
    // LiveMarkerPosition for exactly that many milliseconds, so the odd 3 ms are not lost over a
    // long run.
    EXPECT_EQ(form.SignalEditor()->MarkerTimeCount(),
              LiveMarkerPosition(0, offset, rate, 5 * 3'600'000 + 1003));
    form.StartEcgActionExecute(); // Stop
    EXPECT_FALSE(form.IdleHandlerInstalled());
    // The live view stops after the idle handler is removed, so the test polls until it has ended.
    ASSERT_TRUE(Until([&] { return !form.FuncTestMovie(); }));
}

INSTANTIATE_TEST_SUITE_P(Rates, LiveMarker, ::testing::Values(250, 500, 1000));

// Connect, Start, Save, some data, Save: the recording opens in the editor and reads back.
TEST_F(LiveWindow, RecordingReadsBackEverySampleAndBeatWithItsPeople) {
    auto& form = Make();
    Connect();
    UseCable(cc10AMonopolar);
    EXPECT_EQ(Proc().GetEcgChannelCount(), 12);
    StartLive();
    Samples(300); // the recording starts mid-stream: its beats are shifted
    Save();
    ASSERT_TRUE(form.FileRecorder()->Recording());
    // While recording, the Record button shows the stop-recording row.
    EXPECT_EQ(form.RecordButton()->text(), Row(105));
    const QString file = form.FileRecorder()->RecFileName();
    Samples(1500);
    Save();
    // Read after the second Save, this is the processor's length at the moment recording ended.
    const std::int32_t procEnd = Proc().GetEcgLength();
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_FALSE(form.FuncTestMovie() && form.IdleHandlerInstalled());
    EXPECT_EQ(form.OpenedFile(), file);
    ASSERT_NE(form.OpenedRecording(), nullptr);
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), static_cast<TEcgSignal*>(form.OpenedRecording()));

    TBsecRecordFile rec(file.toStdString(), rfmRead);
    // n is the file's length plus one, and s0 = procEnd − n is where the file's first sample lies
    // in the processor's buffer. For example, procEnd 1800 and n 1500 give s0 300.
    const std::int32_t n = rec.GetEcgLength() + 1;
    const std::int32_t s0 = procEnd - n;
    ASSERT_GE(n, 1500);
    ASSERT_GT(s0, 0);
    EXPECT_EQ(rec.GetEcgChannelCount(), 12);
    EXPECT_EQ(rec.RecorderModel(), cSimRecorderName);
    EXPECT_EQ(rec.RecorderSerialNo(), "900012");
    EXPECT_EQ(rec.PatientInfo().Name(), "Ann Lee");
    EXPECT_EQ(rec.PatientInfo().Doctor(), "Dr Fox");
    EXPECT_EQ(rec.PatientInfo().Organization(), "Clinic");
    // A second, independent reader of the same file must agree on length, samples and beat count.
    TVadAzoSignal lib(file.toStdString());
    EXPECT_EQ(lib.GetEcgLength(), rec.GetEcgLength());
    for (std::int32_t c : {0, 1, 6, 7, 8, 9, 10, 11}) {
        const TIntArray delivered = Proc().GetEcgChannelBuf(c, s0, n);
        const TIntArray stored = rec.GetEcgChannelBuf(c, 0, n);
        const TIntArray viaLib = lib.GetEcgChannelBuf(c, 0, n);
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < stored.size(); ++i) {
            // The file stores each delivered value divided by cAmpCoef, using integer division,
            // and both readers must return that value.
            ASSERT_EQ(stored[i], delivered[i] / TBsecRecordFile::cAmpCoef) << c << ' ' << i;
            ASSERT_EQ(viaLib[i], stored[i]) << c << ' ' << i;
        }
    }
    const std::int32_t rate = Proc().GetEcgMeasFreq();
    // shift is the time of s0 in milliseconds. Beats are taken from the processor over the span
    // the file covers, and each stored beat time must equal the processor's time minus shift.
    const std::int64_t shift = TimeCountToMs(s0, rate);
    TBeatArray expected = Proc().GetBeatChannelBuf(
        static_cast<std::int32_t>(shift), static_cast<std::int32_t>(TimeCountToMs(procEnd, rate) - shift));
    ASSERT_FALSE(expected.empty());
    const TBeatArray beats = rec.GetBeatChannelBuf(0, static_cast<std::int32_t>(TimeCountToMs(n, rate)));
    ASSERT_EQ(beats.size(), expected.size());
    for (std::size_t i = 0; i < beats.size(); ++i)
        EXPECT_EQ(beats[i].Time, expected[i].Time - shift) << i;
    const TBeatArray libBeats = lib.GetBeatChannelBuf(0, static_cast<std::int32_t>(TimeCountToMs(n, rate)));
    EXPECT_EQ(libBeats.size(), beats.size());
}

// Stopping the live view while recording ends the recording and opens the file in the editor. The
// Record button is then disabled and shows its idle row.
TEST_F(LiveWindow, StopEndsTheRecordingAndOpensIt) {
    auto& form = MakeLive();
    const QString file = Record(200);
    form.StartEcgActionExecute();
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_FALSE(form.IdleHandlerInstalled());
    EXPECT_FALSE(form.RecordButton()->isEnabled());
    EXPECT_EQ(form.RecordButton()->text(), Row(106));
    EXPECT_EQ(form.OpenedFile(), file);
    ASSERT_TRUE(Until([&] { return !form.FuncTestMovie(); }));
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), static_cast<TEcgSignal*>(form.OpenedRecording()));
}

// A disconnect while recording completes the file before the processor is freed. The file recorder
// drops its processor pointer, and the Start button returns to its idle text.
TEST_F(LiveWindow, DisconnectWhileRecordingOpensTheRecordingAndKeepsItShown) {
    auto& form = MakeLive();
    const QString file = Record(200);
    form.ConnectActionExecute();
    EXPECT_EQ(form.EcgProcessor(), nullptr);
    EXPECT_FALSE(form.FuncTestMovie());
    EXPECT_EQ(form.StartButton()->text(), Row(2361));
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.FileRecorder()->EcgProcessor(), nullptr);
    EXPECT_FALSE(form.IdleHandlerInstalled());
    EXPECT_EQ(form.OpenedFile(), file);
    // The editor was showing the recording, not the processor: it keeps it.
    ASSERT_NE(form.OpenedRecording(), nullptr);
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), static_cast<TEcgSignal*>(form.OpenedRecording()));
    TBsecRecordFile rec(file.toStdString(), rfmRead);
    // At least 199 of the 200 samples sent must reach the file.
    EXPECT_GE(rec.GetEcgLength(), 199);
}

TEST_F(LiveWindow, CloseWhileRecordingCompletesTheFile) {
    auto& form = MakeLive();
    const QString file = Record(200);
    // Closing the window completes the file as well: its length and patient details can be read
    // back afterwards.
    form.FormClose();
    EXPECT_EQ(form.EcgProcessor(), nullptr);
    TBsecRecordFile rec(file.toStdString(), rfmRead);
    EXPECT_GE(rec.GetEcgLength(), 199);
    EXPECT_EQ(rec.PatientInfo().Name(), "Ann Lee");
}

// One case: the text typed into the maximum-time field, and whether recording should stop once two
// seconds have passed.
struct TMaxCase {
    const char* text;
    bool stops;
};

class MaxTime : public LiveWindow, public ::testing::WithParamInterface<TMaxCase> {};

TEST_P(MaxTime, EndsTheRecordingOnlyAtAPositiveLimit) {
    auto& form = MakeLive();
    form.MaxTimeEdit()->setText(QLatin1String(GetParam().text));
    Save();
    ASSERT_TRUE(form.RecTimer()->isActive());
    fTick += 1500;
    // At 1500 ms the status shows 00:01 in whole seconds and recording continues under any limit.
    form.RecTimerTimer();
    EXPECT_TRUE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.StatusPanel(0)->text(), "00:01");
    fTick += 1000;
    // At 2500 ms a limit of "2" is passed, so the timer stops and the file is opened. "0" and
    // "abc" are not positive limits, so recording and the timer go on.
    form.RecTimerTimer();
    EXPECT_EQ(form.FileRecorder()->Recording(), !GetParam().stops);
    EXPECT_EQ(form.RecTimer()->isActive(), !GetParam().stops);
    if (GetParam().stops) {
        EXPECT_EQ(form.OpenedFile(), form.FileRecorder()->RecFileName());
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, MaxTime,
                         ::testing::Values(TMaxCase{"2", true}, TMaxCase{"0", false},
                                           TMaxCase{"abc", false}));

TEST_F(LiveWindow, ADeletedPatientNeitherBlocksSaveNorTheMaximumTime) {
    auto& form = MakeLive();
    form.MaxTimeEdit()->setText("2");
    Save();
    ASSERT_TRUE(form.FileRecorder()->Recording());
    // The patient is deleted while the file is being written. Neither the maximum-time stop nor
    // the completion of the file may ask the user anything.
    ASSERT_TRUE(ArchiveClientDB()->DeletePatient(fPatientId));
    fTick += 2000;
    // The timer is called twice after 2000 ms, and the limit still ends the recording without any
    // message.
    form.RecTimerTimer();
    form.RecTimerTimer();
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_TRUE(fMessages.Requests.empty());
    // Starting is what checks it.
    ASSERT_TRUE(Until([&] { return !form.FuncTestMovie(); }));
    StartLive();
    Save();
    // A new recording for the deleted patient is refused with a single message.
    EXPECT_FALSE(form.FileRecorder()->Recording());
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].Text, Row(109));
}

TEST_F(LiveWindow, ARecordingThatCannotStartSaysSoAndReturnsToIdle) {
    auto& form = MakeLive();
    // The records folder has become a file.
    QDir(Q(fDir / "recs")).removeRecursively();
    QFile blocker(Q(fDir / "recs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Save();
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.RecordButton()->text(), Row(106));
    EXPECT_FALSE(form.RecTimer()->isActive());
    ASSERT_EQ(fMessages.Requests.size(), 1u);
    EXPECT_EQ(fMessages.Requests[0].DlgType, mtError);
    EXPECT_EQ(QFileInfo(Q(fDir / "recs")).isFile(), true);
}

TEST_F(LiveWindow, ARecordingThatCannotBeCompletedSaysSo) {
    auto& form = MakeLive();
    Save();
    const QString file = form.FileRecorder()->RecFileName();
    {
        // The size limit equals the file's current size, so the next writes fail. It is lifted
        // when the block ends, before the checks run.
        const TFileSizeLimit limit(static_cast<rlim_t>(QFileInfo(file).size()));
        Samples(3000);
        Save();
    }
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.RecordButton()->text(), Row(106));
    // Completion fails, so the last message must be an error, and the window returns to idle.
    ASSERT_FALSE(fMessages.Requests.empty());
    EXPECT_EQ(fMessages.Requests.back().DlgType, mtError);
}

TEST_F(LiveWindow, AReportThatKeepsTheCableLeavesTheLiveViewAndRecordingAlone) {
    auto& form = MakeLive();
    Record(100);
    form.FormActivate();
    // Activating the window makes the simulated recorder send a report. The test waits until the
    // recorder's last logged command is an ECG one, so acquisition is running again.
    ASSERT_TRUE(Until([&] { return fRecorders.back()->Log().back().find("ecg") != std::string::npos; }));
    // A report that names the same cable must not stop the live view, the recording or
    // acquisition.
    form.HUpdateRecorderInfo();
    EXPECT_TRUE(form.FuncTestMovie());
    EXPECT_TRUE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.SignalEditor()->EcgProcessor(), static_cast<TEcgSignal*>(&Proc()));
    const std::int32_t before = Proc().GetEcgLength();
    Samples(100);
    EXPECT_GT(Proc().GetEcgLength(), before);
    EXPECT_TRUE(fRecorders.back()->Acquiring());
}

TEST_F(LiveWindow, ACableChangeEndsTheRecordingFirst) {
    auto& form = Make();
    Connect();
    UseCable(cc10AMonopolar);
    StartLive();
    const QString file = Record(100);
    QComboBox* combo = form.CableComboBox();
    // Picks any other cable entry, so the cable really changes.
    const int other = combo->currentIndex() == 0 ? 1 : 0;
    combo->setCurrentIndex(other);
    // The recording ends before the new cable is applied, so the file keeps the old cable's 12
    // channels.
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.OpenedFile(), file);
    EXPECT_EQ(Proc().GetCableID(), static_cast<TCableID>(combo->itemData(other).toInt()));
    TBsecRecordFile rec(file.toStdString(), rfmRead);
    EXPECT_EQ(rec.GetEcgChannelCount(), 12);
}

TEST_F(LiveWindow, ANewPortAfterTheProcessorCancelledEndsTheRecordingFirst) {
    auto& form = MakeLive();
    const QString file = Record(100);
    // The processor gives up on its own (as after three failed requests).
    form.HCancelTransfer();
    EXPECT_FALSE(form.FuncTestMovie());
    EXPECT_TRUE(form.IdleHandlerInstalled());
    EXPECT_TRUE(form.FileRecorder()->Recording());
    // A new port completing ends the waiting recording, opens its file, and detaches the file
    // recorder from the old processor.
    Connect(cSimTwelveLeadModel, "(5A:00:00:00:00:13)");
    EXPECT_FALSE(form.IdleHandlerInstalled());
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.OpenedFile(), file);
    EXPECT_EQ(form.FileRecorder()->EcgProcessor(), nullptr);
    TBsecRecordFile rec(file.toStdString(), rfmRead);
    EXPECT_GE(rec.GetEcgLength(), 99);
}

TEST_F(LiveWindow, ARateChangeInThePortDialogEndsTheRecordingFirst) {
    auto& form = MakeLive();
    const QString file = Record(100);
    // The script runs while the port dialog is modal: it reports one recorder, chooses 500 Hz,
    // selects the first row and starts.
    fRunner.Script = [this](QDialog& aDialog) {
        fDiscoveries.Last->Report(fDispatcher, {{"(5A:00:00:00:00:12)", cSimRecorderName}});
        fDispatcher.Pump();
        auto& dialog = static_cast<TPortSelectForm&>(aDialog);
        dialog.SetMeasFreq(500);
        dialog.PortListView()->setCurrentItem(dialog.PortListView()->topLevelItem(0));
        dialog.StartButtonClick();
    };
    form.SelectPort();
    EXPECT_FALSE(form.FileRecorder()->Recording());
    EXPECT_EQ(form.OpenedFile(), file);
    EXPECT_EQ(Proc().GetEcgMeasFreq(), 500);
    TBsecRecordFile rec(file.toStdString(), rfmRead);
    // The file keeps the 250 Hz it was recorded at, while the processor has moved to 500 Hz, so
    // the recording was ended before the rate changed.
    EXPECT_EQ(rec.GetEcgMeasFreq(), 250);
}

TEST_F(LiveWindow, NothingFreesTheProcessorWhileItsPortOpens) {
    auto& form = Make();
    // Shared with the port and its clones, so the work runs only during the first Open.
    auto duringOpen = std::make_shared<std::function<void()>>();
    TBufEcgDataProcessor* opening = nullptr;
    bool stillThere = false;
    *duringOpen = [&] {
        opening = form.EcgProcessor();
        // A new port found meanwhile waits for the open to return; a Disconnect is ignored.
        form.HPortComplete(std::make_unique<TFakePort>(fDispatcher, "(00:00:00:00:00:03)", "Next"));
        form.ConnectActionExecute();
        stillThere = form.EcgProcessor() == opening;
    };
    form.HPortComplete(std::make_unique<TSlowOpeningPort>(fDispatcher, duringOpen));
    EXPECT_TRUE(stillThere);
    // Once the open returns, the waiting port is taken up and a new processor runs on its address.
    ASSERT_TRUE(Until(
        [&] { return form.EcgProcessor() && form.EcgProcessor()->PortAddress() == "(00:00:00:00:00:03)"; }));
}

TEST_F(LiveWindow, ClosingWhileThePortOpensFreesTheProcessorAfterwards) {
    auto& form = Make();
    auto duringOpen = std::make_shared<std::function<void()>>();
    bool stillThere = false;
    *duringOpen = [&] {
        TBufEcgDataProcessor* opening = form.EcgProcessor();
        // Closing during the open leaves the processor in place until Open returns, and only then
        // frees it.
        form.FormClose();
        stillThere = form.EcgProcessor() == opening;
    };
    form.HPortComplete(std::make_unique<TSlowOpeningPort>(fDispatcher, duringOpen));
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(form.EcgProcessor(), nullptr);
}

TEST_F(LiveWindow, PhaseGraphEditionCapturesFromStartAndSavesF1Mrx) {
    // MrxMode 1 selects the phase-graph edition, where recording starts together with the live
    // view.
    ASSERT_TRUE(SetIntParamToIniFile(Ini(), cConfigSection, "MrxMode", 1));
    auto& form = MakeLive();
    EXPECT_TRUE(form.FileRecorder()->Recording());
    // Save stays disabled while capturing is still going on.
    EXPECT_FALSE(form.SaveAction()->isEnabled());
    // The first six seconds of the capture are left out, so 7000 ms of fake clock pass before the
    // data is sent.
    fTick += 7000; // past the six seconds left out
    Samples(600);
    form.StartEcgActionExecute();
    // Stopping produces the mrx file and only then enables Save.
    EXPECT_TRUE(form.FileRecorder()->HasMrxFile());
    EXPECT_TRUE(form.SaveAction()->isEnabled());
    form.RecordActionExecute();
    EXPECT_TRUE(QFileInfo::exists(Q(fDir / "recs" / "F_1.mrx")));
    // The record action writes F_1.mrx into the records folder and no .zar recording.
    EXPECT_TRUE(QDir(Q(fDir / "recs")).entryList({"*.zar"}).isEmpty());
}

} // namespace
} // namespace kestrova
