/*
 * Tests the archive window's device sync command. The first fixture supplies a fake syncer through
 * MakeDeviceSync and scripts the progress and patient dialogs, so each result, stage, raise and
 * patient request can be driven directly. The second runs the program's USB syncer over a fake
 * libusb bus and a simulated recorder with zero CRCs. That recorder holds real recordings, which
 * are downloaded into the archive and listed with no notices. Each test checks that the window's
 * update pause ends and that the list refills from the archive.
 */
#include "app/ArchiveDeviceSync.h"
#include "app/UsbDeviceSync.h"

#include "app/ArchiveCommandsFixture.h"
#include "app/PatientsFrm.h"
#include "base/Errors.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/FakeLibUsb.h"
#include "ui/GroupProg.h"

#include <QComboBox>
#include <QPushButton>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A syncer that does what the test says when it is started and when its progress
// window is shown.
class TFakeSync : public IDeviceSync {
public:
    void SetOnProgress(TProgress aValue) override { fProgress = std::move(aValue); }
    void SetOnEnd(TEnd aValue) override { fEnd = std::move(aValue); }
    void SetOnNeedPatientInfo(std::function<void()> aValue) override { fNeedPatient = std::move(aValue); }
    // Reports the connecting stage once, ignoring the cancel flag, then runs whatever the test
    // scripted in OnSync; the end callback is left to the fixture.
    void Sync() override {
        bool canceled = false;
        fProgress(TDeviceSyncStage::dsConnecting, 0, canceled);
        if (OnSync) OnSync(*this);
    }
    // Patients must be set before use; the fixture points it at its own list.
    void SetPatientInfo(const TPatient& aValue) override { Patients->push_back(aValue); }
    bool Canceled() const override { return false; }

    std::function<void(TFakeSync&)> OnSync;
    TProgress fProgress;
    TEnd fEnd;
    std::function<void()> fNeedPatient;
    std::vector<TPatient>* Patients = nullptr;
};

class ArchiveSync : public test::ArchiveCommandsFixture {
protected:
    // Each sync records the folder it was made for and keeps a raw pointer to the fake, because
    // the window takes ownership of the syncer.
    ArchiveSync() {
        fOptions.MakeDeviceSync = [this](const std::string& aFolder) {
            fFolders.push_back(aFolder);
            auto sync = std::make_unique<TFakeSync>();
            fSync = sync.get();
            sync->Patients = &fPatients;
            if (fOnCreate) fOnCreate(*sync);
            return sync;
        };
        // The progress window's turn: what the test scripts, then the sync's end.
        fRunner.OnRun = [this](QDialog& aDialog) {
            // Showing the progress window records whether updates are paused at that moment, runs
            // the test's script, then fires the end callback with fResult, as if the sync had
            // finished while it showed.
            if (auto* progress = qobject_cast<TProgForm*>(&aDialog)) {
                ++fProgressRuns;
                fProgress = progress;
                fPausedWhileShown = fWindow->PauseUpdate();
                if (fOnProgressShown) fOnProgressShown(*fSync);
                fSync->fEnd(fResult, 0);
                return int(QDialog::Accepted);
            }
            // A chosen patient with ID 0 stands for closing the list without a choice, so the
            // dialog is rejected.
            if (auto* patients = qobject_cast<TPatientsForm*>(&aDialog)) {
                fPatientCaptions << patients->windowTitle();
                if (fChosen.ID == 0) return int(QDialog::Rejected);
                patients->fPatientInfo = fChosen;
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        };
    }

    std::vector<std::string> fFolders;
    // The syncer of the sync that runs; the window frees it at the end.
    TFakeSync* fSync = nullptr;
    std::vector<TPatient> fPatients;
    std::function<void(TFakeSync&)> fOnCreate;
    std::function<void(TFakeSync&)> fOnProgressShown;
    std::int32_t fResult = 0;
    int fProgressRuns = 0;
    TProgForm* fProgress = nullptr; // while it shows
    bool fPausedWhileShown = false;
    TPatient fChosen;
    QStringList fPatientCaptions;
};

// With no archive folder, a warning is shown, no syncer is made and no pause starts.
TEST_F(ArchiveSync, NoArchiveFolderSaysPathNotFound) {
    ArchiveDefList().Clear();
    ArchiveDefList().SaveToRegistry();
    OpenWindow();
    ASSERT_TRUE(fWindow->PathList().empty());
    Run("DeviceSyncAction");
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("Path not found")});
    EXPECT_EQ(fPresenter.Shown[0].DlgType, mtWarning);
    EXPECT_TRUE(fFolders.empty());
    EXPECT_FALSE(fWindow->PauseUpdate());
}

