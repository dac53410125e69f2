/*
 * Builds the bytes of an ECG data reply from a TReplySpec, and decodes them with
 * DecodeEcgDataCmdRsp, so tests can feed the decoder and its users replies with chosen start,
 * heart rate, beats, frames and length.
 */
#include "LiveReplies.h"

namespace kestrova::test {

Bytes ReplyBytes(const TReplySpec& s) {
    const std::size_t cols = s.frames.empty() ? 0 : s.frames[0].size();
    Bytes r(TEcgDataCmdRsp::cSize, 0);
    r[0] = 0x83;
    put_u32le(r, 1, s.start);
    put_u16le(r, 5, 0x0ABC);
    put_u16le(r, 7, s.heartRate);
    r[9] = s.hrOffset;
    r[10] = static_cast<std::uint8_t>(s.beats.size());
    r[13] = static_cast<std::uint8_t>(cReplyEcgOffset);
    // A negative declaredFrames declares the real frame count. A value of zero or more lets the
    // header disagree with the frames actually written.
    const std::size_t declared =
        s.declaredFrames >= 0 ? static_cast<std::size_t>(s.declaredFrames) : s.frames.size();
    put_u16le(r, 14, static_cast<std::uint16_t>(declared));
    r[16] = static_cast<std::uint8_t>(cReplyBaseOffset);
    r[17] = s.baseCount;
    // Beats past cReplyMaxBeats are not written, although the count written above still gives the
    // full size.
    for (std::size_t i = 0; i < s.beats.size() && i < cReplyMaxBeats; ++i)
        put_i16le(r, cReplyHrOffset + 2 * i, s.beats[i]);
    // Twelve fixed values, -100 down to -111, fill the base area.
    for (std::size_t k = 0; k < 12; ++k)
        put_i16le(r, cReplyBaseOffset + 2 * k, static_cast<std::int16_t>(-100 - static_cast<int>(k)));
    for (std::size_t f = 0; f < s.frames.size(); ++f)
        for (std::size_t c = 0; c < cols; ++c)
            put_u16le(r, cReplyEcgOffset + 2 * (f * cols + c), s.frames[f][c]);
    // A zero length gives the natural size: 2 frames of 3 columns take cReplyEcgOffset + 12 + 4
    // bytes. Any other length cuts the bytes off or pads them with zeros.
    r.resize(s.length ? s.length : cReplyEcgOffset + 2 * cols * s.frames.size() + 4);
    return r;
}

TEcgDataCmdRsp Reply(const TReplySpec& aSpec) {
    return DecodeEcgDataCmdRsp(ReplyBytes(aSpec));
}

std::vector<std::vector<std::uint16_t>> Frames(std::size_t aCount, std::size_t aColumns,
                                               std::uint16_t aFirst) {
    std::vector<std::vector<std::uint16_t>> out(aCount, std::vector<std::uint16_t>(aColumns));
    for (std::size_t f = 0; f < aCount; ++f)
        for (std::size_t c = 0; c < aColumns; ++c)
            out[f][c] = static_cast<std::uint16_t>(aFirst + f + 100 * c);
    return out;
}

} // namespace kestrova::test
