/*
 * Builds the live ECG window against simulated recorders for tests. The constructor prepares
 * folders and the archive, Make creates the form and wires its tick and processor hooks, and
 * Connect hands the form a simulated port. The remaining helpers drive the form by pumping the
 * test dispatcher until a condition holds. Tests call Make or MakeLive first, since most helpers
 * reach the window through fForm.
 */
#pragma once
// A recorder window in temporary folders with an archive holding one doctor and one
// patient (both selected), connected on demand to simulated recorders; message boxes,
// dialogs, the shell and the clock are the tests' own.

#include "FixedClock.h"
#include "PortSelectFixture.h"
#include "ProgramFolders.h"

#include "app/FileRecorder.h"
#include "app/KV2xFT.h"
#include "app/RecorderPatients.h"
#include "archive/ArchiveClientDB.h"
#include "link/BufEcgDataProcessor.h"
#include "platform/settings/RegFunc.h"
#include "sim/SimDiscovery.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/TempDir.h"
#include "support/WaitLimit.h"
#include "ui/yConsts.h"
#include "ui/yLocl.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova::test {

using namespace kestrova::sim;
using namespace std::chrono_literals;

class LiveWindow : public ::testing::Test {
protected:
    // The client database must be initialised before the doctor and patient rows are written; the
    // ids passed to those calls are the ones then selected.
    LiveWindow() {
        fEnv = TestProgramFolders(fDir.Path());
        InitializeClientDB(fDir / "data");
        auto db = ArchiveClientDB();
        EXPECT_TRUE(db->UpdateDoctor("Clinic", "Dr Fox", "1 Road", "", "fox@example.org", "555", fDoctorId));
        EXPECT_TRUE(db->UpdatePatient(fPatientId, "Ann Lee", 1, "ann@example.org", "777", "2 Lane", "note",
                                      "ID7", 60, 170, 30000));
        SetSelectedPatientId(fPatientId);
        SetSelectedDoctorId(fDoctorId);
    }
    // The form is reset first, while the database and the simulated recorders still exist. Then
    // the database closes, the constant list is cleared and refilled by RegConst, and both
    // settings roots are set empty, so the next test starts from the same state.
    ~LiveWindow() override {
        fForm.reset();
        fRecorders.clear();
        FinalizeClientDB();
        ConstList().Clear();
        RegConst(ConstList());
        SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
        SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
    }
    QString Ini() const { return fEnv.ProgramFolder + "config.ini"; }
    QString Row(int aRow) const { return ConstList().GetItems(aRow); }
    // Each new processor gets fReplyTimeOut and a 3,600,000 battery interval, so a test needing
    // another timeout sets fReplyTimeOut before the processor is created.
    TkvECGFuncTestForm& Make() {
        fForm = std::make_unique<TkvECGFuncTestForm>(fDispatcher, fEnv);
        // The window's tick source reads fTick, so tests move time by changing that field.
        fForm->fTickMs = [this] { return fTick; };
        fForm->fOnNewProcessor = [this](TBufEcgDataProcessor& aProcessor) {
            aProcessor.RecCom().SetReplyTimeOut(fReplyTimeOut);
            aProcessor.RecCom().SetBatteryInterval(3'600'000);
        };
        // Recordings go into the temporary folder's "recs" subfolder.
        fForm->SetRecPath(Q(fDir / "recs"));
        return *fForm;
    }
    bool Until(const std::function<bool()>& aDone) { return fDispatcher.PumpUntil(aDone); }
    // A simulated recorder found by the discovery; waits for its information.
    void Connect(std::uint16_t aModel = cSimTwelveLeadModel,
                 const std::string& aAddress = "(5A:00:00:00:00:12)",
                 const std::function<void(TSimRecorder&)>& aSetUp = {}) {
        // Each call adds another recorder; it stays in fRecorders because the port handed to the
        // form is attached to it.
        TSimRecorderOptions options;
        options.model = aModel;
        options.name = cSimRecorderName;
        options.serial = 900012;
        options.samplesPerBlock = 100;
        fRecorders.push_back(std::make_unique<TSimRecorder>(options));
        if (aSetUp) aSetUp(*fRecorders.back());
        TSimPortOptions portOptions;
        portOptions.address = aAddress;
        auto port = std::make_unique<TSimPort>(fDispatcher, portOptions);
        fRecorders.back()->Attach(*port);
        fForm->HPortComplete(std::move(port));
        // The label gains the serial set above, with an "SN" prefix, once the recorder's
        // information has arrived.
        ASSERT_TRUE(Until([this] { return fForm->RecorderLabel()->text().contains(" SN900012"); }));
    }
    TBufEcgDataProcessor& Proc() { return *fForm->EcgProcessor(); }
    // Chooses a cable in the combo, as the user does.
    void UseCable(TCableID aCable) {
        QComboBox* combo = fForm->CableComboBox();
        // Combo items carry the cable ID as their data, and the assert below checks that the
        // processor took the chosen cable.
        const int index = combo->findData(static_cast<int>(aCable));
        ASSERT_GE(index, 0);
        combo->setCurrentIndex(index);
        ASSERT_EQ(Proc().GetCableID(), aCable);
    }
    void StartLive() {
        fForm->StartEcgActionExecute();
        ASSERT_TRUE(Until([this] { return fForm->FuncTestMovie(); }));
    }
    void Samples(std::int32_t aCount) {
        // The target is counted from the current length, so aCount means new samples beyond those
        // already received.
        const std::int32_t target = Proc().GetEcgLength() + aCount;
        ASSERT_TRUE(Until([&] { return Proc().GetEcgLength() >= target; }));
    }
    void Save() { fForm->RecordActionExecute(); }
    // A window connected to a simulated recorder, its live view running.
    TkvECGFuncTestForm& MakeLive() {
        auto& form = Make();
        Connect();
        StartLive();
        return form;
    }
    // Save pressed and aSamples more delivered; the recording's file.
    QString Record(std::int32_t aSamples) {
        Save();
        Samples(aSamples);
        // The name is read only after the samples arrive, from the form's file recorder.
        return fForm->FileRecorder()->RecFileName();
    }
    // The status lamp's colour is its palette's window role.
    QColor Lamp() const { return fForm->StatusShape()->palette().color(QPalette::Window); }

    // Declared first so the folders outlive every member built on them.
    TempDir fDir;
    TFuncTestEnvironment fEnv;
    TTestDispatcher fDispatcher;
    TFakeDiscoveries fDiscoveries;
    TRecordingPresenter fMessages;
    TScriptedRunner fRunner;
    TRecordingShell fShell;
    TFixedClock fClock;
    std::int64_t fDoctorId = 0, fPatientId = 0;
    // Fixed value the form's tick source returns until a test changes it.
    std::int64_t fTick = 5'000'000;
    std::uint32_t fReplyTimeOut = cSafeReplyTimeOut;
    std::vector<std::unique_ptr<TSimRecorder>> fRecorders;
    std::unique_ptr<TkvECGFuncTestForm> fForm;
};

} // namespace kestrova::test
