#pragma once
// The recorder protocol object: the framing layer over the packet engine (frames with
// their header sum and CRC-32, resynchronisation, the recorder's event packets), the
// recorder's state as last received, one public operation per recorder function and the
// modes that run them on the worker thread.
//
// Public operations only store their arguments and queue a mode; results come back
// through the events, which run on the main thread except OnFileDataEvent and
// OnFileDataErrorEvent (worker thread). The state getters return copies taken under a
// lock, so the main thread may read them at any time.
//
// Destruction order: the destructor requests a stop, finishes the battery timer and
// calls Shutdown() (the running mode ends, queued ones never start, queued events are
// dropped) before any member is freed.

#include "base/NotifyEvent.h"
#include "base/TimerThread.h"
#include "link/EcgModuleTypes.h"
#include "link/QebBaseCom.h"
#include "link/QebComRecords.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrova {

class TStream;

// Where the portions of one file-portion request go, instead of the file-data events:
// each request carries its own sink, so several file streams can share a communicator.
// The calls run on the worker thread, in this order: PortionStarted once the request is
// taken up, PortionData for each portion delivered in order, and PortionFailed when the
// request ends before all its bytes came (also when the mode ends by an exception or the
// communicator is destroyed with the request still queued).
class IFilePortionSink {
public:
    virtual ~IFilePortionSink() = default;
    virtual void PortionStarted() = 0;
    virtual void PortionData(ByteSpan aData, std::int64_t aPos, std::int64_t aCount) = 0;
    virtual void PortionFailed() = 0;
};

// What the 7 header bytes at the read position say.
enum class TFrameHeaderCheck { fhOk, fhNoStart, fhBadSum, fhBadLength };

// What an ECG-module reply turned out to be.
enum class TEcgReply { erFailed, erConfigured, erAcquireControlled, erData };

class TQEBCommunicator : public TBaseCommunicator {
public:
    using TOnDataEvent = std::function<void(TQEBCommunicator& aSender, const TEcgDataCmdRsp& aData)>;
    using TOnFileDataEvent = std::function<void(TQEBCommunicator& aSender, ByteSpan aData, std::int64_t aPos,
                                                std::int64_t aCount)>;

    static constexpr std::uint8_t cFrameStart = 0x10;
    static constexpr std::uint8_t cFrameVersion = 0x01;
    static constexpr std::uint8_t cHeaderLength = 7;
    static constexpr std::int32_t cFrameOverhead = 11; // header, CRC
    static constexpr std::uint8_t cClassMode = 0x2A;
    static constexpr std::uint8_t cTypeEvent = cTypeEventRs;
    // Tries of the ECG start's set-up and start exchanges before the stream counts as ended.
    static constexpr std::int32_t cStartEcgAttempts = 3;

    // Modes.
    static constexpr std::int32_t cModeGetRecInfo = 2;
    static constexpr std::int32_t cModeGetConfiguration = 3;
    static constexpr std::int32_t cModeSetConfiguration = 4;
    static constexpr std::int32_t cModeGetBattery = 5;
    static constexpr std::int32_t cModeStartEcg = 6;
    static constexpr std::int32_t cModeEcgData = 7;
    static constexpr std::int32_t cModeSendFirmware = 8;
    static constexpr std::int32_t cModeStartFw0 = 10;
    static constexpr std::int32_t cModeStartFw1 = 11;
    static constexpr std::int32_t cModeSendFirmwareEcg = 12;
    static constexpr std::int32_t cModeSetIdentification = 15;
    static constexpr std::int32_t cModeGetFileList = 16;
    static constexpr std::int32_t cModeGetFile = 17;
    static constexpr std::int32_t cModeGetFilePortion = 18;
    static constexpr std::int32_t cModeGetHolterFileList = 19;
    static constexpr std::int32_t cModeDeleteAllFiles = 20;
    static constexpr std::int32_t cModeGetHolterParams = 21;
    static constexpr std::int32_t cModeSetHolterParams = 22;
    static constexpr std::int32_t cModeGetPatientInfo = 23;
    static constexpr std::int32_t cModeSetPatientInfo = 24;
    static constexpr std::int32_t cModeStartHolterInv = 25;
    static constexpr std::int32_t cModeStopHolterInv = 26;
    static constexpr std::int32_t cModePowerOff = 27;
    static constexpr std::int32_t cModeSetOperationMode = 28;
    static constexpr std::int32_t cModeGetEcgParams = 29;
    static constexpr std::int32_t cModeSetEcgParams = 30;

