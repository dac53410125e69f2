/*
 * Builds and parses the recorder's records and requests: it turns record dates into TDateTime,
 * answers model capability checks, converts file entries, and encodes the patient record as a
 * 9-byte fixed head followed by seven counted UTF-16BE texts. ANSI text fields are trimmed on
 * reading and zero-padded on writing, and the filter set maps to a 12-bit code. The request
 * builders each produce a type byte followed by a little-endian body. ReplyTypeOf maps a request
 * to the packet type that can answer it, so a reply of any other type can be told apart.
 */
#include "link/QebComRecords.h"

#include "base/Numeric.h"
#include "base/TextCodec.h"

#include <algorithm>

namespace kestrova {

namespace {

// Any byte up to and including space (0x20) counts as blank, so trimming also strips zero padding
// and control bytes.
bool IsBlankOrControl(std::uint8_t c) {
    return c <= 0x20;
}

// The fixed head of the patient record, in front of its counted texts.
struct TPatientHeadRec {
    // The 9 bytes are made of a 4-byte date, a 1-byte gender, then height and weight at 2 bytes
    // each; the static_assert checks that Fields() adds up to this.
    static constexpr std::size_t cSize = 9;
    TRecDateRec BirthDate;
    std::uint8_t Gender = 0; // 0 for male
    std::uint16_t Height = 0;
    std::uint16_t Weight = 0;

    // Fields() gives the members in wire order; the encoder and decoder walk this tuple, so
    // reordering it changes the byte layout.
    static constexpr auto Fields() {
        using R = TPatientHeadRec;
        return std::tuple{&R::BirthDate, &R::Gender, &R::Height, &R::Weight};
    }
};
static_assert(RecordSize<TPatientHeadRec>() == TPatientHeadRec::cSize);

// The body of a file-portion request (0xC6).
struct TFilePortionRqRec {
    // A 32-byte name plus two 32-bit fields gives 40 bytes.
    static constexpr std::size_t cSize = 40;
    std::array<std::uint8_t, 32> Name{}; // ANSI, zero-padded
    std::uint32_t Start = 0;
    std::uint32_t Count = 0;

    static constexpr auto Fields() {
        using R = TFilePortionRqRec;
        return std::tuple{&R::Name, &R::Start, &R::Count};
    }
};
static_assert(RecordSize<TFilePortionRqRec>() == TFilePortionRqRec::cSize);

} // namespace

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
    // This keeps the time-of-day fraction on the same side of zero as the day count: day -2 at
    // 06:00 gives -2.25, not -1.75.
    return date < 0 ? date - time : date + time;
}

// ---- Recorder information and capabilities -------------------------------------------

std::string TRecInfoRec::ModelName() const {
    return AnsiBytesToString(rName);
}

// Only these two models report Holter support.
bool TRecInfoRec::SupportHolter() const {
    return rModel == cModel41040 || rModel == cModel41070;
}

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
    case cModel41070:
        return true;
    default:
        return false;
    }
}

// Uses exactly the model list of SupportStudy.
bool TRecInfoRec::SupportSaveParams() const {
    return SupportStudy();
}

bool TRecInfoRec::SupportCompressEcg() const {
    switch (rModel) {
    case cModel41022:
    case cModel41034:
    case cModel41035:
    case cModel41040:
    case cModel41060:
    case cModel41070:
        return true;
    default:
        return false;
    }
}

// The sizes are 128 MiB and 256 MiB for the two Holter models; every other model gives 0.
std::int64_t TRecInfoRec::FlashCapacity() const {
    if (rModel == cModel41040) return 134217728;
    if (rModel == cModel41070) return 268435456;
    return 0;
}

// ---- File entries --------------------------------------------------------------------

TRecFileInfo TRecFileInfo::FromEntry(const TFileEntryRec& aEntry) {
    TRecFileInfo info;
    info.rName = AnsiBytesToString(aEntry.rName);
    info.rFileSize = aEntry.rSize;
    // If the time part is invalid, the date alone is used; if that fails too, rFileTime keeps its
    // default.
    if (auto t = DateTimeRecToDateTime(aEntry.rTime))
        info.rFileTime = *t;
    else if (auto d = DateRecToDateTime({aEntry.rTime.day, aEntry.rTime.month, aEntry.rTime.year}))
        info.rFileTime = *d;
    return info;
}

// ---- Patient record ------------------------------------------------------------------

