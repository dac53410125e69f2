#include "link/QebComRecords.h"

#include "base/Numeric.h"
#include "base/TextCodec.h"

#include <algorithm>

namespace kestrova {

namespace {

// The reply's bytes copied over a zero-filled record image: bytes beyond the record are
// ignored, a short reply leaves the rest zero.
template <std::size_t N>
std::array<std::uint8_t, N> Padded(ByteSpan aData) {
    std::array<std::uint8_t, N> image{};
    std::copy_n(aData.begin(), std::min(aData.size(), N), image.begin());
    return image;
}

template <std::size_t N>
std::array<std::uint8_t, N> Field(ByteSpan aData, std::size_t aOffset) {
    std::array<std::uint8_t, N> field{};
    const ByteSpan from = aData.subspan(aOffset, N);
    std::copy(from.begin(), from.end(), field.begin());
    return field;
}

void PutField(MutableByteSpan aData, std::size_t aOffset, ByteSpan aField) {
    std::copy(aField.begin(), aField.end(), aData.begin() + static_cast<std::ptrdiff_t>(aOffset));
}

bool IsBlankOrControl(std::uint8_t c) { return c <= 0x20; }

// Each layout's last field ends exactly at the record's size.
static_assert(TRecInfoRec::cSize == 49 + 1);        // rManufacturer
static_assert(TConfigurationRec::cSize == 12 + 2);  // rScreenOffTime
static_assert(TEcgParamsRec::cSize == 12 + 1);      // rReconstructionMethod
static_assert(THolterParamsRec::cSize == 11 + 1);   // rElectrodeControlEnable
static_assert(TRecordingState::cSize == 11 + 1);    // rStartCode
static_assert(TIdentificationData::cSize == 50 + 2); // Year
static_assert(TBatteryRec::cSize == 3 + 1);         // rBattaryStatus
static_assert(TFileSystemInfoRec::cSize == 16 + 4); // rFilesCount
static_assert(TFileEntryRec::cSize == 36 + TDateTimeRec::cSize);
} // namespace

TRecDateRec ReadDateRec(ByteSpan aData, std::size_t aOffset) {
    TRecDateRec r;
    r.day = get_u8(aData, aOffset);
    r.month = get_u8(aData, aOffset + 1);
    r.year = get_u16le(aData, aOffset + 2);
    return r;
}

void WriteDateRec(MutableByteSpan aData, std::size_t aOffset, const TRecDateRec& aRec) {
    put_u8(aData, aOffset, aRec.day);
    put_u8(aData, aOffset + 1, aRec.month);
    put_u16le(aData, aOffset + 2, aRec.year);
}

TRecTimeRec ReadTimeRec(ByteSpan aData, std::size_t aOffset) {
    TRecTimeRec r;
    r.hour = get_u8(aData, aOffset);
    r.minute = get_u8(aData, aOffset + 1);
    r.second = get_u8(aData, aOffset + 2);
    return r;
}

void WriteTimeRec(MutableByteSpan aData, std::size_t aOffset, const TRecTimeRec& aRec) {
    put_u8(aData, aOffset, aRec.hour);
    put_u8(aData, aOffset + 1, aRec.minute);
    put_u8(aData, aOffset + 2, aRec.second);
}

TDateTimeRec ReadDateTimeRec(ByteSpan aData, std::size_t aOffset) {
    TDateTimeRec r;
    r.day = get_u8(aData, aOffset);
    r.month = get_u8(aData, aOffset + 1);
    r.year = get_u16le(aData, aOffset + 2);
    r.hour = get_u8(aData, aOffset + 4);
    r.minute = get_u8(aData, aOffset + 5);
    r.second = get_u8(aData, aOffset + 6);
    return r;
}

void WriteDateTimeRec(MutableByteSpan aData, std::size_t aOffset, const TDateTimeRec& aRec) {
    put_u8(aData, aOffset, aRec.day);
    put_u8(aData, aOffset + 1, aRec.month);
    put_u16le(aData, aOffset + 2, aRec.year);
    put_u8(aData, aOffset + 4, aRec.hour);
    put_u8(aData, aOffset + 5, aRec.minute);
    put_u8(aData, aOffset + 6, aRec.second);
}

std::optional<TDateTime> DateRecToDateTime(const TRecDateRec& aDate) {
    TDateTime date = 0;
    if (!TryEncodeDate(aDate.year, aDate.month, aDate.day, date)) return std::nullopt;
    return date;
}

std::optional<TDateTime> DateTimeRecToDateTime(const TDateTimeRec& aRec) {
    TDateTime date = 0;
    TDateTime time = 0;
    if (!TryEncodeDate(aRec.year, aRec.month, aRec.day, date) ||
        !TryEncodeTime(aRec.hour, aRec.minute, aRec.second, 0, time))
        return std::nullopt;
    return date < 0 ? date - time : date + time;
}

// ---- Recorder information and capabilities -------------------------------------------

TRecInfoRec TRecInfoRec::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TRecInfoRec r;
    r.rName = Field<32>(b, 0);
    r.rModel = get_u16le(b, 32);
    r.rModification = get_u8(b, 34);
    r.rSerial = get_u32le(b, 35);
    r.rFWVersion = get_u16le(b, 39);
    r.rProtocolVersion = get_u8(b, 41);
    r.rManufDate = ReadDateRec(b, 42);
    r.rFwEcgModuleVersion = get_u16le(b, 46);
    r.rEcgModuleProtoVersion = get_u8(b, 48);
    r.rManufacturer = get_u8(b, 49);
    return r;
}

