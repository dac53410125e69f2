/*
 * Holds a small XML-like document as a tree and reads and writes it as text lines. TXmlObject owns
 * the top-level TxmlTEGList; each TxmlTEG owns its attributes (a TXmlParamList of TXmlParam) and a
 * TxmlTEGList of children, kept by value in vectors, so the lists re-point the parent links of
 * tags whenever they move them. Loading clears the document, then TLineReader cuts the lines into
 * tag texts that DoProcessTEG turns into tags under fCurrentTEG, with DoDecodeParams filling their
 * attributes; errors clear the document and propagate. Saving hands WriteTeg's indented lines to a
 * sink, led by a declaration unless the first tag is one.
 */
#include "ui/XMMF.h"

#include "base/ByteOrder.h"
#include "base/FileStream.h"
#include "base/TextCodec.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace kestrova {

namespace {

constexpr const char* cDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// A tag's opening line is wrapped before an attribute that would make it this long.
constexpr std::size_t cMaxLineLength = 256;

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII-only case folding: bytes outside A to Z, every byte of a multi-byte UTF-8 character
// included, must match exactly; tag and attribute names are looked up through this.
bool SameAsciiText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
// Every byte up to and including the space, so Trim drops tabs, line breaks and other controls
// too, while StripBlanks drops only spaces and tabs.
bool IsSpaceOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpaceOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpaceOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view StripBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

bool IsNameChar(char c) {
    return c == '-' || c == ':' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

// Decimal or hexadecimal digits of at most 32 bits; nullopt for anything else.
std::optional<std::uint32_t> ParseDigits(std::string_view digits, int base) {
    // Ten characters hold every 32-bit decimal value; longer strings are refused even when leading
    // zeros keep the value small, e.g. "00000000001". Letters count as digits only in base 16.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Text as a 32-bit integer: optional sign and decimal digits, or "$"/"0x" hexadecimal.
std::optional<std::int32_t> TextToInt(std::string_view text) {
    // Examples: " -12" gives -12, "$FF" and "0xff" give 255, "-$10" gives -16, "$FFFFFFFF" is
    // refused as above INT32_MAX, and "0x" alone is read as decimal and refused.
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && AsciiLower(text[1]) == 'x') {
        base = 16;
        text.remove_prefix(2);
    }
    const auto v = ParseDigits(text, base);
    if (!v) return std::nullopt;
    const std::int64_t value = negative ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v);
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// One numeric reference "&#...;" body (after "&#", before ";") as a UTF-16 unit.
char16_t NumericReference(std::string_view body) {
    // Decimal unless the body starts with x or X; an empty or unreadable body, or a code above
    // 0xFFFF, throws EXmlError, which ends the whole load.
    const bool hex = !body.empty() && (body.front() == 'x' || body.front() == 'X');
    const auto code = ParseDigits(hex ? body.substr(1) : body, hex ? 16 : 10);
    if (!code) throw EXmlError("'" + std::string(body) + "' is not a valid character reference");
    if (*code > 0xFFFF) throw EXmlError("Character reference out of range: " + std::string(body));
    return static_cast<char16_t>(*code);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

const QDate& DayCountEpoch() {
    static const QDate epoch(1899, 12, 30);
    return epoch;
}

double ToDayCountDateTime(const QDateTime& dt) {
    // Whole days from the epoch plus the time of day as a fraction: 31 Dec 1899 12:00 gives 1.5,
    // and 29 Dec 1899 06:00 gives -1 + 0.25 = -0.75.
    return static_cast<double>(DayCountEpoch().daysTo(dt.date())) +
           dt.time().msecsSinceStartOfDay() / 86400000.0;
}

std::string FromDayCountDateTime(double value) {
    // 3e6 days is about 8200 years either side of the epoch; further values, NaN and infinities
    // give an empty string.
    if (!std::isfinite(value) || std::abs(value) > 3.0e6) return {};
    // floor, not truncation, keeps negative values right: -0.75 splits into day -1 and fraction
    // 0.25, back to 29 Dec 1899 06:00.
    const double days = std::floor(value);
    const auto ms = static_cast<int>(std::lround((value - days) * 86400000.0));
    const QDateTime dt(DayCountEpoch().addDays(static_cast<qint64>(days)),
                       QTime(0, 0).addMSecs(std::min(ms, 86399999)));
    return dt.toString(QStringLiteral("dd.MM.yyyy hh:mm")).toStdString();
}

using TLineSink = std::function<void(std::string_view)>;

// Room for the line being built and for one attribute's text, shared by the whole tree:
// each line is handed out once, when complete.
struct TWriteRoom {
    std::string line;
    std::string attr;
};

// Writes one tag and then, depth first, its children three blanks deeper; the recursion is as deep
// as the tree, which InsertTeg and Insert cap at cMaxXmlDepth. The sink gets a view of room.line,
// which is overwritten right after, so it must copy what it keeps.
void WriteTeg(const TLineSink& lines, const TxmlTEG& teg, int indent, TWriteRoom& room) {
    const auto pad = static_cast<std::size_t>(std::max(indent, 0));
    const TXmlParamList& params = teg.Params();
    std::string& line = room.line;
    line.assign(pad, ' ');
    line += '<';
    line += teg.Name();
    // Declarations go on one line with all their attributes and end with "?>"; children of a
    // declaration are not written.
    if (!teg.Name().empty() && teg.Name().front() == '?') {
        for (int i = 0; i < params.Count(); ++i) {
            line += ' ';
            params.GetItem(i)->AppendParamStr(line);
        }
        line += "?>";
        lines(line);
        return;
    }
    // The line's length in UTF-16 units, kept as it grows: its parts meet at ASCII
    // characters, so their lengths add up.
    std::size_t lineUnits = pad + 1 + Utf16Length(teg.Name());
    for (int i = 0; i < params.Count(); ++i) {
        room.attr.clear();
        params.GetItem(i)->AppendParamStr(room.attr);
        const std::size_t attrUnits = Utf16Length(room.attr);
        // E.g. with pad 3 and name "Item" the count starts at 8, and an attribute of 250 units
        // goes to a continuation line indented four more than the tag, even when the name is still
        // alone on its line.
        if (lineUnits + attrUnits < cMaxLineLength) {
            line += ' ';
            line += room.attr;
            lineUnits += 1 + attrUnits;
        } else {
            lines(line);
            line.assign(pad + 4, ' ');
            line += room.attr;
            lineUnits = pad + 4 + attrUnits;
        }
    }
    const TxmlTEGList& subs = teg.SubTEGs();
    // A childless tag closes itself; otherwise its closing tag goes on its own line at the tag's
    // indent.
    if (subs.Count() == 0) {
        line += " />";
        lines(line);
        return;
    }
    line += '>';
    lines(line);
    for (int i = 0; i < subs.Count(); ++i)
        WriteTeg(lines, *subs.GetItem(i), indent + 3, room);
    line.assign(pad, ' ');
    line += "</";
    line += teg.Name();
    line += '>';
    lines(line);
}

// Characters written as references wherever they stand: controls and markup.
constexpr std::array<bool, 256> cReferenced = [] {
    std::array<bool, 256> referenced{};
    // Codes 0 to 31 and the five markup characters; bytes 128 and above, the parts of UTF-8
    // characters, are copied as they are.
    for (std::size_t c = 0; c < 32; ++c)
        referenced[c] = true;
    for (const char c : std::string_view("&<>\"'"))
        referenced[static_cast<unsigned char>(c)] = true;
    return referenced;
}();

void AppendReference(std::string& out, char c) {
    switch (c) {
    case '&':
        out += "&amp;";
        break;
    case '<':
        out += "&lt;";
        break;
    case '>':
        out += "&gt;";
        break;
    case '"':
        out += "&quot;";
        break;
    case '\'':
        out += "&apos;";
        break;
    default:
        out += "&#";
        out += std::to_string(static_cast<int>(c));
        out += ';';
    }
}

// The escaping of StringToXMLStringEx without ascii, appended to out; the characters
// between references are copied a run at a time.
void AppendXmlEscaped(std::string& out, std::string_view s) {
    // A blank at either end is kept as a reference, so that reading back keeps it.
    const bool leading = !s.empty() && s.front() == ' ';
    // Only one blank at each end: " a " gives "&nbsp;a&nbsp;", "  a" gives "&nbsp; a", and a lone
    // " " gives one "&nbsp;" because its blank is taken as leading.
    if (leading) s.remove_prefix(1);
    const bool trailing = !s.empty() && s.back() == ' ';
    if (trailing) s.remove_suffix(1);
    if (leading) out += "&nbsp;";
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = i;
        while (end < s.size() && !cReferenced[static_cast<unsigned char>(s[end])])
            ++end;
        out.append(s.substr(i, end - i));
        if (end == s.size()) break;
        AppendReference(out, s[end]);
        i = end + 1;
    }
    if (trailing) out += "&nbsp;";
}

std::string ReadWholeFile(const std::filesystem::path& fileName) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileName, ec);
    // The size is checked first, so an oversized file throws EXmlError without being read; open
    // and read failures throw EFOpenError and EStreamError.
    if (ec) throw EFOpenError("Cannot open file \"" + fileName.string() + "\"");
    if (size > cMaxXmlFileSize) throw EXmlError("File too large: " + fileName.string());
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file \"" + fileName.string() + "\"");
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EStreamError("Read error: " + fileName.string());
    return data;
}

} // namespace

