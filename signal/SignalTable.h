#pragma once
// Paged signal tables: one per data kind of a recording. A table is a time-ordered
// list of blocks, one per data item of the file plus blocks for the stretches between
// items; a block loads its samples from the file only when a read touches it, and at
// most 1,001 blocks of a table stay loaded.
//
// Time positions are those of each kind's own axis (samples, 10-second steps,
// seconds or milliseconds); they are 64-bit here and checked where they meet the
// 32-bit signal interface.

#include "base/Errors.h"
#include "base/Stream.h"
#include "signal/EcgSignal.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <variant>
#include <vector>

namespace kestrova {

// More loaded blocks than this make the next load unload one first.
inline constexpr std::size_t cMaxLoadedBlocks = 1000;
// Size of one data block of the file, the largest an item can be.
inline constexpr std::int64_t cDataBlockBytes = 10'240;
// The item header in front of every item's data.
inline constexpr std::int64_t cItemHeaderBytes = 7;

// A loaded block's samples split per served channel; an empty array is a stretch
// without data and reads as zeros.
template <typename T> struct TChannelData {
    std::vector<std::vector<T>> ChannelList;

    std::size_t ChannelCount() const { return ChannelList.size(); }
    template <typename Out>
    void CopyOut(std::size_t aChannel, std::size_t aFrom, std::size_t aCount, Out* aOut) const {
        const std::vector<T>& values = ChannelList[aChannel];
        if (values.empty()) {
            std::fill(aOut, aOut + aCount, Out{});
            return;
        }
        const auto from = values.begin() + static_cast<std::ptrdiff_t>(aFrom);
        std::copy(from, from + static_cast<std::ptrdiff_t>(aCount), aOut);
    }
};

// A loaded block's frames as stored, fWidth values each, for a plain table that reads
// one channel out of them on copy instead of splitting every block.
template <typename T> struct TFrameData {
    std::vector<T> fFrames;
    std::size_t fWidth = 0;
    std::size_t fChannels = 0; // served channels held in fFrames
    T fReserved{};             // a stored value that reads as 0

    std::size_t ChannelCount() const { return fChannels; }
    template <typename Out>
    void CopyOut(std::size_t aChannel, std::size_t aFrom, std::size_t aCount, Out* aOut) const {
        const T* in = fFrames.data() + aFrom * fWidth + aChannel;
        for (std::size_t k = 0; k < aCount; ++k)
            aOut[k] = static_cast<Out>(in[k * fWidth]);
        std::replace(aOut, aOut + aCount, static_cast<Out>(fReserved), Out{});
    }
};

template <typename T> class TSignalBlock {
public:
    // The samples of a loaded block; an unloaded one holds empty channel data.
    std::variant<TChannelData<T>, TFrameData<T>> fData;
    bool Loaded = false;
    std::int64_t StartTimeCount = 0;
    std::int64_t TimeLength = 0;
    std::int32_t Count = 0;                       // events of a button or beat block
    std::int64_t FilePosition = 0;                // the item's header; 0 for a block without data
    std::int32_t StartBlockIndex = 0;             // first file data block this block may come from
    std::int32_t EndBlockIndex = 0;               // last file data block this block may come from
    bool Defined = false;                         // False: a placeholder whose file blocks have not been read
    std::vector<std::int64_t> ExtraFilePositions; // event items overlapping this one in time

    bool HoldsItem(std::int64_t aPosition) const {
        return FilePosition == aPosition || std::find(ExtraFilePositions.begin(), ExtraFilePositions.end(),
                                                      aPosition) != ExtraFilePositions.end();
    }

    std::int64_t FinishTimeCount() const { return StartTimeCount + TimeLength - 1; }
    void SetFinishTimeCount(std::int64_t aFinish) { TimeLength = aFinish - StartTimeCount + 1; }
    void UnloadBlock() {
        fData = {};
        Loaded = false;
    }

    std::size_t ChannelCount() const {
        return std::visit([](const auto& aData) { return aData.ChannelCount(); }, fData);
    }
    // Copies aCount values of one served channel from aFrom (relative to the block's
    // start) on; the channel and the range must lie in the block.
    template <typename Out>
    void CopyOut(std::size_t aChannel, std::size_t aFrom, std::size_t aCount, Out* aOut) const {
        std::visit([&](const auto& aData) { aData.CopyOut(aChannel, aFrom, aCount, aOut); }, fData);
    }
};

template <typename T> class TSignalTable {
public:
    using TBlock = TSignalBlock<T>;
    // Loads the file block(s) that hold a time position into the table.
    using TLoadBlockTimePos = std::function<void(TSignalTable& aTable, std::int64_t aTimePos)>;

    TSignalTable() = default;
    TSignalTable(const TSignalTable&) = delete;
    TSignalTable& operator=(const TSignalTable&) = delete;
    virtual ~TSignalTable() = default;

    // Time length of an item whose cue carries none.
    virtual std::int64_t GetTimeLength(const TCuePoint& aCuePoint) const {
        CheckDataChannelCount();
        return aCuePoint.DataSize / (std::int64_t{2} * fDataChannelCount);
    }

    // Fills the block's channel arrays from the file and marks it loaded; a failure
    // leaves it unloaded.
    virtual void LoadBlock(TBlock&) {}
    // Event items may overlap in time (several beats in one millisecond): such a table
    // keeps them in one block rather than dropping the later item.
    virtual bool MergesOverlaps() const { return false; }

    // Copies at most min(aTimeLength, aBufferLength) values of one channel from
    // aStartTimeCount on into aBuffer and returns how many were written. Outside the
    // table every place gets OutOfSignal; a window running past the table comes back short.
    virtual std::int32_t GetChannelBuf(std::int32_t aChannel, std::int64_t aStartTimeCount,
                                       std::int32_t aTimeLength, T* aBuffer, std::int32_t aBufferLength) {
        return CopyChannel(aChannel, aStartTimeCount, aTimeLength, aBuffer, aBufferLength);
    }

    void Clear() {
        fSignalBlockList.clear();
        fLoadedBlocks.clear();
        fStartTimeCount = 0;
        fFinishTimeCount = 0;
    }

    // One pass over a whole cue list of this table's kind.
    void BuildSignalTable(const TCuePointList& aCues);
    // Grows the table by the cues of this kind found in file data block aBlockIndex.
    void UpdateSignalTable(const TCuePointList& aCues, std::int32_t aBlockIndex);

    TBlock* SearchBlockByTimeCount(std::int64_t aStartTimeCount) {
        const std::int64_t i = SearchBlockIndByTimeCount(aStartTimeCount);
        return i < 0 ? nullptr : fSignalBlockList[static_cast<std::size_t>(i)].get();
    }
    std::int64_t SearchBlockIndByTimeCount(std::int64_t aStartTimeCount) const;
    TBlock* SearchBlockByTimeCountRange(std::int64_t aStart, std::int64_t aFinish) {
        TBlock* b = SearchBlockByTimeCount(aStart);
        return b != nullptr && b->FinishTimeCount() >= aFinish ? b : nullptr;
    }
    std::int32_t LoadedBlockCount() const { return static_cast<std::int32_t>(fLoadedBlocks.size()); }
    // Calls the handler for a placeholder's position; False when none is set.
    bool DoLoadBlockTimePos(std::int64_t aTimePos) {
        if (!fOnLoadBlockTimePos) return false;
        fOnLoadBlockTimePos(*this, aTimePos);
        return true;
    }

    std::int32_t BlockCount() const { return static_cast<std::int32_t>(fSignalBlockList.size()); }
    TBlock& Block(std::int32_t aIndex) { return *fSignalBlockList.at(static_cast<std::size_t>(aIndex)); }
    const TBlock& Block(std::int32_t aIndex) const {
        return *fSignalBlockList.at(static_cast<std::size_t>(aIndex));
    }

    std::int32_t ChannelCount() const { return fChannelCount; }
    void SetChannelCount(std::int32_t aValue) { fChannelCount = aValue; }
    std::int32_t DataChannelCount() const { return fDataChannelCount; }
    void SetDataChannelCount(std::int32_t aValue) { fDataChannelCount = aValue; }
    TStream* Stream() const { return fStream; }
    void SetStream(TStream* aStream) { fStream = aStream; }
    std::int64_t StartTimeCount() const { return fStartTimeCount; }
    std::int64_t FinishTimeCount() const { return fFinishTimeCount; }
    T OutOfSignal() const { return fOutOfSignal; }
    void SetOutOfSignal(T aValue) { fOutOfSignal = aValue; }
    void SetOnLoadBlockTimePos(TLoadBlockTimePos aHandler) { fOnLoadBlockTimePos = std::move(aHandler); }

protected:
    void CheckChannelCount() const {
        if (fChannelCount <= 0) throw EKestrovaError("ChannelCount not assigned");
    }
    void CheckDataChannelCount() const {
        if (fDataChannelCount <= 0) throw EKestrovaError("ChannelCount not assigned");
    }
    // Channels a loaded block serves; none while the count is unassigned.
    std::size_t ServedChannels() const { return static_cast<std::size_t>(std::max(fChannelCount, 0)); }

    void AddCuePoint(const TCuePoint& aCuePoint, std::int32_t aBlockIndex);
    // Unloads the loaded block farthest in the list from aIndex once too many are loaded.
    void DistributeEcgMemory(std::size_t aIndex);
    // Loads a block (keeping the loaded count bounded) when it is not loaded yet.
    void EnsureLoaded(std::size_t aIndex);
    // The index of a defined block holding a position, exploring a placeholder through
    // the handler; -1 when none holds it or it cannot be made defined.
    std::int64_t DefinedBlockAt(std::int64_t aPos);
    // The sample read of GetChannelBuf into a buffer of any wider type.
    // aProgress, when given, follows the count written so far (for a caller that must
    // know it after an exception).
    template <typename Out>
    std::int32_t CopyChannel(std::int32_t aChannel, std::int64_t aStartTimeCount, std::int32_t aTimeLength,
                             Out* aBuffer, std::int32_t aBufferLength, std::int64_t* aProgress = nullptr);
    // The item's data (after its header), or false on a short read.
    bool ReadItemData(const TBlock& aBlock, std::size_t aBytes, Bytes& aOut) const;
    // The time length of a cue, taking GetTimeLength when the cue carries none.
    std::int64_t CueLength(const TCuePoint& aCuePoint) const {
        return aCuePoint.CueTimeLength != 0 ? aCuePoint.CueTimeLength : GetTimeLength(aCuePoint);
    }

    void InsertBlock(std::size_t aIndex, std::unique_ptr<TBlock> aBlock) {
        fSignalBlockList.insert(fSignalBlockList.begin() + static_cast<std::ptrdiff_t>(aIndex),
                                std::move(aBlock));
    }
    void RemoveBlock(std::size_t aIndex) {
        ForgetLoaded(fSignalBlockList[aIndex].get());
        fSignalBlockList.erase(fSignalBlockList.begin() + static_cast<std::ptrdiff_t>(aIndex));
    }
    void ForgetLoaded(TBlock* aBlock) {
        if (aBlock->Loaded) fLoadedBlocks.erase(aBlock);
        aBlock->UnloadBlock();
    }
    void UpdateBounds() {
        if (fSignalBlockList.empty()) return;
        fStartTimeCount = fSignalBlockList.front()->StartTimeCount;
        fFinishTimeCount = fSignalBlockList.back()->FinishTimeCount();
    }

    std::vector<std::unique_ptr<TBlock>> fSignalBlockList;
    std::int32_t fChannelCount = 0;
    std::int64_t fFinishTimeCount = 0;
    TStream* fStream = nullptr;
    std::int64_t fStartTimeCount = 0;
    T fOutOfSignal{};
    TLoadBlockTimePos fOnLoadBlockTimePos;
    std::int32_t fDataChannelCount = 0;
    // Loaded blocks in list order. A block's start only changes after it was unloaded.
    struct ByStart {
        bool operator()(const TBlock* a, const TBlock* b) const {
            return a->StartTimeCount < b->StartTimeCount;
        }
    };
    std::set<TBlock*, ByStart> fLoadedBlocks;
};

// Respiration and battery (one channel), and the base of the ECG and quality tables:
// 16-bit frames of DataChannelCount values.
class TSignalTableD : public TSignalTable<std::int16_t> {
public:
    void LoadBlock(TBlock& aBlock) override;

