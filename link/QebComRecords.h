#pragma once
// The records that travel inside the recorder's frames, and the program's copies of
// them: request payloads, reply layouts (fixed records of base/WireRecord.h, read from
// a reply with DecodeRecordZeroFilled: a short reply leaves the rest zero and is never
// read past its end), the patient record with its UTF-16BE texts, the filter code and
// the capability tests by recorder model.

#include "base/ByteOrder.h"
#include "base/DateTime.h"
#include "base/WireRecord.h"
#include "link/LiveTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kestrova {

// Record types (byte 0 of every payload).
inline constexpr std::uint8_t cTypeCommand = 0x1A;
inline constexpr std::uint8_t cTypeConfiguration = 0xA7;
inline constexpr std::uint8_t cTypeEcgParams = 0xC1;
inline constexpr std::uint8_t cTypeHolterParams = 0xCA;
inline constexpr std::uint8_t cTypeDeleteHolterInv = 0xCC;
inline constexpr std::uint8_t cTypeStartHolterInv = 0xC9;
inline constexpr std::uint8_t cTypeOperationMode = 0xAF;
inline constexpr std::uint8_t cTypeIdentification = 0x7A;
inline constexpr std::uint8_t cTypePatientInfo = 0xC3;
inline constexpr std::uint8_t cTypeFileInfoRq = 0xC8;
inline constexpr std::uint8_t cTypeHolterFileInfoRq = 0xCB;
inline constexpr std::uint8_t cTypeFilePortionRq = 0xC6;
inline constexpr std::uint8_t cTypeFirmwareBlock = 0xAC;
inline constexpr std::uint8_t cTypeEcgModule = 0xB1;
inline constexpr std::uint8_t cTypeResCodeRs = 0xB3;
inline constexpr std::uint8_t cRecInfoRecType = 0xA5;
inline constexpr std::uint8_t cTypeBatteryInfo = 0xA6;
inline constexpr std::uint8_t cTypeRecordingState = 0xC0;
inline constexpr std::uint8_t cTypeFileSystemInfo = 0xC5;
inline constexpr std::uint8_t cTypeFileInfo = 0xAB;
inline constexpr std::uint8_t cTypeFileData = 0xAE;
inline constexpr std::uint8_t cTypeEventRs = 0xA8;

inline constexpr std::uint8_t cResCodeOk = 0x11;

// Command codes (type 0x1A).
inline constexpr std::uint16_t cCommandGetRecordingState = 0x50;
inline constexpr std::uint16_t cCommandGetEcgParams = 0x51;
inline constexpr std::uint16_t cCommandGetPatientInfo = 0x53;
inline constexpr std::uint16_t cCommandGetFileSystemInfo = 0x55;
inline constexpr std::uint16_t cCommandDeleteAllFiles = 0x5A;
inline constexpr std::uint16_t cCommandGetHolterParams = 0x5B;
inline constexpr std::uint16_t cCommandStopRecording = 0x5C;
inline constexpr std::uint16_t cCommandGetRecInfo = 0x69;
inline constexpr std::uint16_t cCommandGetBattery = 0x6A;
inline constexpr std::uint16_t cCommandGetConfiguration = 0x6B;
inline constexpr std::uint16_t cCommandGetOperationMode = 0x6C;
inline constexpr std::uint16_t cCommandFwComplete = 0x71;
inline constexpr std::uint16_t cCommandStartBootloader = 0x73;
inline constexpr std::uint16_t cCommandStartFw0 = 0x76;
inline constexpr std::uint16_t cCommandStartFw1 = 0x77;
inline constexpr std::uint16_t cCommandStartEcgFwUpload = 0x79;
inline constexpr std::uint16_t cCommandPowerOff = 0x7B;

// Recorder model codes with a capability of their own.
inline constexpr std::uint16_t cModel41020 = 41020;
inline constexpr std::uint16_t cModel41021 = 41021;
inline constexpr std::uint16_t cModel41022 = 41022;
inline constexpr std::uint16_t cModel41033 = 41033;
inline constexpr std::uint16_t cModel41034 = 41034;
inline constexpr std::uint16_t cModel41035 = 41035;
inline constexpr std::uint16_t cModel41040 = 41040;
inline constexpr std::uint16_t cModel41060 = 41060;
inline constexpr std::uint16_t cModel41070 = 41070;

// The date (and time) the records form, none when they form no valid one.
std::optional<TDateTime> DateRecToDateTime(const TRecDateRec& aDate);
std::optional<TDateTime> DateTimeRecToDateTime(const TDateTimeRec& aRec);

struct TRecInfoRec {
    static constexpr std::size_t cSize = 50;
    std::array<std::uint8_t, 32> rName{};
    std::uint16_t rModel = 0;
    std::uint8_t rModification = 0;
    std::uint32_t rSerial = 0;
    std::uint16_t rFWVersion = 0;
    std::uint8_t rProtocolVersion = 0;
    TRecDateRec rManufDate;
    std::uint16_t rFwEcgModuleVersion = 0;
    std::uint8_t rEcgModuleProtoVersion = 0;
    std::uint8_t rManufacturer = 0;

