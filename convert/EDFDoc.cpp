/*
 * Holds an EDF header as fixed-width text: each general field is its own string, and each
 * per-signal field is one string with every signal's value side by side. After every change the
 * header is rebuilt as one text, ready to write. Setters check ranges; on failure they set a
 * status and store "NaN" instead of throwing. Getters parse the text and set a status on bad
 * input. Reading checks the general header's byte count against its signal count, then parses the
 * full header into locals and adopts it only if every check passes. Data records hold 16-bit
 * little-endian samples, signal after signal; they are sized from the sample-count fields,
 * appended at the stream's end and read back by index with scaling.
 */
#include "convert/EDFDoc.h"

#include "base/FileStream.h"
#include "base/Numeric.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace kestrova {

namespace {

// The largest 8-digit number, used as the ceiling for counts and numeric fields.
constexpr std::int64_t cMaxCount = 99'999'999;
constexpr std::int64_t cMinPhysical = cEdfMinPhysical;
constexpr std::int64_t cMaxPhysical = 99'999'999;
const std::string cNaNText = "NaN";
// A limit on the total samples per data record, 4,194,304, which is 8 MiB of raw bytes at two
// bytes each.
constexpr std::int64_t cMaxRecordSamples = 4 * 1024 * 1024;

// Strips only spaces; empty or all-space text gives an empty string.
std::string Trim(const std::string& aText) {
    const auto b = aText.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const auto e = aText.find_last_not_of(' ');
    return aText.substr(b, e - b + 1);
}

// A whole field as an integer; none when it holds anything else.
std::optional<std::int64_t> ParseCount(const std::string& aText) {
    const std::string t = Trim(aText);
    std::int64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// Keeps the last two digits, so 2024 gives "24" and 7 gives "07".
std::string TwoDigits(int aValue) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", aValue % 100);
    return buf;
}

} // namespace

// Cuts to the width, replaces any byte outside 32..126 with '_' and pads with spaces: ("ab\tc", 6)
// gives "ab_c  ".
std::string EdfField(const std::string& aText, std::int32_t aWidth) {
    std::string r = aText.substr(0, static_cast<std::size_t>(aWidth));
    for (char& c : r)
        if (c < 32 || c > 126) c = '_';
    r.resize(static_cast<std::size_t>(aWidth), ' ');
    return r;
}

// Fixed notation, so 1e-7 gives "0.0000001" and 0.5 gives "0.5". The text is not cut here;
// SetSignal fits it to the field width.
std::string EdfNumberText(double aValue) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::fixed);
    if (res.ec != std::errc()) return cNaNText;
    return std::string(buf, res.ptr);
}

// The default header has version "0", no signals and "-1" data records. The start date and time
// are stored as given, without EdfField padding.
TEDFDoc::TEDFDoc() {
    fGeneral[gfVersion] = EdfField("0", cGeneralWidth[gfVersion]);
    fGeneral[gfLocalPatID] = EdfField("", cGeneralWidth[gfLocalPatID]);
    fGeneral[gfLocalRecID] = EdfField("", cGeneralWidth[gfLocalRecID]);
    fGeneral[gfStartDate] = cEdfClippingDate;
    fGeneral[gfStartTime] = "00.00.00";
    fGeneral[gfNumOfBytes] = EdfField("", cGeneralWidth[gfNumOfBytes]);
    fGeneral[gfReserved] = EdfField("", cGeneralWidth[gfReserved]);
    fGeneral[gfNumOfDataRecs] = EdfField("-1", cGeneralWidth[gfNumOfDataRecs]);
    fGeneral[gfDurOfData] = EdfField("", cGeneralWidth[gfDurOfData]);
    fGeneral[gfNumOfSignals] = EdfField("", cGeneralWidth[gfNumOfSignals]);
    CompileHeaderText();
}