    using TSignalTable::GetChannelBuf;
    // The window as 32-bit values. Never raises: an error is logged and the places not
    // yet copied read as OutOfSignal.
    std::int32_t GetChannelBuf(TIntArray& aOut, std::int32_t aChannel, std::int64_t aStartTimeCount,
                               std::int32_t aTimeLength);

    void DebugSaveSignalTable() const {}
    // Neighbouring blocks join in time, or the second is a defined stretch without data
    // whose StartBlockIndex is the first's Count or Count + 1.
    bool DebugCheckSignalTable() const;

protected:
    // Bytes of the item's data that one block needs.
    virtual std::size_t WorkAreaSize(const TBlock& aBlock) const;
    // Fills the block's samples from the work area.
    virtual void SplitChannels(TBlock& aBlock, ByteSpan aWork);
    // The first aChannels channels of aFrames frames of DataChannelCount 16-bit values
    // (channel n of frame i at n + i * DataChannelCount), taken as stored.
    std::vector<std::vector<std::int16_t>> SplitFrames(ByteSpan aWork, std::size_t aFrames,
                                                       std::size_t aChannels);
    // Keeps the block's frames as stored; a read takes its channel out of them (a stored
    // 32766 reads as 0).
    void KeepFrames(TBlock& aBlock, ByteSpan aWork) const;

