// Feeds arbitrary bytes to the recording-file reader: the header, the cue index or the
// block scan, and every channel read through the signal interface, then a rebuild of
// the index and a header update on a copy, which must open again. Clear errors are
// expected; crashes, hangs, leaks and unbounded allocations are findings.

#include "base/Debug.h"
#include "base/MemoryStream.h"
#include "signal/BsecRecordFile.h"

#include <algorithm>
#include <cstdint>

using namespace kestrova;

namespace {

void ReadEverything(TBsecRecordFile& f) {
    const std::int64_t start = f.EcgStartTime();
    const std::int64_t end = f.EcgLength();
    const std::int64_t step = std::max<std::int64_t>(1, (end - start) / 8);
    for (std::int64_t t = start - 10; t <= end; t += step)
        for (std::int32_t ch = -1; ch <= std::min(f.EcgChannelCount(), 13); ++ch)
            (void)f.GetEcgChannelBuf(ch, static_cast<std::int32_t>(t), 700);
    (void)f.GetRespChannelBuf(0, 2'000);
    (void)f.GetBatteryChannelBuf(0, 100);
    for (std::int32_t q = 0; q < 9; ++q)
        (void)f.GetElQualityChannelBufByEcgChannel(q, 0, 100);
    (void)f.GetButtonChannelBuf(0, 1'000'000);
    (void)f.GetBeatChannelBuf(0, 10'000'000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    try {
        TBsecRecordFile f(std::make_unique<TMemoryStream>(Bytes(data, data + size)), rfmRead);
        ReadEverything(f);
        f.StreamUpdated();
        ReadEverything(f);
    } catch (const EKestrovaError&) {
    }
    try {
        auto stream = std::make_unique<TMemoryStream>(Bytes(data, data + size));
        TMemoryStream* copy = stream.get();
        Bytes updated;
        {
            TBsecRecordFile f(std::move(stream), rfmUpdate);
            f.BuildCueingData();
            f.SetConclusion("ok");
            f.Close();
            updated = copy->Take();
        }
        TBsecRecordFile again(std::make_unique<TMemoryStream>(std::move(updated)), rfmRead);
        ReadEverything(again);
    } catch (const EKestrovaError&) {
    }
    return 0;
}