    static constexpr auto Fields() {
        using R = TRecInfoRec;
        return std::tuple{&R::rName,
                          &R::rModel,
                          &R::rModification,
                          &R::rSerial,
                          &R::rFWVersion,
                          &R::rProtocolVersion,
                          &R::rManufDate,
                          &R::rFwEcgModuleVersion,
                          &R::rEcgModuleProtoVersion,
                          &R::rManufacturer};
    }
    std::string ModelName() const; // trimmed ANSI text
    bool SupportHolter() const;
    bool SupportStudy() const;
    bool SupportSaveParams() const;
    bool SupportCompressEcg() const;
    std::int64_t FlashCapacity() const;
    friend bool operator==(const TRecInfoRec&, const TRecInfoRec&) = default;
};
static_assert(RecordSize<TRecInfoRec>() == TRecInfoRec::cSize);

struct TConfigurationRec {
    static constexpr std::size_t cSize = 14;
    TRecDateRec rDate;
    TRecTimeRec rTime;
    std::array<std::uint8_t, 2> rLangCode{};
    std::uint8_t rBeep = 0;
    std::uint8_t rShutdownTimer = 0;
    std::uint8_t rShutdownTimerActive = 0;
    std::uint16_t rScreenOffTime = 0;

    static constexpr auto Fields() {
        using R = TConfigurationRec;
        return std::tuple{&R::rDate,         &R::rTime,          &R::rLangCode,
                          &R::rBeep,         &R::rShutdownTimer, &R::rShutdownTimerActive,
                          &R::rScreenOffTime};
    }
    friend bool operator==(const TConfigurationRec&, const TConfigurationRec&) = default;
};
static_assert(RecordSize<TConfigurationRec>() == TConfigurationRec::cSize);

struct TEcgParamsRec {
    static constexpr std::size_t cSize = 13;
    std::uint16_t rMeasFreq = 0;
    std::uint8_t rCableType = 0;
    std::uint32_t rFilterCode = 0;
    std::uint32_t rRecordDuration = 0;
    std::uint8_t rElectrodeControlEnable = 0;
    std::uint8_t rReconstructionMethod = 0;

    static constexpr auto Fields() {
        using R = TEcgParamsRec;
        return std::tuple{&R::rMeasFreq,
                          &R::rCableType,
                          &R::rFilterCode,
                          &R::rRecordDuration,
                          &R::rElectrodeControlEnable,
                          &R::rReconstructionMethod};
    }
    friend bool operator==(const TEcgParamsRec&, const TEcgParamsRec&) = default;
};
static_assert(RecordSize<TEcgParamsRec>() == TEcgParamsRec::cSize);

struct THolterParamsRec {
    static constexpr std::size_t cSize = 12;
    std::uint16_t rMeasFreq = 0;
    std::uint8_t rCableType = 0;
    std::uint32_t rFilterCode = 0;
    std::uint32_t rInvDuration = 0;
    std::uint8_t rElectrodeControlEnable = 0;

    static constexpr auto Fields() {
        using R = THolterParamsRec;
        return std::tuple{&R::rMeasFreq, &R::rCableType, &R::rFilterCode, &R::rInvDuration,
                          &R::rElectrodeControlEnable};
    }
    friend bool operator==(const THolterParamsRec&, const THolterParamsRec&) = default;
};
static_assert(RecordSize<THolterParamsRec>() == THolterParamsRec::cSize);

struct TRecordingState {
    static constexpr std::size_t cSize = 12;
    TDateTimeRec rStartTime;
    std::uint32_t rDuration = 0;
    std::uint8_t rStartCode = 0;

    static constexpr auto Fields() {
        using R = TRecordingState;
        return std::tuple{&R::rStartTime, &R::rDuration, &R::rStartCode};
    }
    // A Holter investigation is running.
    bool onHolterInv() const { return rDuration != 0 && rStartCode == 4; }
    friend bool operator==(const TRecordingState&, const TRecordingState&) = default;
};
static_assert(RecordSize<TRecordingState>() == TRecordingState::cSize);

struct TIdentificationData {
    static constexpr std::size_t cSize = 52;
    std::array<std::uint8_t, 32> Name{};
    std::uint32_t Model = 0;
    std::uint32_t Modification = 0;
    std::uint32_t Serial = 0;
    std::uint32_t Manufacturer = 0;
    std::uint8_t Day = 0;
    std::uint8_t Month = 0;
    std::uint16_t Year = 0;

