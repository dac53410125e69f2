/*
 * Exercises three pieces of the live link: TCircularBuf, a bounded store addressed by absolute
 * sample position; TBufferedEcgSignal, which holds ECG channels and a beat list; and the defaults
 * TDataProcessor gives a subclass. The ring is filled with Write(values, position) and read with
 * Read(position, count). The tests trace which positions survive capacity limits, late writes,
 * writes longer than the ring and far jumps. GetSize is the end of the newest write and StartPos
 * the oldest kept position, so once the ring has wrapped, StartPos equals GetSize minus the
 * capacity.
 */
#include "link/BufferedEcgSignal.h"
#include "link/DataProcessor.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace kestrova;

namespace {

// Builds n consecutive values starting at from, so each value equals its own position when written
// at from; the tests rely on that to read positions back as values.
std::vector<std::int32_t> Seq(std::int32_t from, std::int32_t n) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), from);
    return v;
}

} // namespace

// Fifteen writes of 100 fill positions 0..1499 into a ring of 1,000, so the oldest 500 are gone
// and StartPos is 1,500 - 1,000.
TEST(CircularBuf, ReadsStayAlignedWithThePositionAsked) {
    TCircularBuf<std::int32_t> r;
    r.SetCapacity(1'000);
    r.SetOutOfSignal(32767);
    for (std::int32_t p = 0; p < 1'500; p += 100)
        r.Write(Seq(p, 100), p); // keeps 500..1499
    EXPECT_EQ(r.GetSize(), 1'500);
    EXPECT_EQ(r.StartPos(), 500);
    // Result index i stays position 400 + i: the 100 dropped positions come back as the
    // out-of-signal value, then the 50 kept values follow, 150 in all.
    const auto v = r.Read(400, 50); // 100 before the oldest kept value
    ASSERT_EQ(v.size(), 150u);
    EXPECT_EQ(v[99], 32767);
    EXPECT_EQ(v[100], 500);
    EXPECT_EQ(v[149], 549);
    // A read at or past GetSize returns nothing, and one crossing it is cut at the end: 1,495 with
    // 10 yields only the 5 values up to 1,499.
    EXPECT_TRUE(r.Read(1'500, 10).empty());
    EXPECT_EQ(r.Read(1'495, 10), Seq(1'495, 5));
    // An empty write reports 0 and leaves the size alone.
    EXPECT_EQ(r.Write(std::vector<std::int32_t>{}, 3), 0);
    EXPECT_EQ(r.GetSize(), 1'500);
}

TEST(CircularBuf, WritesAreClippedToWhatTheRingKeeps) {
    TCircularBuf<std::int32_t> r;
    r.SetCapacity(100);
    r.SetOutOfSignal(-1);
    r.Write(Seq(0, 100), 0);
    r.Write(Seq(100, 100), 100); // keeps 100..199
    // A late write reaching before the kept range changes only the kept part.
    r.Write(std::vector<std::int32_t>(30, 7), 80);
    EXPECT_EQ(r.StartPos(), 100);
    EXPECT_EQ(r.GetSize(), 200);
    // The late write covered 80..109, but only 100..109 were kept, so ten 7s precede the untouched
    // 110 and 111.
    EXPECT_EQ(r.Read(100, 12), (std::vector<std::int32_t>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 110, 111}));
    EXPECT_EQ(r.Read(199, 1), std::vector<std::int32_t>{199});
    // Wholly before the kept range: nothing changes.
    EXPECT_EQ(r.Write(Seq(0, 10), 20), 0);
    // Longer than the ring: its last 100 values are kept, with no error.
    r.Write(Seq(1'000, 250), 200);
    // 250 values at 200 end at 450, so the ring keeps 350..449, and position 350 holds value 1,000
    // + 150 = 1,150.
    EXPECT_EQ(r.GetSize(), 450);
    EXPECT_EQ(r.StartPos(), 350);
    EXPECT_EQ(r.Read(350, 3), (std::vector<std::int32_t>{1'150, 1'151, 1'152}));
    // A hole longer than the ring restarts it there.
    r.Write(std::vector<std::int32_t>(300, 32767), 450);
    // Positions here go beyond the 32-bit range; after the jump, StartPos is the new write's own
    // position rather than GetSize minus the capacity.
    r.Write(Seq(5, 3), 10'000'000'000LL);
    EXPECT_EQ(r.StartPos(), 10'000'000'000LL);
    EXPECT_EQ(r.Read(10'000'000'000LL, 5), Seq(5, 3));
}

TEST(CircularBuf, ANewCapacityStartsEmptyAndTheSameOneKeepsTheValues) {
    TCircularBuf<std::int32_t> r;
    r.SetCapacity(100);
    r.Write(Seq(0, 100), 0);
    // Setting the same capacity again keeps what was written.
    r.SetCapacity(100);
    EXPECT_EQ(r.Read(90, 3), Seq(90, 3));
    // Its new storage holds none of the old values: nothing is served from it.
    r.SetCapacity(50);
    EXPECT_EQ(r.GetSize(), 0);
    EXPECT_TRUE(r.Read(90, 3).empty());
    // After the reset, the first write sets where the ring starts, so no out-of-signal padding
    // precedes position 200 and the 5-value read ends at the 3 written.
    r.Write(Seq(7, 3), 200);
    EXPECT_EQ(r.Read(200, 5), Seq(7, 3));
}

TEST(BufferedEcgSignal, ChannelsRespirationAndBeats) {
    TBufferedEcgSignal<std::int32_t> s;
    s.SetOutOfSignal(32767);
    s.SetEcgChannelCount(3);
    EXPECT_EQ(s.GetLength(), 0);
    s.SetEcgChannelBuf(0, Seq(0, 10), 0);
    s.SetEcgChannelBuf(2, Seq(0, 20), 5);
    // Length is the furthest end over all channels: channel 2 ends at 5 + 20 = 25, past channel
    // 0's end at 10.
    EXPECT_EQ(s.GetLength(), 25);
    // Index 3 is past the three channels: reading it returns nothing, while writing it throws
    // std::out_of_range.
    EXPECT_TRUE(s.GetEcgChannelBuf(3, 0, 5).empty());
    EXPECT_THROW(s.SetEcgChannelBuf(3, Seq(0, 1), 0), std::out_of_range);
    s.SetEcgChannelCount(3); // the same count keeps the data
    // Reading 5 values from position 8 stops at channel 0's end, 10.
    EXPECT_EQ(s.GetEcgChannelBuf(0, 8, 5), (std::vector<std::int32_t>{8, 9}));
    s.SetEcgChannelCount(2); // another count discards it
    EXPECT_EQ(s.GetLength(), 0);

    // This adds 7,201 beats at times 0, 10, ..., 72,000; the list keeps 7,200 of them, so the beat
    // at time 0 is dropped.
    for (std::int32_t i = 0; i < 7'201; ++i)
        s.AddBeat(60, i * 10);
    const TBeatArray all = s.GetBeatChannelBuf(0, 1'000'000);
    ASSERT_EQ(all.size(), 7'200u);
    EXPECT_EQ(all.front().Time, 10); // the oldest was pushed out
    EXPECT_EQ(all.back().Time, 72'000);
    // The beats at 100, 110 and 120 are returned, so both the beat at 100 and the one 20 later
    // count.
    EXPECT_EQ(s.GetBeatChannelBuf(100, 20).size(), 3u); // both ends included
    s.Clear();
    EXPECT_TRUE(s.GetBeatChannelBuf(0, 1'000'000).empty());
}

namespace {

// Gives fixed answers for the overridden queries, so the members checked below show the base
// class's own defaults.
class NeutralProcessor : public TDataProcessor {
public:
    std::int32_t GetEcgChannelCount() override { return 0; }
    std::int32_t GetEcgStartTime() override { return 0; }
    std::int32_t GetEcgLength() override { return 0; }
    float GetOneMillivoltValue() override { return 1; }
    std::int32_t GetEcgMeasFreq() override { return 250; }
    TEcgLeadSystem GetEcgLeadSystem() override { return esBipolar; }
    bool GetRespEnable() override { return false; }
    bool GetFlip() override { return false; }
};

} // namespace

// GainOfCode maps codes 0 to 6 to the gains listed, and codes outside that range, here 7 and -1,
// give the same 2 as code 1.
TEST(DataProcessor, NeutralAnswersAndGains) {
    NeutralProcessor p;
    EXPECT_EQ(p.GetRecorderModel(), "");
    EXPECT_EQ(p.GetCableID(), ccNone);
    EXPECT_TRUE(p.GetFilters().Empty());
    EXPECT_FALSE(p.GetOnConnect());
    EXPECT_EQ(p.GetBaseArray(), TBaseArray{});
    EXPECT_FALSE(p.SupportHolter());
    for (auto [code, gain] : {std::pair{0, 1.0F}, {1, 2.0F}, {6, 12.0F}, {7, 2.0F}, {-1, 2.0F}})
        EXPECT_EQ(TDataProcessor::GainOfCode(code), gain) << code;
    EXPECT_EQ(p.GetGain(), 1.0F);
    TFiltersModule f{ftADS, ftFQRS};
    EXPECT_EQ(f.Word(), 0x0801);
    EXPECT_TRUE(f.Contains(ftFQRS));
    // FromWord keeps only the low twelve bits: 0xFFFF comes back as 0x0FFF.
    EXPECT_EQ(TFiltersModule::FromWord(0xFFFF).Word(), 0x0FFF);
}
