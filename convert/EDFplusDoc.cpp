/*
 * Adds the EDF+ layer on top of TEDFDoc: it packs patient and recording identity into
 * blank-separated subfields, marks the recording type in the reserved field, and keeps annotations
 * as lists inside their own signal. AddAnnotation stores each list per record in fAnnotations and
 * appends its encoded text to fEncoded. EncodeFrom then copies the new bytes, two per 16-bit
 * sample, into the annotation signal of the current data record. GetAnnotations reverses this,
 * decoding that signal's samples back into lists. AnnotationSignal finds the signal by its label
 * or appends one, so annotation calls can raise the signal count.
 */
#include "convert/EDFplusDoc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kestrova {

namespace {

// Separator bytes of the annotation text: cTalStamp closes the time part and each annotation text,
// and cTalDuration comes before a duration.
constexpr char cTalStamp = 20;
constexpr char cTalDuration = 21;
constexpr std::array<const char*, 12> cMonths{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// Makes a text one blank-free subfield so SplitBlanks gets it back whole: empty becomes "X" and
// blanks become "_", so "Ward 3" gives "Ward_3". Reading does not undo this.
std::string Subfield(const std::string& aText) {
    if (aText.empty()) return "X";
    std::string r = aText;
    std::replace(r.begin(), r.end(), ' ', '_');
    return r;
}

// Splits on runs of blanks and drops empty pieces, so the padding of a header field yields no
// token; "A  B " gives {"A", "B"}.
std::vector<std::string> SplitBlanks(const std::string& aText) {
    std::vector<std::string> r;
    std::size_t at = 0;
    while (at < aText.size()) {
        const auto b = aText.find_first_not_of(' ', at);
        if (b == std::string::npos) break;
        auto e = aText.find(' ', b);
        if (e == std::string::npos) e = aText.size();
        r.push_back(aText.substr(b, e - b));
        at = e;
    }
    return r;
}

// Puts "+" only before zero and positive values; onsets must carry a sign for ParseNumber to read
// them back.
std::string SignedNumber(double aValue) {
    return (aValue >= 0 ? "+" : "") + EdfNumberText(aValue);
}

// Accepts only a signed fixed-point number that fills the whole text. "+1.5" gives 1.5 and "-2"
// gives -2, with the '-' left for from_chars, which takes no '+'. "1.5", "+" and "+1e3" fail.
bool ParseNumber(std::string_view aText, double& aValue) {
    if (aText.empty() || (aText[0] != '+' && aText[0] != '-')) return false;
    const std::string_view digits = aText[0] == '+' ? aText.substr(1) : aText;
    if (digits.empty()) return false;
    const auto r =
        std::from_chars(digits.data(), digits.data() + digits.size(), aValue, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

// "dd-MMM-yyyy" back to a date; false for anything else.
bool ParseEdfPlusDate(const std::string& aText, TDateTime& aValue) {
    // The day comes from the first two characters and the year from the last four. The month must
    // be an upper-case abbreviation, and the result of TryEncodeDate decides success.
    if (aText.size() != 11 || aText[2] != '-' || aText[6] != '-') return false;
    int d = 0, y = 0;
    if (std::from_chars(aText.data(), aText.data() + 2, d).ec != std::errc() ||
        std::from_chars(aText.data() + 7, aText.data() + 11, y).ec != std::errc())
        return false;
    const std::string mon = aText.substr(3, 3);
    for (std::size_t m = 0; m < cMonths.size(); ++m)
        if (mon == cMonths[m]) return TryEncodeDate(y, static_cast<int>(m) + 1, d, aValue);
    return false;
}

} // namespace

// Returned for an annotation that is not stored: onset and duration are -1, with a single empty
// text.
TTALRecord emptyAnnotation() {
    return TTALRecord{-1, -1, {std::string()}};
}

// Writes the upper-case month form that ParseEdfPlusDate reads, so 5 March 2021 gives
// "05-MAR-2021".
std::string EdfPlusDate(TDateTime aValue) {
    const TDateTimeParts p = DecodeDateTime(aValue);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d", p.Day, cMonths[static_cast<std::size_t>(p.Month - 1)],
                  p.Year);
    return buf;
}

// Writes the signed onset and the duration only when each is known, then cTalStamp. Each text then
// follows with its own cTalStamp, and a NUL ends the list. With aFirst, an extra cTalStamp stands
// for the empty first annotation.
std::string EncodeTAL(const TTALRecord& aTal, bool aFirst) {
    std::string r;
    if (!std::isnan(aTal.onset)) r += SignedNumber(aTal.onset);
    if (!std::isnan(aTal.duration)) {
        r += cTalDuration;
        r += EdfNumberText(aTal.duration);
    }
    r += cTalStamp;
    if (aFirst) r += cTalStamp;
    for (const auto& c : aTal.comment) {
        r += c;
        r += cTalStamp;
    }
    r += '\0';
    return r;
}

void TEDFplusDoc::SetLocalPatID(const TLocalPatRecord& aValue) {
    // The birth date is written from dBirthDate when UseDateTime is set or sBirthDate is empty;
    // otherwise sBirthDate is used as it stands.
    const std::string birth =
        aValue.UseDateTime || aValue.sBirthDate.empty() ? EdfPlusDate(aValue.dBirthDate) : aValue.sBirthDate;
    SetLocalPatID(Subfield(aValue.HospitalCode) + " " + std::string(1, aValue.Sex) + " " + Subfield(birth) +
                  " " + Subfield(aValue.Name));
}

TLocalPatRecord TEDFplusDoc::dLocalPatID() const {
    const auto parts = SplitBlanks(GetLocalPatID());
    TLocalPatRecord r;
    if (parts.size() > 0) r.HospitalCode = parts[0];
    // Only the first character of the second subfield is kept as the sex.
    if (parts.size() > 1 && !parts[1].empty()) r.Sex = parts[1][0];
    if (parts.size() > 2) {
        r.sBirthDate = parts[2];
        // UseDateTime tells whether the text parsed as a date; sBirthDate keeps the text either
        // way.
        r.UseDateTime = ParseEdfPlusDate(parts[2], r.dBirthDate);
    }
    if (parts.size() > 3) r.Name = parts[3];
    return r;
}

void TEDFplusDoc::SetLocalRecID(const TLocalRecRecord& aValue) {
    const std::string start =
        aValue.UseDateTime || aValue.sStartDate.empty() ? EdfPlusDate(aValue.dStartDate) : aValue.sStartDate;
    // The leading word fills the first subfield, which dLocalRecID skips without checking.
    SetLocalRecID("Startdate " + Subfield(start) + " " + Subfield(aValue.HospitalAdminCode) + " " +
                  Subfield(aValue.InvestigatorID) + " " + Subfield(aValue.Equipment) + " ");
}

TLocalRecRecord TEDFplusDoc::dLocalRecID() const {
    const auto parts = SplitBlanks(GetLocalRecID());
    TLocalRecRecord r;
    if (parts.size() > 1) {
        r.sStartDate = parts[1];
        r.UseDateTime = ParseEdfPlusDate(parts[1], r.dStartDate);
    }
    if (parts.size() > 2) r.HospitalAdminCode = parts[2];
    if (parts.size() > 3) r.InvestigatorID = parts[3];
    if (parts.size() > 4) r.Equipment = parts[4];
    return r;
}

void TEDFplusDoc::SetRecordingType(TRecordingType aValue) {
    SetReserved(aValue == EDF_C ? "EDF+C" : aValue == EDF_D ? "EDF+D" : "");
}

TRecordingType TEDFplusDoc::RecordingType() const {
    // Only the first five characters count, and every other text reads as EDF_U.
    const std::string r = GetReserved().substr(0, 5);
    return r == "EDF+C" ? EDF_C : r == "EDF+D" ? EDF_D : EDF_U;
}

std::int32_t TEDFplusDoc::AnnotationSignal() {
    // The cached index is trusted only while it is in range and still carries the annotation
    // label, since labels and the signal count can change after it was found.
    if (fAnnotationSignal >= 0 && fAnnotationSignal < fSignalCount &&
        GetLabel(fAnnotationSignal) == EdfField(cEdfAnnotationsLabel, cSignalWidth[sfLabel]))
        return fAnnotationSignal;
    for (std::int32_t i = 0; i < fSignalCount; ++i)
        if (GetLabel(i) == EdfField(cEdfAnnotationsLabel, cSignalWidth[sfLabel]))
            return fAnnotationSignal = i;
    // There is no annotation signal yet, so one is appended after the others and labelled.
    SetNumOfSignals(fSignalCount + 1);
    fAnnotationSignal = fSignalCount - 1;
    SetLabel(fAnnotationSignal, cEdfAnnotationsLabel);
    return fAnnotationSignal;
}

void TEDFplusDoc::AddAnnotation(std::int32_t aRecord, const TTALRecord& aAnnotation) {
    // A negative record stores nothing and sets status 10.
    if (aRecord < 0) {
        SetStatus(cEdfStatusRange);
        return;
    }
    const auto r = static_cast<std::size_t>(aRecord);
    // fAnnotations and fEncoded grow together, so a record index that is valid for one is valid
    // for the other.
    if (fAnnotations.size() <= r) {
        fAnnotations.resize(r + 1);
        fEncoded.resize(r + 1);
    }
    fAnnotations[r].push_back(aAnnotation);
    EncodeFrom(aRecord, fAnnotations[r].size() - 1);
}

// The offsets come from aRecord's own text, but the samples belong to the single current data
// record. The record being annotated must therefore be the one held in RawDataRecord.
void TEDFplusDoc::EncodeFrom(std::int32_t aRecord, std::size_t aFirstTal) {
    const auto r = static_cast<std::size_t>(aRecord);
    std::string& text = fEncoded[r];
    const std::size_t from = text.size();
    for (std::size_t i = aFirstTal; i < fAnnotations[r].size(); ++i)
        text += EncodeTAL(fAnnotations[r][i], i == 0);
    auto& samples = fRawDataRecord[static_cast<std::size_t>(AnnotationSignal())];
    // Two bytes go in each sample, rounded up, so 5 bytes need 3 samples. Samples only grow,
    // filled with zeros, so bytes after the text read as NUL.
    const std::size_t needed = (text.size() + 1) / 2;
    if (samples.size() < needed) samples.resize(needed, 0);
    for (std::size_t b = from; b < text.size(); ++b) {
        auto u = static_cast<std::uint16_t>(samples[b / 2]);
        const auto byte = static_cast<std::uint8_t>(text[b]);
        // An even offset fills the low byte and an odd one the high byte, and the other half is
        // kept. After 3 bytes, appending 2 puts byte 3 in sample 1's high half and byte 4 in
        // sample 2's low half.
        u = b % 2 == 0 ? static_cast<std::uint16_t>((u & 0xFF00) | byte)
                       : static_cast<std::uint16_t>((u & 0x00FF) | (byte << 8));
        samples[b / 2] = static_cast<std::int16_t>(u);
    }
}

void TEDFplusDoc::ClearAnnotation(std::int32_t aRecord) {
    // The samples are zeroed even for a record never annotated, and their length is kept.
    if (aRecord >= 0 && static_cast<std::size_t>(aRecord) < fAnnotations.size()) {
        fAnnotations[static_cast<std::size_t>(aRecord)].clear();
        fEncoded[static_cast<std::size_t>(aRecord)].clear();
    }
    auto& samples = fRawDataRecord[static_cast<std::size_t>(AnnotationSignal())];
    std::fill(samples.begin(), samples.end(), std::int16_t{0});
}

TTALRecord TEDFplusDoc::GetAnnotation(std::int32_t aRecord, std::int32_t aIndex) const {
    // An unknown record has a count of 0, so any index for it also gives emptyAnnotation.
    if (aIndex < 0 || aIndex >= AnnotationCount(aRecord)) return emptyAnnotation();
    return fAnnotations[static_cast<std::size_t>(aRecord)][static_cast<std::size_t>(aIndex)];
}

std::int32_t TEDFplusDoc::AnnotationCount(std::int32_t aRecord) const {
    if (aRecord < 0 || static_cast<std::size_t>(aRecord) >= fAnnotations.size()) return 0;
    return static_cast<std::int32_t>(fAnnotations[static_cast<std::size_t>(aRecord)].size());
}

std::int64_t TEDFplusDoc::AnnotationBytes(std::int32_t aRecord) const {
    if (aRecord < 0 || static_cast<std::size_t>(aRecord) >= fEncoded.size()) return 0;
    return static_cast<std::int64_t>(fEncoded[static_cast<std::size_t>(aRecord)].size());
}

double TEDFplusDoc::GetRecordStart(std::int32_t aRecord) const {
    // The first list's onset is the record's start time.
    return AnnotationCount(aRecord) > 0 ? GetAnnotation(aRecord, 0).onset : cNaN;
}

// Decodes from the current record's samples rather than from fAnnotations, reading each sample low
// byte first, as EncodeFrom wrote them.
std::vector<TTALRecord> TEDFplusDoc::GetAnnotations() {
    std::vector<TTALRecord> r;
    const auto& samples = fRawDataRecord[static_cast<std::size_t>(AnnotationSignal())];
    std::string text;
    text.reserve(samples.size() * 2);
    for (const std::int16_t v : samples) {
        const auto u = static_cast<std::uint16_t>(v);
        text += static_cast<char>(u & 0xFF);
        text += static_cast<char>(u >> 8);
    }
    std::size_t at = 0;
    // A malformed list sets status 13 and discards every list parsed so far.
    auto fail = [&] {
        SetStatus(cEdfStatusAnnotations);
        return std::vector<TTALRecord>{};
    };
    // A NUL where a list would start is the zero fill after the text and ends the loop.
    while (at < text.size() && text[at] != '\0') {
        const auto end = text.find('\0', at);
        if (end == std::string::npos) return fail();
        const std::string tal = text.substr(at, end - at);
        at = end + 1;
        const auto stamp = tal.find(cTalStamp);
        // Because the list must end in cTalStamp, the text loop below always finds its next
        // separator.
        if (stamp == std::string::npos || tal.back() != cTalStamp) return fail();
        const std::string time = tal.substr(0, stamp);
        const auto dur = time.find(cTalDuration);
        TTALRecord t{cNaN, cNaN, {}};
        // With no duration, dur is npos and the whole time part is read as the onset.
        if (!ParseNumber(time.substr(0, dur), t.onset)) return fail();
        if (dur != std::string::npos) {
            const std::string d = time.substr(dur + 1);
            double v = 0;
            const auto res = std::from_chars(d.data(), d.data() + d.size(), v, std::chars_format::fixed);
            if (d.empty() || res.ec != std::errc() || res.ptr != d.data() + d.size()) return fail();
            t.duration = v;
        }
        std::size_t c = stamp + 1;
        // r is empty only before the first list is stored, so only that list's extra cTalStamp is
        // skipped; it is not kept as a text.
        if (r.empty()) {
            // The record's first TAL keeps time and carries an empty first annotation.
            if (c >= tal.size() || tal[c] != cTalStamp) return fail();
            ++c;
        }
        // Each text runs up to the next cTalStamp, so time "+3" followed by texts "A" and "B"
        // gives onset 3 and comments {"A", "B"}.
        while (c < tal.size()) {
            const auto e = tal.find(cTalStamp, c);
            t.comment.push_back(tal.substr(c, e - c));
            c = e + 1;
        }
        r.push_back(std::move(t));
    }
    return r;
}

} // namespace kestrova
