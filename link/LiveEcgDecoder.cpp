#include "link/LiveEcgDecoder.h"

#include "base/ByteOrder.h"
#include "base/Errors.h"
#include "base/Numeric.h"
#include "signal/EcgSignal.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::optional<TLiveLayout> LiveLayoutOf(TDataEncodeMode aMode) {
    switch (aMode) {
    case em8Mch:
        return TLiveLayout{esMonopolar, 8, 12, -1, 0};
    case em8MchResp:
        return TLiveLayout{esMonopolar, 9, 12, 8, 1};
    case em3Bch:
        return TLiveLayout{esBipolar, 3, 3, -1, 2};
    case em3BchResp:
        return TLiveLayout{esBipolar, 4, 3, 3, 3};
    case em1Bch1:
        return TLiveLayout{esBipolar, 1, 1, -1, 4};
    case em2Mch:
        return TLiveLayout{esMonopolar, 2, 6, -1, 7};
    case em3Mch:
        return TLiveLayout{esMonopolar, 3, 7, -1, 11};
    case em2Bch:
        return TLiveLayout{esBipolar, 2, 2, -1, 9};
    case em5Mch:
        return TLiveLayout{esMonopolar, 5, 9, -1, 13};
    case em1Bch1Finger:
        return TLiveLayout{esBipolar, 1, 1, -1, 15};
    case em3Bch5:
        return TLiveLayout{esBipolar, 3, 3, -1, 16};
    default:
        return std::nullopt;
    }
}

namespace {

constexpr std::int32_t cMaxBeatOffsets = 101;
constexpr std::int32_t cZero = 0x8000;

// Bytes of the record from aOffset up to its CRC, at most aWanted.
std::size_t BytesInside(const TEcgDataCmdRsp& aReply, std::size_t aOffset, std::size_t aWanted) {
    const std::size_t content = aReply.ContentLength();
    return aOffset < content ? std::min(aWanted, content - aOffset) : 0;
}

// Scales the frames into the channel arrays from index aAt on.
void ScaleFrames(const TEcgDataCmdRsp& aReply, const TLiveLayout& aLayout, double aScale,
                 std::int32_t aFrames, std::size_t aAt, std::vector<TIntArray>& aChannels) {
    const double half = aScale / 2;
    const std::uint8_t* p = aReply.Record.data() + aReply.ECG_Data_Offset;
    const auto stride = static_cast<std::size_t>(aLayout.Columns) * 2;
    const auto word = [&p](std::size_t column) {
        return static_cast<std::int32_t>(p[2 * column] | (p[2 * column + 1] << 8));
    };
    // Every gain has values that round onto the no-signal value; they stay real samples.
    const auto scaled = [](std::int32_t aValue, double aBy) { return RealSample(ScaleRound(aValue, aBy)); };
    const auto channels = static_cast<std::size_t>(aLayout.EcgChannels);
    for (std::int32_t f = 0; f < aFrames; ++f, p += stride) {
        const std::size_t at = aAt + static_cast<std::size_t>(f);
        if (aLayout.LeadSystem == esBipolar) {
            for (std::size_t k = 0; k < channels; ++k)
                aChannels[k][at] = scaled(word(k) - cZero, aScale);
            continue;
        }
        const std::int32_t a = word(0);
        const std::int32_t b = word(1);
        const std::int32_t standard[6] = {
            scaled(a - cZero, aScale),                  // I
            scaled(b - cZero, aScale),                  // II
            scaled(b - a, aScale),                      // III
            scaled(-((a - cZero) + (b - cZero)), half), // aVR
            scaled(2 * a - cZero - b, half),            // aVL
            scaled(2 * b - cZero - a, half),            // aVF
        };
        for (std::size_t k = 0; k < channels && k < 6; ++k)
            aChannels[k][at] = standard[k];
        // V1 to V6 follow from column 2.
        for (std::size_t k = 6; k < channels; ++k)
            aChannels[k][at] = scaled(word(k - 4) - cZero, aScale);
    }
}

TBaseArray ReadBaseArray(const TEcgDataCmdRsp& aReply) {
    std::array<std::uint8_t, 24> bytes{};
    const std::size_t n =
        BytesInside(aReply, aReply.Base_Offset, std::min<std::size_t>(2u * aReply.Base_Cnt, 24));
    std::copy_n(aReply.Record.begin() + aReply.Base_Offset, n, bytes.begin());
    TBaseArray block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = get_i16le(bytes, 2 * i);
    return block;
}

std::int32_t BeatTime(std::int64_t aPosition, std::int32_t aMeasFreq) {
    return CheckedCast<std::int32_t>(aPosition * 1000 / aMeasFreq);
}

// Every field back to its initial value, the beat and log lists keeping their storage.
// Answers the channel arrays held, for their storage: only a reply with values gets them.
std::vector<TIntArray> Restart(TDecodedEcgReply& aOut) {
    TDecodedEcgReply fresh;
    fresh.Beats = std::move(aOut.Beats);
    fresh.Beats.clear();
    fresh.Log = std::move(aOut.Log);
    fresh.Log.clear();
    std::vector<TIntArray> channels = std::move(aOut.Channels);
    aOut = std::move(fresh);
    return channels;
}

} // namespace

double LiveScaleOf(const TLiveDecodeParams& aParams) {
    float scale = 100.0F / aParams.Gain;
    if (aParams.Invert) scale = -scale;
    if (!(std::fabs(scale) <= cMaxLiveScale)) throw ERangeError("Range check error");
    return scale;
}

