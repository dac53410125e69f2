// The link fuzz target's run of the packet engine: an input raises the same alone as after
// a thousand other inputs, so a finding replays from the input saved with it; and the
// stream reaches the frame reader and the ECG reply parser, not only the stale drain.

#include "fuzz/LinkEngineRun.h"
#include "link/EcgModuleTypes.h"
#include "sim/SimFrame.h"
#include "support/LiveReplies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <ranges>

namespace kestrova::test {
namespace {

using ::testing::Contains;

// An ECG data reply of aFrames frames from aStart in its frame; with aZeroCrc both CRCs are 0.
Bytes EcgDataFrame(std::uint32_t aStart, std::size_t aFrames, bool aZeroCrc) {
    Bytes record = ReplyBytes({.start = aStart, .frames = Frames(aFrames, 8)});
    const std::size_t covered = record.size() - 4;
    if (!aZeroCrc) put_u32le(record, covered, EcgModuleCrc(ByteSpan(record).first(covered), false));
    Bytes payload = {0xB1, 0x02, 0x00};
    payload.insert(payload.end(), record.begin(), record.end());
    return sim::SimBuildFrame(payload, {.zeroCrc = aZeroCrc});
}

Bytes EventFrame(std::uint8_t aCode, bool aZeroCrc) {
    return sim::SimBuildFrame(Bytes{0xA8, aCode}, {.zeroCrc = aZeroCrc});
}

Bytes RandomBytes(std::mt19937& aRandom, std::size_t aCount) {
    Bytes bytes(aCount);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(aRandom());
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> aParts) {
    const auto joined = std::views::join(aParts);
    return Bytes(joined.begin(), joined.end());
}

struct TInput {
    std::string fName;
    Bytes fStream;
    bool fCrc320 = false;
};

std::vector<TInput> Inputs() {
    std::mt19937 random(7);
    return {
        {"ecg_data_zero_crc", EcgDataFrame(1000, 4, true), true},
        {"ecg_data", Join({RandomBytes(random, 9), EcgDataFrame(77, 2, false)}), false},
        {"cable_event_no_data", Join({{0x00, 0x10, 0x55}, EventFrame(15, true), {0x10, 0x01}}), true},
        {"event_queues_read", EventFrame(2, false), false},
        {"beyond_the_ring", Join({RandomBytes(random, 20000), EcgDataFrame(5, 1, true)}), true},
    };
}

// Random bytes, ECG data and events, alone and mixed.
TInput Other(std::mt19937& aRandom) {
    const bool zeroCrc = aRandom() % 2 == 0;
    const auto junk = [&] { return RandomBytes(aRandom, aRandom() % 64); };
    switch (aRandom() % 4) {
    case 0:
        return {"junk", RandomBytes(aRandom, aRandom() % 400), zeroCrc};
    case 1:
        return {"data", EcgDataFrame(static_cast<std::uint32_t>(aRandom()), 1 + aRandom() % 5, zeroCrc),
                zeroCrc};
    case 2:
        return {"event", EventFrame(static_cast<std::uint8_t>(aRandom() % 20), zeroCrc), zeroCrc};
    default:
        return {"mixed",
                Join({junk(), EcgDataFrame(static_cast<std::uint32_t>(aRandom() % 5000), 1, zeroCrc), junk(),
                      EventFrame(15, zeroCrc)}),
                zeroCrc};
    }
}

TEST(LinkFuzzEngineRun, InputRaisesTheSameAloneAsAfterAThousandOthers) {
    const auto inputs = Inputs();
    std::vector<TLinkEngineTrace> alone;
    for (const auto& input : inputs)
        alone.push_back(RunLinkEngine(input.fStream, input.fCrc320));
    std::mt19937 random(48);
    for (int i = 0; i < 1000; ++i) {
        const TInput other = Other(random);
        (void)RunLinkEngine(other.fStream, other.fCrc320);
    }
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(inputs[k].fName);
        const TLinkEngineTrace again = RunLinkEngine(inputs[k].fStream, inputs[k].fCrc320);
        EXPECT_EQ(again.fRun, alone[k].fRun);
        EXPECT_EQ(again.fPosted, alone[k].fPosted);
    }
}

TEST(LinkFuzzEngineRun, StreamReachesTheEcgReplyParser) {
    for (const bool zeroCrc : {true, false}) {
        SCOPED_TRACE(zeroCrc);
        const TLinkEngineTrace trace = RunLinkEngine(EcgDataFrame(1000, 4, zeroCrc), zeroCrc);
        EXPECT_THAT(trace.fRun, Contains("reply 3")); // data
        EXPECT_THAT(trace.fRun, Contains("sample 1004"));
        EXPECT_THAT(trace.fPosted, Contains("start transfer"));
        EXPECT_THAT(trace.fPosted, Contains("ecg data 1000 4"));
    }
}

} // namespace
} // namespace kestrova::test
