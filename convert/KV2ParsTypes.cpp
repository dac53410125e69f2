/*
 * Converts text between UTF-8 strings and the length-prefixed Windows-1251 fields of the header
 * records, and sums a byte range of a packed record to get its check byte.
 */
#include "convert/KV2ParsTypes.h"

#include "base/TextCodec.h"

#include <algorithm>

namespace kestrova {

void StoreShortString(MutableByteSpan aField, const std::string& aText) {
    // Zeroing the whole field first keeps bytes past the new text from holding earlier contents.
    std::fill(aField.begin(), aField.end(), std::uint8_t{0});
    if (aField.empty()) return;
    const std::string ansi = Utf8ToAnsi(aText);
    // The length byte takes one place, so an 11-byte field keeps at most 10 characters.
    const std::size_t n = std::min({ansi.size(), aField.size() - 1, std::size_t{255}});
    aField[0] = static_cast<std::uint8_t>(n);
    std::copy_n(ansi.begin(), n, aField.begin() + 1);
}

std::string LoadShortString(ByteSpan aField) {
    if (aField.empty()) return {};
    const std::size_t n = std::min<std::size_t>(aField[0], aField.size() - 1);
    return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(aField.data() + 1), n));
}

std::uint8_t DetectCheckSum(ByteSpan aRecord, std::size_t aFirst, std::size_t aLast) {
    if (aLast < aFirst) return 0;
    bytes_detail::Check(aRecord.size(), aFirst, aLast - aFirst + 1);
    unsigned sum = 0;
    for (std::size_t i = aFirst; i <= aLast; ++i)
        sum += aRecord[i];
    return static_cast<std::uint8_t>(sum);
}

} // namespace kestrova