// Result 0 shows nothing, and each failure code shows its own row. A file written before each run
// must be listed after the scan, which proves that the list refills whatever the result.
TEST_F(ArchiveSync, EndResultsShowTheirMessagesAndTheListRefills) {
    struct TCase {
        std::int32_t Result;
        QStringList Messages;
    };
    OpenWindow();
    const TCase cases[] = {{0, {}}, {cDeviceSyncNoRecorder, {Row(71)}}, {cDeviceSyncNoRecordings, {Row(74)}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Result);
        fPresenter.Shown.clear();
        fResult = c.Result;
        const std::string late = Write("late" + std::to_string(c.Result) + ".zar",
                                       static_cast<std::uint64_t>(50 + c.Result), "Late");
        const int runs = fProgressRuns;
        Run("DeviceSyncAction");
        EXPECT_EQ(fProgressRuns, runs + 1);
        EXPECT_TRUE(fPausedWhileShown);
        EXPECT_FALSE(fWindow->PauseUpdate());
        EXPECT_EQ(Shown(), c.Messages);
        ASSERT_TRUE(WaitScanEnd());
        EXPECT_TRUE(IsListed(late));
    }
}

// Listing shows a marquee and loading shows a normal bar at the given position. The cancel click
// after one stage is seen only at the next callback, so the first is not canceled and the second
// is.
TEST_F(ArchiveSync, TheProgressWindowFollowsTheStagesAndCancels) {
    OpenWindow();
    struct TSeen {
        TProgressBarStyle Style;
        int Position;
        bool Canceled;
    };
    std::vector<TSeen> seen;
    fOnProgressShown = [&](TFakeSync& aSync) {
        for (const TDeviceSyncStage stage :
             {TDeviceSyncStage::dsListing, TDeviceSyncStage::dsLoading, TDeviceSyncStage::dsLoading}) {
            bool canceled = false;
            aSync.fProgress(stage, 40, canceled);
            seen.push_back({fProgress->Style(), fProgress->Progress(), canceled});
            fProgress->CancelProcButton()->click();
        }
    };
    Run("DeviceSyncAction");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Style, pbstMarquee);
    EXPECT_EQ(seen[1].Style, pbstNormal);
    EXPECT_EQ(seen[1].Position, 40);
    EXPECT_FALSE(seen[0].Canceled);
    EXPECT_TRUE(seen[1].Canceled);
}

// A raise from Sync is shown as a message before any progress window appears, and the pause is
// still lifted.
TEST_F(ArchiveSync, ARaiseFromSyncIsShownAndThePauseEnds) {
    OpenWindow();
    fOnCreate = [](TFakeSync& aSync) {
        aSync.OnSync = [](TFakeSync&) { throw EKestrovaError("Cannot open the recorder"); };
    };
    Run("DeviceSyncAction");
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("Cannot open the recorder")});
    EXPECT_EQ(fProgressRuns, 0);
    EXPECT_FALSE(fWindow->PauseUpdate());
}

// Both a chosen patient and an empty record reach the syncer; the empty one comes after the
// give-up question has been answered.
TEST_F(ArchiveSync, PatientRequestGivesTheChosenPatientOrAnEmptyRecordAfterYes) {
    OpenWindow();
    fOnProgressShown = [](TFakeSync& aSync) { aSync.fNeedPatient(); };
    TPatient chosen;
    chosen.ID = 7;
    chosen.Name = "Kovalenko";
    for (const TPatient& answer : {chosen, TPatient{}}) {
        SCOPED_TRACE(answer.Name);
        fChosen = answer;
        fPresenter.Shown.clear();
        fPatientCaptions.clear();
        fPatients.clear();
        Run("DeviceSyncAction");
        ASSERT_EQ(fPatients.size(), 1u);
        EXPECT_EQ(fPatients[0].ID, answer.ID);
        EXPECT_EQ(fPatients[0].Name, answer.Name);
        EXPECT_EQ(fPatientCaptions, QStringList{Row(73)});
        // Closing the list otherwise asks whether to give up loading.
        EXPECT_EQ(Shown(), answer.ID == 0 ? QStringList{Row(72)} : QStringList{});
    }
}

