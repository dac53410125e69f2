/*
 * Exercises the 12-lead analysis frame. Pure helpers that size the header sections, build the axis
 * row and format one table cell are checked with fixed numbers. A frame from Frame() is then fed a
 * synthetic signal through SetECG and SetBeatTime, and its beat panel, lead list and header clicks
 * are inspected. Grabbing the widget to an image makes painting run, both with and without data.
 */
#include "ui/frECG12Anal.h"

#include "support/QtTestApp.h"
#include "support/SyntheticBeat.h"
#include "ui/yLocl.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrova;

namespace {

using TSignal = test::TSyntheticBeats;

// Builds a 500×400 frame ready for use. A QApplication has to exist before any widget is
// constructed, and InitFrame runs before Activate.
std::unique_ptr<TkvECG12AnalFrame> Frame() {
    test::EnsureQApplication();
    auto frame = std::make_unique<TkvECG12AnalFrame>();
    frame->resize(500, 400);
    frame->InitFrame();
    frame->Activate();
    return frame;
}

} // namespace

TEST(ECG12AnalFrame, HeaderSizesFollowTheWidth) {
    const auto s2 = ECG12Header2Sizes(500);
    // The ten second-row widths group under the first row: 42, then five 54s summing to 270, then
    // four 46s summing to 184.
    EXPECT_EQ(s2, (std::array<int, 10>{42, 54, 54, 54, 54, 54, 46, 46, 46, 46}));
    EXPECT_EQ(ECG12Header1Sizes(500), (std::array<int, 3>{42, 270, 184}));
}

// The suffix text depends on the angle: 30 to 70 inclusive use item 2503, 71 uses item 2505 and 29
// uses item 2504. An undefined angle gives only the head followed by " - ", with no unit text.
TEST(ECG12AnalFrame, AxisRowReadsTheAngle) {
    const QString head = ConstList().GetItems(2502);
    const QString deg = ConstList().GetItems(2506);
    EXPECT_EQ(ECG12AxisText(60), head + "60" + deg + ConstList().GetItems(2503));
    EXPECT_EQ(ECG12AxisText(30), head + "30" + deg + ConstList().GetItems(2503));
    EXPECT_EQ(ECG12AxisText(70), head + "70" + deg + ConstList().GetItems(2503));
    EXPECT_EQ(ECG12AxisText(71), head + "71" + deg + ConstList().GetItems(2505));
    EXPECT_EQ(ECG12AxisText(29), head + "29" + deg + ConstList().GetItems(2504));
    EXPECT_EQ(ECG12AxisText(cUndefinedAngle), head + " - ");
}

// With no SetECG call, SetBeatTime leaves the panel with zero channels and FindExtremum answers
// -1. A header click and painting still complete.
TEST(ECG12AnalFrame, WithoutASignalNothingIsMeasuredOrRaised) {
    auto frame = Frame();
    EXPECT_EQ(frame->objectName(), "kvECG12AnalFrame");
    EXPECT_EQ(frame->ECG12ListBox()->count(), 13);
    EXPECT_EQ(frame->ECG12ListBox()->currentRow(), 0);
    frame->SetBeatTime(1000);
    EXPECT_EQ(frame->BeatPanel()->GetChannelCount(), 0);
    EXPECT_EQ(ECG12CellText(nullptr, 0, ecRA, 500), "-");
    // Column 0 holds the lead name even with a null record, so row 3 reads "aVR".
    EXPECT_EQ(ECG12CellText(nullptr, 3, 0, 500), "aVR");
    EXPECT_EQ(frame->FindExtremum(ecRA, true), -1);
    frame->ECG12Header2SectionClick(ecRA);
    EXPECT_FALSE(frame->grab().toImage().isNull());
    ASSERT_EQ(frame->PopupMenu()->actions().size(), 3);
    EXPECT_EQ(frame->PopupMenu()->actions()[0]->text(), QString::fromUtf8("Отметить к печати"));
}

// At 500 Hz, lead II's R amplitude is printed with exactly three decimals, and QT is printed as a
// whole number near 350.
TEST(ECG12AnalFrame, CellsShowAmplitudesAndDurations) {
    auto frame = Frame();
    TSignal s(500);
    s.gain[3] = 1;
    s.gain[4] = 0; // aVL flat
    frame->SetECG(&s.sig);
    frame->SetBeatTime(2500);
    const TkvECG12BeatPanel& panel = *frame->BeatPanel();
    const TkvECG12ParamRec* lead2 = panel.GetChannelData(1);
    EXPECT_EQ(ECG12CellText(lead2, 1, 0, 500), "II");
    EXPECT_NEAR(ECG12CellText(lead2, 1, ecRA, 500).toDouble(), 1.5, 0.15);
    EXPECT_EQ(ECG12CellText(lead2, 1, ecRA, 500).section('.', 1).size(), 3);
    EXPECT_NEAR(ECG12CellText(lead2, 1, ecQT, 500).toInt(), 350, 80);
    // A lead without a measurable complex shows "-" for every duration.
    const TkvECG12ParamRec* flat = panel.GetChannelData(4);
    for (int c : {ecPD, ecQRSD, ecPQ, ecQT})
        EXPECT_EQ(ECG12CellText(flat, 4, c, 500), "-") << c;
    EXPECT_EQ(panel.Alfa(), 60);
    EXPECT_FALSE(frame->grab().toImage().isNull());
}

TEST(ECG12AnalFrame, BothAxisLeadsNegativeReadsNoAngle) {
    // Lead I R - S = -0.3 mV, lead III -0.5 mV, in tenths.
    EXPECT_TRUE(ECG12AxisText(AxisAngle(-3, -5)).endsWith(" - "));
    EXPECT_EQ(ECG12AxisText(AxisAngle(-3, -5)), ConstList().GetItems(2502) + " - ");
}

// Repeated clicks on the amplitude section alternate between the row with the largest R (row 7)
// and the row with the smallest (row 5), starting with the largest. V2 and V4 tie, and row 7 is
// chosen over row 9.
TEST(ECG12AnalFrame, HeaderClicksSelectLargestThenSmallest) {
    auto frame = Frame();
    TSignal s(500);
    s.gain[3] = 1;
    s.gain[7] = 2.0; // V2: the largest R
    s.gain[5] = 0.5; // aVF: the smallest R
    s.gain[9] = 2.0; // V4 as large as V2: the first in lead order wins
    frame->SetECG(&s.sig);
    frame->SetBeatTime(2500);
    frame->ECG12Header2SectionClick(ecRA);
    EXPECT_EQ(frame->ECG12ListBox()->currentRow(), 7);
    frame->ECG12Header2SectionClick(ecRA);
    EXPECT_EQ(frame->ECG12ListBox()->currentRow(), 5);
    frame->ECG12Header2SectionClick(ecRA);
    EXPECT_EQ(frame->ECG12ListBox()->currentRow(), 7);
    frame->ECG12Header2SectionClick(0); // the lead-name section does nothing
    EXPECT_EQ(frame->ECG12ListBox()->currentRow(), 7);
}
