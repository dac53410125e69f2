#pragma once
// The live side: the filter switches and their set, the recorder's date and time
// records, cables and live layouts, and TDataProcessor, the live ECG source through
// which the windows talk to a connected recorder: a TEcgSignal with the recorder's
// identity, parameter records, live status, commands and events. Commands are requests:
// they return at once and their results come back through the events. This class
// answers every query neutrally and ignores every request; the buffered processor is
// the real one.

#include "signal/EcgSignal.h"
#include "signal/Stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova {

// Ordinal = bit of the filter word.
enum TFilterModule : std::uint8_t {
    ftADS = 0,
    ftAC50,
    ftAC60,
    ftHF01,
    ftHF005,
    ftHF001,
    ftHF0005,
    ftLF,
    ftFinger,
    ftF25,
    ftF35,
    ftFQRS
};
inline constexpr int cFilterModuleCount = 12;

// A set of filter switches held in 16 bits.
class TFiltersModule {
public:
    constexpr TFiltersModule() = default;
    constexpr TFiltersModule(std::initializer_list<TFilterModule> aFilters) {
        for (auto f : aFilters) Include(f);
    }
    static constexpr TFiltersModule FromWord(std::uint16_t aWord) {
        TFiltersModule set;
        set.fWord = static_cast<std::uint16_t>(aWord & cAllBits);
        return set;
    }

    constexpr bool Contains(TFilterModule aFilter) const { return (fWord & Bit(aFilter)) != 0; }
    constexpr void Include(TFilterModule aFilter) { fWord = static_cast<std::uint16_t>(fWord | Bit(aFilter)); }
    constexpr void Exclude(TFilterModule aFilter) {
        fWord = static_cast<std::uint16_t>(fWord & ~Bit(aFilter));
    }
    constexpr bool Empty() const { return fWord == 0; }
    constexpr std::uint16_t Word() const { return fWord; }
    friend constexpr bool operator==(TFiltersModule, TFiltersModule) = default;

private:
    static constexpr std::uint16_t cAllBits = (1u << cFilterModuleCount) - 1;
    static constexpr std::uint16_t Bit(TFilterModule aFilter) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(aFilter));
    }
    std::uint16_t fWord = 0;
};

// Wire date (4 bytes), time (3 bytes) and date-time (7 bytes) records.
struct TRecDateRec {
    static constexpr std::size_t cSize = 4;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint16_t year = 0;
    void SetDate(std::uint16_t y, std::uint8_t m, std::uint8_t d) {
        year = y;
        month = m;
        day = d;
    }
    friend bool operator==(const TRecDateRec&, const TRecDateRec&) = default;
};

struct TRecTimeRec {
    static constexpr std::size_t cSize = 3;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    void SetTime(std::uint8_t h, std::uint8_t m, std::uint8_t s) {
        hour = h;
        minute = m;
        second = s;
    }
    friend bool operator==(const TRecTimeRec&, const TRecTimeRec&) = default;
};

struct TDateTimeRec {
    static constexpr std::size_t cSize = 7;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint16_t year = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    friend bool operator==(const TDateTimeRec&, const TDateTimeRec&) = default;
};

// The recorder's cable (electrode set).
enum TCableID : std::int32_t {
    ccNone, cc2F, cc2AB, cc2IB, cc3AS, cc3IS, cc2H, cc2V, cc3ABipolar, cc3IBipolar, cc5ABipolar, cc5CBipolar,
    cc5IBipolar, cc5A3Bipolar, cc5I3Bipolar, cc7ABipolar, cc7CBipolar, cc7IBipolar, cc4AMonopolar, cc4IMonopolar,
    cc5AMonopolar, cc5IMonopolar, cc7AMonopolar, cc7IMonopolar, cc10AMonopolar, cc10IMonopolar,
};
inline constexpr std::int32_t kCableCount = 26;

// Layouts of the samples in a live data reply.
enum TDataEncodeMode : std::int32_t {
    em8Mch, em8MchResp, em3Bch, em3BchResp, em1Bch1, em1Bch1Resp, em1Bch2, em2Mch, em2MchResp, em3Mch,
    em3MchResp, em2Bch, em2BchResp, em5Mch, em5MchResp, em1Bch1Finger, em3Bch5,
};

// The status block of a live data reply.
using TBaseArray = std::array<std::int16_t, 12>;

