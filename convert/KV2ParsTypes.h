/*
 * Gives the Holter card records field by field: each struct's Fields() lists its members in wire
 * order for the WireRecord layer to pack, and its static_assert checks that the packed widths add
 * up to cSize. Text members are TShortString arrays filled and read through StoreShortString and
 * LoadShortString. DetectCheckSum sums a byte range of a packed record, and the patient card gives
 * the range its own check byte covers.
 */
#pragma once
// The header records of the Holter data file (.hds): the patient card, the
// blood-pressure block and the registrator description, packed little-endian.

#include "base/ByteOrder.h"
#include "base/DateTime.h"
#include "base/WireRecord.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

namespace kestrova {

// Time of day of the Holter card (the container has a TTimeRec of its own); sec100
// holds hundredths of a second.
struct THdsTimeRec {
    static constexpr std::size_t cSize = 4;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t sec100 = 0;
    static constexpr auto Fields() {
        using R = THdsTimeRec;
        return std::tuple{&R::hour, &R::minute, &R::second, &R::sec100};
    }
    // The defaulted comparison checks all four fields, so two times that differ only in hundredths
    // are unequal.
    friend bool operator==(const THdsTimeRec&, const THdsTimeRec&) = default;
};
// Adding, removing or widening a field changes the packed size and stops the build here rather
// than shifting the file layout.
static_assert(RecordSize<THdsTimeRec>() == THdsTimeRec::cSize);

// An hour and a minute in two bytes, with no seconds; the blood-pressure block uses it for its
// schedule times.
struct TTimeHHMMRec {
    static constexpr std::size_t cSize = 2;
    std::uint8_t Hour = 0;
    std::uint8_t Minute = 0;
    static constexpr auto Fields() { return std::tuple{&TTimeHHMMRec::Hour, &TTimeHHMMRec::Minute}; }
};
static_assert(RecordSize<TTimeHHMMRec>() == TTimeHHMMRec::cSize);

// A text field of N characters: one length byte, then the Windows-1251 characters,
// zero-filled.
template <std::size_t N> using TShortString = std::array<std::uint8_t, N + 1>;

// Stores the UTF-8 text as Windows-1251 in a length-prefixed field, cut to its room.
void StoreShortString(MutableByteSpan aField, const std::string& aText);
// The field's text as UTF-8 (the length byte bounded by the field).
std::string LoadShortString(ByteSpan aField);

// The 512-byte patient card. Its first 24 bytes, rROTimeDelta through rROAmp (4 + 4 + 4 x 1 + 12),
// lie outside the checked range, so rParams starts at byte 24. rCSum, the last field, lands at
// byte 511, just past the range.
struct TkvPatientCardRec {
    static constexpr std::size_t cSize = 512;
    // Pass these as aFirst and aLast to DetectCheckSum; both ends are included, so 510 - 24 + 1 =
    // 487 bytes are summed.
    static constexpr std::size_t cCheckSumFirst = 24;
    static constexpr std::size_t cCheckSumLast = 510;

    std::uint32_t rROTimeDelta = 0;
    std::uint32_t rROTimeUsed = 0;
    std::uint8_t rROPatientCardPresent = 0;
    std::uint8_t rROInvestigationPresent = 0;
    std::uint8_t rROStartStatus = 0;
    std::uint8_t rROStopStatus = 0;
    std::array<std::uint8_t, 12> rROAmp{};
    std::array<std::uint8_t, 16> rParams{};
    std::uint32_t rIdent = 0;
    std::uint16_t rProtocolID = 0;
    std::uint16_t rMeasOc = 0;
    // Each TShortString<80> packs to 81 bytes: the length byte, then 80 characters.
    TShortString<80> rName{};
    TDateRec rBirth;
    TDateRec rCurDate;
    THdsTimeRec rCurTime;
    std::uint16_t rWeight = 0;
    std::uint16_t rHeight = 0;
    TShortString<80> rAddress{};
    // Only 10 characters fit here: 11 bytes with the length byte.
    TShortString<10> rSex{};
    TShortString<80> rDoctor{};
    TShortString<80> rHospital{};
    TShortString<80> rNotes{};
    std::uint8_t rRecMode = 0;
    std::uint16_t rProcChannelMap = 0;
    std::uint16_t rPolarityChannelMap = 0;
    std::uint16_t rChannelVisibleMap = 0;
    std::uint16_t rChannelEnableMap = 0;
    std::uint8_t rUseSoftParams = 0;
    std::array<std::uint8_t, 12> rLeadCodes{};
    std::uint8_t rhasExData = 0;
    std::uint8_t rExPar = 0;
    std::uint8_t rMeasFreqMode = 0;
    std::uint8_t rCableCode = 0;
    std::uint8_t rReserved2 = 0;
    std::uint8_t rLeadType = 0;
    std::uint8_t rFilters = 0;
    std::uint8_t rPmParCode = 0;
    std::uint8_t rReserved = 0;
    // The byte to compare with DetectCheckSum over cCheckSumFirst..cCheckSumLast.
    std::uint8_t rCSum = 0;

