/*
 * Loads the blocks of each table kind from the file and copies windows of one channel out to
 * 32-bit arrays. For 16-bit sample tables, LoadBlock sizes the item with WorkAreaSize, takes its
 * bytes from ReadItemData, and passes them to SplitChannels, which writes into storage from
 * NewSamples. ReadItemData keeps one work buffer and reads ahead the items of the following blocks
 * (bounded by ReadEnd), so a forward read serves several loads. The buffer is valid only while
 * fWorkLayout matches fLayoutChanges. The ECG table adds ADPCM decoding and the rebuilding of
 * derived leads; the event tables decode every item of a block into one time-sorted list.
 */
#include "signal/SignalTable.h"

#include "base/Debug.h"
#include "signal/AdpcmDecoder.h"
#include "signal/SampleFrames.h"

#include <limits>

namespace kestrova {

namespace {

// Saturates to the int16 range: 40000 gives 32767 and -40000 gives -32768. Derived leads need this
// because the difference of two int16 values can reach 65535.
std::int16_t Clamp16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

// Frames or samples an item may hold: never more than one data block of bytes.
bool FitsOneBlock(std::int64_t bytes) {
    // A negative TimeLength gives negative bytes and fails. With 10,240 bytes, 5,120 one-channel
    // 16-bit frames fit and 5,121 do not.
    return bytes >= 0 && bytes <= cDataBlockBytes;
}

// Hands a window to a caller's array, widening each run onto its end: nothing is
// written twice. Room is taken at the first run, so a read that gives nothing (a
// channel the file lacks) allocates nothing.
class TArraySink {
public:
    // aExpected is only a reservation size; the runs handed in may add up to more or fewer values.
    TArraySink(TIntArray& aOut, std::size_t aExpected) : fOut(aOut), fExpected(aExpected) {}
    void Values(const std::int16_t* aFrom, std::size_t aCount) {
        Reserve();
        AppendSamples(fOut, aFrom, aCount);
    }
    void Fill(std::int16_t aValue, std::size_t aCount) {
        Reserve();
        fOut.insert(fOut.end(), aCount, aValue);
    }

private:
    void Reserve() {
        if (fReserved) return;
        fOut.reserve(fExpected);
        fReserved = true;
    }

