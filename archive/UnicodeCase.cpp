#include "UnicodeCase.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

namespace kestrova {

namespace {

// The user's LC_CTYPE when it is a UTF-8 locale, else C.UTF-8, which carries the full
// Unicode case tables (the test programs and services run with LC_ALL=C).
class TCaseTable {
public:
    TCaseTable() {
        fLocale = ::newlocale(LC_CTYPE_MASK, "", locale_t{});
        if (fLocale != locale_t{} && std::strcmp(::nl_langinfo_l(CODESET, fLocale), "UTF-8") != 0) {
            ::freelocale(fLocale);
            fLocale = locale_t{};
        }
        if (fLocale == locale_t{}) fLocale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        for (char32_t c = 0; c < 128; ++c) fAscii[c] = Map(c);
    }
    TCaseTable(const TCaseTable&) = delete;
    TCaseTable& operator=(const TCaseTable&) = delete;
    ~TCaseTable() {
        if (fLocale != locale_t{}) ::freelocale(fLocale);
    }

    char32_t Upper(char32_t c) const { return c < 128 ? fAscii[c] : Map(c); }

private:
    char32_t Map(char32_t c) const {
        if (fLocale == locale_t{}) return c >= U'a' && c <= U'z' ? c - 32 : c;
        const wint_t up = ::towupper_l(static_cast<wint_t>(c), fLocale);
        return up > 0x10FFFF ? c : static_cast<char32_t>(up);
    }

    locale_t fLocale{};
    std::array<char32_t, 128> fAscii{};
};

const TCaseTable& CaseTable() {
    static const TCaseTable table;
    return table;
}

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at pos; invalid or overlong sequences give kInvalid and length 1.
char32_t Decode(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return kInvalid;
    }
    if (pos + n > s.size()) return kInvalid;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return kInvalid;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
    length = n;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The folded key of the code point at pos; an invalid byte sorts as itself above
// every code point so the order stays total.
std::uint32_t FoldedAt(const TCaseTable& table, std::string_view s, std::size_t& pos) {
    std::size_t length = 1;
    const char32_t cp = Decode(s, pos, length);
    std::uint32_t key = 0;
    if (cp == kInvalid) {
        key = 0x110000u + static_cast<unsigned char>(s[pos]);
    } else {
        key = table.Upper(cp);
    }
    pos += length;
    return key;
}

} // namespace

std::string UpperCaseU(std::string_view text) {
    const TCaseTable& table = CaseTable();
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        const char32_t cp = Decode(text, pos, length);
        const char32_t up = cp == kInvalid ? cp : table.Upper(cp);
        if (up == cp) {
            out.append(text.substr(pos, length));
        } else {
            AppendUtf8(out, up);
        }
        pos += length;
    }
    return out;
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
    const TCaseTable& table = CaseTable();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::uint32_t ka = FoldedAt(table, a, i);
        const std::uint32_t kb = FoldedAt(table, b, j);
        if (ka != kb) return ka < kb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

} // namespace kestrova
