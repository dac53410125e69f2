/*
 * Tests the label and ruler parts of the signal view. One part is the layout function that places
 * channel labels in one or two columns. Another is the labels widget, which shows those labels and
 * reports gain choices from its context menu. The last covers the measuring rulers' captions,
 * rescaling and deletion. Widget tests need a QApplication and call the popup handlers directly
 * instead of sending mouse events.
 */
#include "ui/zuSigControls.h"

#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrova;

namespace {

// Builds a channel mask by OR-ing each channel's bit. An empty list gives 0, the mask with no
// channels.
Tzu12Channels Set(std::initializer_list<Tzu12Channel> aList) {
    Tzu12Channels out = 0;
    for (Tzu12Channel c : aList)
        out |= ChannelBit(c);
    return out;
}

struct TPlace {
    Tzu12Channel ch;
    int left, top;
    const char* text;
};

// Compares in order, so the order of the layout is checked too. A size mismatch stops the test
// before any element is compared.
void ExpectLayout(const std::vector<TLabelPlace>& aGot, const std::vector<TPlace>& aWant) {
    ASSERT_EQ(aGot.size(), aWant.size());
    for (std::size_t i = 0; i < aGot.size(); ++i) {
        EXPECT_EQ(aGot[i].Channel, aWant[i].ch) << i;
        EXPECT_EQ(aGot[i].Left, aWant[i].left) << i;
        EXPECT_EQ(aGot[i].Top, aWant[i].top) << i;
        EXPECT_EQ(aGot[i].Text, QString::fromLatin1(aWant[i].text)) << i;
    }
}

} // namespace

TEST(ChannelLabelLayout, SingleColumn) {
    // Three ECG channels and respiration: 2/10, 4/10, 6/10 and 9/10.
    ExpectLayout(
        ChannelLabelLayout(Set({chI, chII, chIII, chResp}), vmAll, 0, 0, 100, 1000),
        {{chI, 0, 200, "I"}, {chII, 0, 400, "II"}, {chIII, 0, 600, "III"}, {chResp, 0, 900, "Resp"}});
    // Respiration and SpO2 each half a slot lower.
    ExpectLayout(
        ChannelLabelLayout(Set({chI, chII, chResp, chSpO2}), vmOne, 5, 10, 100, 1010),
        {{chI, 5, 210, "I"}, {chII, 5, 410, "II"}, {chResp, 5, 710, "Resp"}, {chSpO2, 5, 910, "SpO2"}});
    // Seven ECG channels: V1 reads "Vx", the k-th sits at k/8.
    ExpectLayout(
        ChannelLabelLayout(Set({chI, chII, chIII, chaVR, chaVL, chaVF, chV1}), vmSelected, 0, 0, 100, 800),
        {{chI, 0, 100, "I"},
         {chII, 0, 200, "II"},
         {chIII, 0, 300, "III"},
         {chaVR, 0, 400, "aVR"},
         {chaVL, 0, 500, "aVL"},
         {chaVF, 0, 600, "aVF"},
         {chV1, 0, 700, "Vx"}});
    // Eight ECG channels keep "V1"; respiration does not count towards the seven.
    const auto eight =
        ChannelLabelLayout(Set({chI, chII, chIII, chaVR, chaVL, chaVF, chV1, chV2}), vmAll, 0, 0, 9, 9);
    // Index 6 is the seventh label, V1.
    EXPECT_EQ(eight[6].Text, QStringLiteral("V1"));
    const auto sevenResp =
        ChannelLabelLayout(Set({chI, chII, chIII, chaVR, chaVL, chaVF, chV1, chResp}), vmAll, 0, 0, 9, 9);
    EXPECT_EQ(sevenResp[6].Text, QStringLiteral("Vx"));
    EXPECT_TRUE(ChannelLabelLayout(0, vmAll, 0, 0, 100, 100).empty());
}

