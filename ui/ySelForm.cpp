/*
 * Maps channel numbers to label texts and counts the display channels set in a mask.
 */
#include "ui/ySelForm.h"

#include <bit>

namespace kestrova {

namespace {

constexpr const char* cChannelNames[cChannelKinds] = {
    "I",   "II",  "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6",   "Ch1", "Ch2",
    "Ch3", "Ch4", "Ch5", "R",   "L",   "C1",  "C2", "C3", "C4", "C5", "C6", "Resp", "SpO2"};

} // namespace

const char* ChannelName(int aChannel) {
    return aChannel >= 0 && aChannel < cChannelKinds ? cChannelNames[aChannel] : "";
}

int GetChannelCount(std::uint32_t Mask) {
    // Example: mask 0x8000001 counts 1, because bit 27 is dropped.
    return std::popcount(Mask & cDisplayChannelMask);
}

} // namespace kestrova
