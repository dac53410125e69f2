/*
 * Covers the electrode colour-code control and its cable catalogue. It checks the catalogue's
 * order, captions, colours and lookups in TCableList, and the mapping of lead bits to electrode
 * places. It also checks the painting geometry and the blink and beep cycle that HOnTimer drives.
 * TControl makes a control whose own timer is stopped, so tests tick HOnTimer by hand, and whose
 * sound goes to TFakeSound. The usual order is SetSelected for a cable, SetLeads with a bit mask,
 * then HOnTimer ticks that flip the blink phase and update the marked places.
 */
#include "ui/KV2ElectrodesColorCode.h"

#include "base/Errors.h"
#include "platform/sound/Sound.h"
#include "support/QtTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using namespace kestrova;

namespace {

// Records each name passed to PlayAsync instead of playing it, so beeps can be counted.
class TFakeSound : public ISound {
public:
    void PlayAsync(const QString& aName) override { fPlayed.push_back(aName); }
    std::vector<QString> fPlayed;
};

struct TControl {
    TControl() {
        test::EnsureQApplication();
        // The one-hour interval, together with the stop, keeps real ticks from interfering with
        // the hand-driven ones.
        fCode = std::make_unique<TElectrodesColorCode>(nullptr, 3600000);
        fCode->Timer().stop(); // the tests tick by hand
        fCode->SetSound(fSound);
    }
    std::shared_ptr<TFakeSound> fSound = std::make_shared<TFakeSound>();
    std::unique_ptr<TElectrodesColorCode> fCode;
};

// Lists every place from 0 to cNoElectrode inclusive that Marked reports, in ascending order.
std::vector<int> MarkedPlaces(const TElectrodesColorCode& c) {
    std::vector<int> out;
    for (int i = 0; i <= cNoElectrode; ++i)
        if (c.Marked(i)) out.push_back(i);
    return out;
}

} // namespace

TEST(ElectrodesColorCode, CatalogueHoldsEveryCableOnceInItsOrder) {
    TCableList list(true);
    BuildCableCatalogue(list);
    const std::vector<TCableID> order = {
        cc10IMonopolar, cc10AMonopolar, cc7IMonopolar, cc7AMonopolar, cc5IMonopolar,
        cc5AMonopolar,  cc4IMonopolar,  cc4AMonopolar, cc3IS,         cc3AS,
        cc2F,           cc2H,           cc2V,          cc3ABipolar,   cc3IBipolar,
        cc2AB,          cc2IB,          cc5ABipolar,   cc5CBipolar,   cc5IBipolar,
        cc5A3Bipolar,   cc5I3Bipolar,   cc7ABipolar,   cc7CBipolar,   cc7IBipolar};
    // The catalogue holds 25 cables, each in the position given by the order list.
    ASSERT_EQ(list.Count(), 25);
    std::set<std::pair<int, int>> codes;
    for (int i = 0; i < list.Count(); ++i) {
        const TCable* c = list.GetItems(i);
        EXPECT_EQ(c->CableID(), order[static_cast<std::size_t>(i)]) << i;
        // The leading digit of the caption is the electrode count.
        EXPECT_EQ(c->Count(),
                  c->Caption().left(c->Caption().size() > 2 && c->Caption()[1].isDigit() ? 2 : 1).toInt())
            << c->Caption().toStdString();
        // S marks standard (monopolar) leads, B bipolar channels.
        EXPECT_EQ(c->CountCaption().endsWith('S'), c->LeadType() == 1) << i;
        // The pair of code and lead type identifies one cable, and SearchByCode returns that same
        // object.
        EXPECT_TRUE(codes.insert({c->Code(), c->LeadType()}).second) << "code and type are unique: " << i;
        EXPECT_EQ(list.SearchByCode(c->Code(), c->LeadType()), c);
    }
    struct Case {
        TCableID id;
        int place;
        const char* caption;
        TColor color;
    };
    // A TColor keeps red in its low byte: 0x4F4FFF paints as RGB (255, 79, 79), as the painting
    // test shows.
    for (const Case k : {Case{cc10IMonopolar, 4, "C1", 0x4F4FFF}, Case{cc10AMonopolar, 9, "V6", 0x820082},
                         Case{cc7AMonopolar, 4, "V1", 0x004993}, Case{cc3AS, 0, "LA/RL", 0x000000},
                         Case{cc7IBipolar, 5, "Ch3-", 0xFF8000}, Case{cc5A3Bipolar, 4, "RL", 0x00FF00}}) {
        const TElectrode& e = list.SearchById(k.id)->GetItems(k.place);
        EXPECT_EQ(e.fCaption, QString::fromLatin1(k.caption));
        EXPECT_EQ(e.fColor, k.color);
    }
    // Code 6 with lead type 0 is unknown, so -1 is returned. cc2F has places 0 and 1, so place 2
    // throws EListError.
    EXPECT_EQ(list.SearchById(ccNone), nullptr);
    EXPECT_EQ(list.SearchIndByCode(6, 0), -1);
    EXPECT_THROW(list.SearchById(cc2F)->GetItems(2), EListError);
}

