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
#include "signal/SampleStore.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrova {

// More loaded blocks than this make the next load unload one first.
inline constexpr std::size_t cMaxLoadedBlocks = 1000;
// Size of one data block of the file, the largest an item can be.
inline constexpr std::int64_t cDataBlockBytes = 10'240;
// The item header in front of every item's data.
inline constexpr std::int64_t cItemHeaderBytes = 7;

// A loaded block's values per served channel (the events of a button or beat block);
// an empty array reads as zeros.
template <typename T> struct TChannelData {
    std::vector<std::vector<T>> ChannelList;

    std::size_t ChannelCount() const { return ChannelList.size(); }
};

// A loaded sample block's values, channel after channel (channel n at n * fLength).
// A stretch without data holds no storage and reads as zeros.
template <typename T> struct TSampleData {
    typename TSampleStore<T>::TValues fValues;
    std::size_t fCapacity = 0; // values fValues holds room for
    std::size_t fLength = 0;
    std::size_t fChannels = 0;

    std::size_t ChannelCount() const { return fChannels; }
    std::size_t HeldBytes() const { return fValues ? fCapacity * sizeof(T) : 0; }
};

template <typename T> class TSignalBlock {
public:
    // The samples or events of a loaded block; an unloaded one holds empty channel data.
    std::variant<TChannelData<T>, TSampleData<T>> fData;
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
    // Frees the block's storage.
    void UnloadBlock() {
        fData = {};
        Loaded = false;
    }

    std::size_t ChannelCount() const {
        return std::visit([](const auto& aData) { return aData.ChannelCount(); }, fData);
    }
    // Bytes of storage the block holds, loaded or not.
    std::size_t HeldBytes() const {
        return std::visit(
            [](const auto& aData) {
                if constexpr (std::is_same_v<std::decay_t<decltype(aData)>, TChannelData<T>>) {
                    std::size_t bytes = aData.ChannelList.capacity() * sizeof(std::vector<T>);
                    for (const std::vector<T>& values : aData.ChannelList)
                        bytes += values.capacity() * sizeof(T);
                    return bytes;
                } else {
                    return aData.HeldBytes();
                }
            },
            fData);
    }
    // The values of one served channel from the block's start, or null for a stretch
    // without data (it reads as zeros); the channel must lie in the block.
    const T* ChannelValues(std::size_t aChannel) const {
        return std::visit(
            [&](const auto& aData) -> const T* {
                if constexpr (std::is_same_v<std::decay_t<decltype(aData)>, TChannelData<T>>) {
                    const std::vector<T>& values = aData.ChannelList[aChannel];
                    return values.empty() ? nullptr : values.data();
                } else {
                    return aData.fValues ? aData.fValues.get() + aChannel * aData.fLength : nullptr;
                }
            },
            fData);
    }
};

