/*
 * Builds the three export files of a recording and writes each one atomically. NnFileText,
 * RrFileBytes and ImpFileBytes produce the contents from a TBsecRecordFile opened for reading.
 * ExportHeaderFile, ZarToTxtNnFile and ZarToTxtRrFile open the recording, name the output through
 * ExportFileName and turn failures into false through Guarded. Both interval exports take their
 * beats from BeatIntervals, which walks the recording in fixed chunks. Text goes from UTF-8 to the
 * ANSI code page, and the header text then goes byte by byte to the DOS Cyrillic page through
 * CharANSI2ASCII.
 */
#include "convert/ZarExport.h"

#include "base/Debug.h"
#include "base/FileStream.h"
#include "base/Numeric.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

namespace kestrova {

namespace {

// Line ending of the .nn text, whatever the platform.
const char* const cCrLf = "\r\n";

// Length in ms is the sample count times 1000 over the rate, computed in 64 bits; 9,000 samples at
// 250 Hz give 36,000 ms. A rate of zero or less throws, and the Guarded entry points turn that
// into false.
std::int64_t LengthMs(TBsecRecordFile& aSource) {
    const std::int32_t rate = aSource.GetEcgMeasFreq();
    if (rate <= 0) throw EKestrovaError("The recording has no sampling rate");
    return static_cast<std::int64_t>(aSource.GetEcgLength()) * 1000 / rate;
}

// Fills a pattern with three numbers; snprintf cuts any output longer than 63 characters.
std::string Format(const char* aPattern, int a, int b, int c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, aPattern, a, b, c);
    return buf;
}

// The engine is held by a shared pointer, so every copy of the returned function draws from one
// sequence; values run from 0 to 254, as TRandomByteSource requires.
TRandomByteSource DefaultRandom() {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return
        [engine] { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 254)(*engine)); };
}

// Runs one export, turning any failure into false (and a debug line).
template <typename F> bool Guarded(const char* aWhat, F&& aBody) {
    // Only std::exception is caught; anything else still reaches the caller.
    try {
        aBody();
        return true;
    } catch (const std::exception& e) {
        DebugMsg(std::string(aWhat) + " failed: " + e.what());
        return false;
    }
}

} // namespace

// Control bytes below 32 and the nine listed characters become aReplacement; the unsigned compare
// leaves bytes of 128 and above, such as UTF-8 letters, untouched.
std::string ReplaceInvalidFileNameChars(const std::string& aText, char aReplacement) {
    std::string r = aText;
    for (char& c : r) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = aReplacement;
    }
    return r;
}

// Blanks are replaced first, so "A B:C" becomes "A_B_C".
std::string FixFileName(const std::string& aText) {
    std::string r = aText;
    std::replace(r.begin(), r.end(), ' ', '_');
    return ReplaceInvalidFileNameChars(r, '_');
}

std::string DateToStr(TDateTime aValue) {
    const TDateTimeParts p = DecodeDateTime(aValue);
    return Format("%02d.%02d.%04d", p.Day, p.Month, p.Year);
}