// Writes the byte count into its own field before joining the fields, so it must run after every
// change to fSignalCount. Joining all general fields, then each per-signal string, gives every
// signal's first field, then every signal's second field, and so on.
void TEDFDoc::CompileHeaderText() {
    const std::int64_t bytes =
        cEdfGeneralHeaderBytes + static_cast<std::int64_t>(fSignalCount) * cEdfSignalHeaderBytes;
    fGeneral[gfNumOfBytes] = EdfField(std::to_string(bytes), cGeneralWidth[gfNumOfBytes]);
    fHeaderText.clear();
    fHeaderText.reserve(static_cast<std::size_t>(bytes));
    for (const auto& f : fGeneral)
        fHeaderText += f;
    for (const auto& f : fSignals)
        fHeaderText += f;
}

// Every setter ends in CompileHeaderText, so fHeaderText always matches the fields.
void TEDFDoc::SetGeneral(TGeneralField aField, const std::string& aText) {
    fGeneral[aField] = EdfField(aText, cGeneralWidth[aField]);
    CompileHeaderText();
}

bool TEDFDoc::CheckPosition(std::int32_t aPosition) {
    if (aPosition < 0 || aPosition >= fSignalCount) {
        SetStatus(cEdfStatusRange);
        return false;
    }
    return true;
}

// Signal p's value for a field sits at p × width in that field's string: with width 16, signal 2
// starts at offset 32.
void TEDFDoc::SetSignal(TSignalField aField, std::int32_t aPosition, const std::string& aText) {
    if (!CheckPosition(aPosition)) return;
    const auto w = static_cast<std::size_t>(cSignalWidth[aField]);
    fSignals[aField].replace(static_cast<std::size_t>(aPosition) * w, w,
                             EdfField(aText, cSignalWidth[aField]));
    CompileHeaderText();
}

// An out-of-range position returns empty text without setting a status; ParseCount then yields
// none.
std::string TEDFDoc::GetSignal(TSignalField aField, std::int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= fSignalCount) return {};
    const auto w = static_cast<std::size_t>(cSignalWidth[aField]);
    return fSignals[aField].substr(static_cast<std::size_t>(aPosition) * w, w);
}

// On failure the caller still stores the "NaN" text, so the bad value shows in the header.
bool TEDFDoc::StoreNumber(std::int64_t aValue, std::int64_t aMin, std::int64_t aMax, std::string& aText) {
    if (aValue < aMin || aValue > aMax) {
        SetStatus(cEdfStatusRange);
        aText = cNaNText;
        return false;
    }
    aText = std::to_string(aValue);
    return true;
}

void TEDFDoc::SetNumOfDataRecs(std::int64_t aValue) {
    std::string text;
    StoreNumber(aValue, 0, cMaxCount, text);
    // Zero records is written as "-1", the same text as the constructor's default.
    if (aValue == 0) text = "-1";
    SetGeneral(gfNumOfDataRecs, text);
}

void TEDFDoc::SetDurOfData(std::int64_t aValue) {
    std::string text;
    StoreNumber(aValue, 0, cMaxCount, text);
    SetGeneral(gfDurOfData, text);
}

// An out-of-range count only writes "NaN" into the field and keeps the old signal count and
// per-signal strings. An accepted count pads new signals with spaces or cuts removed ones, then
// resizes the records.
void TEDFDoc::SetNumOfSignals(std::int64_t aValue) {
    std::string text;
    if (!StoreNumber(aValue, 0, cEdfMaxSignals, text)) {
        SetGeneral(gfNumOfSignals, text);
        return;
    }
    fSignalCount = static_cast<std::int32_t>(aValue);
    for (std::size_t f = 0; f < sfCount; ++f)
        fSignals[f].resize(static_cast<std::size_t>(fSignalCount) * static_cast<std::size_t>(cSignalWidth[f]),
                           ' ');
    fGeneral[gfNumOfSignals] = EdfField(text, cGeneralWidth[gfNumOfSignals]);
    SizeDataRecord();
    CompileHeaderText();
}