// The owning catalogue rejects a repeated id and ccNone with these messages, and the rejected
// cables are not counted.
TEST(ElectrodesColorCode, CableListRefusesUnassignedAndRepeatedIds) {
    TCableList list(true);
    BuildCableCatalogue(list);
    try {
        list.Add(new TCable(cc2F, "x", "1B", 0, 99));
        FAIL();
    } catch (const EKestrovaError& e) {
        EXPECT_STREQ(e.what(), "CableID already exists");
    }
    try {
        list.Add(new TCable(ccNone, "x", "1B", 0, 99));
        FAIL();
    } catch (const EKestrovaError& e) {
        EXPECT_STREQ(e.what(), "CableID not Assigned");
    }
    EXPECT_EQ(list.Count(), 25);

    // A second list only points at the cables; searches answer the last match.
    TCableList view(false);
    TCable a(cc2H, "a", "1B", 0, 40), b(cc2V, "b", "1B", 0, 40);
    EXPECT_EQ(view.Add(&a), 0);
    EXPECT_EQ(view.Add(&b), 1);
    // Both cables have code 40 and lead type 0, and the later one, b, is returned. No cable has
    // lead type 1, hence -1.
    EXPECT_EQ(view.SearchByCode(40, 0), &b);
    EXPECT_EQ(view.SearchIndByCode(40, 1), -1);
    EXPECT_EQ(view.SearchIndById(cc2H), 0);
    // Clearing a non-owning list leaves the stack cables intact.
    view.Clear();
    EXPECT_EQ(a.Caption(), "a"); // still alive
}

// Maps each of the 16 lead bits to a place for a monopolar and a bipolar cable. Bits 1 to 7 give
// 10 for both. With no cable, bits up to 10 pass through unchanged and higher bits give -1.
TEST(ElectrodesColorCode, LeadBitsMapToPlaces) {
    TCable mono(cc10IMonopolar, "10I", "12S", 1, 6), bi(cc7ABipolar, "7A", "3B", 0, 3);
    const int monoMap[16] = {1, 10, 10, 10, 10, 10, 10, 10, 0, 2, 4, 5, 6, 7, 8, 9};
    const int biMap[16] = {1, 10, 10, 10, 10, 10, 10, 10, 10, 0, 10, 10, 2, 3, 4, 5};
    for (int bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(ChannelIndToLeadInd(&mono, bit), monoMap[bit]) << bit;
        EXPECT_EQ(ChannelIndToLeadInd(&bi, bit), biMap[bit]) << bit;
        EXPECT_EQ(ChannelIndToLeadInd(nullptr, bit), bit <= 10 ? bit : -1) << bit;
    }
}

TEST(ElectrodesColorCode, PaintingGeometry) {
    // Ten electrodes on 200 pixels are 18.6 apart, and two would be further apart but are capped
    // at 28.
    EXPECT_DOUBLE_EQ(ElectrodesStep(200, 10), 18.6);
    EXPECT_DOUBLE_EQ(ElectrodesStep(200, 2), 28); // at most 28
    // The font is 7 from a width of 156 upward and 6 below it.
    EXPECT_EQ(ElectrodesFontSize(200), 7);
    EXPECT_EQ(ElectrodesFontSize(156), 7);
    EXPECT_EQ(ElectrodesFontSize(155), 6);
    EXPECT_EQ(ElectrodesFontSize(150), 6);
    EXPECT_DOUBLE_EQ(ElectrodesX0(200, 10, 18.6, taLeftJustify), 1);
    EXPECT_DOUBLE_EQ(ElectrodesX0(200, 10, 18.6, taRightJustify), 1);
    // Round(100 - 83.7 - 6) = 10
    EXPECT_DOUBLE_EQ(ElectrodesX0(200, 10, 18.6, taCenter), 10);
    // For two electrodes: 100 - 0.5 × 28 - 6 = 80, the same form as the 4.5 × 18.6 = 83.7 above.
    EXPECT_DOUBLE_EQ(ElectrodesX0(200, 2, 28, taCenter), 80);
}

