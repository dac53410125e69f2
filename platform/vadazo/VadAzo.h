#pragma once
// The companion recording library: its eleven exported functions, the 16,512-byte info
// record it fills (TFileInfoRec) and TFileInfo, which keeps a copy of the record and
// reads its fields. Texts of the record are UTF-16 little-endian in 1,024-byte fields,
// zero-filled behind the text; date-times are day counts from 30 December 1899.

#include "base/ByteOrder.h"
#include "base/DateTime.h"
#include "base/WireRecord.h"
#include "signal/EcgSignal.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

namespace kestrova {

// Library functions. A handle of 0 stands for no recording: every function accepts it
// and does nothing (reads return -1). No exception ever leaves the library.
extern "C" {
// Opens a recording by its zero-terminated UTF-16 path; 0 when it cannot be opened.
std::int32_t OpenZarFile(const char16_t* aFileName);
void CloseZarFile(std::int32_t aHandle);
// Fills the buffer (aSize bytes, normally 16,512) with the encoded TFileInfoRec.
void GetFileInfo(std::int32_t aHandle, std::uint8_t* aBuffer, std::int32_t aSize);
// Stores the record's flip flag in the recording; 1 when stored, 0 otherwise.
std::int32_t SetFileInfo(std::int32_t aHandle, const std::uint8_t* aBuffer, std::int32_t aSize);
// Sample reads: the window's values, at most aBufferLength; -1 for none.
std::int32_t GetChannelBuf(std::int32_t aHandle, std::int32_t aChannel, std::int32_t aStart,
                           std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aBufferLength);
std::int32_t GetGetElQualityBuf(std::int32_t aHandle, std::int32_t aChannel, std::int32_t aStart,
                                std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aBufferLength);
std::int32_t GetBatteryBuf(std::int32_t aHandle, std::int32_t aStart, std::int32_t aLength,
                           std::int16_t* aBuffer, std::int32_t aBufferLength);
// The presses of [aStart, aStart + min(aLength, 32,767)] ms, each as its offset in ms
// from aStart (0..32,767), so that every value fits the 16-bit buffer.
std::int32_t GetButtonBuf(std::int32_t aHandle, std::int32_t aStart, std::int32_t aLength,
                          std::int16_t* aBuffer, std::int32_t aBufferLength);
// The beats of [aStart, aStart + aLength] ms, both ends included, in time order.
std::int32_t GetBeatBuf(std::int32_t aHandle, std::int32_t aStart, std::int32_t aLength, TBeat* aBuffer,
                        std::int32_t aBufferLength);
// With a null buffer: the conclusion's size in bytes (0: none). Otherwise up to aSize
// bytes of its UTF-16 little-endian form, and their count.
std::int32_t GetConclusion(std::int32_t aHandle, std::uint8_t* aBuffer, std::int32_t aSize);
// Replaces the conclusion by the UTF-16 little-endian text (up to its first zero
// character) and stores it in the recording; 1 when stored, 0 otherwise.
std::int32_t SetConclusion(std::int32_t aHandle, const std::uint8_t* aBuffer, std::int32_t aCount);
}

inline constexpr std::int32_t cVadAzoBufferLength = 102'401; // 16-bit values per sample read
inline constexpr std::int32_t cVadAzoBeatBufferLength = 10'241;
inline constexpr std::int32_t cVadAzoMaxButtonWindow = 32'767; // ms: offsets fit a signed 16-bit value

inline constexpr std::size_t cFileInfoTextSize = 1'024;
using TFileInfoText = std::array<std::uint8_t, cFileInfoTextSize>;

// The info record, packed little-endian in the order of Fields().
struct TFileInfoRec {
    static constexpr std::size_t cSize = 16'512;

    std::int32_t rVersion = 0;
    std::int32_t rEcgMeasFreq = 0;
    std::int32_t rEcgChannelCount = 0;
    float rOneMillivoltValue = 0;
    std::int32_t rEcgLeadSystem = 0; // 0 bipolar, 1 monopolar
    std::int32_t rEcgLength = 0;     // index of the last ECG sample, as TEcgSignal's EcgLength
    TDateTime rStartRecordTime = 0;
    TFileInfoText rRecorderModel{};
    TFileInfoText rRecorderSerialNo{};
    TFileInfoText rName{};
    TDateTime rBirthDate = 0;
    std::int32_t rGender = 0; // the patient tag's byte: 0 male, 1 female
    std::int32_t rHeight = 0;
    std::int32_t rWeight = 0;
    TFileInfoText rNote{};
    TFileInfoText rIdCode{};
    TFileInfoText rAddress{};
    TFileInfoText rPhone{};
    TFileInfoText rDoctor{};
    TFileInfoText rOrganization{};
    TFileInfoText rOrganizationAddress{};
    TFileInfoText rOrganizationPhone{};
    TFileInfoText rExtra{};
    std::uint64_t rRecordId = 0;
    std::int32_t rCableCode = 0;
    std::int32_t rStopStatus = 0;
    std::int32_t rSpecifiedDuration = 0;
    TFileInfoText rRecordComment{};
    TFileInfoText rEmail{};
    TFileInfoText rOrganizationEmail{};
    std::int32_t rRecordPriority = 0;
    TFileInfoText rSenderAddress{};
    TLocation rLocation; // 24 bytes: Accuracy, 4 bytes of alignment, Latitude, Longitude
    std::int32_t rStartCode = 0;
    std::array<std::uint8_t, 16> rFlip{}; // each 0 or 1
    std::int64_t rRecorderFwVersionCode = 0;