void TEDFDoc::SetSignalNumber(TSignalField aField, std::int32_t aPosition, std::int64_t aValue,
                              std::int64_t aMin, std::int64_t aMax) {
    if (!CheckPosition(aPosition)) return;
    std::string text;
    StoreNumber(aValue, aMin, aMax, text);
    SetSignal(aField, aPosition, text);
}

void TEDFDoc::SetPhysical(TSignalField aField, std::int32_t aPosition, double aValue) {
    if (!CheckPosition(aPosition)) return;
    // Rejects NaN, infinities and anything outside cMinPhysical..99,999,999.
    if (!std::isfinite(aValue) || aValue < static_cast<double>(cMinPhysical) ||
        aValue > static_cast<double>(cMaxPhysical)) {
        SetStatus(cEdfStatusRange);
        SetSignal(aField, aPosition, cNaNText);
        return;
    }
    SetSignal(aField, aPosition, EdfNumberText(aValue));
}

void TEDFDoc::SetDigMin(std::int32_t aPosition, std::int64_t aValue) {
    SetSignalNumber(sfDigMin, aPosition, aValue, cMinPhysical, cMaxPhysical);
}

void TEDFDoc::SetDigMax(std::int32_t aPosition, std::int64_t aValue) {
    if (!CheckPosition(aPosition)) return;
    // Flags a digital range status when the maximum is not above the stored minimum, but stores
    // the value anyway; 0 is exempt. Setting the minimum first gives the check a real value to
    // compare with.
    if (aValue != 0 && aValue <= iGetDigMin(aPosition)) SetStatus(cEdfStatusDigRange);
    SetSignalNumber(sfDigMax, aPosition, aValue, cMinPhysical, cMaxPhysical);
}

// Changing one signal's sample count resizes every signal's record buffers.
void TEDFDoc::SetNumOfSamples(std::int32_t aPosition, std::int64_t aValue) {
    SetSignalNumber(sfNumOfSamples, aPosition, aValue, 0, cMaxCount);
    SizeDataRecord();
}

// An unparsable or negative count gives 0 samples, and the count is capped at 99,999,999. The raw
// and scaled buffers always have equal sizes.
void TEDFDoc::SizeDataRecord() {
    fRawDataRecord.resize(static_cast<std::size_t>(fSignalCount));
    fScaledDataRecord.resize(static_cast<std::size_t>(fSignalCount));
    for (std::int32_t i = 0; i < fSignalCount; ++i) {
        const std::int64_t n =
            std::clamp<std::int64_t>(ParseCount(GetSignal(sfNumOfSamples, i)).value_or(0), 0, cMaxCount);
        fRawDataRecord[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(n));
        fScaledDataRecord[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(n));
    }
}

void TEDFDoc::SetDateTimeText(TGeneralField aField, const std::string& aText) {
    // Keeps only the first 8 characters. Shorter text sets a status and leaves the field all
    // spaces.
    if (aText.size() < 8) {
        SetStatus(cEdfStatusDateTime);
        SetGeneral(aField, "");
        return;
    }
    SetGeneral(aField, aText.substr(0, 8));
}

// For example, 5 March 2024 becomes "05.03.24".
void TEDFDoc::SetStartDate(TDateTime aValue) {
    const TDateTimeParts p = DecodeDateTime(aValue);
    SetStartDate(TwoDigits(p.Day) + "." + TwoDigits(p.Month) + "." + TwoDigits(p.Year));
}

void TEDFDoc::SetStartTime(TDateTime aValue) {
    const TDateTimeParts p = DecodeDateTime(aValue);
    SetStartTime(TwoDigits(p.Hour) + "." + TwoDigits(p.Minute) + "." + TwoDigits(p.Second));
}

namespace {

// "aa.bb.cc" into three numbers; false for anything else.
bool SplitDotted(const std::string& aText, int& a, int& b, int& c) {
    // Reads characters 0–1, 3–4 and 6–7: "05.03.24" gives 5, 3 and 24. The "-1" placeholder fails
    // the dot check.
    if (aText.size() < 8 || aText[2] != '.' || aText[5] != '.') return false;
    auto two = [&](std::size_t at, int& v) {
        const auto r = std::from_chars(aText.data() + at, aText.data() + at + 2, v);
        return r.ec == std::errc() && r.ptr == aText.data() + at + 2;
    };
    return two(0, a) && two(3, b) && two(6, c);
}

} // namespace

