/*
 * Converts info-record text fields between UTF-8 strings and zero-padded UTF-16 little-endian byte
 * fields.
 */
#include "platform/vadazo/VadAzo.h"

#include "base/TextCodec.h"

#include <algorithm>

namespace kestrova {

std::string BytesToStr(ByteSpan aField) {
    std::u16string text = DecodeUtf16Le(aField);
    if (const auto zero = text.find(u'\0'); zero != std::u16string::npos) text.resize(zero);
    return Utf16ToUtf8(text);
}

void StringToByteArray(const std::string& aText, MutableByteSpan aField) {
    // Zero-filling first means bytes behind a shorter text, or the odd last byte of an odd-sized
    // field, are zero instead of keeping an earlier value.
    std::fill(aField.begin(), aField.end(), std::uint8_t{0});
    const std::u16string text = Utf8ToUtf16(aText);
    // Half the byte size gives the capacity in UTF-16 units, so a 1,024-byte field holds at most
    // 512.
    const std::size_t units = Utf16PrefixLength(text, aField.size() / 2);
    const Bytes encoded = EncodeUtf16Le(std::u16string_view(text).substr(0, units));
    std::copy(encoded.begin(), encoded.end(), aField.begin());
}

} // namespace kestrova