// The twelve standard leads split six per column. The second column's left is 10 + 102 + 5 = 117,
// and both columns repeat tops 100 to 600, which is k/7 of the height 700. Texts follow
// ChannelName(i), so the labels come in channel index order.
TEST(ChannelLabelLayout, TwoColumnsInMaket) {
    const auto got = ChannelLabelLayout(cStandardLeads, vmMaket, 10, 0, 210, 700);
    ASSERT_EQ(got.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(got[static_cast<std::size_t>(i)].Left, i < 6 ? 10 : 10 + 102 + 5) << i;
        EXPECT_EQ(got[static_cast<std::size_t>(i)].Top, (i % 6 + 1) * 100) << i;
        EXPECT_EQ(got[static_cast<std::size_t>(i)].Text, QString::fromLatin1(ChannelName(i)));
    }
}

// Only the selected labels are shown. GetTop gives the layout's top, 900 for respiration, and a
// label is 40 wide. SelAllChannels selects exactly cStandardLeads, which drops respiration.
TEST(ChannelsLabels, ShowsAndPlacesTheSelectedLabels) {
    test::EnsureQApplication();
    QWidget window;
    window.resize(400, 1000);
    TzuChannelsLabels labels;
    labels.SetParentClass(&window);
    labels.SetClientRect(QRect(0, 0, 100, 1000));
    labels.SetSelChannels(Set({chI, chII, chIII, chResp}));
    EXPECT_TRUE(labels.LabelShown(chResp));
    EXPECT_FALSE(labels.LabelShown(chaVR));
    EXPECT_EQ(labels.GetLabels(chResp)->GetTop(), 900);
    // The label's bottom edge, not its top, lies on the layout line.
    EXPECT_EQ(labels.GetLabels(chResp)->y() + labels.GetLabels(chResp)->height(), 900);
    EXPECT_EQ(labels.GetLabels(chI)->width(), 40);
    EXPECT_FALSE(labels.GetLabels(chaVR)->isVisibleTo(&window));
    EXPECT_TRUE(labels.GetLabels(chI)->isVisibleTo(&window));
    labels.SelAllChannels();
    EXPECT_EQ(labels.SelChannels(), cStandardLeads);
    EXPECT_FALSE(labels.LabelShown(chResp));
}

// Selects the standard leads plus ch1 to ch4. Opening the popup on a label records that label's
// channel and position: 1 for chI, 12 for chV6, 14 to 16 for ch2 to ch4. A click passes (position,
// tag) to fOnAmpChanged only in the cases marked raised, so ch3 with tag 1 and ch4 with tag 0
// report nothing.
TEST(ChannelsLabels, MenuReportsVisiblePositionsOnlyWhereGainsExist) {
    test::EnsureQApplication();
    QWidget window;
    TzuChannelsLabels labels;
    labels.SetParentClass(&window);
    labels.SetClientRect(QRect(0, 0, 100, 1000));
    labels.SetSelChannels(cStandardLeads | Set({ch1, ch2, ch3, ch4}));
    std::vector<std::pair<int, int>> events;
    labels.fOnAmpChanged = [&](QObject*, int aNo, int aValue) { events.emplace_back(aNo, aValue); };
    struct Case {
        Tzu12Channel ch;
        int position;
        int tag;
        bool raised;
    };
    for (const Case& c : {Case{chI, 1, 0, true}, Case{chV6, 12, 2, true}, Case{ch2, 14, 1, true},
                          Case{ch3, 15, 1, false}, Case{ch4, 16, 0, false}}) {
        events.clear();
        labels.HContextPopup(*labels.GetLabels(c.ch));
        EXPECT_EQ(labels.PopupLbCh(), c.ch);
        EXPECT_EQ(labels.PopupLbInd(), c.position);
        labels.HPopupClick(c.tag);
        if (c.raised)
            EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{c.position, c.tag}}));
        else
            EXPECT_TRUE(events.empty()) << c.position;
    }
}

// Slots 1 and 14 keep their values, while slot 15 reads back 0 even though 9 was written to it.
// The popup has three actions, and all of them are hidden once scale changing is disabled.
TEST(ChannelsLabels, VoltageScalesAndMenuItems) {
    test::EnsureQApplication();
    TzuChannelsLabels labels;
    labels.SetVoltageScaleArray(1, 5);
    labels.SetVoltageScaleArray(14, 7);
    labels.SetVoltageScaleArray(15, 9);
    labels.SetVoltageScaleArray(0, 9);
    EXPECT_EQ(labels.GetVoltageScaleArray(1), 5);
    EXPECT_EQ(labels.GetVoltageScaleArray(14), 7);
    EXPECT_EQ(labels.GetVoltageScaleArray(15), 0);
    ASSERT_EQ(labels.PopupMenu()->actions().size(), 3);
    labels.SetChangeVoltageScaleEnable(false);
    for (QAction* a : labels.PopupMenu()->actions())
        EXPECT_FALSE(a->isVisible());
}