    static constexpr std::uint32_t cBatteryInterval = 15000;
    static constexpr std::uint32_t cFwNoReplyDelay = 500;
    static constexpr std::uint32_t cFwRejectedDelay = 1500;
    static constexpr std::int32_t cFwBlockSize = 1024;
    static constexpr std::int32_t cFwMaxAttempts = 5; // a sixth failed send ends the upload
    static constexpr std::uint32_t cPortionSize = 8192;
    static constexpr std::uint32_t cFilePortionSize = 2048;
    static constexpr std::uint16_t cMaxFileIndex = 0xFFFF;

    explicit TQEBCommunicator(IMainThreadDispatcher& aDispatcher);
    ~TQEBCommunicator() override;

    // ---- Framing ----
    // Frames the payload; refuses a frame longer than 65,535.
    static Bytes PrepareData(ByteSpan aData, std::uint8_t aClassMode, bool aCrc320);
    static TFrameHeaderCheck CheckHeader(ByteSpan aHeader);
    void SendPacket(ByteSpan aData) override;
    // While true every CRC, sent and expected, is 0 (the investigation reader's mode).
    void SetCrc320(bool aValue) { fCrc320 = aValue; }
    bool GetCrc320() const { return fCrc320; }
    std::uint32_t PacketCrc(ByteSpan aData) const;

    // ---- Operations (all return at once) ----
    void GetRecInfo() { QueueWork(cModeGetRecInfo); }
    void GetConfiguration() { QueueWork(cModeGetConfiguration); }
    void SetConfiguration() { QueueWork(cModeSetConfiguration); }
    void GetBattery() { QueueWork(cModeGetBattery); }
    void StartEcgStream();
    // Ends whatever loop runs: a live stream, or an upload, which then fails.
    void Stop() { fStop = true; }
    // Ends a live stream queued or running, and nothing else: an upload goes on.
    void StopEcgStream();
    void SendFirmware(TStream& aImage);
    void StartBootloader(std::int32_t aFwNum);
    void SendFirmwareEcg(TStream& aImage);
    void SetIdentificationData(const TIdentificationData& aData);
    void GetFileList() { QueueWork(cModeGetFileList); }
    void GetFile(const TRecFileInfo& aFile, const std::filesystem::path& aDestFileName);
    // Without a sink the portions go to OnFileDataEvent and a failure to
    // OnFileDataErrorEvent.
    void GetFilePortion(const std::string& aFileName, std::int64_t aPos, std::int64_t aCount,
                        std::shared_ptr<IFilePortionSink> aSink = nullptr);
    void GetHolterFileList() { QueueWork(cModeGetHolterFileList); }
    void DeleteAllFiles() { QueueWork(cModeDeleteAllFiles); }
    void GetHolterParams();
    void SetHolterParams();
    void GetPatientInfo() { QueueWork(cModeGetPatientInfo); }
    void SetPatientInfo() { QueueWork(cModeSetPatientInfo); }
    void StartHolterInv() { QueueWork(cModeStartHolterInv); }
    void StopHolterInv() { QueueWork(cModeStopHolterInv); }
    void PowerOffDevice() { QueueWork(cModePowerOff); }
    void SetRecorderOperationMode(std::int32_t aValue);
    void GetEcgParams();
    void SetEcgParams();
    void StopRecvBatteryStatus() { fBatteryTimer.SetEnabled(false); }

    // ---- Settings of the ECG module ----
    void SetMeasFreq(std::int32_t aHz) { Store(fMeasFreq, aHz); }
    std::int32_t GetMeasFreq() const { return Locked(fMeasFreq); }
    // These three make the module be configured again before the next data request.
    void SetFilters(TFiltersModule aFilters);
    TFiltersModule GetFilters() const { return Locked(fFilters); }
    void SetGainCode(std::int32_t aValue);
    std::int32_t GetGainCode() const { return Locked(fGainCode); }
    void SetElectrodesEnable(bool aValue);
    bool GetElectrodesEnable() const { return Locked(fElectrodesEnable); }
    void SetSamplingMode(std::int32_t aValue) { Store(fSamplingMode, aValue); }
    std::int32_t GetSamplingMode() const { return Locked(fSamplingMode); }
    void SetCableType(std::int32_t aValue) { Store(fCableType, aValue); }
    std::int32_t GetCableType() const { return Locked(fCableType); }

