#pragma once
// The live connection to one recorder: owns the protocol object and a clone of the port
// it is given, wires the port's received bytes into the protocol object and its outgoing
// frames into the port, forwards the parameter and command requests, and decodes the
// live data replies into per-channel rings, a beat list and the heart rate. Each decoded
// reply (with the hole before it) is raised through OnEcgData for the file recorder; the
// views read the rings through TEcgSignal.
//
// Threads: the protocol object's events, the decoding and the rings run on the main
// thread; received bytes arrive on the port's thread, outgoing frames leave from the
// protocol worker, OnConnect comes through the port (main thread) and OnDisconnect on
// the thread that saw the loss. The port and the protocol object meet only under
// fLinkLock, which the destructor closes first: after that no port call reaches the
// protocol object and no frame reaches the port. Then the protocol object is freed (its
// worker joined, its queued events dropped), then the port (its thread joined).

#include "link/BufferedEcgSignal.h"
#include "link/DataProcessor.h"
#include "link/LiveEcgDecoder.h"
#include "link/QebCom.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrova {

class TBasePort;

// The recorder's cable code of a cable, and back: CodeToCable is the exact inverse on
// codes 1 to 23 and answers ccNone for any other code.
std::int32_t CableToCode(TCableID aCable);
TCableID CodeToCable(std::int32_t aCode);
// The live layout a cable asks for; none for the cables that keep the layout in use.
std::optional<TDataEncodeMode> LayoutOfCable(TCableID aCable);

class TBufEcgDataProcessor : public TDataProcessor {
public:
    using TRecordingState = kestrova::TRecordingState;

    static constexpr std::int32_t cReadBufferSize = 10'232;
    static constexpr float cOneMillivolt = 204'800;

    explicit TBufEcgDataProcessor(IMainThreadDispatcher& aDispatcher);
    ~TBufEcgDataProcessor() override;

    // Adopts a clone of the port (closing the one given when it is open; it stays with
    // its owner); none releases the port held.
    void SetPort(TBasePort* aValue);
    TBasePort* Port() const { return fPort.get(); }
    void SetMeasFreq(std::int32_t aValue);
    void SetDataEncodeMode(TDataEncodeMode aMode);
    TDataEncodeMode DataEncodeMode() const { return fDataEncodeMode; }
    bool GetInvert() const { return fInvert; }
    void SetInvert(bool aValue) { fInvert = aValue; }
    const TRecordingState& RecordingState() const { return fRecordingState; }
    // The protocol object, for its injectable periods and for tests.
    TQEBCommunicator& RecCom() { return *fRecCom; }

