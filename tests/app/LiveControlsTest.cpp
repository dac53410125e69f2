/*
 * Checks the pure helpers behind the live recording window. The helpers cover how the twelve-bit
 * filter word is stored, read and changed by button clicks, and how that word is narrowed for the
 * phase-graph box. They also cover which gain radio stands for which code, which cables each model
 * offers in the combo, where the live marker sits after some milliseconds, and how recording times
 * are shown and parsed. Table rows run through gtest value-parameterised suites, each row naming
 * its input and the exact result expected.
 */
#include "app/LiveControls.h"
#include "ui/KV2SigView.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using B = TFilterButton;

// Anything above bit eleven is dropped, negative input included, so 0x7FFFF and -1 both come back
// as 0x0FFF; the default word 1171 is bits 0, 1, 4, 7 and 10.
TEST(FilterWord, StoredWordKeepsBitsZeroToEleven) {
    EXPECT_EQ(GetFiltersCode(cDefaultFilters), 1171);
    EXPECT_EQ(GetFiltersCode(0), 0);
    EXPECT_EQ(GetFiltersCode(0x7FFFF), 0x0FFF);
    EXPECT_EQ(GetFiltersCode(-1), 0x0FFF);
}

// Buttons are walked in enum order, so the expected list must be in enum order too. With the click
// table below, the bits of 1171 belong to ADS 0, PF 1, HF3 4, LF 7 and F35 10.
TEST(FilterWord, DefaultWordShowsItsButtons) {
    const auto word = GetFiltersCode(cDefaultFilters);
    std::vector<B> down;
    for (int i = 0; i < cFilterButtonCount; ++i)
        if (FilterButtonDown(word, static_cast<B>(i))) down.push_back(static_cast<B>(i));
    EXPECT_EQ(down, (std::vector<B>{B::fbHF3, B::fbLF, B::fbPF, B::fbF35, B::fbAds}));
    for (int i = 0; i < cFilterButtonCount; ++i)
        EXPECT_FALSE(FilterButtonDown(0, static_cast<B>(i)));
}

// One click: the stored word, the button clicked, the state that button ends in, and the word
// ClickFilterButton must return.
struct TClickCase {
    std::uint16_t word;
    B button;
    bool down;
    std::uint16_t expected;
};

class FilterClick : public ::testing::TestWithParam<TClickCase> {};

TEST_P(FilterClick, GivesTheWord) {
    const auto& c = GetParam();
    EXPECT_EQ(ClickFilterButton(c.word, c.button, c.down), c.expected);
}

// Traced: pressing HF1 on 1171 clears bit 4 and sets bit 6, giving 1219, and releasing ADS on 1171
// clears bit 0, giving 1170.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterClick,
    ::testing::Values(
        // A high-pass button replaces whichever of the four was down (1171 has HF005, bit 4).
        TClickCase{1171, B::fbHF1, true, static_cast<std::uint16_t>((1171 & ~(1 << 4)) | (1 << 6))},
        TClickCase{1171, B::fbHF4, true, static_cast<std::uint16_t>((1171 & ~(1 << 4)) | (1 << 3))},
        TClickCase{0, B::fbHF2, true, 1 << 5},
        // Alone-toggling buttons set and clear their own bit.
        TClickCase{1171, B::fbLF, false, 1171 & ~(1 << 7)}, TClickCase{0, B::fbFinger, true, 1 << 8},
        TClickCase{0, B::fbF25, true, 1 << 9}, TClickCase{1171, B::fbPF, false, 1171 & ~(1 << 1)},
        // "ADS" pressed while "QRS" is down releases "QRS" and clears its bit, and back.
        TClickCase{1 << 11, B::fbAds, true, 1 << 0}, TClickCase{1 << 0, B::fbQrs, true, 1 << 11},
        TClickCase{1 << 11, B::fbQrs, false, 0}, TClickCase{1171, B::fbAds, false, 1170}));

// Every other button must have Saved set; the index is streamed so a failure names the button.
TEST(FilterWord, OnlyTheQrsAndAdsButtonsAreNotSaved) {
    for (int i = 0; i < cFilterButtonCount; ++i) {
        const auto b = static_cast<B>(i);
        EXPECT_EQ(FilterButtonDef(b).Saved, b != B::fbQrs && b != B::fbAds) << i;
    }
}

