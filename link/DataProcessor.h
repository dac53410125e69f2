#pragma once
// The live side: cables and live layouts (with the shared types of LiveTypes.h), and
// TDataProcessor, the live ECG source through
// which the windows talk to a connected recorder: a TEcgSignal with the recorder's
// identity, parameter records, live status, commands and events. Commands are requests:
// they return at once and their results come back through the events. This class
// answers every query neutrally and ignores every request; the buffered processor is
// the real one.

#include "base/CableID.h"
#include "base/NotifyEvent.h"
#include "base/Stream.h"
#include "link/LiveTypes.h"
#include "link/QebComRecords.h"
#include "signal/EcgSignal.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// Layouts of the samples in a live data reply.
enum TDataEncodeMode : std::int32_t {
    em8Mch,
    em8MchResp,
    em3Bch,
    em3BchResp,
    em1Bch1,
    em1Bch1Resp,
    em1Bch2,
    em2Mch,
    em2MchResp,
    em3Mch,
    em3MchResp,
    em2Bch,
    em2BchResp,
    em5Mch,
    em5MchResp,
    em1Bch1Finger,
    em3Bch5,
};

// The status block of a live data reply.
using TBaseArray = std::array<std::int16_t, 12>;

class TDataProcessor;

// Every event of a processor, its notify events included, names the processor that
// raised it.

// One array per ECG channel; aTime is the sample position of the first value, aLength
// the values in each array.
using TOnChannelsData = std::function<void(TDataProcessor& aSender, const std::vector<TIntArray>& aDataList,
                                           std::int32_t aTime, std::int32_t aLength)>;
using TOnChannelData = std::function<void(TDataProcessor& aSender, const TIntArray& aData, std::int32_t aTime,
                                          std::int32_t aLength)>;
using TkvLogEvent = std::function<void(TDataProcessor& aSender, const std::string& aMessage)>;

class TDataProcessor : public TEcgSignal {
public:
    // The processor's copies of the recorder's records are the records themselves.
    using THolterParamsRec = kestrova::THolterParamsRec;
    using TEcgParamsRec = kestrova::TEcgParamsRec;
    using TPatientInfoRec = TRecPatientInfoRec;

    TDataProcessor() = default;
    ~TDataProcessor() override = default;

    // Gain factors of the gain codes 0..6; any other code gives 2.
    static float GainOfCode(std::int32_t aGainCode);

    virtual std::string GetRecorderModel() { return {}; }
    virtual std::int32_t GetModel() { return 0; }
    virtual std::string GetRecorderSerialNo() { return {}; }
    virtual std::int64_t GetRecorderFwVersionCode() { return 0; }
    virtual std::int32_t GetFWVersion() { return 0; }
    virtual std::int32_t GetManufacturer() { return 0; }
    virtual std::int32_t GetModification() { return 0; }
    virtual TRecDateRec GetManufDate() { return {}; }
    virtual std::int64_t GetFlashCapacity() { return 0; }
    virtual void SetCableCode(TCableID) {}
    virtual TCableID GetCableID() { return ccNone; }
    virtual TNotifyEvent<TDataProcessor> GetOnConnect() { return {}; }
    virtual void SetOnConnect(TNotifyEvent<TDataProcessor>) {}
    virtual TNotifyEvent<TDataProcessor> GetOnDisconnect() { return {}; }
    virtual void SetOnDisconnect(TNotifyEvent<TDataProcessor>) {}
    virtual TNotifyEvent<TDataProcessor> GetOnCancelTransfer() { return {}; }
    virtual TNotifyEvent<TDataProcessor> GetOnStartTransfer() { return {}; }
    virtual void SetOnCancelTransfer(TNotifyEvent<TDataProcessor>) {}
    virtual void SetOnStartTransfer(TNotifyEvent<TDataProcessor>) {}
    virtual TNotifyEvent<TDataProcessor> GetStartBootloader() { return {}; }
    virtual void SetStartBootloader(TNotifyEvent<TDataProcessor>) {}
    virtual std::int32_t GetFPS() { return 0; }
    virtual std::int32_t GetHR() { return 0; }
    virtual TBaseArray GetBaseArray();
    virtual std::int32_t GetErrorCount() { return 0; }
    virtual void SetLogLevel(std::int32_t aValue) { fLogLevel = aValue; }
    virtual TFiltersModule GetFilters() { return {}; }
    virtual void SetFilters(TFiltersModule) {}
    virtual std::int32_t GetGainCode() { return 0; }
    virtual void SetGainCode(std::int32_t) {}
    virtual float GetGain() { return GainOfCode(GetGainCode()); }
    virtual bool GetElectrodesEnable() { return false; }
    virtual void SetElectrodesEnable(bool) {}
    virtual std::int32_t GetBatteryStatus() { return 0; }
    virtual void StartEcgStream() {}
    virtual void Stop() {}
    virtual void GetRecorderInfo() {}
    virtual void GetHolterParams() {}
    virtual void GetPatientInfo() {}
    // The three writes send the record given; the processor keeps its copy of what the
    // recorder holds (HolterParamsRec and the others), which the reads refill.
    virtual void SetHolterParams(const THolterParamsRec&) {}
    virtual void SetPatientInfo(const TPatientInfoRec&) {}
    virtual bool SupportHolter() { return false; }
    virtual bool SupportSaveParams() { return false; }
    virtual bool SupportCompressEcg() { return false; }
    virtual void GetEcgParams() {}
    virtual void SetEcgParams(const TEcgParamsRec&) {}
    virtual void SendFirmware(TStream&) {}
    virtual void SendFirmwareEcg(TStream&) {}
    virtual void SetIdentificationData(const TIdentificationData&) {}
    virtual void StartBootloader(std::int32_t) {}
    virtual void OpenPort() {}
    virtual void ClosePort() {}
    virtual void Abort() {}
    virtual bool PortActive() { return false; }
    virtual std::string PortAddress() { return {}; }