// Every tick flips the phase. The on phase marks the places of the set bits, here bits 0 and 10
// giving places 1 and 4, and the off phase clears them. A tick reports a change only when marks
// appear or vanish or the phase must be redrawn; step 5 reports none because nothing was marked.
TEST(ElectrodesColorCode, TicksBlinkTheDetachedElectrodes) {
    TControl t;
    auto& c = *t.fCode;
    c.SetSelected(cc10IMonopolar);
    c.SetLeads(0x0401); // bits 0 and 10: "R" and "C1"
    struct Step {
        std::uint16_t leads;
        bool phase;
        std::vector<int> marked;
        bool changed;
    };
    const std::vector<Step> steps = {
        {0x0401, true, {1, 4}, true}, {0x0401, false, {}, true}, {0x0401, true, {1, 4}, true},
        {0x0000, false, {}, true},    {0x0000, true, {}, false}, {0x0100, false, {}, true},
        {0x0100, true, {0}, true}, // bit 8: "L"
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        c.SetLeads(steps[i].leads);
        EXPECT_EQ(c.HOnTimer(), steps[i].changed) << i;
        EXPECT_EQ(c.BlinkPhase(), steps[i].phase) << i;
        EXPECT_EQ(MarkedPlaces(c), steps[i].marked) << i;
    }
}

// Beeping is on, yet with no cable, with bits that map to no electrode, and with bits beyond a
// 4-electrode cable, no tick reports a change, nothing is marked and no sound plays.
TEST(ElectrodesColorCode, NoCableOrUndrawnBitsChangeNothing) {
    TControl t;
    auto& c = *t.fCode;
    c.SetBeep(true);
    c.SetLeads(0xF800); // bits 11 to 15 with no cable
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(c.HOnTimer());
    // Bits 1 to 7 belong to no electrode: no beep, no repaint.
    c.SetSelected(cc10IMonopolar);
    c.SetLeads(0x00FE);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(c.HOnTimer());
    // A 4-electrode cable draws no place for bits 10 to 15.
    c.SetSelected(cc4IMonopolar);
    c.SetLeads(0xFC00);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(c.HOnTimer());
    EXPECT_TRUE(MarkedPlaces(c).empty());
    EXPECT_TRUE(t.fSound->fPlayed.empty());
}

// "IDW_BIP" plays only when beeping is on, the tick is an on phase and marks appear. Clearing in
// the off phase makes no sound.
TEST(ElectrodesColorCode, BeepsOnlyOnAChangeInTheOnPhase) {
    TControl t;
    auto& c = *t.fCode;
    c.SetSelected(cc7ABipolar);
    c.SetLeads(0x0001);
    c.HOnTimer(); // beep off
    EXPECT_TRUE(t.fSound->fPlayed.empty());
    c.SetBeep(true);
    c.HOnTimer(); // off phase
    EXPECT_TRUE(t.fSound->fPlayed.empty());
    c.HOnTimer(); // on phase
    ASSERT_EQ(t.fSound->fPlayed.size(), 1u);
    EXPECT_EQ(t.fSound->fPlayed[0], "IDW_BIP");
    c.HOnTimer();
    EXPECT_EQ(t.fSound->fPlayed.size(), 1u);
    c.HOnTimer();
    EXPECT_EQ(t.fSound->fPlayed.size(), 2u);
    c.SetLeads(0);
    c.HOnTimer(); // clears in the off phase
    c.HOnTimer(); // on phase, nothing left to change
    EXPECT_EQ(t.fSound->fPlayed.size(), 2u);
}

TEST(ElectrodesColorCode, ACableChangeClearsTheMarksOfThePreviousCable) {
    TControl t;
    auto& c = *t.fCode;
    c.SetSelected(cc10IMonopolar);
    c.SetLeads(0x2000); // bit 13: place 7, "C4"
    c.HOnTimer();
    ASSERT_EQ(MarkedPlaces(c), std::vector<int>{7});
    // Selecting another cable drops the old marks at once, and ticks with no leads keep them from
    // returning when the first cable is selected again.
    c.SetSelected(cc4IMonopolar);
    EXPECT_TRUE(MarkedPlaces(c).empty());
    c.SetLeads(0);
    c.HOnTimer();
    c.HOnTimer();
    c.SetSelected(cc10IMonopolar);
    EXPECT_TRUE(MarkedPlaces(c).empty());
}

// Turning blink on starts the timer. Turning it off stops the timer, zeroes the leads and clears
// every mark.
TEST(ElectrodesColorCode, SwitchingBlinkOffClearsEveryMark) {
    TControl t;
    auto& c = *t.fCode;
    c.SetEnableBlink(true);
    EXPECT_TRUE(c.Timer().isActive());
    c.SetSelected(cc10IMonopolar);
    c.SetLeads(0xFF01);
    c.HOnTimer();
    ASSERT_FALSE(MarkedPlaces(c).empty());
    c.SetEnableBlink(false);
    EXPECT_FALSE(c.Timer().isActive());
    EXPECT_EQ(c.Leads(), 0);
    EXPECT_TRUE(MarkedPlaces(c).empty());
}