    // ---- TEcgSignal ----
    std::int32_t GetEcgChannelCount() override { return fLayout.EcgChannels; }
    std::int32_t GetEcgStartTime() override { return 0; }
    std::int32_t GetEcgLength() override;
    float GetOneMillivoltValue() override { return cOneMillivolt; }
    std::int32_t GetEcgMeasFreq() override { return fMeasFreq; }
    TEcgLeadSystem GetEcgLeadSystem() override { return fLayout.LeadSystem; }
    bool GetRespEnable() override { return fLayout.RespColumn >= 0; }
    bool GetFlip() override { return false; }
    TIntArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                               std::int32_t aTimeLength) override;
    TIntArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;

    // ---- TDataProcessor ----
    std::string GetRecorderModel() override;
    std::int32_t GetModel() override;
    std::string GetRecorderSerialNo() override;
    std::int64_t GetRecorderFwVersionCode() override;
    std::int32_t GetFWVersion() override;
    std::int32_t GetManufacturer() override;
    std::int32_t GetModification() override;
    TRecDateRec GetManufDate() override;
    std::int64_t GetFlashCapacity() override;
    bool SupportHolter() override { return fRecCom->SupportHolter(); }
    bool SupportSaveParams() override { return fRecCom->SupportSaveParams(); }
    bool SupportCompressEcg() override { return fRecCom->SupportCompressEcg(); }
    TCableID GetCableID() override { return CodeToCable(fRecCom->GetCableType()); }
    void SetCableCode(TCableID aValue) override;
    TFiltersModule GetFilters() override { return fRecCom->GetFilters(); }
    void SetFilters(TFiltersModule aValue) override;
    std::int32_t GetGainCode() override { return fRecCom->GetGainCode(); }
    void SetGainCode(std::int32_t aValue) override { fRecCom->SetGainCode(aValue); }
    bool GetElectrodesEnable() override { return fRecCom->GetElectrodesEnable(); }
    void SetElectrodesEnable(bool aValue) override { fRecCom->SetElectrodesEnable(aValue); }
    std::int32_t GetErrorCount() override { return fRecCom->ErrorCount(); }
    std::int32_t GetBatteryStatus() override { return fRecCom->GetBatteryStatus(); }
    std::int32_t GetHR() override { return fHr; }
    std::int32_t GetFPS() override { return 0; }
    void SetLogLevel(std::int32_t aValue) override;
    void GetRecorderInfo() override { fRecCom->GetRecInfo(); }
    void GetHolterParams() override { fRecCom->GetHolterParams(); }
    void GetEcgParams() override { fRecCom->GetEcgParams(); }
    void GetPatientInfo() override { fRecCom->GetPatientInfo(); }
    void SetHolterParams(const THolterParamsRec& aValue) override;
    void SetEcgParams(const TEcgParamsRec& aValue) override;
    void SetPatientInfo(const TPatientInfoRec& aValue) override;
    void StartEcgStream() override;
    void Stop() override { fRecCom->Stop(); }
    // A stop that leaves an upload going (a cable changed while firmware goes).
    void StopEcgStream() { fRecCom->StopEcgStream(); }
    void SendFirmware(TStream& aFwStream) override { fRecCom->SendFirmware(aFwStream); }
    void SendFirmwareEcg(TStream& aFwStream) override { fRecCom->SendFirmwareEcg(aFwStream); }
    void SetIdentificationData(const TIdentificationData& aData) override {
        fRecCom->SetIdentificationData(aData);
    }
    void StartBootloader(std::int32_t aFwNum) override { fRecCom->StartBootloader(aFwNum); }
    // The connect event comes through the adopted port: a port must be set. Connect,
    // disconnect and the protocol object's transfer and bootloader events reach their
    // handlers with the processor as sender.
    TNotifyEvent<TDataProcessor> GetOnConnect() override;
    void SetOnConnect(TNotifyEvent<TDataProcessor> aValue) override;
    TNotifyEvent<TDataProcessor> GetOnDisconnect() override;
    void SetOnDisconnect(TNotifyEvent<TDataProcessor> aValue) override;
    TNotifyEvent<TDataProcessor> GetOnCancelTransfer() override { return fOnCancelTransfer; }
    TNotifyEvent<TDataProcessor> GetOnStartTransfer() override { return fOnStartTransfer; }
    void SetOnCancelTransfer(TNotifyEvent<TDataProcessor> aValue) override;
    void SetOnStartTransfer(TNotifyEvent<TDataProcessor> aValue) override;
    TNotifyEvent<TDataProcessor> GetStartBootloader() override { return fOnStartBootloader; }
    void SetStartBootloader(TNotifyEvent<TDataProcessor> aValue) override;
    // These need a port: without one they raise EKestrovaError.
    void OpenPort() override;
    void ClosePort() override;
    void Abort() override;
    bool PortActive() override;
    std::string PortAddress() override;

    // ---- Further operations ----
    void StartHolterInv() { fRecCom->StartHolterInv(); }
    void StopHolterInv() { fRecCom->StopHolterInv(); }
    void PowerOffDevice() { fRecCom->PowerOffDevice(); }
    void SetHolterOperationMode() { fRecCom->SetRecorderOperationMode(cHolterOperationMode); }
    bool IsHolterOperationMode() { return fRecCom->GetRecorderOperationMode() == cHolterOperationMode; }
    // The handler of the protocol object's data replies (main thread).
    void AddSamples(const TEcgDataCmdRsp& aReply);

    void SetOnRecordingState(TNotifyEvent<TDataProcessor> aValue) { fOnRecordingState = std::move(aValue); }
    const TNotifyEvent<TDataProcessor>& GetOnRecordingState() const { return fOnRecordingState; }
    void SetOnCableNotConnected(TNotifyEvent<TDataProcessor> aValue) {
        fOnCableNotConnected = std::move(aValue);
    }
    const TNotifyEvent<TDataProcessor>& GetOnCableNotConnected() const { return fOnCableNotConnected; }

private:
    static constexpr std::int32_t cHolterOperationMode = 5;

    void SetCableCodeMode(TCableID aCable);
    TBasePort& RequirePort();
    void LogMessage(std::int32_t aLevel, const std::string& aText);
    // Stores a decoded reply in the rings and raises it; a late reply's arrays lose the
    // values had already.
    void TakeDecodedReply(TDecodedEcgReply& aReply);

    void HOnTxData(ByteSpan aData);
    void HComData(TBasePort& aSender);
    void HOnDisconnect(TBasePort& aSender);
    void HOnRecLog(const std::string& aText);
    void HOnHolterParams();
    void HOnEcgParams();
    void HOnPatientInfo();
    void HOnRecordingStateEvent();
    // Raises a notify event with the processor as sender when it is assigned.
    void Raise(const TNotifyEvent<TDataProcessor>& aEvent);
    // The protocol object's form of a processor event: it raises aHandler with the processor.
    TNotifyEvent<TQEBCommunicator> Relay(TNotifyEvent<TDataProcessor> aHandler);

    std::unique_ptr<TQEBCommunicator> fRecCom;
    // The port pointer while the port and fRecCom meet; fLinkClosed; fOnDisconnect, which
    // the port's thread reads.
    std::mutex fLinkLock;
    bool fLinkClosed = false;
    std::array<std::uint8_t, cReadBufferSize> fBuff{}; // the port's thread, under fLinkLock
    std::unique_ptr<TBasePort> fPort;
    TDataEncodeMode fDataEncodeMode = em2Mch;
    TLiveLayout fLayout; // lead system, columns, ECG channels and respiration column in use
    TBufferedEcgSignal<std::int32_t> fEcgSignal;
    std::int32_t fMeasFreq = 250;
    TCableID fCableCode = ccNone;
    TLiveStreamState fStream;
    TDecodedEcgReply fDecoded; // storage for decoding the next reply
    std::int32_t fHr = 0;
    bool fInvert = false;
    TRecordingState fRecordingState;
    TNotifyEvent<TDataProcessor> fOnConnect, fOnDisconnect, fOnCancelTransfer, fOnStartTransfer,
        fOnStartBootloader;
    TNotifyEvent<TDataProcessor> fOnRecordingState, fOnCableNotConnected;
};

} // namespace kestrova