    static constexpr auto Fields() {
        using R = TFileInfoRec;
        return std::tuple{&R::rVersion,
                          &R::rEcgMeasFreq,
                          &R::rEcgChannelCount,
                          &R::rOneMillivoltValue,
                          &R::rEcgLeadSystem,
                          &R::rEcgLength,
                          &R::rStartRecordTime,
                          &R::rRecorderModel,
                          &R::rRecorderSerialNo,
                          &R::rName,
                          &R::rBirthDate,
                          &R::rGender,
                          &R::rHeight,
                          &R::rWeight,
                          &R::rNote,
                          &R::rIdCode,
                          &R::rAddress,
                          &R::rPhone,
                          &R::rDoctor,
                          &R::rOrganization,
                          &R::rOrganizationAddress,
                          &R::rOrganizationPhone,
                          &R::rExtra,
                          &R::rRecordId,
                          &R::rCableCode,
                          &R::rStopStatus,
                          &R::rSpecifiedDuration,
                          &R::rRecordComment,
                          &R::rEmail,
                          &R::rOrganizationEmail,
                          &R::rRecordPriority,
                          &R::rSenderAddress,
                          &R::rLocation,
                          &R::rStartCode,
                          &R::rFlip,
                          &R::rRecorderFwVersionCode};
    }
};
static_assert(RecordSize<TFileInfoRec>() == TFileInfoRec::cSize);

// The UTF-16 little-endian text of a field up to its first zero character, or the whole
// field when it has none; as UTF-8.
std::string BytesToStr(ByteSpan aField);
// Zero-fills the field, then copies as much of the text's UTF-16 little-endian form as
// fits (never half of a surrogate pair).
void StringToByteArray(const std::string& aText, MutableByteSpan aField);

class TFileInfo {
public:
    explicit TFileInfo(const TFileInfoRec& aFileInfoRec) : fFileInfoRec(aFileInfoRec) {}

    const TFileInfoRec& FileInfoRec() const { return fFileInfoRec; }
    std::int32_t Version() const { return fFileInfoRec.rVersion; }
    std::int32_t EcgMeasFreq() const { return fFileInfoRec.rEcgMeasFreq; }
    std::int32_t EcgChannelCount() const { return fFileInfoRec.rEcgChannelCount; }
    float OneMillivoltValue() const { return fFileInfoRec.rOneMillivoltValue; }
    std::int32_t EcgLeadSystem() const { return fFileInfoRec.rEcgLeadSystem; }
    std::int32_t EcgLength() const { return fFileInfoRec.rEcgLength; }
    TDateTime StartRecordTime() const { return fFileInfoRec.rStartRecordTime; }
    TDateTime BirthDate() const { return fFileInfoRec.rBirthDate; }
    std::int32_t Gender() const { return fFileInfoRec.rGender; }
    std::int32_t Height() const { return fFileInfoRec.rHeight; }
    std::int32_t Weight() const { return fFileInfoRec.rWeight; }
    std::uint64_t RecordId() const { return fFileInfoRec.rRecordId; }
    std::int32_t CableCode() const { return fFileInfoRec.rCableCode; }
    std::int32_t StopStatus() const { return fFileInfoRec.rStopStatus; }
    std::int32_t SpecifiedDuration() const { return fFileInfoRec.rSpecifiedDuration; }
    std::int32_t RecordPriority() const { return fFileInfoRec.rRecordPriority; }
    TLocation Location() const { return fFileInfoRec.rLocation; }
    std::int32_t StartCode() const { return fFileInfoRec.rStartCode; }
    std::int64_t RecorderFwVersionCode() const { return fFileInfoRec.rRecorderFwVersionCode; }

    std::string RecorderModel() const { return BytesToStr(fFileInfoRec.rRecorderModel); }
    std::string RecorderSerialNo() const { return BytesToStr(fFileInfoRec.rRecorderSerialNo); }
    std::string Name() const { return BytesToStr(fFileInfoRec.rName); }
    std::string Note() const { return BytesToStr(fFileInfoRec.rNote); }
    std::string IdCode() const { return BytesToStr(fFileInfoRec.rIdCode); }
    std::string Address() const { return BytesToStr(fFileInfoRec.rAddress); }
    std::string Phone() const { return BytesToStr(fFileInfoRec.rPhone); }
    std::string Email() const { return BytesToStr(fFileInfoRec.rEmail); }
    std::string Doctor() const { return BytesToStr(fFileInfoRec.rDoctor); }
    std::string Organization() const { return BytesToStr(fFileInfoRec.rOrganization); }
    std::string OrganizationAddress() const { return BytesToStr(fFileInfoRec.rOrganizationAddress); }
    std::string OrganizationPhone() const { return BytesToStr(fFileInfoRec.rOrganizationPhone); }
    std::string OrganizationEmail() const { return BytesToStr(fFileInfoRec.rOrganizationEmail); }
    std::string Extra() const { return BytesToStr(fFileInfoRec.rExtra); }
    std::string SenderAddress() const { return BytesToStr(fFileInfoRec.rSenderAddress); }
    std::string RecordComment() const { return BytesToStr(fFileInfoRec.rRecordComment); }
    void SetRecordComment(const std::string& aValue) {
        StringToByteArray(aValue, fFileInfoRec.rRecordComment);
    }

    // True when the first flip byte is not 0; writing sets all sixteen to 1 or 0.
    bool Flip() const { return fFileInfoRec.rFlip[0] != 0; }
    void SetFlip(bool aValue) { fFileInfoRec.rFlip.fill(aValue ? 1 : 0); }

private:
    TFileInfoRec fFileInfoRec;
};

} // namespace kestrova