// Puts a window into a caller's buffer: runs of a block's values, and runs of one value.
template <typename T> class TBufferSink {
public:
    explicit TBufferSink(T* aBuffer) : fNext(aBuffer) {}
    void Values(const T* aFrom, std::size_t aCount) { fNext = std::copy_n(aFrom, aCount, fNext); }
    void Fill(T aValue, std::size_t aCount) { fNext = std::fill_n(fNext, aCount, aValue); }

private:
    T* fNext;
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
        TBufferSink<T> sink(aBuffer);
        return CopyChannel(aChannel, aStartTimeCount, aTimeLength, aBufferLength, sink);
    }

    void Clear() {
        fSignalBlockList.clear();
        fLoadedBlocks.clear();
        ++fLayoutChanges;
        fHeldBlocks = 0;
        fPeakHeldBlocks = 0;
        fHeldBytes = 0;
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
    // Blocks holding storage now, the most that held it at once since the table was
    // built, and the bytes held now: counted from the blocks' storage itself.
    std::int32_t HeldBlockCount() const { return fHeldBlocks; }
    std::int32_t PeakHeldBlockCount() const { return fPeakHeldBlocks; }
    std::int64_t HeldBytes() const { return fHeldBytes; }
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
    void SetStream(TStream* aStream) {
        fStream = aStream;
        ++fLayoutChanges;
    }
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
    // The list index of the first block starting after aPos (the count when none does).
    std::size_t FirstBlockAfter(std::int64_t aPos) const;
    // Unloads the loaded block farthest in the list from aIndex once too many are loaded.
    void DistributeEcgMemory(std::size_t aIndex);
    // Loads a block (keeping the loaded count bounded) when it is not loaded yet.
    void EnsureLoaded(std::size_t aIndex);
    // The index of a defined block holding a position, exploring a placeholder through
    // the handler; -1 when none holds it or it cannot be made defined.
    std::int64_t DefinedBlockAt(std::int64_t aPos);
    // The sample read of GetChannelBuf, handing the window to aSink (see TBufferSink)
    // in order; returns the count handed over.
    template <typename Sink>
    std::int32_t CopyChannel(std::int32_t aChannel, std::int64_t aStartTimeCount, std::int32_t aTimeLength,
                             std::int32_t aBufferLength, Sink& aSink);
    // Uninitialised storage for aChannels channels of the block's length, which the
    // caller fills, from the sample store (see SampleStore.h).
    T* NewSamples(TBlock& aBlock, std::size_t aChannels);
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
        if (aBlock->Loaded) EraseLoaded(aBlock);
        // The storage goes back to the sample store for the next load.
        CountingStorage(*aBlock, [&] { aBlock->UnloadBlock(); });
    }
    // Runs a change of the block's storage and keeps the held counts.
    template <typename Change> void CountingStorage(TBlock& aBlock, Change aChange) {
        const std::size_t before = aBlock.HeldBytes();
        aChange();
        const std::size_t after = aBlock.HeldBytes();
        fHeldBlocks += static_cast<std::int32_t>(after > 0) - static_cast<std::int32_t>(before > 0);
        fPeakHeldBlocks = std::max(fPeakHeldBlocks, fHeldBlocks);
        fHeldBytes += static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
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
    // Where SearchBlockIndByTimeCount looks first.
    mutable std::size_t fSearchHint = 0;
    // Loaded blocks in list order, so the farthest from a new one is at either end. A
    // block's start only changes after it was unloaded.
    std::deque<TBlock*> fLoadedBlocks;
    static bool StartsBefore(const TBlock* a, const TBlock* b) {
        return a->StartTimeCount < b->StartTimeCount;
    }
    void InsertLoaded(TBlock* aBlock);
    void EraseLoaded(TBlock* aBlock);
    std::int32_t fHeldBlocks = 0;
    std::int32_t fPeakHeldBlocks = 0;
    std::int64_t fHeldBytes = 0;
    // The storage of the block unloaded last: one block's worth at most.
    // Counts changes of the block list and of the stream: bytes read ahead serve only
    // while it stays the same.
    std::uint64_t fLayoutChanges = 0;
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
    // The served channels of the block's frames of DataChannelCount 16-bit values
    // (channel n of frame i at n + i * DataChannelCount), a stored 32766 read as 0.
    void KeepFrames(TBlock& aBlock, ByteSpan aWork);

    // The item's data (after its header), aBytes of it, or empty on a short read. One
    // read takes along the items of the blocks after it that lie close behind, so that
    // reading forwards costs one read for several blocks.
    ByteSpan ReadItemData(std::size_t aIndex, std::size_t aBytes);
    // Where one read for block aIndex, whose item data ends at aEnd, stops: after the
    // items of the blocks behind it while the read takes at most fReadAheadBytes and the
    // bytes between them are fewer than their own. Only items of the table, so only
    // whole data blocks.
    std::int64_t ReadEnd(std::size_t aIndex, std::int64_t aEnd) const;

    // The bytes of the last read, from file position fWorkPosition on, while the
    // layout stays as it was then; and stored channels that make up the served ones.
    Bytes fWork;
    std::int64_t fWorkPosition = 0;
    std::size_t fWorkBytes = 0;
    std::uint64_t fWorkLayout = 0;
    std::int64_t fReadAheadBytes = 0; // what one read may take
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
    // Stored I, II, V1..V6 (aStoredChannels channels of the block's length, one after
    // the other) into the twelve standard leads.
    void RebuildLeads(TBlock& aBlock, const std::int16_t* aStored, std::size_t aStoredChannels);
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
    // The same events as an array of at most aLimit, sized by what the window holds.
    std::vector<T> GetChannelEvents(std::int32_t aChannel, std::int64_t aStartTimeCount,
                                    std::int32_t aTimeLength, std::int32_t aLimit);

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
    // Reading goes on mostly in the block found last or the one after it.
    const std::size_t count = fSignalBlockList.size();
    for (std::size_t i = fSearchHint; i < count && i < fSearchHint + 2; ++i) {
        const TBlock& b = *fSignalBlockList[i];
        if (b.StartTimeCount <= aPos && aPos <= b.FinishTimeCount() &&
            (i + 1 == count || fSignalBlockList[i + 1]->StartTimeCount > aPos))
            return static_cast<std::int64_t>(i);
    }
    // The block before the first one starting after aPos may hold aPos.
    const std::size_t after = FirstBlockAfter(aPos);
    if (after == 0 || fSignalBlockList[after - 1]->FinishTimeCount() < aPos) return -1;
    fSearchHint = after - 1;
    return static_cast<std::int64_t>(after - 1);
}

