#pragma once
// The live signal kept in memory: one ring per ECG channel, a respiration ring and the
// last 7,200 beats, so a view can scroll back while new data keep arriving.

#include "link/CircularBuf.h"
#include "signal/EcgSignal.h"
#include "signal/KV2CircularBufferT.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrova {

template <typename T> class TBufferedEcgSignal {
public:
    static constexpr std::int32_t cDefaultCapacity = 204'800;
    static constexpr std::int32_t cBeats = 7'200;

    TBufferedEcgSignal() { ApplyToRings(); }
    TBufferedEcgSignal(const TBufferedEcgSignal&) = delete;
    TBufferedEcgSignal& operator=(const TBufferedEcgSignal&) = delete;

    std::int32_t GetEcgChannelCount() const { return static_cast<std::int32_t>(fEcgCannalList.size()); }
    // A different count discards every ECG ring; the same count keeps the data.
    void SetEcgChannelCount(std::int32_t aValue) {
        if (aValue == GetEcgChannelCount()) return;
        ClearChannels();
        for (std::int32_t i = 0; i < aValue; ++i)
            fEcgCannalList.push_back(std::make_unique<TCircularBuf<T>>());
        ApplyToRings();
    }
    std::int32_t Capacity() const { return fCapacity; }
    void SetCapacity(std::int32_t aValue) {
        fCapacity = aValue;
        ApplyToRings();
    }
    // Taken by the rings at the next change of channel count or capacity.
    void SetOutOfSignal(T aValue) { fOutOfSignal = aValue; }

    // The position after the newest sample of any channel.
    std::int64_t GetLength() {
        std::int64_t length = 0;
        for (auto& ring : fEcgCannalList)
            length = std::max(length, ring->GetSize());
        return length;
    }

    std::vector<T> GetEcgChannelBuf(std::int32_t aChannel, std::int64_t aTime, std::int32_t aCount) {
        if (aChannel < 0 || aChannel >= GetEcgChannelCount()) return {};
        return fEcgCannalList[static_cast<std::size_t>(aChannel)]->Read(aTime, aCount);
    }
    std::int64_t SetEcgChannelBuf(std::int32_t aChannel, const std::vector<T>& aArray, std::int64_t aTime) {
        if (aChannel < 0 || aChannel >= GetEcgChannelCount())
            throw std::out_of_range("Argument out of range");
        return fEcgCannalList[static_cast<std::size_t>(aChannel)]->Write(aArray, aTime);
    }
    std::vector<T> GetRespChannelBuf(std::int64_t aTime, std::int32_t aCount) {
        return fRespCannal.Read(aTime, aCount);
    }
    std::int64_t SetRespChannelBuf(const std::vector<T>& aArray, std::int64_t aTime) {
        return fRespCannal.Write(aArray, aTime);
    }

    void AddBeat(std::int32_t aHr, std::int32_t aTime) { fBeatCannal.Add(TBeat::Create(aTime, aHr)); }
    // Every beat with aTime <= Time <= aTime + aCount, oldest first (order of arrival).
    TBeatArray GetBeatChannelBuf(std::int64_t aTime, std::int64_t aCount) const {
        TBeatArray out;
        for (std::int32_t i = fBeatCannal.GetLen() - 1; i >= 0; --i) {
            const TBeat b = fBeatCannal.GetItem(i);
            if (b.Time >= aTime && b.Time <= aTime + aCount) out.push_back(b);
        }
        return out;
    }

    void Clear() {
        for (auto& ring : fEcgCannalList)
            ring->Clear();
        fRespCannal.Clear();
        fBeatCannal.Clear();
    }
    void ClearChannels() { fEcgCannalList.clear(); }

private:
    void ApplyToRings() {
        for (auto& ring : fEcgCannalList) {
            ring->SetCapacity(fCapacity);
            ring->SetOutOfSignal(fOutOfSignal);
        }
        fRespCannal.SetCapacity(fCapacity);
        fRespCannal.SetOutOfSignal(fOutOfSignal);
    }

    std::int32_t fCapacity = cDefaultCapacity;
    std::vector<std::unique_ptr<TCircularBuf<T>>> fEcgCannalList;
    TCircularBuf<T> fRespCannal;
    TShiftRegisterT<TBeat> fBeatCannal{cBeats};
    T fOutOfSignal{};
};

} // namespace kestrova