// ---------------------------------------------------------------- routines

std::uint32_t GetParTypeSize(std::uint8_t kind) {
    // Payload bytes per attribute kind; every kind not listed, the text kinds included, counts as
    // one byte.
    switch (kind) {
    case xpWord:
        return 2;
    case xpDateTime:
        return 8;
    case xpFour:
    case xpInteger:
        return 4;
    default:
        return 1;
    }
}

std::string StringToXMLStringEx(std::string_view s, bool ascii) {
    // With ascii every UTF-16 unit above 126 becomes a hex reference; without it UTF-8 text stays
    // as it is and only controls, markup and end blanks are escaped.
    if (ascii) return StringToXMLString(s);
    std::string out;
    out.reserve(s.size());
    AppendXmlEscaped(out, s);
    return out;
}

std::string StringToXMLString(std::string_view s) {
    const std::u16string units = Utf8ToUtf16(s);
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        // A blank is a reference only as the first or last unit, so a lone " " gives "&nbsp;";
        // unlike AppendXmlEscaped, controls below 32 are copied as they are.
        if (c == u' ' && (i == 0 || i + 1 == units.size()))
            out += "&nbsp;";
        else if (c == u'&')
            out += "&amp;";
        else if (c == u'<')
            out += "&lt;";
        else if (c == u'>')
            out += "&gt;";
        else if (c == u'"')
            out += "&quot;";
        else if (c == u'\'')
            out += "&apos;";
        else if (c < 127)
            out += static_cast<char>(c);
        else {
            // Four upper-case hex digits per UTF-16 unit: "é" gives "&#x00E9;", and U+1F600 gives
            // the pair "&#xD83D;&#xDE00;", which XMLStringToString joins again.
            static const char* digits = "0123456789ABCDEF";
            out += "&#x";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(c >> shift) & 0xF];
            out += ';';
        }
    }
    return out;
}

