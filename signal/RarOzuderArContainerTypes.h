#pragma once
// Stand-in until the container lands.
#include <cstdint>
#include <vector>
namespace kestrova {
struct TCuePoint {
    std::int32_t DataType = 0;
    std::int32_t CueTime = 0;
    std::int32_t CueTimeLength = 0;
    std::int64_t CuePosition = 0; // the item's 7-byte header
    std::int32_t DataSize = 0;
    friend bool operator==(const TCuePoint&, const TCuePoint&) = default;
};
using TCuePointList = std::vector<TCuePoint>;
} // namespace kestrova