// With the flag set, bits 4 to 6 are cleared and bits 1, 3, 7 and 8 forced on. Without it only
// bits 0, 2 and 9 to 15 survive and bit 3 is forced on, so 0 becomes 8.
TEST(FilterWord, PhaseGraphBoxKeepsBitsZeroTwoAndNineUp) {
    EXPECT_EQ(MrxFilterWord(0xFFFF, true), 0xFFFF & ~((1 << 4) | (1 << 5) | (1 << 6)));
    EXPECT_EQ(MrxFilterWord(0xFFFF, false), (1 << 0) | (1 << 2) | 0xFE00 | (1 << 3));
    EXPECT_EQ(MrxFilterWord(0, true), (1 << 1) | (1 << 3) | (1 << 7) | (1 << 8));
    EXPECT_EQ(MrxFilterWord(0, false), 1 << 3);
}

// The radios carry codes 0, 1, 3, 5 and 6 in order. Codes between or outside them, such as 2, 4, 7
// and -1, map back to no radio rather than to the nearest one.
TEST(GainCodes, RadiosSendTheirCodesAndOtherCodesLeaveThem) {
    const std::int32_t codes[] = {0, 1, 3, 5, 6};
    for (int i = 0; i < cGainRadioCount; ++i) {
        EXPECT_EQ(GainCodeOfRadio(i), codes[i]);
        EXPECT_EQ(RadioOfGainCode(codes[i]), i);
    }
    for (std::int32_t other : {2, 4, 7, -1})
        EXPECT_FALSE(RadioOfGainCode(other).has_value()) << other;
}

// Runs the model through its cable mask and then the combo builder, keeping only the cable IDs so
// whole lists compare in combo order.
std::vector<TCableID> Cables(std::int32_t aModel, bool aMrx) {
    std::vector<TCableID> out;
    for (const auto& item : CableItemsOfMask(ModelCableMask(aModel, aMrx)))
        out.push_back(item.Cable);
    return out;
}

// Expected cables for one model, without and with the phase-graph flag.
struct TMaskCase {
    std::int32_t model;
    std::vector<TCableID> normal, mrx;
};

class ModelMask : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(ModelMask, OffersTheModelsCablesInTheComboOrder) {
    EXPECT_EQ(Cables(GetParam().model, false), GetParam().normal);
    EXPECT_EQ(Cables(GetParam().model, true), GetParam().mrx);
}

// Lists that any model absent from the table receives, shared by the 41090 and 0 rows.
const std::vector<TCableID> cOtherNormal{cc2F,          cc3ABipolar,    cc3IBipolar,   cc4AMonopolar,
                                         cc4IMonopolar, cc5AMonopolar,  cc5IMonopolar, cc7AMonopolar,
                                         cc7IMonopolar, cc10AMonopolar, cc10IMonopolar};
const std::vector<TCableID> cOtherMrx{cc2F, cc2H, cc2V, cc2AB, cc2IB, cc3ABipolar, cc3IBipolar};

INSTANTIATE_TEST_SUITE_P(
    Table, ModelMask,
    ::testing::Values(TMaskCase{41040,
                                {cc2F, cc3ABipolar, cc3IBipolar, cc4AMonopolar, cc4IMonopolar},
                                {cc2F, cc3ABipolar, cc3IBipolar}},
                      TMaskCase{4100,
                                {cc2F, cc3ABipolar, cc3IBipolar, cc4AMonopolar, cc4IMonopolar},
                                {cc2F, cc3ABipolar, cc3IBipolar}},
                      TMaskCase{41035, {cc2AB, cc2IB, cc3AS, cc3IS}, {cc2AB, cc2IB}},
                      TMaskCase{41033, {cc2AB, cc2IB}, {cc2AB, cc2IB}},
                      TMaskCase{41060, {cc2F, cc2H, cc2V}, {cc2F, cc2H, cc2V}},
                      TMaskCase{41070,
                                {cc3ABipolar, cc3IBipolar, cc5ABipolar, cc5IBipolar, cc5A3Bipolar,
                                 cc5I3Bipolar, cc4AMonopolar, cc4IMonopolar, cc5AMonopolar, cc5IMonopolar},
                                {cc3ABipolar, cc3IBipolar, cc5ABipolar, cc5IBipolar, cc5A3Bipolar,
                                 cc5I3Bipolar, cc4AMonopolar, cc4IMonopolar, cc5AMonopolar, cc5IMonopolar}},
                      // A model outside the table gets the edition's default.
                      TMaskCase{41090, cOtherNormal, cOtherMrx}, TMaskCase{0, cOtherNormal, cOtherMrx}));