using TNotifyEvent = std::function<void(void* aSender)>;
// One array per ECG channel; aTime is the sample position of the first value, aLength
// the values in each array.
using TOnChannelsData =
    std::function<void(void* aSender, const std::vector<TIntArray>& aDataList, std::int32_t aTime, std::int32_t aLength)>;
using TOnChannelData =
    std::function<void(void* aSender, const TIntArray& aData, std::int32_t aTime, std::int32_t aLength)>;
using TkvLogEvent = std::function<void(void* aSender, const std::string& aMessage)>;

class TDataProcessor : public TEcgSignal {
public:
    // The processor's copies of the recorder's records, in the wire field order.
    struct THolterParamsRec {
        std::uint16_t rMeasFreq = 0;
        std::uint8_t rCableType = 0;
        std::uint32_t rFilterCode = 0;
        std::uint32_t rInvDuration = 0;
        std::uint8_t rElectrodeControlEnable = 0;
        friend bool operator==(const THolterParamsRec&, const THolterParamsRec&) = default;
    };
    struct TEcgParamsRec {
        std::uint16_t rMeasFreq = 0;
        std::uint8_t rCableType = 0;
        std::uint32_t rFilterCode = 0;
        std::uint32_t rRecordDuration = 0;
        std::uint8_t rElectrodeControlEnable = 0;
        std::uint8_t rReconstructionMethod = 0;
        friend bool operator==(const TEcgParamsRec&, const TEcgParamsRec&) = default;
    };
    struct TPatientInfoRec {
        double Birthdate = 0; // TDateTime date
        bool Gender = false;
        std::int32_t Height = 0;
        std::int32_t Weight = 0;
        std::string Name, Note, IdCode, Address, Phone, Extra, Email;
        friend bool operator==(const TPatientInfoRec&, const TPatientInfoRec&) = default;
    };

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
    virtual TNotifyEvent GetOnConnect() { return {}; }
    virtual void SetOnConnect(TNotifyEvent) {}
    virtual TNotifyEvent GetOnDisconnect() { return {}; }
    virtual void SetOnDisconnect(TNotifyEvent) {}
    virtual TNotifyEvent GetOnCancelTransfer() { return {}; }
    virtual TNotifyEvent GetOnStartTransfer() { return {}; }
    virtual void SetOnCancelTransfer(TNotifyEvent) {}
    virtual void SetOnStartTransfer(TNotifyEvent) {}
    virtual TNotifyEvent GetStartBootloader() { return {}; }
    virtual void SetStartBootloader(TNotifyEvent) {}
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
    virtual void SetHolterParams() {}
    virtual void SetPatientInfo() {}
    virtual bool SupportHolter() { return false; }
    virtual bool SupportSaveParams() { return false; }
    virtual bool SupportCompressEcg() { return false; }
    virtual void GetEcgParams() {}
    virtual void SetEcgParams() {}
    virtual void SendFirmware(TStream&) {}
    virtual void SendFirmwareEcg(TStream&) {}
    virtual void SetIdentificationData(const void*) {}
    virtual void StartBootloader(std::int32_t) {}
    virtual void OpenPort() {}
    virtual void ClosePort() {}
    virtual void Abort() {}
    virtual bool PortActive() { return false; }
    virtual std::string PortAddress() { return {}; }

    std::int32_t LogLevel() const { return fLogLevel; }
    std::uint16_t GetLeads() const { return fLeads; }

    // Events the owner sets after construction.
    TOnChannelsData OnEcgData;
    TOnChannelData OnRespData;
    TNotifyEvent OnUpdateRecorderInfo;
    TNotifyEvent OnBatteryEvent;
    TkvLogEvent OnLogEvent;
    TNotifyEvent OnHolterParams;
    TNotifyEvent OnPatientInfo;

    THolterParamsRec HolterParamsRec;
    TEcgParamsRec EcgParamsRec;
    TPatientInfoRec PatientInfoRec;

protected:
    // Replaces the status block as one whole (readers never see half of one).
    void StoreBaseArray(const TBaseArray& aBlock);

    std::int32_t fLogLevel = 0;
    std::uint16_t fLeads = 0;

private:
    std::mutex fCriticalSection; // guards fBaseArray only
    TBaseArray fBaseArray{};
};

} // namespace kestrova