std::size_t WriteString(Bytes& aDest, const std::string& aText) {
    // The count is little-endian but the units are big-endian. For example, "Ab" writes count 2
    // and then 4 bytes, and the function returns 6.
    const Bytes units = EncodeUtf16Be(Utf8ToUtf16(aText));
    const std::size_t count = units.size() / 2;
    // The 16-bit count field cannot hold more than 65,535 units, so the text is refused rather
    // than cut.
    if (count > 0xFFFF)
        throw ERangeError("Text too long for the recorder: " + std::to_string(count) + " units");
    TByteWriter w(aDest);
    w.u16le(static_cast<std::uint16_t>(count));
    w.bytes(units);
    return 2 + units.size();
}

bool ReadString(ByteSpan aSource, std::size_t aOffset, std::size_t& aLength, std::string& aText) {
    // Both checks are written so that no unsigned subtraction can underflow: an offset past the
    // end, or fewer than 2 bytes left, fails.
    if (aOffset > aSource.size() || aSource.size() - aOffset < 2) return false;
    const std::size_t count = get_u16le(aSource, aOffset);
    // The declared count must fit in the bytes that remain; on failure, aText and aLength are left
    // as they were.
    if (aSource.size() - aOffset - 2 < 2 * count) return false;
    aText = count == 0 ? std::string() : Utf16ToUtf8(DecodeUtf16Be(aSource.subspan(aOffset + 2, 2 * count)));
    // aLength covers the count field and the text, so the caller can step to the next string.
    aLength = 2 + 2 * count;
    return true;
}

Bytes EncodePatientRecord(const TRecPatientInfoRec& aInfo) {
    TPatientHeadRec head;
    try {
        const TDateTimeParts p = DecodeDateTime(aInfo.Birthdate);
        head.BirthDate.SetDate(static_cast<std::uint16_t>(p.Year), static_cast<std::uint8_t>(p.Month),
                               static_cast<std::uint8_t>(p.Day));
    } catch (const ERangeError&) {
        // A date outside the calendar goes out as zeros, which the recorder reads as none.
    }
    // Gender true is written as 0 and false as 1; DecodePatientRecord maps 0 back to true.
    head.Gender = aInfo.Gender ? 0 : 1;
    head.Height = CheckedCast<std::uint16_t>(aInfo.Height);
    head.Weight = CheckedCast<std::uint16_t>(aInfo.Weight);
    // Byte 0 holds the record type and the head starts at byte 1; the texts are appended after the
    // head.
    Bytes b(1 + TPatientHeadRec::cSize);
    b[0] = cTypePatientInfo;
    EncodeRecord(head, b, 1);
    // The order of the texts must match the order in DecodePatientRecord, since nothing in the
    // record marks which text is which.
    for (const std::string* text :
         {&aInfo.Name, &aInfo.Note, &aInfo.IdCode, &aInfo.Address, &aInfo.Phone, &aInfo.Extra, &aInfo.Email})
        WriteString(b, *text);
    return b;
}

bool DecodePatientRecord(ByteSpan aData, TRecPatientInfoRec& aInfo) {
    // The record is reset first, so every field that does not arrive keeps a known default, with
    // the birth date set to 1 January 1900.
    aInfo = TRecPatientInfoRec{};
    aInfo.Birthdate = EncodeDate(1900, 1, 1);
    // The fixed fields that came are taken; those that did not keep their defaults.
    const auto head = DecodeRecordZeroFilled<TPatientHeadRec>(aData);
    if (aData.size() >= 4)
        if (auto d = DateRecToDateTime(head.BirthDate)) aInfo.Birthdate = *d;
    if (aData.size() >= 5) aInfo.Gender = head.Gender == 0;
    if (aData.size() >= 7) aInfo.Height = head.Height;
    // Data shorter than the head returns false, but the fields read up to that point stay filled
    // in.
    if (aData.size() < TPatientHeadRec::cSize) return false;
    aInfo.Weight = head.Weight;
    std::size_t at = TPatientHeadRec::cSize;
    for (std::string* text : {&aInfo.Name, &aInfo.Note, &aInfo.IdCode, &aInfo.Address, &aInfo.Phone,
                              &aInfo.Extra, &aInfo.Email}) {
        std::size_t length = 0;
        // A truncated text ends decoding with false; texts read before it are kept.
        if (!ReadString(aData, at, length, *text)) return false;
        at += length;
    }
    return true;
}

// ---- Texts, filters and requests -----------------------------------------------------

std::string AnsiBytesToString(ByteSpan aBytes) {
    std::size_t first = 0;
    std::size_t last = aBytes.size();
    // The leading and trailing blanks are cut before the ANSI conversion; the bytes in between are
    // kept as they are.
    while (first < last && IsBlankOrControl(aBytes[first]))
        ++first;
    while (last > first && IsBlankOrControl(aBytes[last - 1]))
        --last;
    const ByteSpan kept = aBytes.subspan(first, last - first);
    return AnsiToUtf8(std::string(kept.begin(), kept.end()));
}