    static constexpr auto Fields() {
        using R = TkvPatientCardRec;
        return std::tuple{&R::rROTimeDelta,
                          &R::rROTimeUsed,
                          &R::rROPatientCardPresent,
                          &R::rROInvestigationPresent,
                          &R::rROStartStatus,
                          &R::rROStopStatus,
                          &R::rROAmp,
                          &R::rParams,
                          &R::rIdent,
                          &R::rProtocolID,
                          &R::rMeasOc,
                          &R::rName,
                          &R::rBirth,
                          &R::rCurDate,
                          &R::rCurTime,
                          &R::rWeight,
                          &R::rHeight,
                          &R::rAddress,
                          &R::rSex,
                          &R::rDoctor,
                          &R::rHospital,
                          &R::rNotes,
                          &R::rRecMode,
                          &R::rProcChannelMap,
                          &R::rPolarityChannelMap,
                          &R::rChannelVisibleMap,
                          &R::rChannelEnableMap,
                          &R::rUseSoftParams,
                          &R::rLeadCodes,
                          &R::rhasExData,
                          &R::rExPar,
                          &R::rMeasFreqMode,
                          &R::rCableCode,
                          &R::rReserved2,
                          &R::rLeadType,
                          &R::rFilters,
                          &R::rPmParCode,
                          &R::rReserved,
                          &R::rCSum};
    }
};
static_assert(RecordSize<TkvPatientCardRec>() == TkvPatientCardRec::cSize);

// The 128-byte blood-pressure block: rMeasMap alone takes 84 bytes, and the 14 reserved bytes at
// the end fill the record to its fixed size.
struct TkvRegBPParams {
    static constexpr std::size_t cSize = 128;

    std::uint8_t rEnabled = 0;
    std::uint8_t rProbeType = 0;
    std::uint8_t rMeasSpeed = 0;
    // It packs at offset 3 with no alignment padding, so offsets in the file differ from those of
    // the in-memory struct.
    std::uint16_t rPresMax = 0;
    std::array<std::uint8_t, 84> rMeasMap{};
    std::uint8_t rMethod = 0;
    std::uint8_t rEnableData = 0;
    std::uint16_t rSysCoef = 0;
    std::uint16_t rDiasCoef = 0;
    std::uint8_t rParam = 0;
    std::uint8_t rAlarmEnable = 0;
    std::uint8_t rAlarmMinHR = 0;
    std::uint8_t rAlarmMaxHR = 0;
    std::uint8_t rAlarmMinSpO2 = 0;
    std::uint8_t rAlarmReserved = 0;
    std::uint8_t rSpecIntervalEnable = 0;
    // Each nested TTimeHHMMRec packs inline as its two bytes.
    TTimeHHMMRec rSpecStartTime;
    TTimeHHMMRec rSpecEndTime;
    std::uint8_t rSpecInteval = 0;
    std::uint8_t rSpecDay = 0;
    TTimeHHMMRec rDayStartTime;
    TTimeHHMMRec rNightStartTime;
    std::uint8_t rDayInterval = 0;
    std::uint8_t rNightInterval = 0;
    std::array<std::uint8_t, 14> rReserved{};

    static constexpr auto Fields() {
        using R = TkvRegBPParams;
        return std::tuple{
            &R::rEnabled,       &R::rProbeType,      &R::rMeasSpeed,     &R::rPresMax,
            &R::rMeasMap,       &R::rMethod,         &R::rEnableData,    &R::rSysCoef,
            &R::rDiasCoef,      &R::rParam,          &R::rAlarmEnable,   &R::rAlarmMinHR,
            &R::rAlarmMaxHR,    &R::rAlarmMinSpO2,   &R::rAlarmReserved, &R::rSpecIntervalEnable,
            &R::rSpecStartTime, &R::rSpecEndTime,    &R::rSpecInteval,   &R::rSpecDay,
            &R::rDayStartTime,  &R::rNightStartTime, &R::rDayInterval,   &R::rNightInterval,
            &R::rReserved};
    }
};
static_assert(RecordSize<TkvRegBPParams>() == TkvRegBPParams::cSize);

// The 36-byte registrator description; with the other fields taking 32 bytes, the size check also
// pins TDateRec at 4 bytes.
struct TkvRegistratorInfoRec {
    static constexpr std::size_t cSize = 36;

    std::uint8_t rDeviceClass = 0;
    std::array<std::uint8_t, 8> rDeviceName{};
    TDateRec rManufDate;
    // Signed, unlike the neighbouring fields, and packed as 4 bytes.
    std::int32_t rManufDeviceNumber = 0;
    std::uint16_t rSWVersion = 0;
    std::uint8_t rChannelCount = 0;
    std::uint16_t rMeasFreq = 0;
    std::uint8_t rCommRateCodeEx = 0;
    std::uint8_t rMeasFreqMap = 0;
    std::uint8_t rDeviceModeEx = 0;
    std::uint8_t rPrecision = 0;
    std::uint8_t rPowerVoltage = 0;
    std::uint8_t rRAMSize = 0;
    std::uint8_t rFlashSize = 0;
    std::uint8_t rPowerAndTestMode = 0;
    std::uint16_t rModel = 0;
    std::uint8_t rDeviceMode = 0;
    std::uint16_t rPowerVoltageEx = 0;
    std::uint8_t rADCPrec = 0;

    static constexpr auto Fields() {
        using R = TkvRegistratorInfoRec;
        return std::tuple{
            &R::rDeviceClass, &R::rDeviceName,     &R::rManufDate,        &R::rManufDeviceNumber,
            &R::rSWVersion,   &R::rChannelCount,   &R::rMeasFreq,         &R::rCommRateCodeEx,
            &R::rMeasFreqMap, &R::rDeviceModeEx,   &R::rPrecision,        &R::rPowerVoltage,
            &R::rRAMSize,     &R::rFlashSize,      &R::rPowerAndTestMode, &R::rModel,
            &R::rDeviceMode,  &R::rPowerVoltageEx, &R::rADCPrec};
    }
};
static_assert(RecordSize<TkvRegistratorInfoRec>() == TkvRegistratorInfoRec::cSize);

// The sum of aRecord's bytes from aFirst to aLast, both included, modulo 256; 0 when
// aLast < aFirst. EStreamError when the range leaves the record.
std::uint8_t DetectCheckSum(ByteSpan aRecord, std::size_t aFirst, std::size_t aLast);

} // namespace kestrova
