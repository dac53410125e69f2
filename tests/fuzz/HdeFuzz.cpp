// Feeds arbitrary bytes to the time-mapped data file reader (the electrode-quality
// kind): the header, the coefficients, the time map, then reads and lead views over
// what the map states. Stream errors are expected; crashes, leaks, unbounded
// allocations and other exceptions are findings.

#include "base/MemoryStream.h"
#include "convert/KV2HDSElectrodesQualityFile.h"

#include <algorithm>
#include <cstdint>

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        TkvElectrodesQualityDataFile f(std::make_unique<TMemoryStream>(Bytes(data, data + size)));
        const std::int64_t range = std::min<std::int64_t>(f.GetRangeTimeCount(), 4'096);
        (void)f.GetChannelsBuf(0, range);
        for (std::int32_t i = 0; i < f.ItemCount(); ++i) {
            const std::int64_t start = f.Item(i).fTimeCount;
            (void)f.GetChannelBuf(i % 9, start, std::min<std::int64_t>(range, 64));
            (void)f.GetECGChannelBuf(f.IsBipolar() ? i % 3 : i % 12, start,
                                     std::min<std::int64_t>(range, 64));
        }
    } catch (const EStreamError&) {
    }
    return 0;
}