Bytes TRecInfoRec::Encode() const {
    Bytes b(cSize);
    PutField(b, 0, rName);
    put_u16le(b, 32, rModel);
    put_u8(b, 34, rModification);
    put_u32le(b, 35, rSerial);
    put_u16le(b, 39, rFWVersion);
    put_u8(b, 41, rProtocolVersion);
    WriteDateRec(b, 42, rManufDate);
    put_u16le(b, 46, rFwEcgModuleVersion);
    put_u8(b, 48, rEcgModuleProtoVersion);
    put_u8(b, 49, rManufacturer);
    return b;
}

std::string TRecInfoRec::ModelName() const { return AnsiBytesToString(rName); }

bool TRecInfoRec::SupportHolter() const { return rModel == cModel41040 || rModel == cModel41070; }

bool TRecInfoRec::SupportStudy() const {
    switch (rModel) {
    case cModel41020:
    case cModel41021:
    case cModel41022:
    case cModel41033:
    case cModel41034:
    case cModel41035:
    case cModel41040:
    case cModel41060:
    case cModel41070: return true;
    default: return false;
    }
}

bool TRecInfoRec::SupportSaveParams() const { return SupportStudy(); }

bool TRecInfoRec::SupportCompressEcg() const {
    switch (rModel) {
    case cModel41022:
    case cModel41034:
    case cModel41035:
    case cModel41040:
    case cModel41060:
    case cModel41070: return true;
    default: return false;
    }
}

std::int64_t TRecInfoRec::FlashCapacity() const {
    if (rModel == cModel41040) return 134217728;
    if (rModel == cModel41070) return 268435456;
    return 0;
}

// ---- Parameter and state records -----------------------------------------------------

TConfigurationRec TConfigurationRec::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TConfigurationRec r;
    r.rDate = ReadDateRec(b, 0);
    r.rTime = ReadTimeRec(b, 4);
    r.rLangCode = Field<2>(b, 7);
    r.rBeep = get_u8(b, 9);
    r.rShutdownTimer = get_u8(b, 10);
    r.rShutdownTimerActive = get_u8(b, 11);
    r.rScreenOffTime = get_u16le(b, 12);
    return r;
}

Bytes TConfigurationRec::Encode() const {
    Bytes b(cSize);
    WriteDateRec(b, 0, rDate);
    WriteTimeRec(b, 4, rTime);
    PutField(b, 7, rLangCode);
    put_u8(b, 9, rBeep);
    put_u8(b, 10, rShutdownTimer);
    put_u8(b, 11, rShutdownTimerActive);
    put_u16le(b, 12, rScreenOffTime);
    return b;
}