// The expected captions are length times scale. Vertical rulers read in thousandths: 36 * 28 =
// 1008 gives "1.008", and 10 * 100 gives "1". Horizontal rulers read whole numbers: 50 * 4 gives
// "200", and 3 * 0.5 = 1.5 gives "2".
TEST(MeasureRulers, CaptionsInMillivoltsAndMilliseconds) {
    struct Case {
        TyResizeStyle style;
        int length;
        double scale;
        const char* text;
    };
    for (const Case& c : {Case{rsVertically, 36, 28, "1.008"}, Case{rsVertically, 10, 100, "1"},
                          Case{rsHorizontally, 50, 4, "200"}, Case{rsHorizontally, 3, 0.5, "2"}})
        EXPECT_EQ(RulerCaption(c.style, c.length, c.scale), QString::fromLatin1(c.text)) << c.text;
}

// An amplitude ruler follows SetAmpScale and a time ruler follows SetSpeedScale. Length 36 at
// scale 10 reads 0.36, and at 28 it reads 1.008. The time ruler drops from 200 to 100 when the
// speed halves, and that change leaves the amplitude scale at 28.
TEST(MeasureRulers, ARescaledAmplitudeRulerStillReadsMillivolts) {
    test::EnsureQApplication();
    QWidget window;
    TzuMeasureList list;
    list.SetParentClass(&window);
    list.SetAmpScale(10);
    list.SetSpeedScale(4);
    TzuMeasureObject* amp = list.AddMeasure(10, 20, mmAmp, 0x0000FF);
    TzuMeasureObject* time = list.AddMeasure(10, 60, mmTime, 0x0000FF);
    EXPECT_EQ(amp->ResizeStyle(), rsVertically);
    EXPECT_EQ(time->ResizeStyle(), rsHorizontally);
    amp->SetRulerLength(36);
    time->SetRulerLength(50);
    EXPECT_EQ(amp->RulerText(), QStringLiteral("0.36"));
    list.SetAmpScale(28);
    EXPECT_EQ(amp->Scale(), 28);
    EXPECT_EQ(amp->RulerText(), QStringLiteral("1.008"));
    EXPECT_EQ(time->RulerText(), QStringLiteral("200"));
    list.SetSpeedScale(2);
    EXPECT_EQ(time->RulerText(), QStringLiteral("100"));
    EXPECT_EQ(amp->Scale(), 28);
}

// Tag 0 deletes the ruler whose popup was opened. It leaves the list at once but is destroyed only
// when deferred deletions run. Clicks on an empty list change nothing, and tag 1 empties a list of
// two.
TEST(MeasureRulers, DeleteOneThenAll) {
    test::EnsureQApplication();
    QWidget window;
    TzuMeasureList list;
    list.SetParentClass(&window);
    QPointer<TzuMeasureObject> a = list.AddMeasure(0, 0, mmAmp, 0);
    QPointer<TzuMeasureObject> b = list.AddMeasure(0, 0, mmTime, 0);
    list.HContextPopup(*b);
    EXPECT_EQ(list.PopupMoInd(), 1);
    list.HPopupClick(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItems(0), a.data());
    EXPECT_FALSE(b.isNull()); // its own menu may still run: it goes later
    // Runs the deferred deletion, after which the QPointer reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(b.isNull());
    list.HContextPopup(*a);
    list.HPopupClick(0);
    EXPECT_EQ(list.Count(), 0);
    list.HPopupClick(0);
    list.HPopupClick(1);
    EXPECT_EQ(list.Count(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull());
    list.AddMeasure(0, 0, mmAmp, 0);
    list.AddMeasure(0, 0, mmAmp, 0);
    list.HPopupClick(1);
    EXPECT_EQ(list.Count(), 0);
    // An index past the end gives nullptr.
    EXPECT_EQ(list.GetItems(0), nullptr);
}
