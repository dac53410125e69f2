/*
 * Drives the beat detector list over an ECG signal, one sample position at a time. The constructor
 * takes the rate, millivolt value and channel count from the signal. ProcessEcgSignal reads all
 * channels in short pieces and passes them to AddEcgChannelData, which adds one sample per channel
 * and then runs detection, so detection sees a position only after every channel has it.
 */
#include "signal/BsBeatProcessor.h"

#include "base/Errors.h"

#include <algorithm>

namespace kestrova {

TBsBeatProcessor::TBsBeatProcessor(TEcgSignal& aEcgSignal)
    : TkvHeartBeatDetectorList(aEcgSignal.GetOneMillivoltValue(), aEcgSignal.GetEcgMeasFreq()),
      fEcgSignal(aEcgSignal) {
    SetChannelCount(aEcgSignal.GetEcgChannelCount());
}

void TBsBeatProcessor::AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t,
                                         std::int32_t aLength) {
    // Lists beyond the detector count are ignored. All lengths are checked first, so a short list
    // raises EListError before any sample is added.
    const std::size_t channels = std::min(aDataList.size(), static_cast<std::size_t>(ChannelCount()));
    for (std::size_t c = 0; c < channels; ++c)
        if (aLength > 0 && aDataList[c].size() < static_cast<std::size_t>(aLength))
            throw EListError("List index out of bounds (" + std::to_string(aLength - 1) + ")");
    for (std::int32_t p = 0; p < aLength; ++p) {
        for (std::size_t c = 0; c < channels; ++c)
            Add(static_cast<std::int32_t>(c), aDataList[c][static_cast<std::size_t>(p)]);
        CheckDetection();
    }
}

void TBsBeatProcessor::ProcessEcgSignal() {
    constexpr std::int32_t cPiece = 2;
    const std::int32_t channels = ChannelCount();
    const std::int32_t length = fEcgSignal.GetEcgLength();
    std::vector<TIntArray> data(static_cast<std::size_t>(channels));
    for (std::int32_t t = 0; t < length;) {
        const std::int32_t want = std::min(cPiece, length - t);
        std::size_t piece = static_cast<std::size_t>(want);
        for (std::int32_t c = 0; c < channels; ++c) {
            data[static_cast<std::size_t>(c)] = fEcgSignal.GetEcgChannelBuf(c, t, want);
            // The piece shrinks to the shortest channel returned, so every channel is fed the same
            // positions, and t advances only by what was fed.
            piece = std::min(piece, data[static_cast<std::size_t>(c)].size());
        }
        if (piece == 0) break;
        AddEcgChannelData(data, t, static_cast<std::int32_t>(piece));
        t += static_cast<std::int32_t>(piece);
    }
}

} // namespace kestrova
