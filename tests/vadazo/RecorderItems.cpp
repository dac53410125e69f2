/*
 * Appends recorder-only items to a recording and returns what it wrote, so tests can compare what
 * the library reads against it. Eight presses each get their own button item, and one more item
 * carries four presses as 16-bit offsets from 110,000 ms. Battery and electrode quality follow as
 * one item each, and a second callback sets the cable code and conclusion on the recording file.
 */
#include "RecorderItems.h"

#include "base/ByteOrder.h"
#include "base/TextCodec.h"
#include "support/RecorderBlock.h"

namespace kestrova::test {

TRecorderItems AddRecorderItems(const std::filesystem::path& aPath, std::int32_t aCableCode,
                                const std::string& aConclusion) {
    TRecorderItems items;
    // Presses on both sides of the 16-bit limits, one item each as recorders write them,
    // then one item of several presses, the last of them 40 s after the item's time.
    const TIntArray single{1'000, 32'767, 32'768, 40'000, 65'535, 65'536, 70'000, 100'000};
    constexpr std::int32_t cSeveralAt = 110'000;
    // The last offset, 40,000, still fits in 16 bits and puts that press at 150,000 ms.
    const std::uint16_t several[] = {0, 120, 900, 40'000};
    items.Presses = single;
    for (const std::uint16_t offset : several)
        items.Presses.push_back(cSeveralAt + offset);
    // Starts at 4,100 and falls by 7 per value: 4,100, 4,093, down to 4,023.
    for (std::int32_t i = 0; i < 12; ++i)
        items.Battery.push_back(4'100 - 7 * i);
    items.Quality.assign(9, {});
    for (std::int32_t s = 0; s < 40; ++s)
        for (std::int32_t e = 0; e < 9; ++e)
            items.Quality[static_cast<std::size_t>(e)].push_back((s * 7 + e * 3) % 5);

    AppendRecorderBlock(
        aPath,
        [&](TMultiDataBlockHeader& block) {
            for (const std::int32_t t : single)
                block.AddData(diButton, t, 1, Bytes{0, 0});
            Bytes offsets(2 * std::size(several));
            for (std::size_t i = 0; i < std::size(several); ++i)
                put_u16le(offsets, 2 * i, several[i]);
            block.AddData(diButton, cSeveralAt, 1, offsets);
            block.AddData(diBattery, 0, static_cast<std::int32_t>(items.Battery.size()),
                          Int16Bytes(items.Battery));
            Bytes quality;
            // Written second by second, nine electrode bytes per second; each value (s*7 + e*3) %
            // 5 lies in 0..4.
            for (std::size_t s = 0; s < items.Quality[0].size(); ++s)
                for (std::size_t e = 0; e < 9; ++e)
                    quality.push_back(static_cast<std::uint8_t>(items.Quality[e][s]));
            block.AddData(diElQuality, 0, static_cast<std::int32_t>(items.Quality[0].size()), quality);
        },
        [&](TBsecRecordFile& f) {
            f.SetCableCode(aCableCode);
            f.SetConclusion(aConclusion);
        });
    return items;
}

std::u16string LibraryPath(const std::filesystem::path& aPath) {
    return Utf8ToUtf16(aPath.string());
}

} // namespace kestrova::test