// Two-digit years below 85 map to 2000 onward and the rest to the 1900s: 24 gives 2024 and 99
// gives 1999. Failure returns 0 with a status.
TDateTime TEDFDoc::dGetStartDate() {
    int d = 0, m = 0, y = 0;
    TDateTime r = 0;
    if (!SplitDotted(fGeneral[gfStartDate], d, m, y) ||
        !TryEncodeDate(y < 85 ? 2000 + y : 1900 + y, m, d, r)) {
        SetStatus(cEdfStatusNotNumber);
        return 0;
    }
    return r;
}

TDateTime TEDFDoc::dGetStartTime() {
    int h = 0, n = 0, s = 0;
    TDateTime r = 0;
    if (!SplitDotted(fGeneral[gfStartTime], h, n, s) || !TryEncodeTime(h, n, s, 0, r)) {
        SetStatus(cEdfStatusNotNumber);
        return 0;
    }
    return r;
}

std::int32_t TEDFDoc::ParseInt(const std::string& aText) {
    const auto v = ParseCount(aText);
    // A value outside the 32-bit range counts as not a number and returns 0.
    if (!v || !std::in_range<std::int32_t>(*v)) {
        SetStatus(cEdfStatusNotNumber);
        return 0;
    }
    return static_cast<std::int32_t>(*v);
}

double TEDFDoc::ParseReal(const std::string& aText) {
    const std::string t = Trim(aText);
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // Failure returns NaN, so any scaling that uses the value also becomes NaN.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
        SetStatus(cEdfStatusNotNumber);
        return std::numeric_limits<double>::quiet_NaN();
    }
    return v;
}

// Two bytes per sample: signals of 500 and 250 samples give 1,500 bytes.
std::int64_t TEDFDoc::DataRecordBytes() {
    std::int64_t n = 0;
    for (const auto& s : fRawDataRecord)
        n += 2 * static_cast<std::int64_t>(s.size());
    return n;
}

void TEDFDoc::WriteHeader(TStream& aStream) {
    // Always writes from offset 0, so calling it again after records are appended rewrites the
    // header in place while its size stays the same.
    aStream.Seek(0, TSeekOrigin::soBeginning);
    aStream.WriteBuffer(fHeaderText.data(), static_cast<std::int64_t>(fHeaderText.size()));
}

void TEDFDoc::WriteDataRecord(TStream& aStream) {
    // An empty stream means no header has been written, so the record is refused. Otherwise the
    // record is appended at the end.
    if (aStream.Seek(0, TSeekOrigin::soEnd) == 0) {
        SetStatus(cEdfStatusNoHeader);
        return;
    }
    fRecordBytes.resize(static_cast<std::size_t>(DataRecordBytes()));
    std::size_t at = 0;
    for (const auto& s : fRawDataRecord) {
        if constexpr (std::endian::native == std::endian::little) {
            // Samples are stored little-endian: on such a host the bytes are the same.
            std::memcpy(fRecordBytes.data() + at, s.data(), s.size() * 2);
            at += s.size() * 2;
        } else {
            // On a big-endian host, each sample's low byte is written first.
            for (const std::int16_t v : s) {
                const auto u = static_cast<std::uint16_t>(v);
                fRecordBytes[at++] = static_cast<std::uint8_t>(u & 0xFF);
                fRecordBytes[at++] = static_cast<std::uint8_t>(u >> 8);
            }
        }
    }
    aStream.WriteBuffer(fRecordBytes);
}

// --- Reading

