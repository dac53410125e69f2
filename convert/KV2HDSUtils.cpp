#include "convert/KV2HDSUtils.h"

#include "base/Errors.h"

#include <algorithm>

namespace kestrova {

std::uint8_t ByteCheckSum(const std::uint8_t* aData, std::uint16_t aLength) {
    unsigned sum = 194;
    for (std::uint16_t i = 0; i < aLength; ++i)
        sum += aData[i];
    return static_cast<std::uint8_t>(sum);
}

void WriteOctet(Bytes& aOut, const TOctet& aFrames, std::int32_t aChannelCount, std::int32_t aBits) {
    if (aChannelCount < 0 || aChannelCount > cOctetMaxChannels || aBits < 1 || aBits > 16)
        throw ERangeError("Range check error");
    const std::size_t first = aOut.size();
    const auto length = static_cast<std::size_t>(aChannelCount * aBits);
    aOut.resize(first + length + 1);
    std::uint8_t* out = aOut.data() + first;
    const std::int32_t maximum = (1 << aBits) - 1;
    unsigned sum = 194; // the check byte, summed as the bytes go out
    if (aBits == 16) {
        // Whole bytes: each value's low byte, then its high byte.
        for (const TOctetFrame& frame : aFrames)
            for (std::int32_t c = 0; c < aChannelCount; ++c) {
                const auto v =
                    static_cast<std::uint32_t>(std::clamp(frame[static_cast<std::size_t>(c)], 0, maximum));
                out[0] = static_cast<std::uint8_t>(v);
                out[1] = static_cast<std::uint8_t>(v >> 8);
                sum += out[0] + out[1];
                out += 2;
            }
        *out = static_cast<std::uint8_t>(sum);
        return;
    }
    // Never more than 7 bits wait when a value of at most 16 bits joins them.
    std::uint32_t acc = 0;
    std::int32_t pending = 0;
    for (const TOctetFrame& frame : aFrames)
        for (std::int32_t c = 0; c < aChannelCount; ++c) {
            const auto v =
                static_cast<std::uint32_t>(std::clamp(frame[static_cast<std::size_t>(c)], 0, maximum));
            acc |= v << pending;
            pending += aBits;
            while (pending >= 8) {
                *out = static_cast<std::uint8_t>(acc);
                sum += *out++;
                acc >>= 8;
                pending -= 8;
            }
        }
    // 8 values of every channel fill whole bytes: nothing is left pending.
    *out = static_cast<std::uint8_t>(sum);
}

void WriteOctet(TStream& aStream, const TOctet& aFrames, std::int32_t aChannelCount, std::int32_t aBits) {
    Bytes block;
    WriteOctet(block, aFrames, aChannelCount, aBits);
    aStream.WriteBuffer(block);
}

} // namespace kestrova
