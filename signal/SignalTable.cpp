#include "signal/SignalTable.h"

#include "base/Debug.h"
#include "signal/AdpcmDecoder.h"

#include <bit>
#include <cstring>
#include <limits>

namespace kestrova {

namespace {

constexpr std::int16_t cReservedStored = 32766;

std::int16_t Clamp16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

// Frames or samples an item may hold: never more than one data block of bytes.
bool FitsOneBlock(std::int64_t bytes) {
    return bytes >= 0 && bytes <= cDataBlockBytes;
}

// aCount little-endian 16-bit words from the front of aWork.
void ReadWords(ByteSpan aWork, std::size_t aCount, std::vector<std::int16_t>& aOut) {
    aOut.resize(aCount);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(aOut.data(), aWork.data(), aCount * 2);
    } else {
        for (std::size_t i = 0; i < aCount; ++i)
            aOut[i] = get_i16le(aWork, 2 * i);
    }
}

} // namespace

// --- TSignalTableD ----------------------------------------------------------

std::size_t TSignalTableD::WorkAreaSize(const TBlock& aBlock) const {
    const std::int64_t bytes = aBlock.TimeLength * fDataChannelCount * 2;
    return FitsOneBlock(bytes) ? static_cast<std::size_t>(bytes) : SIZE_MAX;
}

void TSignalTableD::LoadBlock(TBlock& aBlock) {
    if (aBlock.FilePosition == 0) {
        // A stretch without data reads as zeros without holding any memory.
        aBlock.fData = TChannelData<std::int16_t>{std::vector<std::vector<std::int16_t>>(ServedChannels())};
        aBlock.Loaded = true;
        return;
    }
    const std::size_t size = WorkAreaSize(aBlock);
    if (fDataChannelCount <= 0 || size == SIZE_MAX || !ReadItemData(aBlock, size, fWork)) return;
    SplitChannels(aBlock, fWork);
    aBlock.Loaded = true;
}

void TSignalTableD::SplitChannels(TBlock& aBlock, ByteSpan aWork) {
    KeepFrames(aBlock, aWork);
}

void TSignalTableD::KeepFrames(TBlock& aBlock, ByteSpan aWork) const {
    const auto channels = static_cast<std::size_t>(fDataChannelCount);
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    if (aWork.size() < frames * channels * 2) return; // the work area is sized by the caller
    TFrameData<std::int16_t> data;
    ReadWords(aWork, frames * channels, data.fFrames);
    data.fWidth = channels;
    data.fChannels = std::min(ServedChannels(), channels);
    data.fReserved = cReservedStored;
    aBlock.fData = std::move(data);
}

std::vector<std::vector<std::int16_t>> TSignalTableD::SplitFrames(ByteSpan aWork, std::size_t aFrames,
                                                                  std::size_t aChannels) {
    const auto width = static_cast<std::size_t>(fDataChannelCount);
    const auto channels = std::min(aChannels, width);
    std::vector<std::vector<std::int16_t>> out(channels, std::vector<std::int16_t>(aFrames));
    if (aWork.size() < aFrames * width * 2) return out; // the work area is sized by the caller
    // Little-endian 16-bit words, taken as one array so the split below vectorizes.
    ReadWords(aWork, aFrames * width, fWords);
    for (std::size_t n = 0; n < channels; ++n) {
        std::int16_t* to = out[n].data();
        const std::int16_t* in = fWords.data() + n;
        for (std::size_t i = 0; i < aFrames; ++i)
            to[i] = in[i * width];
    }
    return out;
}

std::int32_t TSignalTableD::GetChannelBuf(TIntArray& aOut, std::int32_t aChannel,
                                          std::int64_t aStartTimeCount, std::int32_t aTimeLength) {
    if (aTimeLength <= 0) {
        aOut.clear();
        return 0;
    }
    aOut.resize(static_cast<std::size_t>(aTimeLength));
    std::int64_t written = 0;
    try {
        written = CopyChannel(aChannel, aStartTimeCount, aTimeLength, aOut.data(), aTimeLength, &written);
    } catch (const std::exception& e) {
        DebugMsg(FormatText("GetChannelBuf Exception %s", {e.what()}));
        // A failed read must not pass for signal: the places not copied read OutOfSignal.
        std::fill(aOut.begin() + written, aOut.end(), fOutOfSignal);
        return aTimeLength;
    }
    aOut.resize(static_cast<std::size_t>(written));
    return static_cast<std::int32_t>(written);
}

