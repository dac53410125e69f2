/*
 * Converts text between UTF-8, UTF-16 in either byte order and the single-byte code pages CP1251
 * and CP866. UTF-8 is decoded one code point at a time by DecodeUtf8CodePoint, whose result and
 * byte length drive Utf8ToUtf16, Utf16Length and IsValidUtf8 alike, so they agree on where each
 * bad sequence ends. Each code page becomes a 256-entry table built through iconv on first use.
 * The ANSI/UTF-8 conversions pass through UTF-16.
 */
#include "base/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace kestrova {

namespace {

constexpr char32_t cReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Code points from U+10000 become a surrogate pair. U+1F600 less 0x10000 is 0xF600, giving 0xD800
// + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// One code page as a table built through iconv once: byte -> UTF-16 and back.
struct CodePageTable {
    std::array<char16_t, 256> toUnicode{};
    std::unordered_map<char16_t, std::uint8_t> fromUnicode;
};

// Each byte is converted alone, with the converter's state reset first. A byte iconv rejects, or
// one that yields anything but a single UTF-16 unit, maps to its own value. A code page iconv
// cannot open raises EEncodingError.
CodePageTable BuildTable(const char* name) {
    CodePageTable t;
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EEncodingError(std::string("Code page not available: ") + name);
    for (unsigned b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        char outBuf[8] = {};
        char* inPtr = in;
        char* outPtr = outBuf;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof outBuf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        char16_t u = static_cast<char16_t>(b); // an undefined byte keeps its own value as code point
        if (rc != static_cast<std::size_t>(-1) && outLeft == sizeof outBuf - 2)
            u = static_cast<char16_t>(static_cast<unsigned char>(outBuf[0]) |
                                      (static_cast<unsigned char>(outBuf[1]) << 8));
        t.toUnicode[b] = u;
    }
    iconv_close(cd);
    // Filled from byte 255 down, so where two bytes give the same unit, the lower byte is the one
    // kept.
    for (unsigned b = 256; b-- > 0;)
        t.fromUnicode[t.toUnicode[b]] = static_cast<std::uint8_t>(b);
    return t;
}

// These are function-local statics: the first call builds both tables, and later calls reuse them.
const CodePageTable& Table(TCodePage cp) {
    static const CodePageTable cp1251 = BuildTable("CP1251");
    static const CodePageTable cp866 = BuildTable("CP866");
    return cp == TCodePage::cp1251 ? cp1251 : cp866;
}

} // namespace

// No range check here; callers pass code points up to U+10FFFF. For example, U+00E9 gives 0xC0 | 3
// = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// pos must be inside text, since text[pos] is read unchecked. The lead byte fixes how many
// continuation bytes follow and the least value that form may carry, which rejects overlong forms.
std::optional<char32_t> DecodeUtf8CodePoint(std::string_view text, std::size_t pos, std::size_t& length) {
    const std::size_t n = text.size();
    const auto c = static_cast<unsigned char>(text[pos]);
    length = 1;
    if (c < 0x80) return c;
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1Fu, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0Fu, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07u, min = 0x10000;
    } else {
        return std::nullopt;
    }
    std::size_t j = pos + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= n || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
            // length stops at the first byte that is not a continuation, so decoding resumes
            // there. For E2 82 41, length is 2 and the 41 then decodes as 'A'.
            length = std::max<std::size_t>(j - pos, 1);
            return std::nullopt;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3Fu);
    }
    length = j - pos;
    // length already spans the whole sequence, so each of these becomes one replacement, not
    // several: an overlong form (C0 80 gives 0, below 0x80), a value past U+10FFFF, or a
    // surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t length = 1;
        const auto cp = DecodeUtf8CodePoint(text, i, length);
        AppendUtf16(out, cp ? *cp : cReplacement);
        i += length;
    }
    return out;
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t length = 1;
    // length carries each sequence's byte count to the loop step, so the count matches Utf8ToUtf16
    // unit for unit.
    for (std::size_t i = 0; i < text.size(); i += length) {
        const auto cp = DecodeUtf8CodePoint(text, i, length);
        units += cp && *cp >= 0x10000 ? 2U : 1U; // a bad sequence gives one replacement unit
    }
    return units;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Only a high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A lone half becomes U+FFFD.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUtf8(out, cReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::u16string DecodeUtf16Be(ByteSpan data) {
    // size / 2 rounds down, which drops an odd trailing byte.
    std::u16string out(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(get_u16be(data, 2 * i));
    return out;
}

std::u16string DecodeUtf16Le(ByteSpan data) {
    std::u16string out(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(get_u16le(data, 2 * i));
    return out;
}

Bytes EncodeUtf16Be(std::u16string_view text) {
    Bytes out(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        put_u16be(out, 2 * i, text[i]);
    return out;
}

Bytes EncodeUtf16Le(std::u16string_view text) {
    Bytes out(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        put_u16le(out, 2 * i, text[i]);
    return out;
}

std::u16string AnsiToUtf16(ByteSpan data, TCodePage cp) {
    const CodePageTable& t = Table(cp);
    std::u16string out(data.size(), u'\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        out[i] = t.toUnicode[data[i]];
    return out;
}

Bytes Utf16ToAnsi(std::u16string_view text, TCodePage cp) {
    const CodePageTable& t = Table(cp);
    Bytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A pair is consumed as one character. c stays its high half, which the check below turns
        // into a single '?'.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
            ++i; // one '?' per character
        const auto it = t.fromUnicode.find(c);
        out.push_back(it != t.fromUnicode.end() && !IsHighSurrogate(c) ? it->second : std::uint8_t{'?'});
    }
    return out;
}

std::string AnsiToUtf8(std::string_view data, TCodePage cp) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    return Utf16ToUtf8(AnsiToUtf16(ByteSpan(p, data.size()), cp));
}

std::string Utf8ToAnsi(std::string_view text, TCodePage cp) {
    const Bytes b = Utf16ToAnsi(Utf8ToUtf16(text), cp);
    return std::string(b.begin(), b.end());
}

std::size_t Utf16PrefixLength(std::u16string_view text, std::size_t maxUnits) {
    // Backs off one unit when the cut would split a pair: maxUnits 3 on "ab" followed by a pair
    // gives 2.
    if (text.size() <= maxUnits) return text.size();
    std::size_t n = maxUnits;
    if (n > 0 && IsHighSurrogate(text[n - 1]) && IsLowSurrogate(text[n])) --n;
    return n;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); i += length)
        if (!DecodeUtf8CodePoint(text, i, length)) return false;
    return true;
}

std::optional<std::string> DecodeBomText(ByteSpan data) {
    // Marks are tested UTF-8 first, then UTF-16 LE and BE. The UTF-8 body is returned unchecked;
    // the UTF-16 bodies go through Utf16ToUtf8 with its replacements.
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        return std::string(data.begin() + 3, data.end());
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return Utf16ToUtf8(DecodeUtf16Le(data.subspan(2)));
    if (data.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF)
        return Utf16ToUtf8(DecodeUtf16Be(data.subspan(2)));
    return std::nullopt;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    // Room for every line at once (a CR LF counts twice): the strings are never moved.
    lines.reserve(static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                         [](char c) { return c == '\r' || c == '\n'; })) +
                  1);
    ForEachTextLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

} // namespace kestrova
