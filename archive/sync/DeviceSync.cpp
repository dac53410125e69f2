/*
 * Runs one sync of a recorder through TZarComReaderControl as a state machine. Sync goes from idle
 * to connecting; HDeviceListUpdated selects the first device and lists; HInvListUpdated starts
 * loading. Each copy's pmEnd leads through CheckFile and AfterCopy to the next recording. Checked
 * copies get patient data and a record-id name, and those without a patient wait in
 * fPatientNotSetFileList until SetPatientInfo. DoEnd is the one exit: it returns to idle, picks
 * the result from the cancel and failure flags, and asks the reader to erase only after a clean,
 * complete run.
 */
#include "archive/sync/DeviceSync.h"

#include "archive/PatientInfoFields.h"
#include "base/Debug.h"
#include "signal/BsecRecordFile.h"

#include <memory>
#include <optional>

namespace kestrova {

namespace {

// The conclusion of the file when it holds the recording with this record id, serial
// number and start; nothing when it holds another or cannot be read as a recording.
std::optional<std::string> ConclusionOfSameRecording(const std::filesystem::path& aFile,
                                                     std::uint64_t aRecordId, const std::string& aSerial,
                                                     TDateTime aStart) {
    // Declared outside the try so that the opened file is still there for reading the conclusion.
    std::unique_ptr<TBsecRecordFile> file;
    try {
        file = std::make_unique<TBsecRecordFile>(aFile, rfmRead);
        if (file->RecordId() != aRecordId || file->RecorderSerialNo() != aSerial ||
            file->StartRecordTime() != aStart)
            return std::nullopt;
    } catch (const std::exception&) {
        // A file that cannot be opened or read counts as holding another recording, so PlaceCopy
        // moves on to the next name.
        return std::nullopt;
    }
    return file->Conclusion();
}

} // namespace

TDeviceSyncer::TDeviceSyncer(IMainThreadDispatcher& aDispatcher, const std::string& aPath, TLibUsb& aLib)
    : fComReaderControl(std::make_unique<TZarComReaderControl>(aDispatcher, aLib)) {
    TZarComReaderControl& reader = *fComReaderControl;
    reader.SetReadFileInfo(false);
    reader.SetOnDeviceListUpdated([this](TBaseReaderControl&) { HDeviceListUpdated(); });
    reader.SetOnInvListUpdated([this](TBaseReaderControl&) { HInvListUpdated(); });
    reader.SetOriginalFilePath(aPath);
    // Copies of the original files go under aPath, the same folder Sync scans for leftovers.
    reader.SetSaveOriginalInvFile(true);
    // A copy gets a name the archive lists only once it has passed its check.
    reader.SetNameCopies(false);
    reader.SetUseArchives(false);
    reader.SetOnProgress([this](TBaseReaderControl&, TReaderProgressMode aMode, std::int32_t aValue,
                                bool& aCanceled) { HProgress(aMode, aValue, aCanceled); });
}

TDeviceSyncer::~TDeviceSyncer() {
    // The device search stops before the reader is destroyed, because the reader's events call
    // back into this object.
    fComReaderControl->CancelDiscovery();
    fComReaderControl.reset();
}

void TDeviceSyncer::Sync() {
    // A running sync is not restarted, since the flags below belong to it.
    if (fState != TState::sIdle) return;
    fCanceled = false;
    fCopyFailed = false;
    fCheckFailed = false;
    fListComplete = false;
    fCopying = false;
    fSelectedInvInd = 0;
    fPatientNotSetFileList.clear();
    // Copies a killed sync left unchecked; the recorder still holds their recordings.
    TZarComReaderControl::RemoveLeftoverCopies(fComReaderControl->OriginalFilePath());
    fState = TState::sConnecting;
    DoProgress(TSyncProgressMode::pmConnecting, 0);
    // The progress handler may set the cancel flag; DoEnd then turns cSyncDone into cSyncCanceled.
    if (fCanceled) {
        DoEnd(cSyncDone, 0);
        return;
    }
    try {
        fComReaderControl->UpdateDeviceList();
    } catch (...) {
        // The recorder could not be opened: no end report follows, and no search runs on.
        fComReaderControl->CancelDiscovery();
        fComReaderControl->Close();
        fState = TState::sIdle;
        // The state is already idle again when the exception leaves, so a later Sync can start.
        throw;
    }
}

void TDeviceSyncer::HDeviceListUpdated() {
    if (fState != TState::sConnecting) return; // a recorder plugged in while no sync waits for one
    if (fComReaderControl->DeviceCount() == 0) {
        fCanceled = true;
        DoEnd(cSyncNoRecorder, 0);
        return;
    }
    DoProgress(TSyncProgressMode::pmUpdateInvList, 0);
    if (fCanceled) {
        DoEnd(cSyncDone, 0);
        return;
    }
    fState = TState::sListing;
    fComReaderControl->SetSelectedDevice(0);
    fComReaderControl->UpdateMonitorInvList();
}

void TDeviceSyncer::HInvListUpdated() {
    if (fState != TState::sListing) return;
    fListComplete = fComReaderControl->InvListComplete();
    if (fComReaderControl->InvCount() == 0) {
        // An empty list the recorder could not read whole is no proof of an empty recorder.
        if (fListComplete) fCanceled = true;
        DoEnd(fListComplete ? cSyncNoRecordings : cSyncDone, 0);
        return;
    }
    DoProgress(TSyncProgressMode::pmLoad, 0);
    if (fCanceled) {
        DoEnd(cSyncDone, 0);
        return;
    }
    fState = TState::sLoading;
    fSelectedInvInd = 0;
    ProcessFile();
}

void TDeviceSyncer::ProcessFile() {
    fCopying = true;
    try {
        fComReaderControl->SetSelectedInvInd(fSelectedInvInd);
        // The copy is named after the recording's index ("0", "1", ...), and the reader returns
        // the name it used in fFileName.
        fComReaderControl->ProcessFile(std::to_string(fSelectedInvInd), false, fFileName);
    } catch (const std::exception& e) {
        // Its end is reported here, as that of a failed copy.
        DebugMsg(std::string("The recording could not be opened: ") + e.what());
        // The reader's cancel flag is cleared here; AfterCopy then ends the run, because
        // fCopyFailed stops the loop.
        fComReaderControl->SetCanceled(false);
        fCopyFailed = true;
        fFileName.clear();
        AfterCopy();
    }
}

void TDeviceSyncer::HProgress(TReaderProgressMode aMode, std::int32_t aValue, bool& aCanceled) {
    if (fState != TState::sLoading) return;
    const std::int32_t count = fComReaderControl->InvCount();
    switch (aMode) {
    case TReaderProgressMode::pmProgress:
        // Overall percent across recordings: with 4 recordings, index 1 at 50% gives (100 + 50) /
        // 4 = 37.
        DoProgress(TSyncProgressMode::pmLoad, count > 0 ? (fSelectedInvInd * 100 + aValue) / count : 0);
        // Cancelling works both ways: our flag stops the reader, and the reader's flag is taken
        // over.
        if (fCanceled)
            aCanceled = true;
        else
            fCanceled = aCanceled;
        break;
    case TReaderProgressMode::pmEnd:
        // A pmEnd that arrives when no copy is running is ignored, so AfterCopy runs once per
        // copy.
        if (!fCopying) break;
        switch (fComReaderControl->CopyResult()) {
        case TCopyResult::crComplete:
            // A failed check sets only fCheckFailed. The loop goes on, but the run ends as failed
            // and nothing is erased.
            CheckFile(fComReaderControl->CopyName());
            break;
        case TCopyResult::crCanceled:
            fCanceled = true;
            break;
        default:
            fCopyFailed = true;
            break;
        }
        AfterCopy();
        break;
    default:
        break;
    }
}

void TDeviceSyncer::AfterCopy() {
    fCopying = false;
    ++fSelectedInvInd;
    // A failed or cancelled copy stops the loop; a failed check does not.
    if (fSelectedInvInd < fComReaderControl->InvCount() && !fCanceled && !fCopyFailed)
        ProcessFile();
    else if (fPatientNotSetFileList.empty() || fCanceled)
        DoEnd(cSyncDone, fSelectedInvInd);
    // The request is made whenever exactly one copy waits; it is skipped once DoEnd has made the
    // state idle.
    if (fState != TState::sIdle && fPatientNotSetFileList.size() == 1 && fOnNeedPatientInfo)
        fOnNeedPatientInfo(*this);
}

void TDeviceSyncer::CheckFile(const std::string& aCopyName) {
    bool waiting = false, remove = false;
    std::filesystem::path name = aCopyName;
    try {
        std::uint64_t recordId = 0;
        std::string serial;
        TDateTime start = 0;
        {
            // The inner scope closes the file before PlaceCopy renames it.
            TBsecRecordFile file(aCopyName, rfmUpdate);
            recordId = file.RecordId();
            serial = file.RecorderSerialNo();
            start = file.StartRecordTime();
            file.BuildCueingData();
            if (file.PatientInfo().Name().empty()) {
                if (!fPatientInfo.Name.empty())
                    SetPatientInfoFields(file.PatientInfo(), fPatientInfo);
                else if (!fCanceled)
                    waiting = true;
                else
                    remove = true;
            }
            file.Close();
        }
        // If anything throws before this line, name keeps the provisional copy name for the move
        // below.
        name = PlaceCopy(aCopyName, recordId, serial, start);
    } catch (const std::exception& e) {
        // The copy keeps its bytes under the provisional name; the recorder keeps the recording.
        DebugMsg("Checking " + aCopyName + " failed: " + e.what());
        fCheckFailed = true;
        try {
            TZarComReaderControl::MoveToFreeName(aCopyName, name.parent_path(),
                                                 std::to_string(fSelectedInvInd));
        } catch (const std::exception& moveError) {
            DebugMsg("Keeping " + aCopyName + " failed: " + moveError.what());
        }
        return;
    }
    if (waiting) fPatientNotSetFileList.push_back(name.string());
    // The copy is removed under its placed name, after the rename.
    if (remove) TZarComReaderControl::RemoveQuietly(name);
}

std::filesystem::path TDeviceSyncer::PlaceCopy(const std::filesystem::path& aCopy, std::uint64_t aRecordId,
                                               const std::string& aSerial, TDateTime aStart) {
    const std::filesystem::path folder = aCopy.parent_path();
    // For record id 42 this tries 42.zar, 42_1.zar, 42_2.zar and so on, until a name is free, is
    // the copy itself, or holds the same recording.
    for (int n = 0;; ++n) {
        const auto name = folder / (std::to_string(aRecordId) +
                                    (n == 0 ? std::string() : "_" + std::to_string(n)) + ".zar");
        if (name == aCopy) return name;
        // This fails when the name is taken, and the loop then looks at what the existing file
        // holds.
        if (TZarComReaderControl::RenameNoReplace(aCopy, name)) return name;
        const auto conclusion = ConclusionOfSameRecording(name, aRecordId, aSerial, aStart);
        if (!conclusion) continue;
        // The same recording copied before: the new copy takes its place and its conclusion.
        if (!conclusion->empty()) {
            TBsecRecordFile copy(aCopy, rfmUpdate);
            copy.SetConclusion(*conclusion);
            copy.Close();
        }
        // Replaces the older copy of the same recording.
        std::filesystem::rename(aCopy, name);
        return name;
    }
}

void TDeviceSyncer::SetPatientInfo(const TPatInfoRec& aValue) {
    fPatientInfo = aValue;
    if (!fPatientInfo.Name.empty()) {
        for (const std::string& name : fPatientNotSetFileList) {
            try {
                TBsecRecordFile file(name, rfmUpdate);
                file.StreamUpdated();
                // Only files that still have no patient name are filled in.
                if (file.PatientInfo().Name().empty()) SetPatientInfoFields(file.PatientInfo(), fPatientInfo);
                file.Close();
            } catch (const std::exception& e) {
                DebugMsg("Writing the patient into " + name + " failed: " + e.what());
            }
        }
    } else {
        // An empty name cancels the run and removes the waiting copies; because the run is
        // cancelled, the recorder is not erased.
        fCanceled = true;
        for (const std::string& name : fPatientNotSetFileList)
            TZarComReaderControl::RemoveQuietly(name);
    }
    fPatientNotSetFileList.clear();
    // This ends a run that AfterCopy left open; while a copy is still running, its AfterCopy
    // reports the end instead.
    if (fState == TState::sLoading && !fCopying) DoEnd(cSyncDone, fSelectedInvInd);
}

void TDeviceSyncer::DoProgress(TSyncProgressMode aMode, std::int32_t aProcess) {
    if (!fOnProcessUpdate) return;
    // Passed as a copy so the handler can set or clear the cancel flag.
    bool canceled = fCanceled;
    fOnProcessUpdate(*this, aMode, aProcess, canceled);
    fCanceled = canceled;
}

void TDeviceSyncer::DoEnd(std::int32_t aResult, std::int32_t aCount) {
    // Only the first end of a run is reported.
    if (fState == TState::sIdle) return;
    fState = TState::sIdle;
    fComReaderControl->CancelDiscovery();
    std::int32_t result = aResult;
    if (result == cSyncDone) {
        if (fCanceled)
            result = cSyncCanceled;
        else if (fCopyFailed || fCheckFailed || !fListComplete)
            result = cSyncFailed;
        else
            result = fComReaderControl->DeleteFiles() ? cSyncDone : cSyncEraseUnconfirmed;
    }
    fComReaderControl->Close();
    if (fOnEnd) fOnEnd(*this, result, aCount);
}

} // namespace kestrova
