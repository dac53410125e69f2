#pragma once
// Live data records built by hand, laid out as the recorder sends them, for the tests and
// benchmarks of the live decoding.

#include "link/EcgModuleTypes.h"

#include <cstdint>
#include <vector>

namespace kestrova::test {

// Offsets are single bytes: the status block, then room for 106 beats, then the samples.
inline constexpr std::size_t cReplyBaseOffset = 18;
inline constexpr std::size_t cReplyHrOffset = cReplyBaseOffset + 24;
inline constexpr std::size_t cReplyMaxBeats = 106;
inline constexpr std::size_t cReplyEcgOffset = cReplyHrOffset + 2 * cReplyMaxBeats;
static_assert(cReplyEcgOffset <= 255);

struct TReplySpec {
    std::uint32_t start = 0;
    std::vector<std::vector<std::uint16_t>> frames{}; // columns of each frame
    std::vector<std::int16_t> beats{};
    std::uint16_t heartRate = 60;
    std::uint8_t hrOffset = static_cast<std::uint8_t>(cReplyHrOffset);
    std::uint8_t baseCount = 12;                // the block holds -100, -101, ...
    std::int32_t declaredFrames = -1;           // ECG_Data_Cnt when not the frames given
    std::size_t length = TEcgDataCmdRsp::cSize; // 0: just long enough
};

// The record's bytes (CRC left 0) and the record as the live side receives it.
Bytes ReplyBytes(const TReplySpec& aSpec);
TEcgDataCmdRsp Reply(const TReplySpec& aSpec);

// n frames of the given columns: frame f, column c holds first + f + 100 c.
std::vector<std::vector<std::uint16_t>> Frames(std::size_t aCount, std::size_t aColumns,
                                               std::uint16_t aFirst = 0x8000);

} // namespace kestrova::test