    std::int32_t LogLevel() const { return fLogLevel; }
    std::uint16_t GetLeads() const { return fLeads; }

    // Events the owner sets after construction; they are raised on the main thread.
    void SetOnEcgData(TOnChannelsData aValue) { fOnEcgData = std::move(aValue); }
    const TOnChannelsData& GetOnEcgData() const { return fOnEcgData; }
    void SetOnRespData(TOnChannelData aValue) { fOnRespData = std::move(aValue); }
    const TOnChannelData& GetOnRespData() const { return fOnRespData; }
    void SetOnUpdateRecorderInfo(TNotifyEvent<TDataProcessor> aValue) {
        fOnUpdateRecorderInfo = std::move(aValue);
    }
    const TNotifyEvent<TDataProcessor>& GetOnUpdateRecorderInfo() const { return fOnUpdateRecorderInfo; }
    void SetOnBatteryEvent(TNotifyEvent<TDataProcessor> aValue) { fOnBatteryEvent = std::move(aValue); }
    const TNotifyEvent<TDataProcessor>& GetOnBatteryEvent() const { return fOnBatteryEvent; }
    void SetOnLogEvent(TkvLogEvent aValue) { fOnLogEvent = std::move(aValue); }
    const TkvLogEvent& GetOnLogEvent() const { return fOnLogEvent; }
    void SetOnHolterParams(TNotifyEvent<TDataProcessor> aValue) { fOnHolterParams = std::move(aValue); }
    const TNotifyEvent<TDataProcessor>& GetOnHolterParams() const { return fOnHolterParams; }
    void SetOnPatientInfo(TNotifyEvent<TDataProcessor> aValue) { fOnPatientInfo = std::move(aValue); }
    const TNotifyEvent<TDataProcessor>& GetOnPatientInfo() const { return fOnPatientInfo; }

    // The recorder's records as last read (or last written through this processor).
    const THolterParamsRec& HolterParamsRec() const { return fHolterParamsRec; }
    const TEcgParamsRec& EcgParamsRec() const { return fEcgParamsRec; }
    const TPatientInfoRec& PatientInfoRec() const { return fPatientInfoRec; }

protected:
    // Replaces the status block as one whole (readers never see half of one).
    void StoreBaseArray(const TBaseArray& aBlock);
    void StoreHolterParamsRec(const THolterParamsRec& aValue) { fHolterParamsRec = aValue; }
    void StoreEcgParamsRec(const TEcgParamsRec& aValue) { fEcgParamsRec = aValue; }
    void StorePatientInfoRec(const TPatientInfoRec& aValue) { fPatientInfoRec = aValue; }

    std::int32_t fLogLevel = 0;
    std::uint16_t fLeads = 0;

private:
    std::mutex fCriticalSection; // guards fBaseArray only
    TBaseArray fBaseArray{};
    TOnChannelsData fOnEcgData;
    TOnChannelData
        fOnRespData; // declared for the views; the buffered processor has no respiration stream event
    TNotifyEvent<TDataProcessor> fOnUpdateRecorderInfo;
    TNotifyEvent<TDataProcessor> fOnBatteryEvent;
    TkvLogEvent fOnLogEvent;
    TNotifyEvent<TDataProcessor> fOnHolterParams;
    TNotifyEvent<TDataProcessor> fOnPatientInfo;
    THolterParamsRec fHolterParamsRec;
    TEcgParamsRec fEcgParamsRec;
    TPatientInfoRec fPatientInfoRec;
};

} // namespace kestrova