void StringToAnsiBytes(const std::string& aText, MutableByteSpan aDest) {
    const std::string ansi = Utf8ToAnsi(aText);
    // The field is zero-filled first. A longer text is cut to the field size with no terminator,
    // so a 40-byte name fills all 32 bytes.
    std::fill(aDest.begin(), aDest.end(), std::uint8_t{0});
    std::copy_n(ansi.begin(), std::min(ansi.size(), aDest.size()), aDest.begin());
}

namespace {
// Bit of the recorder's filter code for each filter, in code-bit order.
constexpr TFilterModule cCodeBits[] = {ftLF,    ftAC50,  ftAC60,   ftADS,  ftF25,    ftF35,
                                       ftHF005, ftHF001, ftHF0005, ftHF01, ftFinger, ftFQRS};
} // namespace

// Bit i of the code selects cCodeBits[i]; bits 12 and above are ignored. For example, code 0x5
// gives ftLF and ftAC60.
TFiltersModule FiltersFromCode(std::uint32_t aFilterCode) {
    TFiltersModule set;
    for (std::size_t bit = 0; bit < std::size(cCodeBits); ++bit)
        if (aFilterCode & (1u << bit)) set.Include(cCodeBits[bit]);
    return set;
}

// The inverse of FiltersFromCode, using the same bit table, so the two functions round-trip any
// set built from the listed filters.
std::uint32_t FilterCodeFromFilters(TFiltersModule aFilters) {
    std::uint32_t code = 0;
    for (std::size_t bit = 0; bit < std::size(cCodeBits); ++bit)
        if (aFilters.Contains(cCodeBits[bit])) code |= 1u << bit;
    return code;
}

// Produces three bytes: the command type, then the 16-bit code in little-endian order.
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
    // The body always carries index 1.
    w.u16le(1);
    return b;
}

// Start and Count go out as 32-bit values, and the name is cut or zero-padded to 32 bytes.
Bytes FilePortionRequest(const std::string& aFileName, std::uint32_t aStart, std::uint32_t aCount) {
    TFilePortionRqRec rq;
    StringToAnsiBytes(aFileName, rq.Name);
    rq.Start = aStart;
    rq.Count = aCount;
    return RecordRequest(cTypeFilePortionRq, EncodeRecord(rq));
}

// The block is preceded by a 9-byte head made of the type, the position and the block length.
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

// Returns nullopt for an unknown request type, an unknown command, or a command shorter than its 3
// bytes.
std::optional<std::uint8_t> ReplyTypeOf(ByteSpan aRequest) {
    if (aRequest.empty()) return std::nullopt;
    switch (aRequest[0]) {
    case cTypeCommand:
        if (aRequest.size() < 3) return std::nullopt;
        switch (get_u16le(aRequest, 1)) {
        case cCommandGetRecordingState:
            return cTypeRecordingState;
        case cCommandGetEcgParams:
            return cTypeEcgParams;
        case cCommandGetPatientInfo:
            return cTypePatientInfo;
        case cCommandGetFileSystemInfo:
            return cTypeFileSystemInfo;
        case cCommandGetHolterParams:
            return cTypeHolterParams;
        case cCommandGetRecInfo:
            return cRecInfoRecType;
        case cCommandGetBattery:
            return cTypeBatteryInfo;
        case cCommandGetConfiguration:
            return cTypeConfiguration;
        case cCommandGetOperationMode:
            return cTypeOperationMode;
        // These commands return no record, only a result code.
        case cCommandDeleteAllFiles:
        case cCommandStopRecording:
        case cCommandFwComplete:
        case cCommandStartBootloader:
        case cCommandStartFw0:
        case cCommandStartFw1:
        case cCommandStartEcgFwUpload:
        case cCommandPowerOff:
            return cTypeResCodeRs;
        default:
            return std::nullopt;
        }
    // These requests write a record or trigger an action, and each is answered by a result code.
    case cTypeConfiguration:
    case cTypeEcgParams:
    case cTypeHolterParams:
    case cTypeDeleteHolterInv:
    case cTypeStartHolterInv:
    case cTypeOperationMode:
    case cTypeIdentification:
    case cTypePatientInfo:
    case cTypeFirmwareBlock:
        return cTypeResCodeRs;
    case cTypeFileInfoRq:
    case cTypeHolterFileInfoRq:
        return cTypeFileInfo;
    case cTypeFilePortionRq:
        return cTypeFileData;
    default:
        return std::nullopt;
    }
}

} // namespace kestrova
