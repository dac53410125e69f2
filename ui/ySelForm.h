#pragma once
// Channel masks of the display's 27 channels (bits 0 to 26).

#include <cstdint>

namespace kestrova {

inline constexpr std::uint32_t cDisplayChannelMask = (1u << 27) - 1;

// Set bits among bits 0 to 26; higher bits are not channels.
int GetChannelCount(std::uint32_t Mask);

// The display's channels: the twelve standard leads, five numbered channels, the right,
// left and six chest electrodes, respiration and SpO2.
enum Tzu12Channel : int {
    chI,
    chII,
    chIII,
    chaVR,
    chaVL,
    chaVF,
    chV1,
    chV2,
    chV3,
    chV4,
    chV5,
    chV6,
    ch1,
    ch2,
    ch3,
    ch4,
    ch5,
    chR,
    chL,
    chC1,
    chC2,
    chC3,
    chC4,
    chC5,
    chC6,
    chResp,
    chSpO2
};
inline constexpr int cChannelKinds = 27;

// A set of channels: bit n for channel n.
using Tzu12Channels = std::uint32_t;

constexpr Tzu12Channels ChannelBit(Tzu12Channel aChannel) {
    return Tzu12Channels{1} << static_cast<unsigned>(aChannel);
}
constexpr bool HasChannel(Tzu12Channels aSet, Tzu12Channel aChannel) {
    return (aSet & ChannelBit(aChannel)) != 0;
}
// The twelve standard leads, I to V6.
inline constexpr Tzu12Channels cStandardLeads = (1u << 12) - 1;

// The label text of a channel; empty outside the 27.
const char* ChannelName(int aChannel);

} // namespace kestrova