std::string HourToStr(TDateTime aValue) {
    const TDateTimeParts p = DecodeDateTime(aValue);
    return Format("%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
}

std::string DTtoStr(TDateTime aValue) {
    return DateToStr(aValue) + " " + HourToStr(aValue);
}

std::string GenderRusStr(bool aMale) {
    return aMale ? "мужской" : "женский";
}

// A text longer than aCount loses its left end: LeftPad("123", 5, '0') is "00123", and
// LeftPad("1234567", 5, '0') is "34567".
std::string LeftPad(const std::string& aText, std::size_t aCount, char aChar) {
    const std::string s = std::string(aCount, aChar) + aText;
    return s.substr(s.size() - aCount);
}

namespace {

// Windows-1251 bytes 0x80..0xBF that code page 866 lacks, written as the look-alike it has
// ('?' where there is none): passed through, they would read as other letters or drawing signs.
// 0 marks the letters mapped above.
// clang-format off
constexpr std::uint8_t cCp866LookAlike[64] = {
    // Ђ    Ѓ     ‚     ѓ     „     …     †     ‡     €     ‰     Љ     ‹     Њ     Ќ     Ћ     Џ
    '?',  0x83, ',',  0xA3, '"',  '.',  '+',  '+',  'E',  '%',  '?',  '<',  '?',  0x8A, '?',  '?',
    // ђ    ‘     ’     “     ”     •     –     —           ™     љ     ›     њ     ќ     ћ     џ
    '?',  '\'', '\'', '"',  '"',  0xF9, '-',  '-',  '?',  '?',  '?',  '>',  '?',  0xAA, '?',  '?',
    // nbsp Ў     ў     Ј     ¤     Ґ     ¦     §     Ё     ©     Є     «     ¬     shy   ®     Ї
    0xFF, 0xF6, 0xF7, 'J',  0xFD, 0x83, '|',  '?',  0,    '?',  0,    '"',  '-',  '-',  '?',  0,
    // °    ±     І     і     ґ     µ     ¶     ·     ё     №     є     »     ј     Ѕ     ѕ     ї
    0xF8, '?',  'I',  'i',  0xA3, 'u',  '?',  0xFA, 0,    0,    0,    '"',  'j',  'S',  's',  0,
};
// clang-format on

} // namespace

// The listed cases are mapped one by one. Bytes 192..239 then move down by 64 (200 becomes 136)
// and 240..255 move down by 16 (250 becomes 234). Other bytes from 0x80 go through the look-alike
// table, and bytes below 0x80 pass unchanged. The table's zero entries fall only on the seven
// switch cases, so it never yields 0.
std::uint8_t CharANSI2ASCII(std::uint8_t aChar) {
    switch (aChar) {
    case 168:
        return 240;
    case 170:
        return 242;
    case 175:
        return 244;
    case 184:
        return 241;
    case 185:
        return 252;
    case 186:
        return 243;
    case 191:
        return 245;
    default:
        break;
    }
    if (aChar >= 192 && aChar <= 239) return static_cast<std::uint8_t>(aChar - 64);
    if (aChar >= 240) return static_cast<std::uint8_t>(aChar - 16);
    if (aChar >= 0x80) return cCp866LookAlike[aChar - 0x80];
    return aChar;
}

Bytes StrANSI2ASCII(ByteSpan aText) {
    Bytes r(aText.begin(), aText.end());
    for (auto& b : r)
        b = CharANSI2ASCII(b);
    return r;
}

// The extension is appended after FixFileName, so it is never rewritten; the blank and the colons
// of the date and time become "_".
std::filesystem::path ExportFileName(TBsecRecordFile& aSource, const std::filesystem::path& aOutFolder,
                                     const std::string& aExtension) {
    return aOutFolder /
           (FixFileName(aSource.PatientInfo().Name() + " " + DTtoStr(aSource.StartRecordTime())) +
            aExtension);
}

// Windows of cIntervalChunkMs cover the range, and the last one may be shorter. Beats the buffer
// returns outside the current window are skipped, so each beat counts once. A skipped zero-rate
// beat does not reset previous, so the interval after a gap spans that gap. Beats at 100, 900 and
// 1700 ms give 800 and 800.
std::vector<std::int64_t> BeatIntervals(TEcgSignal& aSource, std::int64_t aFromMs, std::int64_t aToMs) {
    std::vector<std::int64_t> r;
    // The previous beat carries over chunk borders, so no interval is lost there.
    std::optional<std::int64_t> previous;
    for (std::int64_t at = aFromMs; at < aToMs; at += cIntervalChunkMs) {
        const std::int64_t len = std::min(cIntervalChunkMs, aToMs - at);
        for (const TBeat& b :
             aSource.GetBeatChannelBuf(CheckedCast<std::int32_t>(at), CheckedCast<std::int32_t>(len))) {
            if (b.Hr == 0 || b.Time < at || b.Time >= at + len) continue;
            if (previous) r.push_back(b.Time - *previous);
            previous = b.Time;
        }
    }
    return r;
}

// With aLengthMs 0 the length becomes min(total, 600,000). A positive length shorter than the
// recording starts at aStartMs (a negative start counts as 0) and is pulled back to end at the
// recording's end: total 3,600,000, start 3,300,000 and length 600,000 give 3,000,000 to
// 3,600,000. Any other length exports everything.
std::string NnFileText(TBsecRecordFile& aSource, std::int64_t aStartMs, std::int64_t aLengthMs) {
    const std::int64_t total = LengthMs(aSource);
    std::int64_t from = 0;
    std::int64_t to = total;
    const std::int64_t length = aLengthMs == 0 ? std::min(total, cIntervalChunkMs) : aLengthMs;
    if (length > 0 && length < total) {
        from = std::max<std::int64_t>(aStartMs, 0);
        if (total - from < length) from = total - length;
        to = from + length;
    }
    auto& patient = aSource.PatientInfo();
    const TDateTime start = aSource.StartRecordTime();
    // The header lines are date, time, name, gender and age in years at the start, followed by a
    // blank line; after it comes one interval per line.
    std::string text = DateToStr(start) + cCrLf + HourToStr(start) + cCrLf + patient.Name() + cCrLf +
                       GenderRusStr(patient.Gender()) + cCrLf +
                       std::to_string(AgeInYears(patient.BirthDate(), start)) + cCrLf + cCrLf;
    for (const std::int64_t rr : BeatIntervals(aSource, from, to))
        text += std::to_string(rr) + cCrLf;
    return Utf8ToAnsi(text);
}

std::array<std::uint8_t, cRrIdBlockBytes> RrIdBlock(const std::string& aSerialNo, int aDay,
                                                    const std::array<std::uint8_t, 5>& aRandom) {
    // Our layout: the five serial characters masked by the five random bytes, the day
    // of the month masked by the first, the same six values in the clear, and a
    // checksum (the sum of the random bytes and the twelve bytes before, modulo 256).
    const Bytes serial = Utf16ToAnsi(Utf8ToUtf16(LeftPad(aSerialNo, 5, '0')));
    std::array<std::uint8_t, cRrIdBlockBytes> id{};
    const auto day = static_cast<std::uint8_t>(aDay);
    for (std::size_t i = 0; i < 5; ++i) {
        // The ANSI conversion can give fewer than five bytes, so any missing position takes '0'.
        const std::uint8_t s = i < serial.size() ? serial[i] : '0';
        id[i] = static_cast<std::uint8_t>(s ^ aRandom[i]);
        id[6 + i] = s;
    }
    id[5] = static_cast<std::uint8_t>(day ^ aRandom[0]);
    id[11] = day;
    // The sum covers 17 bytes of at most 255 each, so it cannot overflow; only its low byte is
    // stored.
    unsigned sum = 0;
    for (const auto r : aRandom)
        sum += r;
    for (std::size_t i = 0; i < 12; ++i)
        sum += id[i];
    id[12] = static_cast<std::uint8_t>(sum & 0xFF);
    return id;
}

Bytes RrFileBytes(TBsecRecordFile& aSource, const TRandomByteSource& aRandom) {
    // An empty aRandom falls back to a seeded Mersenne Twister.
    const TRandomByteSource random = aRandom ? aRandom : DefaultRandom();
    std::array<std::uint8_t, 5> prefix{};
    // The modulo keeps each byte in 0..254 even if a supplied source returns 255. The same five
    // bytes lead the file and mask the identification block.
    for (auto& b : prefix)
        b = static_cast<std::uint8_t>(random() % 255);
    Bytes out(prefix.begin(), prefix.end());
    const auto id =
        RrIdBlock(aSource.RecorderSerialNo(), DecodeDateTime(aSource.StartRecordTime()).Day, prefix);
    out.insert(out.end(), id.begin(), id.end());
    TByteWriter w(out);
    // After the 5 prefix bytes and the 13-byte block, each interval is written into out as a
    // 16-bit little-endian value. A file with n intervals kept is therefore 18 + 2 × n bytes.
    for (const std::int64_t rr : BeatIntervals(aSource, 0, LengthMs(aSource))) {
        if (rr < 0 || rr > 65'535) {
            // A gap this long (or beats out of order) has no RR interval to give.
            DebugMsg("RR export: interval of " + std::to_string(rr) + " ms left out");
            continue;
        }
        w.u16le(static_cast<std::uint16_t>(rr));
    }
    return out;
}

Bytes ImpFileBytes(TBsecRecordFile& aSource) {
    auto& p = aSource.PatientInfo();
    const TDateTime start = aSource.StartRecordTime();
    // TDateTime counts days, so the length in ms divided by cMSecsPerDay moves the start to the
    // end time.
    const TDateTime end = start + static_cast<double>(LengthMs(aSource)) / cMSecsPerDay;
    const std::pair<const char*, std::string> lines[] = {
        {"Фамилия:              ", p.Name()},
        {"Дата рождения:        ", DateToStr(p.BirthDate())},
        {"Пол:                  ", GenderRusStr(p.Gender())},
        {"Дата исследования:    ", DateToStr(start)},
        {"Время начала:         ", HourToStr(start)},
        {"Время окончания:      ", HourToStr(end)},
        {"Рост:                 ", std::to_string(p.Height())},
        {"Вес:                  ", std::to_string(p.Weight())},
        {"Адрес:                ", p.Address()},
        {"Врач:                 ", p.Doctor()},
        {"Лечебное учереждение: ", p.Organization()},
        {"Заметки:              ", p.Note()},
        {"Номер регистратора:   ", LeftPad(aSource.RecorderSerialNo(), 5, '0')},
        {"Частота дискретизации:", std::to_string(aSource.GetEcgMeasFreq()) + " Гц"},
    };
    Bytes out;
    for (const auto& [label, value] : lines) {
        // The cut is made on the ANSI bytes, before the DOS conversion, and the CRLF added below
        // lies outside the limit.
        Bytes line = Utf16ToAnsi(Utf8ToUtf16(std::string(label) + value));
        // A line holds at most 255 bytes: a longer value is cut to fit.
        if (line.size() > cMaxImpLineBytes) line.resize(cMaxImpLineBytes);
        const Bytes dos = StrANSI2ASCII(line);
        out.insert(out.end(), dos.begin(), dos.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

bool ExportHeaderFile(const std::filesystem::path& aFileName, const std::filesystem::path& aOutFolder) {
    // Any std::exception raised while opening, building or writing gives false and a debug line.
    return Guarded("Header export", [&] {
        TBsecRecordFile source(aFileName, rfmRead);
        WriteFileAtomically(ExportFileName(source, aOutFolder, ".imp"), ImpFileBytes(source));
    });
}

bool ZarToTxtNnFile(const std::filesystem::path& aFileName, const std::filesystem::path& aOutFolder,
                    std::int32_t aStartMs, std::int32_t aLengthMs) {
    return Guarded("NN export", [&] {
        TBsecRecordFile source(aFileName, rfmRead);
        const std::string text = NnFileText(source, aStartMs, aLengthMs);
        WriteFileAtomically(ExportFileName(source, aOutFolder, ".nn"), Bytes(text.begin(), text.end()));
    });
}

bool ZarToTxtRrFile(const std::filesystem::path& aFileName, const std::filesystem::path& aOutFolder,
                    const TRandomByteSource& aRandom) {
    // The header is written first. The .rr export runs even when the header fails and opens the
    // recording a second time; the result is true only when both succeed.
    const bool header = ExportHeaderFile(aFileName, aOutFolder);
    const bool rr = Guarded("RR export", [&] {
        TBsecRecordFile source(aFileName, rfmRead);
        WriteFileAtomically(ExportFileName(source, aOutFolder, ".rr"), RrFileBytes(source, aRandom));
    });
    return header && rr;
}

} // namespace kestrova