template <typename T> std::size_t TSignalTable<T>::FirstBlockAfter(std::int64_t aPos) const {
    const auto it = std::upper_bound(
        fSignalBlockList.begin(), fSignalBlockList.end(), aPos,
        [](std::int64_t pos, const std::unique_ptr<TBlock>& b) { return pos < b->StartTimeCount; });
    return static_cast<std::size_t>(it - fSignalBlockList.begin());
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
    ++fLayoutChanges;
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
    // The farthest loaded block is the first or the last loaded one in list order: the
    // first for a block after every loaded one, the last for a block before them.
    TBlock* first = fLoadedBlocks.front();
    TBlock* last = fLoadedBlocks.back();
    const std::int64_t start = fSignalBlockList[aIndex]->StartTimeCount;
    if (start > last->StartTimeCount || start < first->StartTimeCount) {
        ForgetLoaded(start > last->StartTimeCount ? first : last);
        return;
    }
    const std::size_t firstAt = FirstBlockAfter(first->StartTimeCount) - 1;
    const std::size_t lastAt = FirstBlockAfter(last->StartTimeCount) - 1;
    const std::size_t distFirst = aIndex > firstAt ? aIndex - firstAt : firstAt - aIndex;
    const std::size_t distLast = aIndex > lastAt ? aIndex - lastAt : lastAt - aIndex;
    ForgetLoaded(distFirst >= distLast ? first : last);
}

template <typename T> void TSignalTable<T>::EnsureLoaded(std::size_t aIndex) {
    TBlock& block = *fSignalBlockList[aIndex];
    if (block.Loaded) return;
    DistributeEcgMemory(aIndex);
    CountingStorage(block, [&] {
        LoadBlock(block);
        // A failed load keeps nothing.
        if (!block.Loaded) block.UnloadBlock();
    });
    if (block.Loaded) InsertLoaded(&block);
}

template <typename T> void TSignalTable<T>::InsertLoaded(TBlock* aBlock) {
    // Reading forwards or backwards adds at an end.
    if (fLoadedBlocks.empty() || fLoadedBlocks.back()->StartTimeCount < aBlock->StartTimeCount) {
        fLoadedBlocks.push_back(aBlock);
    } else if (aBlock->StartTimeCount < fLoadedBlocks.front()->StartTimeCount) {
        fLoadedBlocks.push_front(aBlock);
    } else {
        fLoadedBlocks.insert(
            std::lower_bound(fLoadedBlocks.begin(), fLoadedBlocks.end(), aBlock, StartsBefore), aBlock);
    }
}

