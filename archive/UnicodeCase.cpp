#include "archive/UnicodeCase.h"

#include "base/TextCodec.h"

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
        for (char32_t c = 0; c < cTableSize; ++c)
            fTable[c] = Map(c);
    }
    TCaseTable(const TCaseTable&) = delete;
    TCaseTable& operator=(const TCaseTable&) = delete;
    ~TCaseTable() {
        if (fLocale != locale_t{}) ::freelocale(fLocale);
    }

    char32_t Upper(char32_t c) const { return c < cTableSize ? fTable[c] : Map(c); }

private:
    char32_t Map(char32_t c) const {
        if (fLocale == locale_t{}) return c >= U'a' && c <= U'z' ? c - 32 : c;
        const wint_t up = ::towupper_l(static_cast<wint_t>(c), fLocale);
        return up > 0x10FFFF ? c : static_cast<char32_t>(up);
    }

    // Every code point of one and two UTF-8 bytes (Latin, Greek, Cyrillic) by table.
    static constexpr char32_t cTableSize = 0x800;

    locale_t fLocale{};
    std::array<char32_t, cTableSize> fTable{};
};

const TCaseTable& CaseTable() {
    static const TCaseTable table;
    return table;
}

// The folded key of the code point at pos; an invalid byte sorts as itself above
// every code point so the order stays total.
std::uint32_t FoldedAt(const TCaseTable& table, std::string_view s, std::size_t& pos) {
    std::size_t length = 1;
    const auto cp = DecodeUtf8CodePoint(s, pos, length);
    const std::uint32_t key = cp ? table.Upper(*cp) : 0x110000u + static_cast<unsigned char>(s[pos]);
    pos += length;
    return key;
}

} // namespace

std::string UpperCaseU(std::string_view text) {
    std::string out;
    UpperCaseU(text, out);
    return out;
}

void UpperCaseU(std::string_view text, std::string& out) {
    const TCaseTable& table = CaseTable();
    out.clear();
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        const auto cp = DecodeUtf8CodePoint(text, pos, length);
        const char32_t up = cp ? table.Upper(*cp) : 0;
        if (!cp || up == *cp) {
            out.append(text.substr(pos, length));
        } else {
            AppendUtf8(out, up);
        }
        pos += length;
    }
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