TEcgParamsRec TEcgParamsRec::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TEcgParamsRec r;
    r.rMeasFreq = get_u16le(b, 0);
    r.rCableType = get_u8(b, 2);
    r.rFilterCode = get_u32le(b, 3);
    r.rRecordDuration = get_u32le(b, 7);
    r.rElectrodeControlEnable = get_u8(b, 11);
    r.rReconstructionMethod = get_u8(b, 12);
    return r;
}

Bytes TEcgParamsRec::Encode() const {
    Bytes b(cSize);
    put_u16le(b, 0, rMeasFreq);
    put_u8(b, 2, rCableType);
    put_u32le(b, 3, rFilterCode);
    put_u32le(b, 7, rRecordDuration);
    put_u8(b, 11, rElectrodeControlEnable);
    put_u8(b, 12, rReconstructionMethod);
    return b;
}

THolterParamsRec THolterParamsRec::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    THolterParamsRec r;
    r.rMeasFreq = get_u16le(b, 0);
    r.rCableType = get_u8(b, 2);
    r.rFilterCode = get_u32le(b, 3);
    r.rInvDuration = get_u32le(b, 7);
    r.rElectrodeControlEnable = get_u8(b, 11);
    return r;
}

Bytes THolterParamsRec::Encode() const {
    Bytes b(cSize);
    put_u16le(b, 0, rMeasFreq);
    put_u8(b, 2, rCableType);
    put_u32le(b, 3, rFilterCode);
    put_u32le(b, 7, rInvDuration);
    put_u8(b, 11, rElectrodeControlEnable);
    return b;
}

TRecordingState TRecordingState::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TRecordingState r;
    r.rStartTime = ReadDateTimeRec(b, 0);
    r.rDuration = get_u32le(b, 7);
    r.rStartCode = get_u8(b, 11);
    return r;
}

Bytes TRecordingState::Encode() const {
    Bytes b(cSize);
    WriteDateTimeRec(b, 0, rStartTime);
    put_u32le(b, 7, rDuration);
    put_u8(b, 11, rStartCode);
    return b;
}

TIdentificationData TIdentificationData::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TIdentificationData r;
    r.Name = Field<32>(b, 0);
    r.Model = get_u32le(b, 32);
    r.Modification = get_u32le(b, 36);
    r.Serial = get_u32le(b, 40);
    r.Manufacturer = get_u32le(b, 44);
    r.Day = get_u8(b, 48);
    r.Month = get_u8(b, 49);
    r.Year = get_u16le(b, 50);
    return r;
}

Bytes TIdentificationData::Encode() const {
    Bytes b(cSize);
    PutField(b, 0, Name);
    put_u32le(b, 32, Model);
    put_u32le(b, 36, Modification);
    put_u32le(b, 40, Serial);
    put_u32le(b, 44, Manufacturer);
    put_u8(b, 48, Day);
    put_u8(b, 49, Month);
    put_u16le(b, 50, Year);
    return b;
}

TBatteryRec TBatteryRec::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TBatteryRec r;
    r.rVoltage = get_u16le(b, 0);
    r.rCharged = get_u8(b, 2);
    r.rBattaryStatus = get_u8(b, 3);
    return r;
}

Bytes TBatteryRec::Encode() const {
    Bytes b(cSize);
    put_u16le(b, 0, rVoltage);
    put_u8(b, 2, rCharged);
    put_u8(b, 3, rBattaryStatus);
    return b;
}

TFileSystemInfoRec TFileSystemInfoRec::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TFileSystemInfoRec r;
    r.rCapacity = get_i64le(b, 0);
    r.rFreeSpace = get_i64le(b, 8);
    r.rFilesCount = get_i32le(b, 16);
    return r;
}

Bytes TFileSystemInfoRec::Encode() const {
    Bytes b(cSize);
    put_i64le(b, 0, rCapacity);
    put_i64le(b, 8, rFreeSpace);
    put_i32le(b, 16, rFilesCount);
    return b;
}