    TIntArray& fOut;
    std::size_t fExpected;
    bool fReserved = false;
};

} // namespace

// --- TSignalTableD ----------------------------------------------------------

std::size_t TSignalTableD::WorkAreaSize(const TBlock& aBlock) const {
    // Two bytes per stored channel per frame: 1,000 frames of 4 channels need 8,000 bytes.
    // SIZE_MAX marks a block too large for one item, and LoadBlock treats it as a failure.
    const std::int64_t bytes = aBlock.TimeLength * fDataChannelCount * 2;
    return FitsOneBlock(bytes) ? static_cast<std::size_t>(bytes) : SIZE_MAX;
}

void TSignalTableD::LoadBlock(TBlock& aBlock) {
    // The block is marked loaded but holds no values, so ChannelValues returns null, CopyChannel
    // fills zeros and HeldBytes stays 0.
    if (aBlock.FilePosition == 0) {
        // A stretch without data reads as zeros without holding any memory.
        TSampleData<std::int16_t> none;
        none.fChannels = ServedChannels();
        aBlock.fData = std::move(none);
        aBlock.Loaded = true;
        return;
    }
    const std::size_t size = WorkAreaSize(aBlock);
    const std::int64_t index = SearchBlockIndByTimeCount(aBlock.StartTimeCount);
    // Each early return leaves Loaded false; EnsureLoaded then drops whatever storage the block
    // got.
    if (fDataChannelCount <= 0 || size == SIZE_MAX || index < 0) return;
    const ByteSpan work = ReadItemData(static_cast<std::size_t>(index), size);
    if (work.size() != size) return;
    SplitChannels(aBlock, work);
    aBlock.Loaded = true;
}

// Stops at the first later block that is loaded, whose item starts before the current end, whose
// gap is larger than its own size, or that would push the read past fReadAheadBytes. Blocks
// without data are skipped. Example: begin 1007, end 2007, next item data at 2100 with size 1000:
// the gap of 93 passes, so the end becomes 3100 if 2093 bytes are within the limit.
std::int64_t TSignalTableD::ReadEnd(std::size_t aIndex, std::int64_t aEnd) const {
    const std::int64_t begin = fSignalBlockList[aIndex]->FilePosition + cItemHeaderBytes;
    std::int64_t end = aEnd;
    for (std::size_t j = aIndex + 1; j < fSignalBlockList.size(); ++j) {
        const TBlock& next = *fSignalBlockList[j];
        if (next.Loaded) break;
        if (next.FilePosition == 0) continue;
        const std::size_t size = WorkAreaSize(next);
        const std::int64_t nextBegin = next.FilePosition + cItemHeaderBytes;
        if (size == SIZE_MAX || nextBegin < end || nextBegin - end > static_cast<std::int64_t>(size) ||
            nextBegin + static_cast<std::int64_t>(size) - begin > fReadAheadBytes)
            break;
        end = nextBegin + static_cast<std::int64_t>(size);
    }
    return end;
}

ByteSpan TSignalTableD::ReadItemData(std::size_t aIndex, std::size_t aBytes) {
    const std::int64_t begin = fSignalBlockList[aIndex]->FilePosition + cItemHeaderBytes;
    // The buffer serves only for the same layout generation, and only if it covers all of [aBegin,
    // aBegin + aSize).
    const auto holds = [&](std::int64_t aBegin, std::size_t aSize) {
        return fWorkLayout == fLayoutChanges && aBegin >= fWorkPosition &&
               aBegin - fWorkPosition + static_cast<std::int64_t>(aSize) <=
                   static_cast<std::int64_t>(fWorkBytes);
    };
    if (!holds(begin, aBytes)) {
        if (fStream == nullptr) return {};
        // Reading on from where the last read ended doubles what one read may take, up to
        // cReadAheadBytes; a read elsewhere takes two data blocks' worth at most.
        constexpr std::int64_t cReadAheadBytes = 256 * 1024;
        const std::int64_t lastEnd = fWorkPosition + static_cast<std::int64_t>(fWorkBytes);
        const bool onward = fWorkLayout == fLayoutChanges && fWorkBytes > 0 && begin >= lastEnd &&
                            begin - lastEnd < cDataBlockBytes;
        // The first read has fWorkBytes 0, so it takes 20,480 bytes; onward reads then take
        // 40,960, 81,920, 163,840 and 262,144, where the limit stays. A jump elsewhere resets to
        // 20,480.
        fReadAheadBytes = onward ? std::min(2 * fReadAheadBytes, cReadAheadBytes) : 2 * cDataBlockBytes;
        const std::int64_t end = ReadEnd(aIndex, begin + static_cast<std::int64_t>(aBytes));
        // The buffer only grows, so later reads reuse its memory.
        fWork.resize(std::max(fWork.size(), static_cast<std::size_t>(end - begin)));
        fWorkPosition = begin;
        fWorkLayout = fLayoutChanges;
        // Reset before reading, so a failed read leaves the buffer covering only the bytes that
        // arrived.
        fWorkBytes = 0;
        while (fWorkBytes < static_cast<std::size_t>(end - begin)) {
            const std::int64_t n =
                fStream->ReadAt(begin + static_cast<std::int64_t>(fWorkBytes), fWork.data() + fWorkBytes,
                                end - begin - static_cast<std::int64_t>(fWorkBytes));
            if (n <= 0) break;
            fWorkBytes += static_cast<std::size_t>(n);
        }
        // A read that ended before this item's bytes returns empty, and the block stays unloaded.
        if (!holds(begin, aBytes)) return {};
    }
    return ByteSpan(fWork.data() + (begin - fWorkPosition), aBytes);
}

void TSignalTableD::SplitChannels(TBlock& aBlock, ByteSpan aWork) {
    KeepFrames(aBlock, aWork);
}

void TSignalTableD::KeepFrames(TBlock& aBlock, ByteSpan aWork) {
    const auto width = static_cast<std::size_t>(fDataChannelCount);
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    if (aWork.size() < frames * width * 2) return; // the work area is sized by the caller
    // No more channels are served than are stored in each frame.
    const std::size_t channels = std::min(ServedChannels(), width);
    SplitFrames16(aWork.data(), frames, width, channels, true, NewSamples(aBlock, channels));
}

std::int32_t TSignalTableD::GetChannelBuf(TIntArray& aOut, std::int32_t aChannel,
                                          std::int64_t aStartTimeCount, std::int32_t aTimeLength) {
    aOut.clear();
    if (aTimeLength <= 0) return 0;
    // A window from inside the table mostly ends with it.
    std::int64_t expected = aTimeLength;
    // Example: the table ends at 999 and a window starts at 900 with length 500, so 100 places are
    // reserved. Windows starting outside the table reserve the full length.
    if (!fSignalBlockList.empty() && aStartTimeCount >= fStartTimeCount &&
        aStartTimeCount <= fFinishTimeCount)
        expected = std::min(expected, fFinishTimeCount - aStartTimeCount + 1);
    TArraySink sink(aOut, static_cast<std::size_t>(expected));
    try {
        // The length is also passed as the buffer length, so up to aTimeLength values are handed
        // to the sink.
        return CopyChannel(aChannel, aStartTimeCount, aTimeLength, aTimeLength, sink);
    } catch (const std::exception& e) {
        DebugMsg(FormatText("GetChannelBuf Exception %s", {e.what()}));
        // A failed read must not pass for signal: the places not copied read OutOfSignal.
        aOut.resize(static_cast<std::size_t>(aTimeLength), fOutOfSignal);
        return aTimeLength;
    }
}

bool TSignalTableD::DebugCheckSignalTable() const {
    for (std::size_t i = 1; i < fSignalBlockList.size(); ++i) {
        const TBlock& a = *fSignalBlockList[i - 1];
        const TBlock& b = *fSignalBlockList[i];
        // Example: a block ending at 99 joins only a block starting at 100.
        const bool joins = b.StartTimeCount == a.FinishTimeCount() + 1;
        const bool stretch = b.Defined && b.FilePosition == 0 &&
                             (b.StartBlockIndex == a.Count || b.StartBlockIndex == a.Count + 1);
        if (!joins && !stretch) return false;
    }
    return true;
}

// --- TEcgSignalTable --------------------------------------------------------

std::int64_t TEcgSignalTable::GetTimeLength(const TCuePoint& aCuePoint) const {
    // Throws before the divisions below could divide by zero.
    CheckDataChannelCount();
    // Four bytes per channel are set aside, and each remaining byte holds two samples spread over
    // the channels. For example, DataSize 1032 with 8 channels gives (1032 - 32) * 2 / 8 = 250
    // frames.
    if (fReconstructionMethod == rmAdpcm)
        return 2 * (std::int64_t{aCuePoint.DataSize} - 4 * std::int64_t{fDataChannelCount}) /
               fDataChannelCount;
    return TSignalTableD::GetTimeLength(aCuePoint);
}

std::size_t TEcgSignalTable::WorkAreaSize(const TBlock& aBlock) const {
    if (fReconstructionMethod != rmAdpcm) return TSignalTableD::WorkAreaSize(aBlock);
    // The inverse of GetTimeLength: 250 frames of 8 channels give 250 * 8 / 2 + 32 = 1032 bytes.
    const std::int64_t bytes =
        aBlock.TimeLength * fDataChannelCount / 2 + 4 * std::int64_t{fDataChannelCount};
    return FitsOneBlock(bytes) ? static_cast<std::size_t>(bytes) : SIZE_MAX;
}

void TEcgSignalTable::SplitChannels(TBlock& aBlock, ByteSpan aWork) {
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    const auto stored = static_cast<std::size_t>(fDataChannelCount);
    if (fReconstructionMethod == rmAdpcm) {
        // Every channel covers the block; a short item leaves the rest without signal.
        const auto decoded = AdpcmDecodeChannelsBuf(aWork, fDataChannelCount);
        // fWords holds the decoded channels one after the other, channel n at n * frames. Each
        // channel is cut to the block's length or padded with OutOfSignal.
        fWords.resize(decoded.size() * frames);
        for (std::size_t n = 0; n < decoded.size(); ++n) {
            const std::size_t have = std::min(decoded[n].size(), frames);
            std::int16_t* to = fWords.data() + n * frames;
            std::copy_n(decoded[n].begin(), have, to);
            std::fill(to + have, to + frames, fOutOfSignal);
        }
        if (RebuildsLeads()) {
            RebuildLeads(aBlock, fWords.data(), decoded.size());
        } else {
            // Without lead rebuilding, the first decoded channels are copied, limited to the
            // served count.
            const std::size_t channels = std::min(decoded.size(), ServedChannels());
            std::copy_n(fWords.data(), channels * frames, NewSamples(aBlock, channels));
        }
        return;
    }
    if (!RebuildsLeads()) {
        KeepFrames(aBlock, aWork);
        return;
    }
    // Stored values are taken as they are here (no 32766 mapping).
    if (aWork.size() < frames * stored * 2) return; // the work area is sized by the caller
    fWords.resize(stored * frames);
    // The false flag keeps the stored values unmapped, so RebuildLeads works on the raw values.
    SplitFrames16(aWork.data(), frames, stored, stored, false, fWords.data());
    RebuildLeads(aBlock, fWords.data(), stored);
}

void TEcgSignalTable::RebuildLeads(TBlock& aBlock, const std::int16_t* aStored, std::size_t aStoredChannels) {
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    const std::size_t served = ServedChannels();
    std::int16_t* leads = NewSamples(aBlock, served);
    // Served channel -> stored channel: I, II, then V1..V6 after the four derived leads.
    for (std::size_t ch = 0; ch < served; ++ch) {
        // Served 0 and 1 come from stored 0 and 1. Served 2 to 5 are derived and get SIZE_MAX, so
        // they are filled with OutOfSignal first. Served 6 to 11 come from stored 2 to 7, so with
        // eight stored channels, served 6 reads stored 2.
        const std::size_t s = ch < 2 ? ch : ch >= 6 ? ch - 4 : SIZE_MAX;
        std::int16_t* to = leads + ch * frames;
        if (s < aStoredChannels) {
            std::copy_n(aStored + s * frames, frames, to);
        } else {
            std::fill_n(to, frames, fOutOfSignal);
        }
    }
    if (aStoredChannels < 2 || served < 6) return;
    const std::int16_t* lead1 = aStored;
    const std::int16_t* lead2 = aStored + frames;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::int64_t l1 = lead1[i];
        const std::int64_t l2 = lead2[i];
        if (l1 == fOutOfSignal || l2 == fOutOfSignal) {
            // No signal in I or II (a stretch the writer could not keep): none in what they give.
            for (std::size_t lead = 2; lead < 6; ++lead)
                leads[lead * frames + i] = fOutOfSignal;
            continue;
        }
        leads[2 * frames + i] = Clamp16(l2 - l1);
        leads[3 * frames + i] = Clamp16(-(l1 + l2) / 2);
        leads[4 * frames + i] = Clamp16((2 * l1 - l2) / 2);
        leads[5 * frames + i] = Clamp16((2 * l2 - l1) / 2);
    }
}