    // ---- Recorder state as last received ----
    TRecInfoRec RecInfo() const { return Locked(fRecInfo); }
    TConfigurationRec Configuration() const { return Locked(fConfiguration); }
    TEcgParamsRec EcgParams() const { return Locked(fEcgParams); }
    THolterParamsRec HolterParams() const { return Locked(fHolterParams); }
    TRecordingState RecordingState() const { return Locked(fRecordingState); }
    TRecPatientInfoRec PatientInfo() const { return Locked(fPatientInfo); }
    TIdentificationData Identification() const { return Locked(fIdentificationData); }
    TFileSystemInfoRec FileSystemInfo() const { return Locked(fFileSystemInfo); }
    std::vector<TRecFileInfo> DevFileList() const { return Locked(fDevFileList); }
    // False while a list is read and when a list could not be read whole (an entry or
    // the count failed, or the count was more than the 16-bit index reaches): nothing
    // may be erased on the strength of such a list.
    bool DevFileListComplete() const { return Locked(fDevFileListComplete); }
    std::int32_t GetRecorderOperationMode() const { return Locked(fRecorderOperationMode); }
    std::string GetRecorderModel() const;
    std::int32_t GetBatteryStatus() const;
    std::int32_t ErrorCount() const { return fErrorCount; }
    std::uint32_t CurrentSample() const { return fCurrentSample; }
    bool SupportHolter() const;
    bool SupportSaveParams() const;
    bool SupportCompressEcg() const;
    bool SupportStudy() const;
    // Property writes: they store the record only; the matching operation sends it.
    void StoreConfiguration(const TConfigurationRec& aValue) { Store(fConfiguration, aValue); }
    void StoreEcgParams(const TEcgParamsRec& aValue) { Store(fEcgParams, aValue); }
    void StoreHolterParams(const THolterParamsRec& aValue) { Store(fHolterParams, aValue); }
    void StorePatientInfo(const TRecPatientInfoRec& aValue) { Store(fPatientInfo, aValue); }

