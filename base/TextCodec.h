#pragma once
// Text encodings of the recorder's files and packets: UTF-16 in both byte orders
// (file tags and packets use big-endian, the companion library's record little-endian),
// UTF-8 (language documents, our own strings) and the single-byte "ANSI" code pages
// Windows-1251 and CP866 (recorder model, serial and file names, .imp and .csd files).

#include "base/ByteOrder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

enum class TCodePage { cp1251, cp866 };

// UTF-8 <-> UTF-16. Malformed input (bad UTF-8, unpaired surrogates from files made
// elsewhere) is replaced by U+FFFD rather than rejected.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Utf8ToUtf16(text).size(), counted without converting.
std::size_t Utf16Length(std::string_view text);

// One code point of UTF-8 text at pos, and the bytes it takes. A bad sequence gives
// none, with length the bytes up to the first that does not belong (at least 1).
std::optional<char32_t> DecodeUtf8CodePoint(std::string_view text, std::size_t pos, std::size_t& length);
void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-16 code units from bytes; an odd trailing byte is ignored.
std::u16string DecodeUtf16Be(ByteSpan data);
std::u16string DecodeUtf16Le(ByteSpan data);
Bytes EncodeUtf16Be(std::u16string_view text);
Bytes EncodeUtf16Le(std::u16string_view text);

// Single-byte code pages. Characters a code page lacks become '?'.
std::u16string AnsiToUtf16(ByteSpan data, TCodePage cp = TCodePage::cp1251);
Bytes Utf16ToAnsi(std::u16string_view text, TCodePage cp = TCodePage::cp1251);
std::string AnsiToUtf8(std::string_view data, TCodePage cp = TCodePage::cp1251);
std::string Utf8ToAnsi(std::string_view text, TCodePage cp = TCodePage::cp1251);

// Length of the longest prefix of at most maxUnits code units that does not end
// between the halves of a surrogate pair (for cutting text to a fixed field).
std::size_t Utf16PrefixLength(std::u16string_view text, std::size_t maxUnits);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
bool IsValidUtf8(std::string_view text);

// The text of a file whose byte-order mark names its encoding (UTF-8, UTF-16 LE or BE),
// as UTF-8 without the mark; nullopt when the data starts with no mark.
std::optional<std::string> DecodeBomText(ByteSpan data);

// Lines split at CR LF, CR or LF; a break at the very end adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

// The lines SplitTextLines gives, each passed to onLine as a view into text.
template <typename OnLine> void ForEachTextLine(std::string_view text, OnLine&& onLine) {
    // The next CR and the next LF are each searched for only once passed, so a text with
    // one kind of break is not searched to its end again for the other at every line.
    std::size_t start = 0;
    std::size_t cr = text.find('\r');
    std::size_t lf = text.find('\n');
    while (cr != std::string_view::npos || lf != std::string_view::npos) {
        const std::size_t end = cr < lf ? cr : lf;
        onLine(text.substr(start, end - start));
        start = end == cr && lf == cr + 1 ? lf + 1 : end + 1;
        if (cr < start) cr = text.find('\r', start);
        if (lf < start) lf = text.find('\n', start);
    }
    if (start < text.size()) onLine(text.substr(start));
}

} // namespace kestrova