// --- TElQualitySignalTable --------------------------------------------------

std::int64_t TElQualitySignalTable::GetTimeLength(const TCuePoint& aCuePoint) const {
    CheckDataChannelCount();
    // An oversized item gets length 0, which BuildSignalTable and AddCuePoint skip. Otherwise
    // there is one byte per channel per frame: 90 bytes of 9 channels give 10 frames.
    if (aCuePoint.DataSize > 10'239) return 0;
    return aCuePoint.DataSize / fDataChannelCount;
}

std::size_t TElQualitySignalTable::WorkAreaSize(const TBlock& aBlock) const {
    // One byte per channel per frame.
    const std::int64_t bytes = aBlock.TimeLength * fDataChannelCount;
    return FitsOneBlock(bytes) ? static_cast<std::size_t>(bytes) : SIZE_MAX;
}

void TElQualitySignalTable::SplitChannels(TBlock& aBlock, ByteSpan aWork) {
    const auto channels = static_cast<std::size_t>(fDataChannelCount);
    const auto served = std::min(ServedChannels(), channels);
    const auto frames = static_cast<std::size_t>(aBlock.TimeLength);
    std::int16_t* values = NewSamples(aBlock, served);
    for (std::size_t n = 0; n < served; ++n)
        for (std::size_t i = 0; i < frames; ++i)
            values[n * frames + i] = aWork[n + i * channels];
}

// --- Event tables -----------------------------------------------------------

namespace {

// The events of every item of a block, each timed from its own item's DataTime,
// in time order. An item that cannot be read fails the whole load.
template <typename T, typename Decode>
bool LoadEvents(std::vector<Bytes> aItems, std::size_t aEntryBytes, std::int32_t aChannels,
                std::vector<T>& aOut, Decode aDecode) {
    // No channels fails the load before the count below could divide by zero.
    if (aChannels <= 0) return false;
    for (const Bytes& item : aItems) {
        // An item ReadItem could not read comes back empty.
        if (item.empty()) return false;
        const std::int64_t dataTime = DecodeRecord<TDataItemHeaderRec>(item).DataTime;
        // The header's 7 bytes are left out, and a trailing partial entry is ignored. For example,
        // 67 bytes with 6-byte entries and one channel give 10 entries.
        const std::size_t count =
            (item.size() - cItemHeaderBytes) / (aEntryBytes * static_cast<std::size_t>(aChannels));
        for (std::size_t i = 0; i < count; ++i)
            aDecode(item, cItemHeaderBytes + aEntryBytes * i, dataTime, aOut);
    }
    // The stable sort keeps events of equal time in item order after overlapping items are merged.
    std::stable_sort(aOut.begin(), aOut.end(),
                     [](const T& a, const T& b) { return EventTime(a) < EventTime(b); });
    return true;
}

bool FitsInt32(std::int64_t t) {
    // Only the upper bound is checked; events past the int32 range are dropped.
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
    // Count and fData are set even when the load fails; EnsureLoaded then drops the storage of a
    // block left unloaded.
    aBlock.Count = static_cast<std::int32_t>(presses.size());
    aBlock.fData = TChannelData<std::int32_t>{{std::move(presses)}};
    // A block without data counts as loaded with no events, even when LoadEvents failed because
    // the channel count is unassigned.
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
    // Beats use 6-byte entries decoded as TBeatItemRec, each timed as the item's DataTime plus its
    // Offset.
    aBlock.Count = static_cast<std::int32_t>(beats.size());
    aBlock.fData = TChannelData<TBeat>{{std::move(beats)}};
    aBlock.Loaded = ok || aBlock.FilePosition == 0;
}

} // namespace kestrova
