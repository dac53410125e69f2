#pragma once
// The investigation reader of recorders on USB (and of .zar files in folders): lists the
// recorders, lists a recorder's recordings, opens the selected one and copies it into a
// folder, optionally converting it on the way, and erases the recorder.
//
// A copy is written under a unique temporary name in the target folder (not ending in
// ".zar", so no folder scan takes it) and gets a ".zar" name only once it is complete,
// one that no file has yet: a copy never replaces a file. An owner that checks copies
// first keeps them under the temporary name and names them itself. A cancelled or failed
// copy is removed under its temporary name, and what a killed run left is cleared by
// RemoveLeftoverCopies. CopyResult tells the end report's three outcomes apart.
//
// Threads: the public operations and every event run on the main thread. The listing,
// the copy and the conversion run on tasks of their own; the USB port's reader thread
// feeds the communicator; the communicator's worker writes to the port.
//
// Destruction order: the search is cancelled, Close stops the tasks (a blocked read is
// aborted first) and frees the recording and the port, then the communicator goes.

#include "archive/sync/BaseReaderControl.h"
#include "archive/sync/ReaderTask.h"
#include "base/MainThread.h"
#include "link/QebCom.h"
#include "platform/usb/LibUsb.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kestrova {

class TAsyncStreamHelper;
class TBasePort;
class TBsecRecordFile;
class TEcgHdsConverter;
class TFileStream;
class TLibUsbPort;
class TLibUsbPortDiscovery;
class TQebFileStream;
class TStream;

// The protocol object of the reader: it tells whether a mode runs or waits and counts
// the errors it raised, both from any thread. Its destructor stops the worker first, as
// the worker calls its overrides.
class TReaderCommunicator : public TQEBCommunicator {
public:
    using TQEBCommunicator::TQEBCommunicator;
    ~TReaderCommunicator() override { Shutdown(); }
    bool Busy(std::int32_t aMode) { return ModeActive({aMode}); }
    std::int32_t Errors() const { return fErrors; }

protected:
    void Error(TQebComError aError, bool aAbort, const std::string& aMessage) override;

private:
    std::atomic<std::int32_t> fErrors{0};
};

enum class TCopyResult : std::uint8_t { crNone, crComplete, crFailed, crCanceled };

class TZarComReaderControl : public TBaseReaderControl {
public:
    static constexpr std::int64_t cCopyBlock = 61'440;
    static constexpr std::int32_t cBuffSize = 32'768;
    static constexpr std::int64_t cConvertStartBytes = 10'240;
    static constexpr std::int32_t cConvertBuffer = 1'048'576;
    static constexpr std::int32_t cAdsFilterId = 10;
    static constexpr std::chrono::milliseconds cEraseTimeOut{2000};
    static constexpr std::uint64_t cKV04MemoryBytes = 268'435'456;
    static constexpr std::uint64_t cDefaultMemoryBytes = 134'217'728;

    explicit TZarComReaderControl(IMainThreadDispatcher& aDispatcher, TLibUsb& aLib = TLibUsb::Default());
    ~TZarComReaderControl() override;

    void UpdateDeviceList() override;
    // Raises what the port's Open raises.
    void SetSelectedDevice(std::int32_t aValue) override;
    // Raises when the recording cannot be opened.
    void SetSelectedInvInd(std::int32_t aValue) override;
    void SetFilter50Enable(bool aValue) override;
    void SetFilter75Enable(bool aValue) override;
    void SetFilterAdsEnable(bool aValue) override;
    void UpdateMonitorInvList() override;
    void UpdateInvList() override;
    // Erases every file of the recorder and waits, at most the erase time-out, for the
    // erase to end and a fresh list to come. True only when the erase raised no error and
    // the fresh list is complete and empty.
    bool DeleteFiles() override;
    // Starts the copy of the selected recording; aResultName is the name it is copied
    // under until complete. The end is reported by pmEnd, also when the start failed.
    void ProcessFile(const std::string& aDestFileName, bool aConvert, std::string& aResultName) override;
    void Close() override;

