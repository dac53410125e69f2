#pragma once
// Moves every recording of a recorder on USB into one archive folder: finds the recorder,
// lists its files, copies them one after another, names each copy after its record id,
// sees that each carries patient data (asking the owner once when a copy has none), and
// erases the recorder only when all of it is safely in the folder.
//
// The recorder is erased only after a complete file list whose every copy completed and
// passed its check, and the erase counts only when the recorder confirms it. A copy
// replaces a file of its final name only when that file holds the same recording (record
// id, recorder serial number and start time), whose conclusion it keeps; otherwise it
// takes a free name.
//
// Every step runs on the main thread. The USB search is stopped at every end and on
// destruction; device and file-list reports that come while no sync runs are ignored.
// The owner frees the syncer outside its handlers (after OnEnd has returned), which
// stops the reader's tasks and closes the recorder.

#include "archive/ArchiveDbTableData.h"
#include "archive/sync/ZarComReaderControl.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

enum class TSyncProgressMode : std::uint8_t { pmConnecting, pmUpdateInvList, pmLoad };

class TDeviceSyncer {
public:
    using TProcessUpdate = std::function<void(TDeviceSyncer& aSender, TSyncProgressMode aMode,
                                              std::int32_t aProcess, bool& aCanceled)>;
    using TEndProc = std::function<void(TDeviceSyncer& aSender, std::int32_t aResult, std::int32_t aCount)>;

    // End results.
    static constexpr std::int32_t cSyncDone = 0;       // every recording copied, the recorder erased
    static constexpr std::int32_t cSyncNoRecorder = 1; // nothing erased
    static constexpr std::int32_t cSyncCanceled = 2;   // nothing erased
    static constexpr std::int32_t cSyncNoRecordings = 3;
    // A copy failed, a check failed or the recorder's list was incomplete: what was
    // copied stays in the folder, nothing is erased.
    static constexpr std::int32_t cSyncFailed = 4;
    // Every recording copied; the erase was asked for but the recorder did not confirm it.
    static constexpr std::int32_t cSyncEraseUnconfirmed = 5;

    // aPath: the target folder.
    TDeviceSyncer(IMainThreadDispatcher& aDispatcher, const std::string& aPath,
                  TLibUsb& aLib = TLibUsb::Default());
    ~TDeviceSyncer();
    TDeviceSyncer(const TDeviceSyncer&) = delete;
    TDeviceSyncer& operator=(const TDeviceSyncer&) = delete;

    // Starts a sync; ignored while one runs. What opening the recorder raises reaches the
    // caller, and no OnEnd follows.
    void Sync();
    void SetPatientInfo(const TPatInfoRec& aValue);
    const TPatInfoRec& PatientInfo() const { return fPatientInfo; }
    bool Canceled() const { return fCanceled; }
    bool Running() const { return fState != TState::sIdle; }

    void SetOnProcessUpdate(TProcessUpdate aValue) { fOnProcessUpdate = std::move(aValue); }
    void SetOnEnd(TEndProc aValue) { fOnEnd = std::move(aValue); }
    void SetOnNeedPatientInfo(std::function<void(TDeviceSyncer&)> aValue) {
        fOnNeedPatientInfo = std::move(aValue);
    }
    TZarComReaderControl& Reader() { return *fComReaderControl; }
    // Copies waiting for patient data, by their final names.
    const std::vector<std::string>& PatientNotSetFileList() const { return fPatientNotSetFileList; }

private:
    enum class TState { sIdle, sConnecting, sListing, sLoading };

    void HDeviceListUpdated();
    void HInvListUpdated();
    void HProgress(TReaderProgressMode aMode, std::int32_t aValue, bool& aCanceled);
    void ProcessFile();
    void AfterCopy();
    void CheckFile(const std::string& aCopyName);
    // Moves the checked copy to its record id's name: a file there is replaced only when it
    // holds the same recording (its conclusion is kept), else a free name is taken.
    std::filesystem::path PlaceCopy(const std::filesystem::path& aCopy, std::uint64_t aRecordId,
                                    const std::string& aSerial, TDateTime aStart);
    void DoProgress(TSyncProgressMode aMode, std::int32_t aProcess);
    void DoEnd(std::int32_t aResult, std::int32_t aCount);

    std::unique_ptr<TZarComReaderControl> fComReaderControl;
    std::int32_t fSelectedInvInd = 0;
    TProcessUpdate fOnProcessUpdate;
    TEndProc fOnEnd;
    std::function<void(TDeviceSyncer&)> fOnNeedPatientInfo;
    std::string fFileName;
    TPatInfoRec fPatientInfo;
    std::vector<std::string> fPatientNotSetFileList;
    bool fCanceled = false;
    TState fState = TState::sIdle;
    bool fCopying = false;     // a copy runs; its end report is due
    bool fCopyFailed = false;  // a copy failed: no further copy, no erase
    bool fCheckFailed = false; // a copy did not pass its check: no erase
    bool fListComplete = false;
};

} // namespace kestrova