TFileEntryRec TFileEntryRec::Decode(ByteSpan aData) {
    const auto b = Padded<cSize>(aData);
    TFileEntryRec r;
    r.rName = Field<32>(b, 0);
    r.rSize = get_u32le(b, 32);
    r.rTime = ReadDateTimeRec(b, 36);
    return r;
}

Bytes TFileEntryRec::Encode() const {
    Bytes b(cSize);
    PutField(b, 0, rName);
    put_u32le(b, 32, rSize);
    WriteDateTimeRec(b, 36, rTime);
    return b;
}

TRecFileInfo TRecFileInfo::FromEntry(const TFileEntryRec& aEntry) {
    TRecFileInfo info;
    info.rName = AnsiBytesToString(aEntry.rName);
    info.rFileSize = aEntry.rSize;
    if (auto t = DateTimeRecToDateTime(aEntry.rTime))
        info.rFileTime = *t;
    else if (auto d = DateRecToDateTime({aEntry.rTime.day, aEntry.rTime.month, aEntry.rTime.year}))
        info.rFileTime = *d;
    return info;
}

// ---- Patient record ------------------------------------------------------------------

std::size_t WriteString(Bytes& aDest, const std::string& aText) {
    const Bytes units = EncodeUtf16Be(Utf8ToUtf16(aText));
    const std::size_t count = units.size() / 2;
    if (count > 0xFFFF) throw ERangeError("Text too long for the recorder: " + std::to_string(count) + " units");
    TByteWriter w(aDest);
    w.u16le(static_cast<std::uint16_t>(count));
    w.bytes(units);
    return 2 + units.size();
}

bool ReadString(ByteSpan aSource, std::size_t aOffset, std::size_t& aLength, std::string& aText) {
    if (aOffset > aSource.size() || aSource.size() - aOffset < 2) return false;
    const std::size_t count = get_u16le(aSource, aOffset);
    if (aSource.size() - aOffset - 2 < 2 * count) return false;
    aText = count == 0 ? std::string() : Utf16ToUtf8(DecodeUtf16Be(aSource.subspan(aOffset + 2, 2 * count)));
    aLength = 2 + 2 * count;
    return true;
}

Bytes EncodePatientRecord(const TRecPatientInfoRec& aInfo) {
    Bytes b;
    b.reserve(24);
    TByteWriter w(b);
    w.u8(cTypePatientInfo);
    TRecDateRec date;
    try {
        const TDateTimeParts p = DecodeDateTime(aInfo.Birthdate);
        date.SetDate(static_cast<std::uint16_t>(p.Year), static_cast<std::uint8_t>(p.Month),
                     static_cast<std::uint8_t>(p.Day));
    } catch (const ERangeError&) {
        // A date outside the calendar goes out as zeros, which the recorder reads as none.
    }
    w.zeros(TRecDateRec::cSize);
    WriteDateRec(b, 1, date);
    w.u8(aInfo.Gender ? 0 : 1);
    w.u16le(CheckedCast<std::uint16_t>(aInfo.Height));
    w.u16le(CheckedCast<std::uint16_t>(aInfo.Weight));
    for (const std::string* text :
         {&aInfo.Name, &aInfo.Note, &aInfo.IdCode, &aInfo.Address, &aInfo.Phone, &aInfo.Extra, &aInfo.Email})
        WriteString(b, *text);
    return b;
}

bool DecodePatientRecord(ByteSpan aData, TRecPatientInfoRec& aInfo) {
    aInfo = TRecPatientInfoRec{};
    aInfo.Birthdate = EncodeDate(1900, 1, 1);
    // The fixed fields that came are taken; those that did not keep their defaults.
    const auto head = Padded<9>(aData);
    if (aData.size() >= 4)
        if (auto d = DateRecToDateTime(ReadDateRec(head, 0))) aInfo.Birthdate = *d;
    if (aData.size() >= 5) aInfo.Gender = get_u8(head, 4) == 0;
    if (aData.size() >= 7) aInfo.Height = get_u16le(head, 5);
    if (aData.size() < 9) return false;
    aInfo.Weight = get_u16le(head, 7);
    std::size_t at = 9;
    for (std::string* text :
         {&aInfo.Name, &aInfo.Note, &aInfo.IdCode, &aInfo.Address, &aInfo.Phone, &aInfo.Extra, &aInfo.Email}) {
        std::size_t length = 0;
        if (!ReadString(aData, at, length, *text)) return false;
        at += length;
    }
    return true;
}