std::string XMLStringToString(std::string_view s) {
    static constexpr std::pair<std::string_view, char> named[] = {
        {"&nbsp;", ' '}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    std::string out;
    out.reserve(s.size());
    // Past the last ";" no reference can end: "&#" there is kept without searching the
    // rest of the text again for every one of them.
    const std::size_t lastSemi = s.rfind(';');
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t amp = s.find('&', i);
        out.append(s.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
        if (amp == std::string_view::npos) break;
        i = amp;
        const std::string_view rest = s.substr(i);
        bool done = false;
        for (const auto& [ref, ch] : named)
            if (rest.starts_with(ref)) {
                out += ch;
                i += ref.size();
                done = true;
                break;
            }
        if (done) continue;
        // A "&" that starts no known reference, or "&#" with no ";" after it, is copied as it is:
        // "a & b" stays "a & b".
        const bool canEnd = lastSemi != std::string_view::npos && lastSemi > i;
        const std::size_t semi =
            canEnd && rest.starts_with("&#") ? rest.find(';', 2) : std::string_view::npos;
        if (semi == std::string_view::npos) {
            out += s[i++];
            continue;
        }
        // The body runs to the first ";", so "&#12 x;" is read as body "12 x" and throws.
        char16_t unit = NumericReference(rest.substr(2, semi - 2));
        i += semi + 1;
        std::u16string text(1, unit);
        if (IsHighSurrogate(unit)) {
            // A pair of references, as the ASCII writer makes them, gives one character.
            const std::string_view next = s.substr(i);
            const std::size_t nextSemi = next.starts_with("&#") ? next.find(';', 2) : std::string_view::npos;
            if (nextSemi != std::string_view::npos) {
                // When the following reference is no low surrogate, i stays put and the loop reads
                // it again as a character of its own.
                const char16_t low = NumericReference(next.substr(2, nextSemi - 2));
                if (IsLowSurrogate(low)) {
                    text += low;
                    i += nextSemi + 1;
                }
            }
        }
        out += Utf16ToUtf8(text); // a lone surrogate becomes U+FFFD
    }
    return out;
}

std::string ReplaceByPatternEx(std::string_view s, std::string_view pattern, std::string_view replacement) {
    std::string out(s);
    if (pattern.empty()) return out;
    std::size_t pos = 0;
    // Non-overlapping and left to right, resuming after the inserted text, so a replacement
    // holding the pattern is not rescanned: "aa" with "a" to "ba" gives "baba".
    while ((pos = out.find(pattern, pos)) != std::string::npos) {
        out.replace(pos, pattern.size(), replacement);
        pos += replacement.size();
    }
    return out;
}

std::string Space(int n) {
    return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string();
}

std::string SupString(std::string_view s, int n, char ch) {
    std::string out(s);
    // Pads on the left to n characters: SupString("7", 3, '0') gives "007"; longer text and n of 0
    // or less leave it unchanged.
    if (n > 0 && out.size() < static_cast<std::size_t>(n))
        out.insert(0, static_cast<std::size_t>(n) - out.size(), ch);
    return out;
}

// ---------------------------------------------------------------- TXmlParam

std::string TXmlParam::Value() const {
    // A payload shorter than its kind needs reads as an empty string rather than past the buffer.
    const auto payloadHolds = [this](std::uint32_t n) { return fBuff.size() >= n; };
    switch (fParType) {
    case xpText:
        return fValue;
    case xpAnsi:
        return AnsiToUtf8(std::string(fBuff.begin(), fBuff.end()));
    case xpWord:
        return payloadHolds(2) ? std::to_string(get_u16le(fBuff, 0)) : std::string();
    case xpBool:
        return payloadHolds(1) ? (fBuff[0] != 0 ? "1" : "0") : std::string();
    case xpDateTime:
        // Written as "dd.MM.yyyy hh:mm", so seconds are lost when AsDateTime reads the text back.
        return payloadHolds(8) ? FromDayCountDateTime(get_f64le(fBuff, 0)) : std::string();
    case xpByte:
    case xpByte2:
        return payloadHolds(1) ? std::to_string(fBuff[0]) : std::string();
    case xpInteger:
        return payloadHolds(4) ? std::to_string(get_i32le(fBuff, 0)) : std::string();
    case xpHex:
        return HexString();
    default:
        return {};
    }
}

void TXmlParam::SetValue(std::string value) {
    fParType = xpText;
    fValue = std::move(value);
    fBuff.clear();
}

bool TXmlParam::AsBool() const {
    if (fParType == xpBool) return !fBuff.empty() && fBuff[0] != 0;
    const std::string text = Value();
    // Only "1" and "true" in any ASCII case are true; "yes", or " 1" with a blank, is false.
    return text == "1" || SameAsciiText(text, "true");
}

void TXmlParam::SetAsBool(bool value) {
    fParType = xpBool;
    fValue.clear();
    fBuff.assign(1, value ? 1 : 0);
}

double TXmlParam::AsDateTime() const {
    if (fParType == xpDateTime) return fBuff.size() >= 8 ? get_f64le(fBuff, 0) : 0.0;
    const QString text = QString::fromStdString(std::string(Trim(Value())));
    // Formats are tried in order; a date alone gives midnight, and text that none of them reads
    // gives 0.0, the epoch itself.
    for (const char* format : {"dd.MM.yyyy hh:mm", "dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy"}) {
        const QDateTime dt = QDateTime::fromString(text, QString::fromLatin1(format));
        if (dt.isValid()) return ToDayCountDateTime(dt);
    }
    return 0.0;
}

void TXmlParam::SetAsDateTime(double value) {
    fParType = xpDateTime;
    fValue.clear();
    fBuff.assign(8, 0);
    put_u64le(fBuff, 0, std::bit_cast<std::uint64_t>(value));
}

std::int32_t TXmlParam::GetInt() const {
    if (fParType == xpText || fParType == xpAnsi) return TextToInt(Value()).value_or(0);
    // Never beyond the payload actually held, whatever the kind claims.
    const std::size_t n = std::min<std::size_t>({GetParTypeSize(fParType), fBuff.size(), 4});
    // Little-endian and without sign extension: an xpWord 0xFFFF gives 65535, and an xpDateTime
    // gives the low four bytes of its double.
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= static_cast<std::uint32_t>(fBuff[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

void TXmlParam::SetInt(std::uint8_t kind, std::int32_t value) {
    fParType = kind;
    fValue.clear();
    // Kinds under four bytes keep the low bytes: SetInt(xpWord, 70000) stores 4464; an xpDateTime
    // gets the four value bytes and four zero bytes.
    fBuff.assign(GetParTypeSize(kind), 0);
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < fBuff.size() && i < 4; ++i)
        fBuff[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::string TXmlParam::HexString() const {
    if (fParType != xpHex) return Value();
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : fBuff) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

void TXmlParam::SetHexString(const std::string& hex) {
    // An odd length gets one leading '0': "ABC" gives bytes 0x0A, 0xBC. The attribute changes only
    // after every pair reads, so a bad digit or a "$" or "0x" prefix throws and leaves it as it
    // was.
    const std::string padded = SupString(hex, static_cast<int>(hex.size() + hex.size() % 2), '0');
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < padded.size(); i += 2) {
        const auto v = ParseDigits(std::string_view(padded).substr(i, 2), 16);
        if (!v) throw EXmlError("'" + hex + "' is not a valid hexadecimal value");
        bytes.push_back(static_cast<std::uint8_t>(*v));
    }
    fParType = xpHex;
    fValue.clear();
    fBuff = std::move(bytes);
}

std::string TXmlParam::ParamStr() const {
    std::string out;
    AppendParamStr(out);
    return out;
}

void TXmlParam::AppendParamStr(std::string& out) const {
    out += fName;
    out += "=\"";
    // The name goes out unescaped; text is escaped straight from fValue, other kinds from their
    // Value() text, end blanks kept as references.
    if (fParType == xpText) {
        AppendXmlEscaped(out, fValue);
    } else {
        AppendXmlEscaped(out, Value());
    }
    out += '"';
}

// ---------------------------------------------------------------- TXmlParamList

TXmlParam* TXmlParamList::GetItem(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // The list hands out its attributes for change as it always has, whatever its own constness.
    return const_cast<TXmlParam*>(&fList[index]);
}

int TXmlParamList::IndexOf(const TXmlParam* param) const {
    for (qsizetype i = 0; i < fList.size(); ++i)
        if (&fList[i] == param) return static_cast<int>(i);
    return -1;
}

void TXmlParamList::Delete(int index) {
    // Called for its bounds check, so a bad index throws EListError before anything is erased.
    GetItem(index);
    fList.erase(fList.cbegin() + index);
}

const TXmlParam* TXmlParamList::SearchByName(std::string_view name) const {
    for (const TXmlParam& p : fList)
        if (SameAsciiText(p.Name(), name)) return &p;
    return nullptr;
}

TXmlParam* TXmlParamList::SearchByName(std::string_view name, bool create) {
    if (const TXmlParam* found = std::as_const(*this).SearchByName(name))
        return const_cast<TXmlParam*>(found);
    return create ? Add(std::string(name)) : nullptr;
}

TXmlParam* TXmlParamList::Add(std::string name) {
    // Does not look for a name already present; AddParam and SearchByName(name, true) do. Adding
    // may move the other attributes, so keep indexes rather than pointers across adds.
    return &fList.emplace_back(std::move(name));
}

TXmlParam* TXmlParamList::Add(std::string name, std::string value) {
    TXmlParam* p = Add(std::move(name));
    p->SetValue(std::move(value));
    return p;
}

void TXmlParamList::Assign(const TXmlParamList& source) {
    if (&source == this) return;
    Clear();
    fList.reserve(source.fList.size());
    // Each attribute is copied as name and text only, so every copy is xpText; a date-time comes
    // back in its text form, without seconds.
    for (const TXmlParam& p : source.fList)
        Add(p.Name(), p.Value());
}

// ---------------------------------------------------------------- TxmlTEGList

TxmlTEGList::~TxmlTEGList() {
    Clear();
}

TxmlTEGList::TxmlTEGList(TxmlTEGList&& other) noexcept
    : fParentTEG(other.fParentTEG), fParentXml(other.fParentXml), fList(std::move(other.fList)) {
    other.fList.clear();
    // The children are re-pointed at this list; fParentTEG was copied from other, and the TxmlTEG
    // move constructor then sets it to the new tag.
    Adopt(0);
}

TxmlTEGList& TxmlTEGList::operator=(TxmlTEGList&& other) noexcept {
    if (&other == this) return *this;
    Clear();
    // fParentTEG stays as it was; the TxmlTEG move assignment sets it after this.
    fParentXml = other.fParentXml;
    fList = std::move(other.fList);
    other.fList.clear();
    Adopt(0);
    return *this;
}

void TxmlTEGList::Adopt(std::size_t from) {
    // Each tag's fParent must name the list that holds it; a tag coming from another list still
    // names its old one until this runs.
    for (std::size_t i = from; i < fList.size(); ++i)
        fList[i].fParent = this;
}

TxmlTEG* TxmlTEGList::GetItem(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // The list hands out its tags for change as it always has, whatever its own constness.
    return const_cast<TxmlTEG*>(&fList[static_cast<std::size_t>(index)]);
}

int TxmlTEGList::IndexOf(const TxmlTEG* teg) const {
    for (std::size_t i = 0; i < fList.size(); ++i)
        if (&fList[i] == teg) return static_cast<int>(i);
    return -1;
}

int TxmlTEGList::Depth() const {
    // Counts the tags above this list: 0 for the document's top list, 1 for the children of a
    // top-level tag.
    int depth = 0;
    for (const TxmlTEG* t = fParentTEG; t; t = t->ParentTEG())
        ++depth;
    return depth;
}

TxmlTEG* TxmlTEGList::SearchByName(std::string_view name, bool create) {
    for (TxmlTEG& t : fList)
        if (SameAsciiText(t.Name(), name)) return &t;
    return create ? AddTEG(std::string(name)) : nullptr;
}

TxmlTEG* TxmlTEGList::SearchByPath(std::string_view path, bool create) {
    TxmlTEGList* list = this;
    // Backslash-separated and case-insensitive: "A\B" finds tag B under A; empty segments are
    // skipped, so "\A\\B" reads alike, while an empty path or a trailing backslash gives null.
    // With create, each missing tag on the way is appended.
    while (true) {
        if (path.empty()) return nullptr;
        const auto sep = path.find('\\');
        if (sep == std::string_view::npos) return list->SearchByName(path, create);
        const std::string_view first = path.substr(0, sep);
        path.remove_prefix(sep + 1);
        if (first.empty()) continue;
        TxmlTEG* teg = list->SearchByName(first, create);
        if (!teg) return nullptr;
        list = &teg->SubTEGs();
    }
}

TXmlParam* TxmlTEGList::SearchParamByPath(std::string_view path, bool create) {
    // The part after the last backslash names the attribute: "A\B\Speed" is attribute Speed of tag
    // A\B; a path with no backslash gives null.
    const auto sep = path.rfind('\\');
    if (sep == std::string_view::npos) return nullptr;
    TxmlTEG* teg = SearchByPath(path.substr(0, sep), create);
    return teg ? teg->Params().SearchByName(path.substr(sep + 1), create) : nullptr;
}

TxmlTEG* TxmlTEGList::AddTEG(std::string name) {
    return InsertTeg(Count(), std::move(name));
}

TxmlTEG* TxmlTEGList::InsertTeg(int index, std::string name) {
    // Depth() + 1 is the nesting level of the new tag; beyond cMaxXmlDepth it throws before
    // anything changes.
    if (Depth() + 1 > cMaxXmlDepth) throw EXmlError("XML nesting too deep");
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // Later tags shift one slot; the returned pointer, like every pointer into this list, may be
    // moved by a later insert or sort here.
    return &*fList.emplace(fList.begin() + index, this, std::move(name));
}

TxmlTEG* TxmlTEGList::Insert(int index, std::unique_ptr<TxmlTEG> item) {
    if (!item) return nullptr;
    if (Depth() + 1 + item->Height() > cMaxXmlDepth) throw EXmlError("XML nesting too deep");
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // The tag may come from another document: point its whole tree at this one.
    const std::function<void(TxmlTEGList&)> reparent = [&](TxmlTEGList& list) {
        list.fParentXml = fParentXml;
        for (TxmlTEG& sub : list.fList)
            reparent(sub.fSubTEGs);
    };
    reparent(item->fSubTEGs);
    // item keeps only the moved-from shell, freed when item goes out of scope; Adopt then
    // re-points the inserted tag and those shifted after it.
    TxmlTEG& result = *fList.insert(fList.begin() + index, std::move(*item));
    Adopt(static_cast<std::size_t>(index));
    return &result;
}

bool TxmlTEGList::Swap(int ind1, int ind2) {
    GetItem(ind1);
    GetItem(ind2);
    if (ind1 != ind2) std::swap(fList[static_cast<std::size_t>(ind1)], fList[static_cast<std::size_t>(ind2)]);
    return true;
}

void TxmlTEGList::Sort(const std::function<bool(const TxmlTEG&, const TxmlTEG&)>& less) {
    // Stable, so tags that compare equal keep their order; pointers into the list then name
    // whatever tag sits in that slot.
    std::stable_sort(fList.begin(), fList.end(), less);
    Adopt(0);
}

void TxmlTEGList::DeleteObject(int index) {
    // GetItem checks the index first; the sub-tree is cleared before the tag is erased, so erasing
    // has no deep tree of children left to destroy.
    GetItem(index)->fSubTEGs.Clear();
    fList.erase(fList.begin() + index);
}

void TxmlTEGList::Clear() {
    if (fList.empty()) return;
    // Sub-trees are unlinked before their tags are freed, so freeing never recurses.
    std::vector<std::vector<TxmlTEG>> pending;
    pending.push_back(std::move(fList));
    fList.clear();
    while (!pending.empty()) {
        // Each popped vector is freed at the end of its iteration, after its tags' children were
        // moved to pending, so no destructor meets more than one level.
        std::vector<TxmlTEG> tags = std::move(pending.back());
        pending.pop_back();
        for (TxmlTEG& teg : tags)
            if (!teg.fSubTEGs.fList.empty()) {
                pending.push_back(std::move(teg.fSubTEGs.fList));
                teg.fSubTEGs.fList.clear();
            }
    }
}

void TxmlTEGList::Assign(const TxmlTEGList& source) {
    if (&source == this) return;
    Clear();
    fList.reserve(source.fList.size());
    for (const TxmlTEG& t : source.fList)
        AddTEG(t.Name())->Assign(t);
}

// ---------------------------------------------------------------- TxmlTEG

TxmlTEG::TxmlTEG(TxmlTEGList* parent, std::string name)
    : fName(std::move(name)), fParent(parent), fSubTEGs(this, parent ? parent->ParentXml() : nullptr) {}

TxmlTEG::TxmlTEG(TxmlTEG&& other) noexcept
    : fName(std::move(other.fName)), fParent(other.fParent), fSubTEGs(std::move(other.fSubTEGs)),
      fParams(std::move(other.fParams)) {
    // The moved list still names the old tag as its parent; it must name this one, where the tag
    // now lives.
    fSubTEGs.fParentTEG = this;
}

TxmlTEG& TxmlTEG::operator=(TxmlTEG&& other) noexcept {
    if (&other == this) return *this;
    fName = std::move(other.fName);
    fParent = other.fParent;
    fSubTEGs = std::move(other.fSubTEGs);
    fSubTEGs.fParentTEG = this;
    fParams = std::move(other.fParams);
    return *this;
}

TXmlParam* TxmlTEG::AddParam(std::string_view name, std::string value) {
    // Case-insensitive: an existing attribute keeps its place and its first spelling, and becomes
    // text with the new value.
    TXmlParam* p = fParams.SearchByName(name, true);
    p->SetValue(std::move(value));
    return p;
}

std::string TxmlTEG::ParamByNameEx(std::string_view name, const std::string& defValue) const {
    const TXmlParam* p = fParams.SearchByName(name);
    return p ? p->Value() : defValue;
}

std::int32_t TxmlTEG::IntParamByNameEx(std::string_view name, std::int32_t defValue) const {
    const TXmlParam* p = fParams.SearchByName(name);
    // The default also stands for a value TextToInt refuses, e.g. "12a".
    return p ? TextToInt(p->Value()).value_or(defValue) : defValue;
}

std::int32_t TxmlTEG::HexParamByNameEx(std::string_view name, std::int32_t defValue) const {
    const TXmlParam* p = fParams.SearchByName(name);
    if (!p) return defValue;
    // Bare hex digits only, no "$" or "0x"; values above INT32_MAX wrap, so "FFFFFFFF" gives -1.
    const auto v = ParseDigits(Trim(p->Value()), 16);
    return v ? static_cast<std::int32_t>(*v) : defValue;
}

void TxmlTEG::Clear() {
    fSubTEGs.Clear();
    fParams.Clear();
}

void TxmlTEG::Assign(const TxmlTEG& source) {
    if (&source == this) return;
    fName = source.fName;
    fParams.Assign(source.fParams);
    fSubTEGs.Assign(source.fSubTEGs);
}

int TxmlTEG::Height() const {
    int height = 0;
    for (int i = 0; i < fSubTEGs.Count(); ++i)
        height = std::max(height, 1 + fSubTEGs.GetItem(i)->Height());
    return height;
}

// ---------------------------------------------------------------- TXmlObject

TXmlObject::TXmlObject() : fTEGs(nullptr, this) {}

void TXmlObject::Clear() {
    fTEGs.Clear();
    fCurrentTEG = nullptr;
    fModified = false;
}

void TXmlObject::Assign(const TXmlObject& source) {
    if (&source == this) return;
    Clear();
    fTEGs.Assign(source.fTEGs);
    fModified = true;
}

// Feeds the tag text between "<" and ">" to the document, line by line; a tag may span
// lines (joined without the break), a comment's "-->" must be on one line.
class TXmlObject::TLineReader {
public:
    explicit TLineReader(TXmlObject& xml) : fXml(xml) {}

    void Read(std::string_view line) {
        std::size_t commentFrom = 0; // where the "-->" closing a comment may start
        std::size_t i = 0;
        // Whole runs between the characters that matter are skipped or taken at once. The
        // next "<" and the next ">" are each searched for again only once passed.
        std::size_t nextOpen = line.find('<');
        std::size_t nextClose = line.find('>');
        while (i < line.size()) {
            if (fInComment) {
                // The dashes may be those that opened it ("<!-->"), never of another line.
                const std::size_t end = line.find("-->", commentFrom);
                if (end == std::string_view::npos) break;
                fInComment = false;
                i = end + 3;
                continue;
            }
            if (nextOpen < i) nextOpen = line.find('<', i);
            if (nextClose < i) nextClose = line.find('>', i);
            const std::size_t at = std::min(nextOpen, nextClose);
            const std::size_t stop = at == std::string_view::npos ? line.size() : at;
            // Text outside tags is never kept; inside a tag each run goes to the buffer, and a tag
            // still open at the end of a line continues with the next line's text joined directly.
            if (fInTag) fBuffer.append(line.substr(i, stop - i));
            if (at == std::string_view::npos) break;
            i = at + 1;
            if (line[at] == '>') {
                // A ">" outside any tag is dropped; otherwise the buffered tag text is handed over
                // whole and the buffer starts afresh.
                if (fInTag) fXml.DoProcessTEG(fBuffer);
                fBuffer.clear();
                fInTag = false;
            } else if (line.substr(at, 4) == "<!--") {
                // The blank stands for the comment, so a comment inside a tag still separates the
                // words around it.
                fBuffer += ' ';
                fInComment = true;
                commentFrom = at + 2;
            } else {
                // A "<" met while already inside a tag keeps what was buffered, so that text joins
                // the new tag's text.
                fInTag = true;
            }
        }
    }

private:
    TXmlObject& fXml;
    std::string fBuffer;
    bool fInComment = false;
    bool fInTag = false;
};

bool TXmlObject::DoLoad(const std::function<void(TLineReader&)>& readLines) {
    // On any exception the half-read document is cleared and the exception goes on to the caller;
    // success always returns true.
    Clear();
    try {
        TLineReader reader(*this);
        readLines(reader);
    } catch (...) {
        Clear();
        throw;
    }
    fCurrentTEG = nullptr;
    return true;
}

bool TXmlObject::LoadFromStrings(const std::vector<std::string>& lines) {
    return DoLoad([&lines](TLineReader& reader) {
        for (const std::string& line : lines)
            reader.Read(line);
    });
}

bool TXmlObject::LoadFromText(std::string_view text) {
    return DoLoad([text](TLineReader& reader) {
        ForEachTextLine(text, [&reader](std::string_view line) { reader.Read(line); });
    });
}

void TXmlObject::DoProcessTEG(std::string_view buffer) {
    const std::string_view text = Trim(buffer);
    if (text.empty()) return;
    if (text.front() == '/') {
        std::string_view name = Trim(text.substr(1));
        name = name.substr(0, std::min(name.find(' '), name.find('\t')));
        if (name.empty()) return;
        // Walks up to the nearest open tag of exactly that name, case-sensitive, and closes it
        // with every tag inside it; a name with no open match closes all, back to the top level.
        while (fCurrentTEG && fCurrentTEG->Name() != name)
            fCurrentTEG = fCurrentTEG->ParentTEG();
        if (fCurrentTEG) fCurrentTEG = fCurrentTEG->ParentTEG();
        return;
    }
    const std::size_t blank = std::min(text.find(' '), text.find('\t'));
    const std::string_view name = text.substr(0, blank);
    // Trim left no blank in front, so the name is never empty; a declaration ends with "?", any
    // other tag closes itself with "/".
    const char closer = name.front() == '?' ? '?' : '/';
    TxmlTEGList& list = fCurrentTEG ? fCurrentTEG->SubTEGs() : fTEGs;
    fCurrentTEG = list.AddTEG(std::string(name));
    const std::string_view left =
        blank == std::string_view::npos ? std::string_view() : DoDecodeParams(text.substr(blank + 1));
    // The tag closes at once when what remains after its attributes ends with the closer, e.g.
    // "Item x="1" /"; the tags after it then become its siblings.
    if (!left.empty() && left.back() == closer) fCurrentTEG = fCurrentTEG->ParentTEG();
}

std::string_view TXmlObject::DoDecodeParams(std::string_view text) {
    TXmlParamList& params = fCurrentTEG->Params();
    // A tag with very many attributes has them indexed by ASCII-lower-case name, so that
    // it is not searched from the start for every one of them; a few are searched in turn.
    constexpr int cSearchedParams = 16;
    // Indexes, not pointers: adding an attribute may move the others.
    std::unordered_map<std::string, int> byName;
    const auto key = [](std::string_view name) {
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
        return lower;
    };
    // As AddParam: a repeated name keeps its first place.
    const auto paramNamed = [&](std::string_view name) {
        // Until a tag holds 16 attributes names are found by SearchByName; the first lookup after
        // that builds the index from the present names, and from then on the index alone finds and
        // adds them.
        if (byName.empty() && params.Count() < cSearchedParams) return params.SearchByName(name, true);
        if (byName.empty())
            for (int i = 0; i < params.Count(); ++i)
                byName.try_emplace(key(params.GetItem(i)->Name()), i);
        const auto [found, added] = byName.try_emplace(key(name), params.Count());
        if (added) params.Add(std::string(name));
        return params.GetItem(found->second);
    };
    while (!text.empty()) {
        text = StripBlanks(text);
        if (text.empty()) break;
        if (text.front() == '/' || text.front() == '?') return text;
        std::size_t n = 0;
        while (n < text.size() && IsNameChar(text[n]))
            ++n;
        // A character that starts no name, a quote for one, ends the attribute list.
        if (n == 0) break;
        const std::string_view name = text.substr(0, n);
        text = StripBlanks(text.substr(n));
        std::size_t equals = 0;
        while (equals < text.size() && text[equals] == '=')
            ++equals;
        text.remove_prefix(equals);
        // Anything but exactly one "=" drops the name: a b="1" keeps only b.
        if (equals != 1) continue;
        text = StripBlanks(text);
        if (text.empty()) continue;
        std::string_view value;
        if (text.front() == '"' || text.front() == '\'') {
            const char quote = text.front();
            const std::size_t end = text.find(quote, 1);
            value = text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            // Double-quoted values keep their blanks, single-quoted ones are trimmed; an unclosed
            // quote takes the rest of the text.
            if (quote == '\'') value = Trim(value);
        } else {
            std::size_t end = 0;
            while (end < text.size() && !IsBlank(text[end]) && text[end] != '/' && text[end] != '?')
                ++end;
            if (end == 0) end = 1; // the stopping "/" or "?" itself is the value
            value = text.substr(0, end);
            text.remove_prefix(end);
        }
        // A repeated name takes the last value.
        std::string decoded = XMLStringToString(value);
        paramNamed(name)->SetValue(std::move(decoded));
    }
    return {};
}

bool TXmlObject::LoadFromFile(const std::filesystem::path& fileName) {
    std::error_code ec;
    // A path that is not a regular file, or cannot be checked, returns false with the document
    // untouched; once reading starts, errors clear it and propagate.
    if (!std::filesystem::is_regular_file(fileName, ec)) return false;
    Clear();
    fFilename = fileName;
    try {
        const std::string raw = ReadWholeFile(fileName);
        const Bytes bytes(raw.begin(), raw.end());
        const auto decoded = DecodeBomText(bytes);
        // When DecodeBomText returns text it is used; otherwise the raw bytes are converted from
        // ANSI.
        LoadFromText(decoded ? *decoded : AnsiToUtf8(raw));
    } catch (...) {
        Clear();
        throw;
    }
    fModified = false;
    return true;
}

void TXmlObject::DoSave(const std::function<void(std::string_view)>& addLine) {
    // Compared case-sensitively on the first top-level tag only: a "?xml" tag there replaces the
    // default declaration.
    const bool declared = fTEGs.Count() > 0 && fTEGs.GetItem(0)->Name().starts_with("?x");
    if (!declared) addLine(cDeclaration);
    TWriteRoom room;
    for (int i = 0; i < fTEGs.Count(); ++i)
        WriteTeg(addLine, *fTEGs.GetItem(i), 0, room);
    // Any save, to strings or text as well, marks the document unchanged.
    fModified = false;
}

void TXmlObject::SaveToStrings(std::vector<std::string>& lines) {
    DoSave([&lines](std::string_view line) { lines.emplace_back(line); });
}

std::string TXmlObject::SaveToText() {
    std::string text;
    DoSave([&text](std::string_view line) {
        text += line;
        text += '\n';
    });
    return text;
}

void TXmlObject::SaveToFile(const std::filesystem::path& fileName) {
    const std::string text = "\xEF\xBB\xBF" + SaveToText();
    const Bytes bytes(text.begin(), text.end());
    WriteFileAtomically(fileName, bytes);
}

TxmlTEG* TXmlObject::RootTEG() const {
    for (int i = 0; i < fTEGs.Count(); ++i) {
        TxmlTEG* teg = fTEGs.GetItem(i);
        // The first top-level tag whose name has no "?" anywhere, so declarations are skipped;
        // null when there is none.
        if (teg->Name().find('?') == std::string::npos) return teg;
    }
    return nullptr;
}

} // namespace kestrova