bool TSignalTableD::DebugCheckSignalTable() const {
    for (std::size_t i = 1; i < fSignalBlockList.size(); ++i) {
        const TBlock& a = *fSignalBlockList[i - 1];
        const TBlock& b = *fSignalBlockList[i];
        const bool joins = b.StartTimeCount == a.FinishTimeCount() + 1;
        const bool stretch = b.Defined && b.FilePosition == 0 &&
                             (b.StartBlockIndex == a.Count || b.StartBlockIndex == a.Count + 1);
        if (!joins && !stretch) return false;
    }
    return true;
}

// --- TEcgSignalTable --------------------------------------------------------

std::int64_t TEcgSignalTable::GetTimeLength(const TCuePoint& aCuePoint) const {
    CheckDataChannelCount();
    if (fReconstructionMethod == rmAdpcm)
        return 2 * (std::int64_t{aCuePoint.DataSize} - 4 * std::int64_t{fDataChannelCount}) /
               fDataChannelCount;
    return TSignalTableD::GetTimeLength(aCuePoint);
}

std::size_t TEcgSignalTable::WorkAreaSize(const TBlock& aBlock) const {
    if (fReconstructionMethod != rmAdpcm) return TSignalTableD::WorkAreaSize(aBlock);
    const std::int64_t bytes =
        aBlock.TimeLength * fDataChannelCount / 2 + 4 * std::int64_t{fDataChannelCount};
    return FitsOneBlock(bytes) ? static_cast<std::size_t>(bytes) : SIZE_MAX;
}

void TEcgSignalTable::SplitChannels(TBlock& aBlock, ByteSpan aWork) {
    if (fReconstructionMethod == rmAdpcm) {
        auto decoded = AdpcmDecodeChannelsBuf(aWork, fDataChannelCount);
        // Every array covers the block; a short item leaves the rest without signal.
        for (auto& channel : decoded)
            channel.resize(static_cast<std::size_t>(aBlock.TimeLength), fOutOfSignal);
        if (RebuildsLeads()) {
            RebuildLeads(aBlock, decoded);
        } else {
            decoded.resize(std::min(decoded.size(), ServedChannels()));
            aBlock.fData = TChannelData<std::int16_t>{std::move(decoded)};
        }
        return;
    }
    if (!RebuildsLeads()) {
        KeepFrames(aBlock, aWork);
        return;
    }
    // Stored values are taken as they are here (no 32766 mapping).
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    RebuildLeads(aBlock, SplitFrames(aWork, frames, static_cast<std::size_t>(fDataChannelCount)));
}

void TEcgSignalTable::RebuildLeads(TBlock& aBlock,
                                   const std::vector<std::vector<std::int16_t>>& aStored) const {
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    const std::size_t served = ServedChannels();
    auto& leads = aBlock.fData.emplace<TChannelData<std::int16_t>>().ChannelList;
    leads.assign(served, std::vector<std::int16_t>(frames, fOutOfSignal));
    auto stored = [&](std::size_t s) -> const std::vector<std::int16_t>* {
        return s < aStored.size() ? &aStored[s] : nullptr;
    };
    // Served channel -> stored channel: I, II, then V1..V6 after the four derived leads.
    for (std::size_t ch = 0; ch < served; ++ch) {
        const std::size_t s = ch < 2 ? ch : ch >= 6 ? ch - 4 : SIZE_MAX;
        if (s == SIZE_MAX || stored(s) == nullptr) continue;
        leads[ch] = *stored(s);
        leads[ch].resize(frames, fOutOfSignal);
    }
    const auto* lead1 = stored(0);
    const auto* lead2 = stored(1);
    if (lead1 == nullptr || lead2 == nullptr || served < 6) return;
    for (std::size_t i = 0; i < frames && i < lead1->size() && i < lead2->size(); ++i) {
        const std::int64_t l1 = (*lead1)[i];
        const std::int64_t l2 = (*lead2)[i];
        leads[2][i] = Clamp16(l2 - l1);
        leads[3][i] = Clamp16(-(l1 + l2) / 2);
        leads[4][i] = Clamp16((2 * l1 - l2) / 2);
        leads[5][i] = Clamp16((2 * l2 - l1) / 2);
    }
}