void TEDFDoc::ReadFromStream(TStream& aStream) {
    // Reads only the general header first, to learn the full header's size before reading it.
    aStream.Seek(0, TSeekOrigin::soBeginning);
    const Bytes general = aStream.ReadBytes(cEdfGeneralHeaderBytes);
    if (general.empty()) {
        SetStatus(cEdfStatusEmpty);
        return;
    }
    const std::string text(general.begin(), general.end());
    // A short read gives fewer bytes than the general header, and nothing is parsed.
    if (text.size() < static_cast<std::size_t>(cEdfGeneralHeaderBytes)) {
        SetStatus(cEdfStatusShortHeader);
        return;
    }
    // Any version other than "0" resets the fields to blanks or "-1" with no signals, so the
    // document describes nothing.
    if (Trim(text.substr(0, 8)) != "0") {
        SetStatus(cEdfStatusVersion);
        fGeneral[gfVersion] = text.substr(0, 8);
        for (auto f : {gfLocalPatID, gfLocalRecID, gfReserved})
            fGeneral[f] = EdfField("", cGeneralWidth[f]);
        for (auto f : {gfStartDate, gfStartTime, gfNumOfBytes, gfNumOfDataRecs, gfDurOfData})
            fGeneral[f] = EdfField("-1", cGeneralWidth[f]);
        fGeneral[gfNumOfSignals] = EdfField("", cGeneralWidth[gfNumOfSignals]);
        fSignalCount = 0;
        for (auto& s : fSignals)
            s.clear();
        SizeDataRecord();
        CompileHeaderText();
        return;
    }
    // Offsets 184 and 252 are the EDF fields for the header's byte count and its number of
    // signals.
    const std::int32_t bytes = ParseInt(text.substr(184, 8));
    const std::int32_t signals = ParseInt(text.substr(252, 4));
    if (fStatus == cEdfStatusNotNumber) return;
    // The stated size must be exactly the general header plus one per-signal header block per
    // signal.
    if (signals < 0 || signals > cEdfMaxSignals ||
        bytes != cEdfGeneralHeaderBytes + signals * cEdfSignalHeaderBytes) {
        SetStatus(cEdfStatusRange);
        return;
    }
    aStream.Seek(0, TSeekOrigin::soBeginning);
    // Re-reads from the start to take the whole header, general part included.
    const Bytes all = aStream.ReadBytes(bytes);
    ParseHeaderText(std::string(all.begin(), all.end()));
}

void TEDFDoc::ReadFromFile(const std::filesystem::path& aFileName) {
    std::unique_ptr<TFileStream> file;
    // Only a stream error on opening maps to the empty status; the file's contents go through the
    // same checks as any stream.
    try {
        file = std::make_unique<TFileStream>(aFileName, fmOpenRead);
    } catch (const EStreamError&) {
        SetStatus(cEdfStatusEmpty);
        return;
    }
    ReadFromStream(*file);
}