    static constexpr auto Fields() {
        using R = TIdentificationData;
        return std::tuple{&R::Name,         &R::Model, &R::Modification, &R::Serial,
                          &R::Manufacturer, &R::Day,   &R::Month,        &R::Year};
    }
    friend bool operator==(const TIdentificationData&, const TIdentificationData&) = default;
};
static_assert(RecordSize<TIdentificationData>() == TIdentificationData::cSize);

struct TBatteryRec {
    static constexpr std::size_t cSize = 4;
    std::uint16_t rVoltage = 0;
    std::uint8_t rCharged = 0;
    std::uint8_t rBattaryStatus = 0;

    static constexpr auto Fields() {
        using R = TBatteryRec;
        return std::tuple{&R::rVoltage, &R::rCharged, &R::rBattaryStatus};
    }
    friend bool operator==(const TBatteryRec&, const TBatteryRec&) = default;
};
static_assert(RecordSize<TBatteryRec>() == TBatteryRec::cSize);

struct TFileSystemInfoRec {
    static constexpr std::size_t cSize = 20;
    std::int64_t rCapacity = 0;
    std::int64_t rFreeSpace = 0;
    std::int32_t rFilesCount = 0;

    static constexpr auto Fields() {
        using R = TFileSystemInfoRec;
        return std::tuple{&R::rCapacity, &R::rFreeSpace, &R::rFilesCount};
    }
    friend bool operator==(const TFileSystemInfoRec&, const TFileSystemInfoRec&) = default;
};
static_assert(RecordSize<TFileSystemInfoRec>() == TFileSystemInfoRec::cSize);

// The file entry of reply 0xAB as it travels.
struct TFileEntryRec {
    static constexpr std::size_t cSize = 43;
    std::array<std::uint8_t, 32> rName{};
    std::uint32_t rSize = 0;
    TDateTimeRec rTime;

    static constexpr auto Fields() {
        using R = TFileEntryRec;
        return std::tuple{&R::rName, &R::rSize, &R::rTime};
    }
    friend bool operator==(const TFileEntryRec&, const TFileEntryRec&) = default;
};
static_assert(RecordSize<TFileEntryRec>() == TFileEntryRec::cSize);

// A recorder file as the program keeps it (not the companion library's record).
struct TRecFileInfo {
    std::string rName;
    std::int64_t rFileSize = 0;
    TDateTime rFileTime = 0; // 0 when the entry's date is not valid; its date alone when only the time is not
    static TRecFileInfo FromEntry(const TFileEntryRec& aEntry);
    friend bool operator==(const TRecFileInfo&, const TRecFileInfo&) = default;
};

struct TRecPatientInfoRec {
    TDateTime Birthdate = 0;
    bool Gender = false;
    std::int32_t Height = 0;
    std::int32_t Weight = 0;
    std::string Name, Note, IdCode, Address, Phone, Extra, Email; // UTF-8
    friend bool operator==(const TRecPatientInfoRec&, const TRecPatientInfoRec&) = default;
};

// The patient payload, type byte included; raises when a text is longer than 65,535
// UTF-16 units or the height or weight does not fit its field.
Bytes EncodePatientRecord(const TRecPatientInfoRec& aInfo);
// Reads the bytes after the type byte. Texts that would run past the end stay empty,
// those before them are kept; returns false when something did not fit.
bool DecodePatientRecord(ByteSpan aData, TRecPatientInfoRec& aInfo);

// u16 count of UTF-16 units, then the units big-endian; returns the bytes written.
std::size_t WriteString(Bytes& aDest, const std::string& aText);
// Reads one counted text at aOffset; false (text untouched) when it runs past the end.
bool ReadString(ByteSpan aSource, std::size_t aOffset, std::size_t& aLength, std::string& aText);

// ANSI bytes as text, trimmed of surrounding blanks and control characters.
std::string AnsiBytesToString(ByteSpan aBytes);
// The text's ANSI bytes, cut to the field and zero-padded.
void StringToAnsiBytes(const std::string& aText, MutableByteSpan aDest);

// Filter set <-> the recorder's filter code.
TFiltersModule FiltersFromCode(std::uint32_t aFilterCode);
std::uint32_t FilterCodeFromFilters(TFiltersModule aFilters);

// Request payloads.
Bytes CommandRequest(std::uint16_t aCode);
Bytes RecordRequest(std::uint8_t aType, ByteSpan aBody);
Bytes FileInfoRequest(std::uint16_t aIndex);
Bytes HolterFileInfoRequest();
Bytes FilePortionRequest(const std::string& aFileName, std::uint32_t aStart, std::uint32_t aCount);
Bytes FirmwareBlockRequest(std::uint32_t aPosition, ByteSpan aBlock);

// The record type that answers a request payload; none for the ECG module's
// transactions (their replies carry no record type) and for requests unknown here. A
// result code (0xB3) may answer any request.
std::optional<std::uint8_t> ReplyTypeOf(ByteSpan aRequest);

} // namespace kestrova