TEST(ElectrodesColorCode, TheRightLegElectrodeNeverBlinks) {
    TControl t;
    auto& c = *t.fCode;
    c.SetSelected(cc10AMonopolar);
    c.SetLeads(0xFFFF);
    c.HOnTimer();
    // With every bit set on this cable, place 3 is never marked.
    EXPECT_EQ(MarkedPlaces(c), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
}

TEST(ElectrodesColorCode, TheControlsOwnTimerTicks) {
    test::EnsureQApplication();
    // The 5 ms timer runs from construction. The loop pumps events for up to 5 s until the real
    // ticks mark place 1.
    TElectrodesColorCode c(nullptr, 5);
    EXPECT_EQ(c.Timer().interval(), 5);
    EXPECT_TRUE(c.Timer().isActive()); // running from creation
    c.SetSelected(cc10IMonopolar);
    c.SetLeads(0x0001);
    QElapsedTimer clock;
    clock.start();
    while (!c.Marked(1) && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(c.Marked(1));
}

TEST(ElectrodesColorCode, CirclesShowTheElectrodeColours) {
    TControl t;
    auto& c = *t.fCode;
    c.resize(200, 40);
    c.setAutoFillBackground(true);
    QPalette palette = c.palette();
    palette.setColor(QPalette::Window, Qt::white);
    c.setPalette(palette);
    c.SetSelected(cc10IMonopolar);
    const double step = ElectrodesStep(200, 10);
    // Circle centres: place 4 is at round(1 + 4 × 18.6) + 5 = 80 and y = 15.
    const auto centre = [&](int i) { return QPoint(static_cast<int>(std::nearbyint(1 + i * step)) + 5, 15); };
    QImage image = c.grab().toImage();
    struct Case {
        int place;
        QColor rgb;
    };
    for (const Case k :
         {Case{0, QColor(255, 255, 0)}, Case{1, QColor(255, 0, 0)}, Case{4, QColor(255, 79, 79)},
          Case{7, QColor(128, 128, 0)}, Case{9, QColor(130, 0, 130)}})
        EXPECT_EQ(image.pixelColor(centre(k.place)), k.rgb) << k.place;
    // A marked circle is drawn hollow in red.
    c.SetLeads(0x0001);
    c.HOnTimer();
    image = c.grab().toImage();
    // A marked circle shows the white background at its centre, while the unmarked place 0 keeps
    // its yellow fill.
    EXPECT_EQ(image.pixelColor(centre(1)), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(centre(0)), QColor(255, 255, 0));
    // No cable draws nothing.
    c.SetSelected(ccNone);
    image = c.grab().toImage();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(image.pixelColor(centre(i)), QColor(Qt::white));
}

// The combo lists only the included cables, as "caption (count caption)", in the order shown.
// Selecting an unavailable cable, or index -1, falls back to the first available one. Once nothing
// is available, -1 gives ccNone, and the catalogue itself still holds all 25 cables.
TEST(ElectrodesColorCode, TheComboOffersTheAvailableCables) {
    TControl t;
    auto& c = *t.fCode;
    QComboBox combo;
    c.SetComboBox(&combo);
    c.Include(std::set<TCableID>{cc10IMonopolar, cc2F, cc5ABipolar});
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), "2F (1B)");
    EXPECT_EQ(combo.itemText(1), "5A (2B)");
    EXPECT_EQ(combo.itemText(2), "10I (12S)");
    c.SetSelected(cc5ABipolar);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(c.SelectedInd(), 1);
    // Not available: the first available cable is taken.
    c.SetSelected(cc7IBipolar);
    EXPECT_EQ(c.Selected(), cc2F);
    EXPECT_EQ(combo.currentIndex(), 0);
    // Emitting activated for row 2 selects that row's cable, as a user pick would.
    emit combo.activated(2);
    EXPECT_EQ(c.Selected(), cc10IMonopolar);
    c.SetSelectedInd(-1);
    EXPECT_EQ(c.Selected(), cc2F); // ccNone is not available either
    c.Include(cc4AMonopolar);
    EXPECT_EQ(combo.count(), 4);
    c.ClearAvailable();
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(c.CableList().Count(), 25);
    c.SetSelectedInd(-1);
    EXPECT_EQ(c.Selected(), ccNone);
    EXPECT_EQ(c.SelectedInd(), -1);
}