    // Scratch areas reused by every load.
    Bytes fWork;
    std::vector<std::int16_t> fWords;
};

class TEcgSignalTable : public TSignalTableD {
public:
    std::int64_t GetTimeLength(const TCuePoint& aCuePoint) const override;

    std::int32_t ReconstructionMethod() const { return fReconstructionMethod; }
    void SetReconstructionMethod(std::int32_t aValue) { fReconstructionMethod = aValue; }
    TEcgLeadSystem LeadSystem() const { return fLeadSystem; }
    void SetLeadSystem(TEcgLeadSystem aValue) { fLeadSystem = aValue; }

protected:
    std::size_t WorkAreaSize(const TBlock& aBlock) const override;
    void SplitChannels(TBlock& aBlock, ByteSpan aWork) override;

private:
    // Stored I, II, V1..V6 into the twelve standard leads.
    void RebuildLeads(TBlock& aBlock, const std::vector<std::vector<std::int16_t>>& aStored) const;
    bool RebuildsLeads() const { return fLeadSystem == esMonopolar && fReconstructionMethod != rmDirect; }

    std::int32_t fReconstructionMethod = rmDirect;
    TEcgLeadSystem fLeadSystem = esMonopolar;
};

// Nine electrodes, one unsigned byte each per second.
class TElQualitySignalTable : public TSignalTableD {
public:
    std::int64_t GetTimeLength(const TCuePoint& aCuePoint) const override;

protected:
    std::size_t WorkAreaSize(const TBlock& aBlock) const override;
    void SplitChannels(TBlock& aBlock, ByteSpan aWork) override;
};

inline std::int64_t EventTime(std::int32_t aPress) {
    return aPress;
}
inline std::int64_t EventTime(const TBeat& aBeat) {
    return aBeat.Time;
}

// Tables of events (button presses, beats) in milliseconds.
template <typename T> class TEventSignalTable : public TSignalTable<T> {
public:
    // Stores the events with start <= t <= start + length, both ends included, in time
    // order: the earliest aBufferLength of them.
    std::int32_t GetChannelBuf(std::int32_t aChannel, std::int64_t aStartTimeCount, std::int32_t aTimeLength,
                               T* aBuffer, std::int32_t aBufferLength) override;

    bool MergesOverlaps() const override { return true; }
    // How far past its block's span an event of the block may lie.
    virtual std::int64_t EventReach() const { return 0; }

protected:
    // The item's header and data, or an empty vector when it cannot be read.
    Bytes ReadItem(std::int64_t aFilePosition) const;
    // Every item of the block (its own and those merged into it).
    std::vector<Bytes> ReadItems(const TSignalBlock<T>& aBlock) const {
        std::vector<Bytes> items;
        if (aBlock.FilePosition == 0) return items;
        items.push_back(ReadItem(aBlock.FilePosition));
        for (const std::int64_t pos : aBlock.ExtraFilePositions)
            items.push_back(ReadItem(pos));
        return items;
    }
};

class TButtonTable : public TEventSignalTable<std::int32_t> {
public:
    std::int64_t GetTimeLength(const TCuePoint& aCuePoint) const override {
        return aCuePoint.DataSize / 2 + 1;
    }
    // An item's span is its first press (time length 1); its presses lie up to a u16
    // offset after it.
    std::int64_t EventReach() const override { return 65'535; }
    void LoadBlock(TBlock& aBlock) override;
};

class TBeatTable : public TEventSignalTable<TBeat> {
public:
    void LoadBlock(TBlock& aBlock) override;
};

// ---------------------------------------------------------------------------
// Template implementation

template <typename T> std::int64_t TSignalTable<T>::SearchBlockIndByTimeCount(std::int64_t aPos) const {
    // First block starting after aPos; the one before it may hold aPos.
    auto it = std::upper_bound(
        fSignalBlockList.begin(), fSignalBlockList.end(), aPos,
        [](std::int64_t pos, const std::unique_ptr<TBlock>& b) { return pos < b->StartTimeCount; });
    if (it == fSignalBlockList.begin()) return -1;
    --it;
    if ((*it)->FinishTimeCount() < aPos) return -1;
    return it - fSignalBlockList.begin();
}

template <typename T> void TSignalTable<T>::BuildSignalTable(const TCuePointList& aCues) {
    Clear();
    // Readers never rely on the order the cues were written in.
    TCuePointList cues(aCues);
    std::stable_sort(cues.begin(), cues.end(),
                     [](const TCuePoint& a, const TCuePoint& b) { return a.CueTime < b.CueTime; });
    std::int64_t expected = 0;
    for (const TCuePoint& cue : cues) {
        CheckChannelCount();
        const std::int64_t length = CueLength(cue);
        if (length <= 0) continue;
        if (cue.CueTime < expected) {
            // Sample items cannot overlap; event items join the block they overlap.
            if (MergesOverlaps()) {
                TBlock& last = *fSignalBlockList.back();
                last.ExtraFilePositions.push_back(cue.CuePosition);
                last.SetFinishTimeCount(
                    std::max(last.FinishTimeCount(), std::int64_t{cue.CueTime} + length - 1));
                expected = last.FinishTimeCount() + 1;
            }
            continue;
        }
        if (expected < cue.CueTime) {
            auto gap = std::make_unique<TBlock>();
            gap->StartTimeCount = expected;
            gap->TimeLength = cue.CueTime - expected;
            gap->Defined = true;
            fSignalBlockList.push_back(std::move(gap));
        }
        auto block = std::make_unique<TBlock>();
        block->StartTimeCount = cue.CueTime;
        block->TimeLength = length;
        block->FilePosition = cue.CuePosition;
        const std::int64_t fileBlock = cue.CuePosition / cDataBlockBytes - 1;
        block->StartBlockIndex = block->EndBlockIndex =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(fileBlock, 0, INT32_MAX));
        block->Defined = true;
        fSignalBlockList.push_back(std::move(block));
        expected = cue.CueTime + length;
    }
    UpdateBounds();
}

template <typename T>
void TSignalTable<T>::UpdateSignalTable(const TCuePointList& aCues, std::int32_t aBlockIndex) {
    CheckDataChannelCount();
    for (const TCuePoint& cue : aCues)
        AddCuePoint(cue, aBlockIndex);
    UpdateBounds();
}

template <typename T> void TSignalTable<T>::AddCuePoint(const TCuePoint& aCue, std::int32_t k) {
    const std::int64_t length = CueLength(aCue);
    if (length <= 0 || aCue.CueTime < 0) return;
    const std::int64_t cueStart = aCue.CueTime;
    const std::int64_t cueFinish = cueStart + length - 1;

    std::int64_t idx = SearchBlockIndByTimeCount(cueStart);
    if (idx >= 0) {
        TBlock& held = *fSignalBlockList[static_cast<std::size_t>(idx)];
        if (MergesOverlaps() && held.Defined && held.FilePosition != 0) {
            if (held.HoldsItem(aCue.CuePosition)) return;
            held.ExtraFilePositions.push_back(aCue.CuePosition);
            const bool last = static_cast<std::size_t>(idx) + 1 == fSignalBlockList.size();
            if (last && cueFinish > held.FinishTimeCount()) held.SetFinishTimeCount(cueFinish);
            ForgetLoaded(&held);
            return;
        }
        if (held.Defined && held.StartBlockIndex == k) return; // already in the table
        if (held.Defined) {
            // Cut the block short; the part from the cue on goes to the block after it.
            const auto at = static_cast<std::size_t>(idx);
            const bool nothingLeft = held.StartTimeCount >= cueStart;
            if (nothingLeft) {
                RemoveBlock(at);
            } else {
                held.SetFinishTimeCount(cueStart - 1);
            }
            const std::size_t next = nothingLeft ? at : at + 1;
            if (next < fSignalBlockList.size()) {
                TBlock& following = *fSignalBlockList[next];
                const std::int64_t finish = following.FinishTimeCount();
                ForgetLoaded(&following); // its arrays no longer start where it does
                following.StartTimeCount = cueStart;
                following.SetFinishTimeCount(finish);
            }
            idx = SearchBlockIndByTimeCount(cueStart);
        }
    }

    std::int64_t stretchStart = 0;
    std::int64_t stretchFinish = cueFinish;
    std::int32_t firstFileBlock = 0;
    std::int32_t lastFileBlock = k;
    std::size_t insertAt = fSignalBlockList.size();
    if (idx < 0) {
        if (!fSignalBlockList.empty()) {
            const TBlock& last = *fSignalBlockList.back();
            stretchStart = last.FinishTimeCount() + 1;
            firstFileBlock = last.EndBlockIndex + 1;
        }
        if (stretchStart > cueStart) return; // a cue before the table's start: nothing can take it
    } else {
        insertAt = static_cast<std::size_t>(idx);
        const TBlock& held = *fSignalBlockList[insertAt];
        stretchStart = held.StartTimeCount;
        stretchFinish = held.FinishTimeCount();
        firstFileBlock = held.StartBlockIndex;
        lastFileBlock = held.EndBlockIndex;
        RemoveBlock(insertAt);
    }

    if (stretchStart < cueStart) {
        auto before = std::make_unique<TBlock>();
        before->StartTimeCount = stretchStart;
        before->SetFinishTimeCount(cueStart - 1);
        before->StartBlockIndex = firstFileBlock;
        before->EndBlockIndex = k - 1;
        // Defined when no unread file block can lie in between.
        before->Defined = firstFileBlock > k - 1;
        InsertBlock(insertAt++, std::move(before));
    }

    auto block = std::make_unique<TBlock>();
    block->StartTimeCount = cueStart;
    block->SetFinishTimeCount(std::min(cueFinish, stretchFinish));
    block->StartBlockIndex = block->EndBlockIndex = k;
    block->FilePosition = aCue.CuePosition;
    block->Defined = true;
    const std::int64_t blockFinish = block->FinishTimeCount();
    InsertBlock(insertAt++, std::move(block));

    if (stretchFinish > blockFinish) {
        auto rest = std::make_unique<TBlock>();
        rest->StartTimeCount = blockFinish + 1;
        rest->SetFinishTimeCount(stretchFinish);
        rest->StartBlockIndex = k + 1;
        rest->EndBlockIndex = lastFileBlock;
        rest->Defined = false;
        InsertBlock(insertAt, std::move(rest));
    }
}

template <typename T> void TSignalTable<T>::DistributeEcgMemory(std::size_t aIndex) {
    if (fLoadedBlocks.size() <= cMaxLoadedBlocks) return;
    // The farthest loaded block is the first or the last loaded one in list order.
    const auto indexOf = [&](const TBlock* b) {
        return static_cast<std::size_t>(SearchBlockIndByTimeCount(b->StartTimeCount));
    };
    TBlock* first = *fLoadedBlocks.begin();
    TBlock* last = *fLoadedBlocks.rbegin();
    const std::size_t firstAt = indexOf(first);
    const std::size_t lastAt = indexOf(last);
    const std::size_t distFirst = aIndex > firstAt ? aIndex - firstAt : firstAt - aIndex;
    const std::size_t distLast = aIndex > lastAt ? aIndex - lastAt : lastAt - aIndex;
    ForgetLoaded(distFirst >= distLast ? first : last);
}

template <typename T> void TSignalTable<T>::EnsureLoaded(std::size_t aIndex) {
    TBlock& block = *fSignalBlockList[aIndex];
    if (block.Loaded) return;
    DistributeEcgMemory(aIndex);
    LoadBlock(block);
    if (block.Loaded) fLoadedBlocks.insert(&block);
}

template <typename T> std::int64_t TSignalTable<T>::DefinedBlockAt(std::int64_t aPos) {
    std::int64_t idx = SearchBlockIndByTimeCount(aPos);
    if (idx < 0 || fSignalBlockList[static_cast<std::size_t>(idx)]->Defined) return idx;
    // A placeholder is made defined only by reading its file blocks.
    if (!DoLoadBlockTimePos(aPos)) return -1;
    idx = SearchBlockIndByTimeCount(aPos);
    if (idx < 0 || !fSignalBlockList[static_cast<std::size_t>(idx)]->Defined) return -1;
    return idx;
}

template <typename T>
bool TSignalTable<T>::ReadItemData(const TBlock& aBlock, std::size_t aBytes, Bytes& aOut) const {
    aOut.resize(aBytes);
    if (aBlock.FilePosition == 0) {
        std::fill(aOut.begin(), aOut.end(), std::uint8_t{0});
        return true;
    }
    if (fStream == nullptr || aBytes > static_cast<std::size_t>(cDataBlockBytes)) return false;
    std::size_t done = 0;
    while (done < aBytes) {
        const std::int64_t n =
            fStream->ReadAt(aBlock.FilePosition + cItemHeaderBytes + static_cast<std::int64_t>(done),
                            aOut.data() + done, static_cast<std::int64_t>(aBytes - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

template <typename T>
template <typename Out>
std::int32_t TSignalTable<T>::CopyChannel(std::int32_t aChannel, std::int64_t aStartTimeCount,
                                          std::int32_t aTimeLength, Out* aBuffer, std::int32_t aBufferLength,
                                          std::int64_t* aProgress) {
    const std::int64_t n = std::min(aTimeLength, aBufferLength);
    if (n <= 0) return 0;
    if (SearchBlockIndByTimeCount(aStartTimeCount) < 0) {
        std::fill(aBuffer, aBuffer + n, fOutOfSignal);
        return static_cast<std::int32_t>(n);
    }
    std::int64_t written = 0;
    std::int64_t pos = aStartTimeCount;
    while (written < n) {
        const std::int64_t idx = DefinedBlockAt(pos);
        if (idx < 0) break;
        EnsureLoaded(static_cast<std::size_t>(idx));
        const TBlock& block = *fSignalBlockList[static_cast<std::size_t>(idx)];
        if (!block.Loaded) break;
        if (aChannel < 0 || static_cast<std::size_t>(aChannel) >= block.ChannelCount()) {
            if (written == 0) break;
            std::fill(aBuffer + written, aBuffer + n, fOutOfSignal);
            return static_cast<std::int32_t>(n);
        }
        const std::int64_t take = std::min(n - written, block.FinishTimeCount() - pos + 1);
        block.CopyOut(static_cast<std::size_t>(aChannel),
                      static_cast<std::size_t>(pos - block.StartTimeCount), static_cast<std::size_t>(take),
                      aBuffer + written);
        written += take;
        pos += take;
        if (aProgress != nullptr) *aProgress = written;
    }
    return static_cast<std::int32_t>(written);
}

template <typename T> Bytes TEventSignalTable<T>::ReadItem(std::int64_t aFilePosition) const {
    TStream* stream = this->fStream;
    if (stream == nullptr || aFilePosition <= 0) return {};
    stream->SetPosition(aFilePosition);
    Bytes header = stream->ReadBytes(cItemHeaderBytes);
    if (header.size() != cItemHeaderBytes) return {};
    const std::uint16_t dataSize = DecodeRecord<TDataItemHeaderRec>(header).DataSize;
    Bytes data = stream->ReadBytes(dataSize);
    if (data.size() != dataSize) return {};
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

template <typename T>
std::int32_t TEventSignalTable<T>::GetChannelBuf(std::int32_t aChannel, std::int64_t aStartTimeCount,
                                                 std::int32_t aTimeLength, T* aBuffer,
                                                 std::int32_t aBufferLength) {
    if (aBufferLength <= 0 || aTimeLength < 0) return 0;
    const std::int64_t windowEnd = aStartTimeCount + aTimeLength;
    const auto limit = static_cast<std::size_t>(aBufferLength);
    const std::int64_t reach = EventReach();
    const auto earlier = [](const T& a, const T& b) { return EventTime(a) < EventTime(b); };
    // The events found so far, the earliest aBufferLength of them kept at each cut.
    std::vector<T> found;
    const auto keepEarliest = [&] {
        if (!std::is_sorted(found.begin(), found.end(), earlier))
            std::stable_sort(found.begin(), found.end(), earlier);
        if (found.size() > limit) found.resize(limit);
    };
    // Blocks that start up to the reach before the window may hold events inside it; a
    // window that opens before the table still finds the events inside it.
    std::int64_t pos = std::max(aStartTimeCount - reach, this->fStartTimeCount);
    while (pos <= windowEnd) {
        const std::int64_t idx = this->DefinedBlockAt(pos);
        if (idx < 0) break;
        this->EnsureLoaded(static_cast<std::size_t>(idx));
        const TSignalBlock<T>& block = *this->fSignalBlockList[static_cast<std::size_t>(idx)];
        // An event block only ever holds channel lists.
        const auto& events = std::get<TChannelData<T>>(block.fData).ChannelList;
        if (block.Loaded && aChannel >= 0 && static_cast<std::size_t>(aChannel) < events.size())
            for (const T& event : events[static_cast<std::size_t>(aChannel)])
                if (EventTime(event) >= aStartTimeCount && EventTime(event) <= windowEnd)
                    found.push_back(event);
        pos = block.FinishTimeCount() + 1;
        // With every event inside its block's span they come in time order, and the first
        // aBufferLength are the answer; otherwise the earliest are kept at each doubling.
        if (found.size() >= (reach == 0 ? limit : 2 * limit)) {
            keepEarliest();
            // The blocks ahead hold no event before pos.
            if (EventTime(found.back()) < pos) break;
        }
    }
    keepEarliest();
    std::copy(found.begin(), found.end(), aBuffer);
    return static_cast<std::int32_t>(found.size());
}

} // namespace kestrova
