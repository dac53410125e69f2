#pragma once
// The recorder's ECG-module records: the configuration, acquisition-control and
// data-request records the program sends inside an 0xB1 transaction, and the live data
// record TEcgDataCmdRsp it gets back. Every module record ends with its own CRC-32 over
// its other bytes (0 in the zero-CRC mode).

#include "base/ByteOrder.h"
#include "base/WireRecord.h"
#include "link/LiveTypes.h"

#include <array>
#include <cstdint>
#include <tuple>

namespace kestrova {

inline constexpr std::uint8_t cEcgSetConfigurationRsp = 0x81;
inline constexpr std::uint8_t cEcgAcquireCtrRsp = 0x82;
inline constexpr std::uint8_t cEcgDataRspFirst = 0x83;
inline constexpr std::uint8_t cEcgDataRspLast = 0x93;
inline constexpr std::uint8_t cEcgStatusAccepted = 0;
inline constexpr std::uint8_t cEcgStatusCableNotConnected = 3;

inline constexpr std::size_t cEcgSetupRecordSize = 48;
inline constexpr std::size_t cEcgAcquireRecordSize = 8;
inline constexpr std::size_t cEcgDataRequestRecordSize = 12;
inline constexpr std::size_t cEcgWrapperSize = 7;
// The reply header in front of the module record (byte 2: flags).
inline constexpr std::size_t cEcgReplyHeaderSize = 3;
inline constexpr std::size_t cEcgStatusRecordSize = 8;

// What the configuration record is built from.
struct TEcgModuleSetup {
    std::int32_t MeasFreq = 250;
    TFiltersModule Filters;
    std::int32_t SamplingMode = 7;
    std::int32_t GainCode = 1;
    bool ElectrodesEnable = false;
};

std::uint32_t EcgModuleCrc(ByteSpan aRecordWithoutCrc, bool aCrc320);
// Checks the CRC in the record's last 4 bytes; false for a record of 4 bytes or fewer.
bool EcgModuleCrcValid(ByteSpan aRecord, bool aCrc320);

Bytes EcgSetupRecord(const TEcgModuleSetup& aSetup, bool aCrc320);
Bytes EcgAcquireRecord(bool aStart, bool aCrc320);
Bytes EcgDataRequestRecord(std::uint32_t aFirstSample, bool aCrc320);
// The 0xB1 payload: wrapper with the size of the module record expected back, then the record.
Bytes EcgModuleTransaction(ByteSpan aModuleRecord, std::uint16_t aReplySize);

// The fields in front of the data of a live ECG record.
struct TEcgDataHeaderRec {
    static constexpr std::size_t cSize = 18;
    std::uint8_t T = 0;
    std::uint32_t StartSample = 0;
    std::uint16_t Leads = 0;
    std::uint16_t HeartRate = 0;
    std::uint8_t HR_Events_Offset = 0;
    std::uint8_t HR_Events_Cnt = 0;
    std::uint8_t PM_Events_Offset = 0;
    std::uint8_t PM_Events_Cnt = 0;
    std::uint8_t ECG_Data_Offset = 0;
    std::uint16_t ECG_Data_Cnt = 0;
    std::uint8_t Base_Offset = 0;
    std::uint8_t Base_Cnt = 0;

    static constexpr auto Fields() {
        using R = TEcgDataHeaderRec;
        return std::tuple{&R::T,
                          &R::StartSample,
                          &R::Leads,
                          &R::HeartRate,
                          &R::HR_Events_Offset,
                          &R::HR_Events_Cnt,
                          &R::PM_Events_Offset,
                          &R::PM_Events_Cnt,
                          &R::ECG_Data_Offset,
                          &R::ECG_Data_Cnt,
                          &R::Base_Offset,
                          &R::Base_Cnt};
    }
};
static_assert(RecordSize<TEcgDataHeaderRec>() == TEcgDataHeaderRec::cSize);

// One block of live ECG as the module sent it: the header fields as read, and the
// received record itself. Offsets inside Record count from the record's first byte;
// bytes past Length are zero. The CRC is the received record's last 4 bytes, so the
// sections hold at most Length - 4 - cHeaderSize bytes.
struct TEcgDataCmdRsp : TEcgDataHeaderRec {
    static constexpr std::size_t cSize = 2396;
    static constexpr std::size_t cHeaderSize = TEcgDataHeaderRec::cSize; // fields in front of Data
    static constexpr std::size_t cDataSize = 2374;
    static constexpr std::size_t cCrcOffset = 2392;
    // A record this short still holds every field and its CRC.
    static constexpr std::size_t cMinSize = cHeaderSize + 4;

    std::uint32_t crc = 0;
    std::array<std::uint8_t, cSize> Record{};
    std::size_t Length = 0;

    ByteSpan Received() const { return ByteSpan(Record.data(), Length); }
    // Bytes of the record in front of its CRC.
    std::size_t ContentLength() const { return Length >= 4 ? Length - 4 : 0; }
};

static_assert(TEcgDataCmdRsp::cHeaderSize + TEcgDataCmdRsp::cDataSize + 4 == TEcgDataCmdRsp::cSize);

// Takes at most cSize bytes of the record; a record shorter than the header leaves the
// header fields it lacks zero.
TEcgDataCmdRsp DecodeEcgDataCmdRsp(ByteSpan aRecord);

} // namespace kestrova