// A mask with all 26 low bits set yields 21 entries, and the last entry's text pins the end of the
// combo order.
TEST(CableCombo, NeverListsCodesZeroElevenAndFifteenToSeventeen) {
    const auto all = CableItemsOfMask(0x3FFFFFF);
    EXPECT_EQ(all.size(), 21u);
    for (const auto& item : all)
        for (TCableID never : {ccNone, cc5CBipolar, cc7ABipolar, cc7CBipolar, cc7IBipolar})
            EXPECT_NE(item.Cable, never) << item.Text;
    EXPECT_STREQ(all.back().Text, "10I (12S)");
}

struct TMarkerCase {
    std::int32_t rate;
    std::int64_t elapsedMs;
    std::int32_t expected; // from start 1000, offset -500
};

class Marker : public ::testing::TestWithParam<TMarkerCase> {};

// The base position is start plus offset, 500, and elapsedMs times rate over 1000 is added,
// rounded half to even; for example 1001 ms at 500 Hz is 500.5, rounded to 500, giving 1000.
TEST_P(Marker, MovesByWholeMillisecondsOfTheRate) {
    const auto& c = GetParam();
    EXPECT_EQ(LiveMarkerPosition(1000, -500, c.rate, c.elapsedMs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Marker,
    ::testing::Values(TMarkerCase{250, 0, 500}, TMarkerCase{250, 1000, 750}, TMarkerCase{250, 2, 500},
                      TMarkerCase{250, 6, 502},  // 1.5 rounds to even 2
                      TMarkerCase{250, 10, 502}, // 2.5 rounds to even 2
                      TMarkerCase{500, 1001, 1000}, TMarkerCase{500, 3, 502}, TMarkerCase{1000, 1234, 1734},
                      // Ten hours at 1,000 Hz: single precision would lose whole milliseconds here.
                      TMarkerCase{1000, 36'000'001, 36'000'501},
                      // Past the 32-bit product (36 minutes at 1,000 Hz) and still exact.
                      TMarkerCase{1000, 2'200'000, 2'200'500}));

// 2,200,000 times 1000 and 8,800,000 times 250 both reach 2.2 billion, past the largest signed
// 32-bit value, so these products come out exact only in 64 bits.
TEST(Marker, SampleMillisecondProductsAre64Bit) {
    EXPECT_EQ(TimeCountToMs(3'000'000, 1000), 3'000'000);
    EXPECT_EQ(TimeCountToMs(2'200'000, 250), 8'800'000);
    EXPECT_EQ(MsToTimeCount(8'800'000, 250), 2'200'000);
}

// Minutes are not wrapped into hours: 6000 seconds is 100 minutes, printed as "100:00".
TEST(RecordingTime, MinutesAndSeconds) {
    EXPECT_EQ(TimeSecToString(0), "00:00");
    EXPECT_EQ(TimeSecToString(61), "01:01");
    EXPECT_EQ(TimeSecToString(3599), "59:59");
    EXPECT_EQ(TimeSecToString(6000), "100:00");
}

// Surrounding spaces are accepted, but zero, negative, empty and non-numeric text give no value.
TEST(RecordingTime, MaximumTimeIsAPositiveWholeNumber) {
    EXPECT_EQ(MaxRecordSeconds("2"), 2);
    EXPECT_EQ(MaxRecordSeconds(" 60 "), 60);
    EXPECT_FALSE(MaxRecordSeconds("0").has_value());
    EXPECT_FALSE(MaxRecordSeconds("abc").has_value());
    EXPECT_FALSE(MaxRecordSeconds("-3").has_value());
    EXPECT_FALSE(MaxRecordSeconds("").has_value());
}

} // namespace
} // namespace kestrova