// The record duration times sample over samples per record: with 1 s records of 500 samples,
// sample 1,250 lies at 2.5 s.
double TEDFDoc::GetTimePoint(std::int32_t aSignal, std::int64_t aSample) {
    if (!CheckPosition(aSignal)) return std::numeric_limits<double>::quiet_NaN();
    const std::int32_t duration = ParseInt(fGeneral[gfDurOfData]);
    const std::int32_t samples = ParseInt(GetSignal(sfNumOfSamples, aSignal));
    if (samples <= 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(aSample) * duration / samples;
}

double TEDFDoc::GetRecordingTime() {
    const std::int32_t records = ParseInt(fGeneral[gfNumOfDataRecs]);
    const std::int32_t duration = ParseInt(fGeneral[gfDurOfData]);
    // "-1" (unknown) gives NaN: 3,600 records of 1 s give 3,600 s.
    if (records < 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(records) * duration;
}

// Everything is parsed into locals and adopted only after every check passes, so a bad header
// leaves the previous state untouched.
void TEDFDoc::ParseHeaderText(const std::string& aText) {
    std::size_t at = 0;
    std::array<std::string, gfCount> general;
    for (std::size_t f = 0; f < gfCount; ++f) {
        const auto w = static_cast<std::size_t>(cGeneralWidth[f]);
        if (aText.size() < at + w) {
            SetStatus(cEdfStatusShortHeader);
            return;
        }
        general[f] = aText.substr(at, w);
        at += w;
    }
    const std::int32_t signals = ParseInt(general[gfNumOfSignals]);
    if (signals < 0 || signals > cEdfMaxSignals) {
        SetStatus(cEdfStatusRange);
        return;
    }
    std::array<std::string, sfCount> perSignal;
    for (std::size_t f = 0; f < sfCount; ++f) {
        const auto w = static_cast<std::size_t>(cSignalWidth[f]) * static_cast<std::size_t>(signals);
        if (aText.size() < at + w) {
            SetStatus(cEdfStatusShortHeader);
            return;
        }
        perSignal[f] = aText.substr(at, w);
        at += w;
    }
    // A record larger than any file could sensibly hold is refused before it is allocated.
    std::int64_t samples = 0;
    const auto w = static_cast<std::size_t>(cSignalWidth[sfNumOfSamples]);
    for (std::int32_t i = 0; i < signals; ++i) {
        const auto n = ParseCount(perSignal[sfNumOfSamples].substr(static_cast<std::size_t>(i) * w, w));
        if (!n) {
            SetStatus(cEdfStatusNotNumber);
            return;
        }
        if (*n < 0) {
            SetStatus(cEdfStatusRange);
            return;
        }
        samples += *n;
    }
    // The total across signals is checked, not each signal on its own.
    if (samples > cMaxRecordSamples) {
        SetStatus(cEdfStatusRange);
        return;
    }
    fGeneral = general;
    fSignals = perSignal;
    fSignalCount = signals;
    SizeDataRecord();
    CompileHeaderText();
}

bool TEDFDoc::ReadDataRecord(TStream& aStream, std::int64_t aIndex) {
    const std::int64_t recordBytes = DataRecordBytes();
    if (recordBytes <= 0 || aIndex < 0) return false;
    const std::int64_t headerBytes = static_cast<std::int64_t>(fHeaderText.size());
    const std::int64_t size = aStream.GetSize();
    // Only records lying wholly after the header count. A 768-byte header, 1,500-byte records and
    // a 5,268-byte stream give (4,500 / 1,500) − 1 = 2, so indices 0 to 2.
    if (aIndex > (size - headerBytes) / recordBytes - 1) return false;
    fRecordBytes.resize(static_cast<std::size_t>(recordBytes));
    if (aStream.ReadAt(headerBytes + aIndex * recordBytes, fRecordBytes.data(), recordBytes) != recordBytes)
        return false;
    std::size_t at = 0;
    for (std::int32_t i = 0; i < fSignalCount; ++i) {
        const double physMin = ParseReal(GetSignal(sfPhysMin, i));
        const double physMax = ParseReal(GetSignal(sfPhysMax, i));
        const std::int32_t digMin = ParseInt(GetSignal(sfDigMin, i));
        const std::int32_t digMax = ParseInt(GetSignal(sfDigMax, i));
        // Physical value = (raw − digMin) × factor + physMin. With digital −32,768..32,767 and
        // physical −3.2768..3.2767, the factor is 0.0001 and raw 0 gives 0. Equal digital limits
        // make every scaled sample NaN.
        const double factor = digMax != digMin ? (physMax - physMin) / (static_cast<double>(digMax) - digMin)
                                               : std::numeric_limits<double>::quiet_NaN();
        auto& raw = fRawDataRecord[static_cast<std::size_t>(i)];
        auto& scaled = fScaledDataRecord[static_cast<std::size_t>(i)];
        // Each signal's samples are contiguous in the record, in signal order, so `at` runs
        // through the record once.
        for (std::size_t j = 0; j < raw.size(); ++j, at += 2) {
            raw[j] = get_i16le(fRecordBytes, at);
            scaled[j] = (raw[j] - static_cast<double>(digMin)) * factor + physMin;
        }
    }
    return true;
}

} // namespace kestrova