// --- TElQualitySignalTable --------------------------------------------------

std::int64_t TElQualitySignalTable::GetTimeLength(const TCuePoint& aCuePoint) const {
    CheckDataChannelCount();
    if (aCuePoint.DataSize > 10'239) return 0;
    return aCuePoint.DataSize / fDataChannelCount;
}

std::size_t TElQualitySignalTable::WorkAreaSize(const TBlock& aBlock) const {
    const std::int64_t bytes = aBlock.TimeLength * fDataChannelCount;
    return FitsOneBlock(bytes) ? static_cast<std::size_t>(bytes) : SIZE_MAX;
}

void TElQualitySignalTable::SplitChannels(TBlock& aBlock, ByteSpan aWork) {
    const auto channels = static_cast<std::size_t>(fDataChannelCount);
    const auto served = std::min(ServedChannels(), channels);
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    std::vector<std::vector<std::int16_t>> values(served, std::vector<std::int16_t>(frames));
    for (std::size_t n = 0; n < served; ++n)
        for (std::size_t i = 0; i < frames; ++i)
            values[n][i] = aWork[n + i * channels];
    aBlock.fData = TChannelData<std::int16_t>{std::move(values)};
}

// --- Event tables -----------------------------------------------------------

namespace {

// The events of every item of a block, each timed from its own item's DataTime,
// in time order. An item that cannot be read fails the whole load.
template <typename T, typename Decode>
bool LoadEvents(std::vector<Bytes> aItems, std::size_t aEntryBytes, std::int32_t aChannels,
                std::vector<T>& aOut, Decode aDecode) {
    if (aChannels <= 0) return false;
    for (const Bytes& item : aItems) {
        if (item.empty()) return false;
        const std::int64_t dataTime = DecodeRecord<TDataItemHeaderRec>(item).DataTime;
        const std::size_t count =
            (item.size() - cItemHeaderBytes) / (aEntryBytes * static_cast<std::size_t>(aChannels));
        for (std::size_t i = 0; i < count; ++i)
            aDecode(item, cItemHeaderBytes + aEntryBytes * i, dataTime, aOut);
    }
    std::stable_sort(aOut.begin(), aOut.end(),
                     [](const T& a, const T& b) { return EventTime(a) < EventTime(b); });
    return true;
}

bool FitsInt32(std::int64_t t) {
    return t <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

void TButtonTable::LoadBlock(TBlock& aBlock) {
    std::vector<std::int32_t> presses;
    const bool ok = LoadEvents(
        ReadItems(aBlock), 2, fDataChannelCount, presses,
        [](const Bytes& item, std::size_t at, std::int64_t dataTime, std::vector<std::int32_t>& out) {
            const std::int64_t t = dataTime + get_u16le(item, at);
            if (FitsInt32(t)) out.push_back(static_cast<std::int32_t>(t));
        });
    aBlock.Count = static_cast<std::int32_t>(presses.size());
    aBlock.fData = TChannelData<std::int32_t>{{std::move(presses)}};
    aBlock.Loaded = ok || aBlock.FilePosition == 0;
}

void TBeatTable::LoadBlock(TBlock& aBlock) {
    std::vector<TBeat> beats;
    const bool ok =
        LoadEvents(ReadItems(aBlock), 6, fDataChannelCount, beats,
                   [](const Bytes& item, std::size_t at, std::int64_t dataTime, std::vector<TBeat>& out) {
                       const auto beat = DecodeRecord<TBeatItemRec>(item, at);
                       const std::int64_t t = dataTime + beat.Offset;
                       if (FitsInt32(t)) out.push_back(TBeat::Create(static_cast<std::int32_t>(t), beat.Hr));
                   });
    aBlock.Count = static_cast<std::int32_t>(beats.size());
    aBlock.fData = TChannelData<TBeat>{{std::move(beats)}};
    aBlock.Loaded = ok || aBlock.FilePosition == 0;
}

} // namespace kestrova