    // ---- Events ----
    // Main thread.
    void SetOnRecInfoEvent(TNotifyEvent<TQEBCommunicator> aHandler) { fOnRecInfoEvent = std::move(aHandler); }
    const TNotifyEvent<TQEBCommunicator>& GetOnRecInfoEvent() const { return fOnRecInfoEvent; }
    void SetOnConfigurationEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnConfigurationEvent = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnConfigurationEvent() const { return fOnConfigurationEvent; }
    void SetOnBatteryEvent(TNotifyEvent<TQEBCommunicator> aHandler) { fOnBatteryEvent = std::move(aHandler); }
    const TNotifyEvent<TQEBCommunicator>& GetOnBatteryEvent() const { return fOnBatteryEvent; }
    void SetOnHolterParamsEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnHolterParamsEvent = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnHolterParamsEvent() const { return fOnHolterParamsEvent; }
    void SetOnEcgParamsEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnEcgParamsEvent = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnEcgParamsEvent() const { return fOnEcgParamsEvent; }
    void SetOnPatientInfoEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnPatientInfoEvent = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnPatientInfoEvent() const { return fOnPatientInfoEvent; }
    void SetOnRecordingStateEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnRecordingStateEvent = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnRecordingStateEvent() const { return fOnRecordingStateEvent; }
    void SetOnFileListEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnFileListEvent = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnFileListEvent() const { return fOnFileListEvent; }
    void SetOnEcgData(TOnDataEvent aHandler) { fOnEcgData = std::move(aHandler); }
    const TOnDataEvent& GetOnEcgData() const { return fOnEcgData; }
    void SetOnStartTransfer(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnStartTransfer = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnStartTransfer() const { return fOnStartTransfer; }
    void SetOnCancelTransfer(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnCancelTransfer = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnCancelTransfer() const { return fOnCancelTransfer; }
    void SetOnStartBootloader(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnStartBootloader = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnStartBootloader() const { return fOnStartBootloader; }
    void SetOnCableNotConnectedEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnCableNotConnectedEvent = std::move(aHandler);
    }
    const TNotifyEvent<TQEBCommunicator>& GetOnCableNotConnectedEvent() const {
        return fOnCableNotConnectedEvent;
    }
    // Worker thread: the handlers must be thread-safe.
    void SetOnFileDataEvent(TOnFileDataEvent aHandler) { fOnFileDataEvent.Set(std::move(aHandler)); }
    TOnFileDataEvent GetOnFileDataEvent() const { return fOnFileDataEvent.Get(); }
    void SetOnFileDataErrorEvent(TNotifyEvent<TQEBCommunicator> aHandler) {
        fOnFileDataErrorEvent.Set(std::move(aHandler));
    }
    TNotifyEvent<TQEBCommunicator> GetOnFileDataErrorEvent() const { return fOnFileDataErrorEvent.Get(); }

    // ---- Injectable periods and clock (tests run in milliseconds) ----
    void SetBatteryInterval(std::uint32_t aMilliseconds) { fBatteryTimer.SetInterval(aMilliseconds); }
    void SetFwRetryDelays(std::uint32_t aNoReply, std::uint32_t aRejected);
    // The local time the recorder's clock is checked against.
    void SetNow(std::function<TDateTime()> aNow);

protected:
    // Runs the mode and ends it with SetIdle whatever happens inside; an exception is
    // logged and reported as qcErrorUnknown.
    void SetMode(std::int32_t aMode) override;
    virtual void RunMode(std::int32_t aMode);
    void DoTxData(ByteSpan aData) override;

    bool DoExecRecvPacked2(Bytes& aPacket);
    bool DoExecRecvPacked(Bytes& aPacket);
    bool recvPacketEvent(ByteSpan aPacket);
    // Whether a received packet is of a type that answers the last request.
    bool AnswersRequest(ByteSpan aPacket) const;
    virtual void procEvent(std::int32_t aCode);

    // Modes whose replies carry no position set this, so that no stale reply is taken as
    // the reply of the next request: what was received before a request went out cannot
    // answer it. Before each send and before the reply is read, whole frames among those
    // bytes are dropped (events are still acted on). A frame that began there and is not
    // whole yet is dropped only once its CRC fails or a whole frame turns up behind its
    // head: it may have been cut, and then the reply follows it. A frame that comes after
    // the request but is of a type that cannot answer it (a late reply to an earlier one)
    // is dropped too. Cleared when the mode ends.
    void SetDrainStale(bool aValue) { fDrainStale = aValue; }
    void DrainStaleFrames();

    // The ECG-module reply parser.
    TEcgReply RecvPacketEcgStream(ByteSpan aPacket);
    std::uint8_t RecvPacketResCode(ByteSpan aPacket);

    std::uint8_t fClassMode = cClassMode;
    std::atomic<std::uint32_t> fTimeOut;

private:
    struct TPortionRq {
        std::string name;
        std::int64_t pos = 0;
        std::int64_t count = 0;
        std::shared_ptr<IFilePortionSink> sink;
    };
    struct TFileRq {
        TRecFileInfo file;
        std::filesystem::path dest;
    };
    enum class TFwEnd { feFinished, feFailed };
    // Where the first whole frame lies in received bytes.
    struct TFrameScan {
        std::size_t fStart = 0;  // the bytes before it belong to no frame that can still come whole
        std::size_t fLength = 0; // 0: no whole frame yet; fStart is then the first that may become one
    };

    // Only a frame with a good header sum and CRC counts as whole; a head whose frame has
    // not come whole is passed over when a whole frame follows it.
    TFrameScan FindFrame(ByteSpan aBytes) const;
    // Drops the stale bytes at the read position, those received before fStaleEnd; with
    // aWait, waits for more bytes until that is done (false when the wait failed).
    bool SkipStaleFrames(bool aWait);

    // Exchanges.
    bool Exchange(ByteSpan aRequest, const char* aLogLine, Bytes& aReply);
    bool Read(std::uint16_t aCommand, const char* aLogLine, Bytes& aReply);
    void Write(ByteSpan aRequest, const char* aLogLine);
    std::uint8_t SendCommand(std::uint16_t aCode);
    // Checks a read reply's type: false (error reported unless aErrorText is null) when
    // it differs.
    bool CheckType(ByteSpan aReply, std::uint8_t aType, const char* aErrorText);

    // Reads.
    void DoGetRecInfo();
    bool DoGetConfiguration(); // true after a full reply of the right type
    void DoGetOperationMode();
    void DoGetRecordingState();
    void DoGetHolterParams();
    void DoGetEcgParams();
    void DoGetPatientInfo();
    void DoGetBatteryInfo();
    bool DoGetFileSystemInfo();
    bool DoGetFileEntry(const Bytes& aRequest, const char* aLogLine, std::vector<TRecFileInfo>& aList);

    // Modes.
    void DoConnect();
    void CheckClock();
    void DoStartEcg();
    void DoEcgData();
    bool SetupEcg();
    bool StartStopEcgRecv(bool aStart);
    void ProcEcgData(ByteSpan aRecord);
    void DoSendFirmware();
    void DoSendFirmwareEcg();
    bool DoSendFwFile(const Bytes& aImage, bool aEcgModule);
    void DoStartFw(std::uint16_t aCommand);
    void DoGetFileList();
    void DoGetHolterFileList();
    void DoGetFile();
    void DoGetFilePortion();
    // Asks for one portion; the bytes delivered (none on failure).
    Bytes RequestPortion(const std::string& aName, std::int64_t aPos, std::uint32_t aCount);
    void DoStartHolterInv();
    void PublishFileList(std::vector<TRecFileInfo> aList, bool aComplete);

    void Notify(TNotifyEvent<TQEBCommunicator> TQEBCommunicator::*aEvent);
    template <typename T> T Locked(const T& aField) const {
        std::lock_guard lock(fStateLock);
        return aField;
    }
    template <typename T> bool TakeFront(std::deque<T>& aQueue, T& aItem) {
        std::lock_guard lock(fStateLock);
        if (aQueue.empty()) return false;
        aItem = std::move(aQueue.front());
        aQueue.pop_front();
        return true;
    }
    template <typename T> void Store(T& aField, const T& aValue) {
        std::lock_guard lock(fStateLock);
        aField = aValue;
    }

    std::atomic<bool> fCrc320{false};
    bool fDrainStale = false;               // worker only
    std::int64_t fStaleEnd = 0;             // worker only: what was received when the last request went out
    Bytes fLastFrame;                       // worker only: the frame sent last
    std::optional<std::uint8_t> fReplyType; // worker only: what answers the last request

    // Recorder state and settings, under fStateLock.
    mutable std::mutex fStateLock;
    TRecInfoRec fRecInfo;
    TConfigurationRec fConfiguration;
    TEcgParamsRec fEcgParams;
    THolterParamsRec fHolterParams;
    TRecordingState fRecordingState;
    std::int32_t fRecorderOperationMode = 0;
    TIdentificationData fIdentificationData;
    TBatteryRec fBattery;
    TFileSystemInfoRec fFileSystemInfo;
    std::vector<TRecFileInfo> fDevFileList;
    bool fDevFileListComplete = false;
    TRecPatientInfoRec fPatientInfo;
    std::int32_t fMeasFreq = 250;
    TFiltersModule fFilters;
    std::int32_t fSamplingMode = 7;
    std::int32_t fGainCode = 1;
    bool fElectrodesEnable = false;
    std::int32_t fCableType = 0;
    // Each upload or download request keeps its own arguments, in the order queued.
    std::deque<Bytes> fFwStream;
    std::deque<Bytes> fFwEcgStream;
    std::deque<TFileRq> fGetFileInfo;
    std::deque<TPortionRq> fGetFilePortion;
    std::function<TDateTime()> fNow;
    std::uint32_t fFwNoReplyDelay = cFwNoReplyDelay;
    std::uint32_t fFwRejectedDelay = cFwRejectedDelay;

    std::atomic<bool> fStop{false};
    std::atomic<bool> fStoreEcgParam{false};
    std::atomic<bool> fStarted{false};
    std::atomic<std::uint32_t> fCurrentSample{0};
    std::atomic<std::int32_t> fErrorCount{0};

    // Main-thread handlers.
    TNotifyEvent<TQEBCommunicator> fOnRecInfoEvent, fOnConfigurationEvent, fOnBatteryEvent,
        fOnHolterParamsEvent, fOnEcgParamsEvent, fOnPatientInfoEvent, fOnRecordingStateEvent,
        fOnFileListEvent, fOnStartTransfer, fOnCancelTransfer, fOnStartBootloader, fOnCableNotConnectedEvent;
    TOnDataEvent fOnEcgData;
    // Worker-thread handlers.
    TLockedHandler<void(TQEBCommunicator&, ByteSpan, std::int64_t, std::int64_t)> fOnFileDataEvent;
    TLockedHandler<void(TQEBCommunicator&)> fOnFileDataErrorEvent;

    TTimerThread fBatteryTimer;
};

} // namespace kestrova