// The archive is switched through both the combo box and its change handler; each sync must get
// the folder current at that time.
TEST_F(ArchiveSync, EachSyncHasItsOwnSyncerOnTheFolderChosenThen) {
    const fs::path second = fDir / "second";
    AddArchive(second);
    OpenWindow();
    std::vector<std::string> expected;
    for (int index : {1, 2}) {
        fWindow->ArchiveComvoBox()->setCurrentIndex(index);
        fWindow->ArchiveComvoBoxChange(index);
        ASSERT_TRUE(WaitScanEnd());
        expected.push_back(fWindow->PathList().front());
        Run("DeviceSyncAction");
    }
    EXPECT_EQ(fFolders, expected);
    EXPECT_NE(expected[0], expected[1]);
}

// The program's syncer over the fake USB bus and the simulated recorder.
class ArchiveUsbSync : public test::ArchiveCommandsFixture {
protected:
    // The real USB syncer, reaching the simulated port through the fake libusb table.
    ArchiveUsbSync() {
        fOptions.MakeDeviceSync = [this](const std::string& aFolder) {
            return MakeUsbDeviceSync(fDispatcher, aFolder, &fLib);
        };
        // Pumps events until the progress dialog finishes on its own, then returns its result
        // instead of scripting it.
        fRunner.OnRun = [this](QDialog& aDialog) {
            if (!qobject_cast<TProgForm*>(&aDialog)) return int(QDialog::Rejected);
            bool finished = false;
            QObject::connect(&aDialog, &QDialog::finished, [&finished] { finished = true; });
            EXPECT_TRUE(PumpUntil([&finished] { return finished; }));
            return aDialog.result();
        };
    }
    // The window, and any syncer it holds, goes before the simulated port stops.
    ~ArchiveUsbSync() override {
        fWindow.reset();
        fPort.Stop();
    }
    // Writes a recording with the given record ID and the simulator's default serial, then returns
    // its bytes with the cue index stripped.
    Bytes Recording(std::uint64_t aRecordId, const std::string& aPatient) {
        const fs::path path = fSource / ("rec" + std::to_string(aRecordId) + ".zar");
        const test::TRecordingShape shape{3, 250, esBipolar, 0};
        {
            TBsecRecordFile file(path, rfmWrite);
            test::StartTestRecording(file, shape);
            file.SetRecordId(aRecordId);
            file.SetRecorderSerialNo("600123");
            file.SetStartRecordTime(45000.5 + static_cast<double>(aRecordId));
            file.PatientInfo().SetName(aPatient);
            test::FeedTestRecording(file, shape, 15'000);
            file.Close();
        }
        std::ifstream in(test::StripCueIndex(path, fSource), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    test::TFakeLibUsb fFake;
    TLibUsb fLib{test::TFakeLibUsb::Table()};
    // Both the recorder and the port use zero CRCs, so their frames agree.
    sim::TSimRecorder fRec{sim::TSimRecorderOptions{.zeroCrc = true}};
    sim::TSimPort fPort{fDispatcher, sim::TSimPortOptions{.zeroCrc = true}};
    test::TempDir fSource;
};

// The two files are stored in the archive under their record IDs, and the recorder is left empty.
// After the clock advances a second, the watch's report of the new files must bring no sound,
// flash or tray notice.
TEST_F(ArchiveUsbSync, DownloadsTwoRecordingsThatAreListedWithoutANotice) {
    fRec.SetFiles({{"1.zar", Recording(101, "Kovalenko")}, {"2.zar", Recording(102, "Shevchenko")}});
    fRec.Attach(fPort);
    fFake.Plug({.file = "004", .productName = "Kestrel 60", .port = &fPort});
    OpenWindow();
    ASSERT_TRUE(fWindow->TableList().empty());
    Run("DeviceSyncAction");
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_TRUE(IsListed((fArchive / "101.zar").string()));
    EXPECT_TRUE(IsListed((fArchive / "102.zar").string()));
    EXPECT_TRUE(fRec.Files().empty());
    EXPECT_TRUE(fPresenter.Shown.empty());
    // The watch reports the new files; a second later no notice comes for them.
    fClock.Advance(1'000);
    PumpFor(1s);
    EXPECT_EQ(fNotifier.Sounds(), 0);
    EXPECT_EQ(fNotifier.Flashes, 0);
    EXPECT_TRUE(fNotifier.Tray.empty());
}

} // namespace
} // namespace kestrova
