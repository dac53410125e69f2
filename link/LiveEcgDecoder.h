#pragma once
// Decoding of one live ECG data reply: the recorder's sample counter mapped onto the
// live stream's positions, holes filled with the no-signal value, the sample words scaled
// into ECG channels (the standard leads rebuilt from I and II in monopolar layouts; a
// value that rounds onto the no-signal value takes its neighbour, so that value in a
// channel marks only a hole), the beats and the status block. A plain function of the
// reply, the layout and the stream's positions, so it is tested with hand-built replies;
// the live processor stores what it answers in its rings and raises it.
//
// Positions only move forward: a late or repeated reply never moves the expected
// position back and only its part beyond that position is new; a reply far ahead is
// dropped, but the stream is re-based onto the expected position at its first reply,
// when the recorder's counter restarts at 0, and when the next reply continues a
// dropped one, so a real gap or a counter kept from an earlier stream never blanks the
// view for good.

#include "link/DataProcessor.h"
#include "link/EcgModuleTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// What one layout of the samples in a reply means.
struct TLiveLayout {
    TEcgLeadSystem LeadSystem = esMonopolar;
    std::int32_t Columns = 2;      // data columns per sample frame
    std::int32_t EcgChannels = 6;  // ECG channels served
    std::int32_t RespColumn = -1;  // respiration column, -1 for none
    std::int32_t SamplingByte = 7; // sent to the ECG module in its configuration
    friend bool operator==(const TLiveLayout&, const TLiveLayout&) = default;
};

// The layout of a mode; none for the modes without a layout of their own (they keep the
// layout in use and send sampling byte 0).
std::optional<TLiveLayout> LiveLayoutOf(TDataEncodeMode aMode);

// Where the stream stands, carried from one reply to the next.
struct TLiveStreamState {
    static constexpr std::int64_t cMaxJump = 10'000; // samples ahead still taken

    std::int64_t fStartSample = 0;         // added to the recorder's counter
    std::int64_t fPrevStartSample = 0;     // position where the next reply is expected
    std::int64_t fPrevHrTime = 0;          // sample position of the last beat (or of the stream's start)
    bool fBeatTaken = false;               // a beat of this stream was taken (fPrevHrTime is one)
    bool fNewStream = true;                // the next reply is the stream's first
    std::optional<std::uint32_t> fJumpEnd; // the counter after a dropped reply

    // A new stream starts at position 0.
    void StartStream() { *this = TLiveStreamState{}; }
};

struct TLiveDecodeParams {
    TLiveLayout Layout;
    std::int32_t MeasFreq = 250;
    float Gain = 2;
    bool Invert = false;
};

// Sample values are the words less 0x8000, or the sums and differences of two or three of
// them that rebuild the standard leads: integers of at most 98,303 in size, below 2^17.
// They are scaled by 100 / Gain (8.33 to 100 at the recorder's gains), or by half of it. A
// larger scale than this one is refused, so a scaled value stays below 2^31 in size.
inline constexpr double cMaxLiveScale = 16'384;

// The scale of the sample values: 100 / Gain in single precision, negated when inverted.
// Raises ERangeError beyond cMaxLiveScale (a gain below 100 / 16,384, zero or not a number).
double LiveScaleOf(const TLiveDecodeParams& aParams);

// aValue x aScale to the nearest integer, ties to even, without a library call: the same
// as std::nearbyint in the default rounding mode for any product of at most 2^51 in size.
// From 2^52 to 2^53 the doubles are the integers, so adding 1.5 x 2^52 rounds the product
// to an integer (ties to even, as the constant is even) and subtracting it is exact. A
// sample value times a float scale is exact (17 bits by 24), so a fused multiply-add
// rounds the same. Needs strict floating point: -ffast-math would fold the two steps away.
inline std::int32_t ScaleRound(std::int32_t aValue, double aScale) {
    constexpr double cRounder = 0x1.8p52;
    return static_cast<std::int32_t>((aValue * aScale + cRounder) - cRounder);
}

struct TDecodedEcgReply {
    std::int32_t Hr = 0; // HeartRate and 0x7FF
    std::uint16_t Leads = 0;
    std::optional<TBaseArray> BaseArray;                   // when the reply carries a status block
    TBeatArray Beats;                                      // new beats, times in ms
    std::vector<std::pair<std::int32_t, std::string>> Log; // level, text
    bool Dropped = false; // a jump too far or a record too short: nothing below is set

    // Channel values from position Time: the hole before the reply (no-signal values),
    // then its samples. Values before NewFrom were had already (a late or repeated
    // reply): they go to the rings but are not raised again.
    std::int64_t Time = 0;
    std::int32_t Length = 0;
    std::int32_t Hole = 0;
    std::int32_t Frames = 0; // sample frames taken from the reply
    std::int64_t NewFrom = 0;
    std::vector<TIntArray> Channels; // Length values for each ECG channel; none when Length is 0

    friend bool operator==(const TDecodedEcgReply&, const TDecodedEcgReply&) = default;
};

// Decodes into aOut, whose arrays keep their storage from one reply to the next, so a
// stream of replies allocates nothing once they have grown to a reply's size (a dropped or
// empty reply, which leaves no channel arrays, gives theirs up). Raises LiveScaleOf's
// ERangeError before anything changes.
void DecodeEcgReply(const TEcgDataCmdRsp& aReply, const TLiveDecodeParams& aParams, TLiveStreamState& aState,
                    TDecodedEcgReply& aOut);
TDecodedEcgReply DecodeEcgReply(const TEcgDataCmdRsp& aReply, const TLiveDecodeParams& aParams,
                                TLiveStreamState& aState);

} // namespace kestrova