    // Stops the USB search (it goes on watching after a device list was asked for).
    void CancelDiscovery();
    // False: a complete copy keeps its temporary name, for its owner to name once checked.
    void SetNameCopies(bool aValue) { fNameCopies = aValue; }
    // The last copy, once its pmEnd is raised: how it ended and where it is (the ".zar"
    // name, or the temporary one, of a complete copy that was kept; empty otherwise).
    TCopyResult CopyResult() const { return fCopyResult; }
    const std::string& CopyName() const { return fCopyName; }
    // False when the recorder could not list its files whole.
    bool InvListComplete() const { return fInvListComplete; }
    bool Canceled() const { return fCanceled; }
    void SetCanceled(bool aValue) { fCanceled = aValue; }
    void SetEraseTimeOut(std::chrono::milliseconds aValue) { fEraseTimeOut = aValue; }
    TReaderCommunicator& RecCom() { return *fRecCom; }
    TLibUsbPortDiscovery& Discovery() { return *fDiscovery; }

    // Copies aCount bytes (0 or less: the whole source from its start) in blocks of
    // 61,440, stopping at the next block once cancelled; unless aConvert, progress after
    // each block that reaches a new percentage.
    // Raises when a block cannot be read or written whole. False when cancelled.
    bool CopyFrom(TStream& aSource, TStream& aDest, bool aConvert, std::int64_t aCount);

    static void GetInvInfo(TBsecRecordFile& aFile, TInvInfo& aItem);
    // Failures are swallowed.
    static void SetInvInfo(TBsecRecordFile& aFile, const TInvInfo& aItem);
    // The ".info" sheet: the patient tag's items, one "name<TAB>value" line each.
    static void SaveInfo(TBsecRecordFile& aFile, const std::filesystem::path& aName);
    // Renames aFrom to aFolder + aStem + ".zar", or, when a file has that name, to the
    // first free aStem + "_<n>.zar"; never replaces a file. Returns the name taken.
    static std::filesystem::path MoveToFreeName(const std::filesystem::path& aFrom,
                                                const std::filesystem::path& aFolder,
                                                const std::string& aStem);
    // Removes the temporary copies of recorder files (".<number>.XXXXXX.part") that a run
    // killed before their end left in aFolder; a copy being written is left alone.
    static void RemoveLeftoverCopies(const std::filesystem::path& aFolder);
    // Removes a file; a failure is only logged.
    static void RemoveQuietly(const std::filesystem::path& aName);
    // Renames without replacing; false when aTo exists.
    static bool RenameNoReplace(const std::filesystem::path& aFrom, const std::filesystem::path& aTo);

private:
    struct TCopyJob;

    void HDiscoveryComplete(const std::vector<std::pair<std::string, std::string>>* aPorts);
    void HFileListEvent();
    void FileListByPath();
    void HComData(TBasePort& aPort);
    void HError();
    // Raises OnProgress on the main thread and takes the cancel flag the handler leaves.
    void DoProgress(TReaderProgressMode aMode, std::int32_t aValue);
    void ReportEnd(TCopyResult aResult, const std::string& aName);
    void RunCopy(const std::shared_ptr<TCopyJob>& aJob);
    void FinishCopy(const std::shared_ptr<TCopyJob>& aJob, bool aComplete);
    void StopTasks();
    void ClosePort();
    void FilterSwitch(bool aOn, const TFilterClassInfo& aClass);

    IMainThreadDispatcher& fDispatcher;
    TLibUsb& fLib;
    std::unique_ptr<TLibUsbPortDiscovery> fDiscovery;
    std::array<std::uint8_t, cBuffSize> fBuff{}; // the port's reader thread only
    std::mutex fPortLock;                        // fPort against the worker's writes
    std::unique_ptr<TLibUsbPort> fPort;
    std::unique_ptr<TReaderCommunicator> fRecCom;
    std::unique_ptr<TEcgHdsConverter> fConverter;
    // The selected recording owns its stream; fDeviceFileStream only borrows it.
    std::unique_ptr<TBsecRecordFile> fRecordFile;
    TStream* fDeviceFileStream = nullptr;
    TQebFileStream* fDeviceQebStream = nullptr; // the same stream in USB mode, to abort a read
    std::string fInvPath;
    std::vector<TRecFileInfo> fInvFiles; // the recorder files of fInvList, in order
    bool fInvListComplete = false;
    bool fListWanted = false; // a file list report is taken only when it was asked for
    std::atomic<bool> fCanceled{false};
    std::atomic<bool> fStopping{false};
    bool fNameCopies = true;
    TCopyResult fCopyResult = TCopyResult::crNone;
    std::string fCopyName;
    std::chrono::milliseconds fEraseTimeOut{cEraseTimeOut};
    std::mutex fListStreamLock; // the stream the listing task reads a header from
    TQebFileStream* fListStream = nullptr;
    TReaderTask fListTask, fCopyTask, fConvertTask;
    TCallGuard fGuard; // end reports raised outside the tasks
};

} // namespace kestrova