// ---- Texts, filters and requests -----------------------------------------------------

std::string AnsiBytesToString(ByteSpan aBytes) {
    std::size_t first = 0;
    std::size_t last = aBytes.size();
    while (first < last && IsBlankOrControl(aBytes[first])) ++first;
    while (last > first && IsBlankOrControl(aBytes[last - 1])) --last;
    const ByteSpan kept = aBytes.subspan(first, last - first);
    return AnsiToUtf8(std::string(kept.begin(), kept.end()));
}

void StringToAnsiBytes(const std::string& aText, MutableByteSpan aDest) {
    const std::string ansi = Utf8ToAnsi(aText);
    std::fill(aDest.begin(), aDest.end(), std::uint8_t{0});
    std::copy_n(ansi.begin(), std::min(ansi.size(), aDest.size()), aDest.begin());
}

namespace {
// Bit of the recorder's filter code for each filter, in code-bit order.
constexpr TFilterModule kCodeBits[] = {ftLF,    ftAC50,  ftAC60,   ftADS,  ftF25,    ftF35,
                                       ftHF005, ftHF001, ftHF0005, ftHF01, ftFinger, ftFQRS};
} // namespace

TFiltersModule FiltersFromCode(std::uint32_t aFilterCode) {
    TFiltersModule set;
    for (std::size_t bit = 0; bit < std::size(kCodeBits); ++bit)
        if (aFilterCode & (1u << bit)) set.Include(kCodeBits[bit]);
    return set;
}

std::uint32_t FilterCodeFromFilters(TFiltersModule aFilters) {
    std::uint32_t code = 0;
    for (std::size_t bit = 0; bit < std::size(kCodeBits); ++bit)
        if (aFilters.Contains(kCodeBits[bit])) code |= 1u << bit;
    return code;
}

Bytes CommandRequest(std::uint16_t aCode) {
    Bytes b;
    TByteWriter w(b);
    w.u8(cTypeCommand);
    w.u16le(aCode);
    return b;
}

Bytes RecordRequest(std::uint8_t aType, ByteSpan aBody) {
    Bytes b;
    b.reserve(1 + aBody.size());
    b.push_back(aType);
    b.insert(b.end(), aBody.begin(), aBody.end());
    return b;
}

Bytes FileInfoRequest(std::uint16_t aIndex) {
    Bytes b;
    TByteWriter w(b);
    w.u8(cTypeFileInfoRq);
    w.u16le(aIndex);
    return b;
}

Bytes HolterFileInfoRequest() {
    Bytes b;
    TByteWriter w(b);
    w.u8(cTypeHolterFileInfoRq);
    w.u16le(1);
    return b;
}

Bytes FilePortionRequest(const std::string& aFileName, std::uint32_t aStart, std::uint32_t aCount) {
    Bytes b(1 + 32 + 4 + 4);
    b[0] = cTypeFilePortionRq;
    StringToAnsiBytes(aFileName, MutableByteSpan(b).subspan(1, 32));
    put_u32le(b, 33, aStart);
    put_u32le(b, 37, aCount);
    return b;
}

Bytes FirmwareBlockRequest(std::uint32_t aPosition, ByteSpan aBlock) {
    Bytes b;
    b.reserve(9 + aBlock.size());
    TByteWriter w(b);
    w.u8(cTypeFirmwareBlock);
    w.u32le(aPosition);
    w.u32le(static_cast<std::uint32_t>(aBlock.size()));
    w.bytes(aBlock);
    return b;
}

} // namespace kestrova