template <typename T> void TSignalTable<T>::EraseLoaded(TBlock* aBlock) {
    if (fLoadedBlocks.empty()) return;
    if (fLoadedBlocks.front() == aBlock) {
        fLoadedBlocks.pop_front();
    } else if (fLoadedBlocks.back() == aBlock) {
        fLoadedBlocks.pop_back();
    } else {
        auto it = std::lower_bound(fLoadedBlocks.begin(), fLoadedBlocks.end(), aBlock, StartsBefore);
        if (it == fLoadedBlocks.end() || *it != aBlock)
            it = std::find(fLoadedBlocks.begin(), fLoadedBlocks.end(), aBlock);
        if (it != fLoadedBlocks.end()) fLoadedBlocks.erase(it);
    }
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

template <typename T> T* TSignalTable<T>::NewSamples(TBlock& aBlock, std::size_t aChannels) {
    auto& data = aBlock.fData.template emplace<TSampleData<T>>();
    data.fChannels = aChannels;
    data.fLength = static_cast<std::size_t>(aBlock.TimeLength);
    const std::size_t count = aChannels * data.fLength;
    data.fValues = TSampleStore<T>::Take(count);
    data.fCapacity = data.fValues.get_deleter().fCapacity;
    return data.fValues.get();
}

template <typename T>
template <typename Sink>
std::int32_t TSignalTable<T>::CopyChannel(std::int32_t aChannel, std::int64_t aStartTimeCount,
                                          std::int32_t aTimeLength, std::int32_t aBufferLength, Sink& aSink) {
    const std::int64_t n = std::min(aTimeLength, aBufferLength);
    if (n <= 0) return 0;
    if (SearchBlockIndByTimeCount(aStartTimeCount) < 0) {
        aSink.Fill(fOutOfSignal, static_cast<std::size_t>(n));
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
            aSink.Fill(fOutOfSignal, static_cast<std::size_t>(n - written));
            return static_cast<std::int32_t>(n);
        }
        const auto take = static_cast<std::size_t>(std::min(n - written, block.FinishTimeCount() - pos + 1));
        if (const T* values = block.ChannelValues(static_cast<std::size_t>(aChannel))) {
            aSink.Values(values + (pos - block.StartTimeCount), take);
        } else {
            aSink.Fill(T{}, take);
        }
        written += static_cast<std::int64_t>(take);
        pos += static_cast<std::int64_t>(take);
    }
    return static_cast<std::int32_t>(written);
}

template <typename T> Bytes TEventSignalTable<T>::ReadItem(std::int64_t aFilePosition) const {
    TStream* stream = this->fStream;
    if (stream == nullptr || aFilePosition <= 0) return {};
    // Both counts are small and bounded (the data size is 16-bit), so the item is read
    // straight, without asking the stream its size before every read: a day's beats are
    // read item by item, each small one in a single read at its position.
    const auto readAt = [stream](std::int64_t aPos, std::uint8_t* aTo, std::size_t aCount) {
        std::size_t done = 0;
        while (done < aCount) {
            const std::int64_t n = stream->ReadAt(aPos + static_cast<std::int64_t>(done), aTo + done,
                                                  static_cast<std::int64_t>(aCount - done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    };
    constexpr auto cHeader = static_cast<std::size_t>(cItemHeaderBytes);
    // The header and what follows it: the whole of most items; the rest of a longer one
    // takes a second read.
    constexpr std::size_t cFirstRead = 1024;
    Bytes item(cFirstRead);
    const std::size_t got = readAt(aFilePosition, item.data(), cFirstRead);
    if (got < cHeader) return {};
    const std::size_t size = cHeader + DecodeRecord<TDataItemHeaderRec>(item).DataSize;
    if (size > got) {
        item.resize(size);
        if (readAt(aFilePosition + static_cast<std::int64_t>(got), item.data() + got, size - got) !=
            size - got)
            return {};
    }
    item.resize(size);
    return item;
}

template <typename T>
std::int32_t TEventSignalTable<T>::GetChannelBuf(std::int32_t aChannel, std::int64_t aStartTimeCount,
                                                 std::int32_t aTimeLength, T* aBuffer,
                                                 std::int32_t aBufferLength) {
    const std::vector<T> found = GetChannelEvents(aChannel, aStartTimeCount, aTimeLength, aBufferLength);
    std::copy(found.begin(), found.end(), aBuffer);
    return static_cast<std::int32_t>(found.size());
}

template <typename T>
std::vector<T> TEventSignalTable<T>::GetChannelEvents(std::int32_t aChannel, std::int64_t aStartTimeCount,
                                                      std::int32_t aTimeLength, std::int32_t aLimit) {
    if (aLimit <= 0 || aTimeLength < 0) return {};
    const std::int64_t windowEnd = aStartTimeCount + aTimeLength;
    const auto limit = static_cast<std::size_t>(aLimit);
    const std::int64_t reach = EventReach();
    const auto earlier = [](const T& a, const T& b) { return EventTime(a) < EventTime(b); };
    // The events found so far, the earliest aLimit of them kept at each cut.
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
        // aLimit are the answer; otherwise the earliest are kept at each doubling.
        if (found.size() >= (reach == 0 ? limit : 2 * limit)) {
            keepEarliest();
            // The blocks ahead hold no event before pos.
            if (EventTime(found.back()) < pos) break;
        }
    }
    keepEarliest();
    return found;
}

} // namespace kestrova