void DecodeEcgReply(const TEcgDataCmdRsp& aReply, const TLiveDecodeParams& aParams, TLiveStreamState& aState,
                    TDecodedEcgReply& aOut) {
    const double scale = LiveScaleOf(aParams);
    TDecodedEcgReply& r = aOut;
    std::vector<TIntArray> channels = Restart(r);
    r.Hr = aReply.HeartRate & 0x7FF;
    r.Leads = aReply.Leads;
    if (aReply.ContentLength() < TEcgDataCmdRsp::cHeaderSize) {
        r.Log.emplace_back(1, "ECG data record too short " + std::to_string(aReply.Length));
        r.Dropped = true;
        return;
    }
    if (aReply.HR_Events_Offset != 16 && aReply.Base_Cnt > 0) r.BaseArray = ReadBaseArray(aReply);

    // Where the reply lies in the stream.
    const std::uint32_t counter = aReply.StartSample;
    if (aState.fNewStream || (aState.fJumpEnd && counter == *aState.fJumpEnd))
        aState.fStartSample = aState.fPrevStartSample - counter;
    else if (counter == 0) // the recorder's counter restarted
        aState.fStartSample = aState.fPrevStartSample;
    aState.fNewStream = false;
    const std::int64_t pos = aState.fStartSample + counter;
    // A counter that went back beyond the stream's first sample is no late reply: nothing
    // lies there (the rings would take a negative position as their end). Dropped like a
    // jump, so that the reply continuing it is re-based.
    if (pos - aState.fPrevStartSample > TLiveStreamState::cMaxJump || pos < 0) {
        r.Log.emplace_back(1, pos < 0 ? "lEcgData.StartSample before the stream's start"
                                      : "lEcgData.StartSample - fPrevStartSample > 10000");
        aState.fJumpEnd = counter + aReply.ECG_Data_Cnt; // modulo 2^32, as the recorder counts
        r.Dropped = true;
        return;
    }
    aState.fJumpEnd.reset();

    // Only the frames inside the record received are taken.
    const TLiveLayout& layout = aParams.Layout;
    const std::size_t frameBytes = 2u * static_cast<std::size_t>(std::max(layout.Columns, 1));
    const std::size_t wanted = frameBytes * aReply.ECG_Data_Cnt;
    const auto frames =
        static_cast<std::int32_t>(BytesInside(aReply, aReply.ECG_Data_Offset, wanted) / frameBytes);
    if (frames < aReply.ECG_Data_Cnt)
        r.Log.emplace_back(1, "ECG_Data_Cnt " + std::to_string(aReply.ECG_Data_Cnt) + " beyond the record, " +
                                  std::to_string(frames) + " taken");
    const std::int64_t expected = aState.fPrevStartSample;
    const bool bringsNew = pos + frames > expected;

    // Beats: offsets from the reply's first sample, each taken once.
    const auto offsets = static_cast<std::int32_t>(
        BytesInside(
            aReply, aReply.HR_Events_Offset,
            2u * static_cast<std::size_t>(std::min<std::int32_t>(aReply.HR_Events_Cnt, cMaxBeatOffsets))) /
        2);
    const bool rated = aParams.MeasFreq > 0;
    for (std::int32_t i = 0; i < offsets; ++i) {
        const std::int64_t beat =
            pos + get_i16le(aReply.Received(), aReply.HR_Events_Offset + 2 * static_cast<std::size_t>(i));
        if (aState.fBeatTaken && beat <= aState.fPrevHrTime) continue; // had already
        if (rated) r.Beats.push_back(TBeat::Create(BeatTime(beat, aParams.MeasFreq), aReply.HeartRate));
        aState.fPrevHrTime = beat;
        aState.fBeatTaken = true;
    }
    // More than two seconds without a beat: a beat with no rate marks the gap.
    if (offsets == 0 && bringsNew && rated &&
        pos - aState.fPrevHrTime > 2 * static_cast<std::int64_t>(aParams.MeasFreq))
        r.Beats.push_back(TBeat::Create(BeatTime(pos, aParams.MeasFreq), 0));

    // Samples, after the hole before them.
    if (pos > expected) {
        r.Hole = static_cast<std::int32_t>(pos - expected);
        r.Log.emplace_back(1, "fStartSample <> fPrevStartSample " + std::to_string(r.Hole));
    }
    r.Time = pos - r.Hole;
    r.Frames = frames;
    r.Length = r.Hole + frames;
    r.NewFrom = std::max(expected, r.Time);
    aState.fPrevStartSample = std::max(expected, pos + frames);
    if (r.Length == 0) return;
    r.Channels = std::move(channels);
    r.Channels.resize(static_cast<std::size_t>(layout.EcgChannels));
    for (auto& channel : r.Channels) {
        channel.resize(static_cast<std::size_t>(r.Length));
        std::fill_n(channel.begin(), r.Hole, NoSignalValue);
    }
    ScaleFrames(aReply, layout, scale, frames, static_cast<std::size_t>(r.Hole), r.Channels);
}

TDecodedEcgReply DecodeEcgReply(const TEcgDataCmdRsp& aReply, const TLiveDecodeParams& aParams,
                                TLiveStreamState& aState) {
    TDecodedEcgReply r;
    DecodeEcgReply(aReply, aParams, aState, r);
    return r;
}

} // namespace kestrova
