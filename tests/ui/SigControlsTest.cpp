/*
 * Drives the signal scale panels and button containers with synthetic mouse events and direct
 * setter calls. It checks the step-to-scale mapping, the number and colour helpers, panel
 * captions, presets, limits and change callbacks, the layout of the full and compact styles, and
 * how a control container moves, shows and deletes its buttons. PanelTest swaps two caption rows
 * of the shared constant list for English formats in SetUp and restores the saved text in
 * TearDown. Each panel it makes is parented to one window and appends every reported value to
 * fChanges.
 */
#include "ui/KV2SigControls.h"
#include "ui/zuSigControls.h"

#include "support/QtTestApp.h"
#include "ui/yLocl.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrova;

namespace {

// Sends a left press and then a release at the widget centre through sendEvent, so the handlers
// run before Press returns.
void Press(QWidget& w) {
    const QPointF at(w.width() / 2, w.height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
}

TEST(Steps, ScaleAndStep) {
    struct Case {
        double step, scale;
    };
    // ScaleByValue gives 2 to the power of step minus one, so -1 gives 0.25 and 11 gives 1024.
    // Step 12 falls back to 1, so it is not inverted.
    for (const Case c :
         {Case{-1, 0.25}, Case{0, 0.5}, Case{1, 1}, Case{3, 4}, Case{5, 16}, Case{11, 1024}, Case{12, 1}}) {
        EXPECT_DOUBLE_EQ(ScaleByValue(c.step), c.scale) << c.step;
        if (c.step <= 11) {
            EXPECT_DOUBLE_EQ(ValueByScale(c.scale), c.step);
        }
    }
    EXPECT_EQ(ValueByScale(0), 0);
    // A zero or negative scale has no logarithm, and ValueByScale returns step 0 for it.
    EXPECT_EQ(ValueByScale(-4), 0); // never a NaN step
}

TEST(Steps, FloatTextAndColours) {
    struct Case {
        double x;
        int digits;
        const char* text;
    };
    // Negative digits give up to that many decimals with trailing zeros dropped, and positive
    // digits round to that many significant figures. Halfway values land on the even digit here:
    // 1250 becomes 1200, 1350 becomes 1400 and 0.125 becomes 0.12.
    for (const Case c :
         {Case{6.25, -2, "6.25"}, Case{160, -2, "160"}, Case{2.5, -2, "2.5"}, Case{1234.5678, -2, "1234.57"},
          Case{1250, 2, "1200"}, Case{1350, 2, "1400"}, Case{0.125, -2, "0.12"}})
        EXPECT_EQ(FloatToStrEx(c.x, c.digits), QString(c.text)) << c.x;
    // Lighter moves each channel that percent of the way to 255, and Darker scales it down by that
    // percent. For example, 255 × 0.9 rounds to 0xE6 and 128 × 0.8 rounds to 0x66.
    EXPECT_EQ(Lighter(0x000000, 90), 0xE6E6E6u);
    EXPECT_EQ(Lighter(0x0000FF, 50), 0x8080FFu);
    EXPECT_EQ(Darker(0xFFFFFF, 20), 0xCCCCCCu);
    EXPECT_EQ(Darker(0x000080, 20), 0x000066u);
}

// Rows in English for the captions, restored afterwards.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQApplication();
        for (int row : {2140, 2141}) {
            // Rows 2140 and 2141 are saved so that TearDown can restore them; otherwise the shared
            // list would carry the English formats into later tests.
            fSaved.emplace_back(row, ConstList().GetItems(row));
        }
        ConstList().SetItems(2140, "%s mm/mV");
        ConstList().SetItems(2141, "%s mm/s");
        fWindow = std::make_unique<QWidget>();
        fWindow->resize(300, 200);
    }
    void TearDown() override {
        for (const auto& [row, text] : fSaved)
            ConstList().SetItems(row, text);
    }

    template <class T> std::unique_ptr<T> Make() {
        auto panel = std::make_unique<T>();
        panel->SetParentClass(fWindow.get());
        // Every step reported, whatever caused it, is appended to fChanges.
        panel->OnChange = [this](TzuBaseLbPanel&, double v) { fChanges.push_back(v); };
        return panel;
    }

    std::vector<std::pair<int, QString>> fSaved;
    std::unique_ptr<QWidget> fWindow;
    std::vector<double> fChanges;
};

TEST_F(PanelTest, StepButtonsStopAtTheLimits) {
    auto amp = Make<TzuAmpPanel>();
    // A new amplitude panel starts at step 1, which reads 10 mm/mV, because the caption is ten
    // times the scale.
    EXPECT_EQ(amp->Step(), 1);
    EXPECT_EQ(amp->Caption(), "10 mm/mV");
    for (int i = 0; i < 5; ++i)
        Press(*amp->IncBt());
    // Step 5 is the upper limit, 160 mm/mV. It has no preset, so no item is checked.
    EXPECT_EQ(fChanges, (std::vector<double>{2, 3, 4, 5})); // the fifth is refused
    EXPECT_EQ(amp->Caption(), "160 mm/mV");
    EXPECT_EQ(amp->CheckedItem(), -1);
    fChanges.clear();
    for (int i = 0; i < 8; ++i)
        Press(*amp->DecBt());
    // Step -1 is the lower limit, 2.5 mm/mV, the first preset. The last two presses report
    // nothing.
    EXPECT_EQ(fChanges, (std::vector<double>{4, 3, 2, 1, 0, -1}));
    EXPECT_EQ(amp->Step(), -1);
    EXPECT_EQ(amp->Caption(), "2.5 mm/mV");
    EXPECT_EQ(amp->CheckedItem(), 0);
}

TEST_F(PanelTest, CaptionsAtTheExtremeSteps) {
    auto amp = Make<TzuAmpPanel>();
    auto speed = Make<TzuSpeedPanel>();
    struct Case {
        double step;
        const char* amp;
        const char* speed;
        int item;
    };
    // Speed captions are 25 times the scale. The presets cover steps -1 to 3, so step 3 checks
    // item 4 and step 5 checks none.
    for (const Case c : {Case{5, "160 mm/mV", "400 mm/s", -1}, Case{-1, "2.5 mm/mV", "6.25 mm/s", 0},
                         Case{3, "40 mm/mV", "100 mm/s", 4}}) {
        amp->SetValue(c.step);
        speed->SetValue(c.step);
        EXPECT_EQ(amp->Caption(), c.amp);
        EXPECT_EQ(speed->Caption(), c.speed);
        EXPECT_EQ(amp->CheckedItem(), c.item);
        EXPECT_EQ(speed->CheckedItem(), c.item);
    }
    QStringList items;
    for (QAction* a : speed->Popup()->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"6.25 mm/s", "12.5 mm/s", "25 mm/s", "50 mm/s", "100 mm/s"}));
}

TEST_F(PanelTest, ChangeEventsOfAssignmentsAndLayout) {
    auto amp = Make<TzuAmpPanel>();
    fChanges.clear();
    amp->SetScale(amp->Value()); // the same step still reports
    EXPECT_EQ(fChanges, (std::vector<double>{1}));
    amp->SetLeft(30); // laying out again reports the step once more
    EXPECT_EQ(fChanges, (std::vector<double>{1, 1}));
    amp->SetScale(0); // no log of zero: step 0, scale 0.5
    EXPECT_EQ(amp->Step(), 0);
    EXPECT_DOUBLE_EQ(amp->Value(), 0.5);
    EXPECT_EQ(amp->Caption(), "5 mm/mV");
    EXPECT_EQ(amp->CheckedItem(), 1);
    // HClick takes a preset index: item 4 selects step 3, and the change is reported.
    amp->HClick(4);
    EXPECT_EQ(amp->Step(), 3);
    EXPECT_EQ(fChanges.back(), 3);
}

TEST_F(PanelTest, HandlerSettingTheValueAgainIsSwallowed) {
    auto amp = Make<TzuAmpPanel>();
    int calls = 0;
    // The handler sets scale 16 from inside OnChange. That nested assignment neither calls the
    // handler again nor changes the step, which stays at 2 from scale 2.
    amp->OnChange = [&](TzuBaseLbPanel& p, double) {
        ++calls;
        p.SetScale(16);
    };
    amp->SetScale(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(amp->Step(), 2);
}

TEST_F(PanelTest, OneMillivoltMarkFollowsTheScale) {
    auto amp = Make<TzuAmpPanel>();
    EXPECT_EQ(amp->Amp1mVBt()->height(), 0); // Height1mV 0
    // The mark is Height1mV times the scale: 40 at scale 1, 80 at step 2 (scale 2) and 10 at step
    // -1 (scale 0.25).
    amp->SetHeight1mV(40);
    EXPECT_EQ(amp->Amp1mVBt()->height(), 40);
    amp->SetValue(2);
    EXPECT_EQ(amp->Amp1mVBt()->height(), 80);
    amp->SetValue(-1);
    EXPECT_EQ(amp->Amp1mVBt()->height(), 10);
    int clicks = 0;
    // fOn1mVClick fires once for a press on the mark.
    amp->fOn1mVClick = [&](TzuAmpPanel&) { ++clicks; };
    Press(*amp->Amp1mVBt());
    EXPECT_EQ(clicks, 1);
    // Layout: mark, then "+" over "-", then the caption.
    amp->SetTop(5);
    EXPECT_EQ(amp->IncBt()->geometry(), QRect(23, 5, 17, 17));
    EXPECT_EQ(amp->DecBt()->geometry(), QRect(23, 22, 17, 17));
    EXPECT_EQ(amp->Label()->geometry(), QRect(40, 5, 60, 17));
}

TEST_F(PanelTest, OneMillivoltMarkIsBlendedWithItsAlphaRate) {
    auto amp = Make<TzuAmpPanel>();
    fWindow->setAutoFillBackground(true);
    QPalette palette = fWindow->palette();
    palette.setColor(QPalette::Window, Qt::white);
    fWindow->setPalette(palette);
    amp->SetAmpColor(0x000097);
    amp->SetHeight1mV(30);
    const QRect mark = amp->Amp1mVBt()->geometry();
    // The sampled pixel is compared, within one per channel, with the trace colour blended over
    // the white window background at alpha 179.
    const QRgb got = fWindow->grab().toImage().pixel(mark.x() + 23 / 3, mark.y() + 15); // the rising edge
    const QRgb expected = BlendPixel(qRgba(150, 0, 0, 255), qRgb(255, 255, 255), 179);
    EXPECT_NEAR(qRed(got), qRed(expected), 1);
    EXPECT_NEAR(qGreen(got), qGreen(expected), 1);
    EXPECT_NEAR(qBlue(got), qBlue(expected), 1);
}

TEST_F(PanelTest, PopupOpensAboveTheCaption) {
    auto speed = Make<TzuSpeedPanel>();
    speed->SetLeft(10);
    speed->SetTop(50);
    bool above = false;
    // The point lies on the caption's top edge and above is set, so the menu opens upward from
    // there.
    EXPECT_EQ(speed->PopupPoint(above), QPoint(10 + 25 + 30, 50));
    EXPECT_TRUE(above);
}

TEST_F(PanelTest, CaptionClickOpensThePresetsWithoutBlocking) {
    auto amp = Make<TzuAmpPanel>();
    amp->SetLeft(10);
    amp->SetTop(100);
    fWindow->show();
    // The popup is already visible when Press returns, so it is not shown through a blocking loop.
    // Its first action selects step -1, and it is hidden afterwards so it does not outlive the
    // test.
    Press(*amp->Label());
    EXPECT_TRUE(amp->Popup()->isVisible());
    amp->Popup()->actions().at(0)->trigger();
    EXPECT_EQ(amp->Step(), -1);
    amp->Popup()->hide();
}

TEST_F(PanelTest, RepaintTestReachesOnlyLabelButtons) {
    auto amp = Make<TzuAmpPanel>();
    auto compact = Make<TKV2AmpPanel>();
    // The callback that denies repainting reaches the full panel's label. The compact panel's
    // caption is a plain button and still reports true, while its 1mV button follows the callback.
    amp->SetNeedInvalidateEvnt([] { return false; });
    compact->SetNeedInvalidateEvnt([] { return false; });
    EXPECT_FALSE(amp->Label()->NeedInvalidate());
    EXPECT_TRUE(compact->Label()->NeedInvalidate()); // a plain button keeps its own flag
    EXPECT_FALSE(compact->Amp1mVBt()->NeedInvalidate());
}

TEST_F(PanelTest, CompactPanelsLayoutAndHiddenButtons) {
    auto amp = Make<TKV2AmpPanel>();
    auto speed = Make<Tkv2SpeedPanel>();
    amp->SetVisible(true);
    // Showing a compact amplitude panel keeps its measuring button hidden. The step buttons carry
    // a glyph and no caption text.
    EXPECT_TRUE(amp->AmpMeasBtn()->isHidden());
    EXPECT_FALSE(amp->Label()->isHidden());
    EXPECT_FALSE(amp->IncBt()->Glyph().isNull());
    EXPECT_TRUE(amp->IncBt()->Caption().isEmpty());
    // The plain step button shows its glyph: dark pixels on its face.
    const QImage plus = amp->IncBt()->grab().toImage();
    int dark = 0;
    for (int y = 0; y < plus.height(); ++y)
        for (int x = 0; x < plus.width(); ++x)
            dark += qGray(plus.pixel(x, y)) < 80;
    EXPECT_GT(dark, 10);
    EXPECT_TRUE(speed->TimeMeasBtn()->isHidden());
    EXPECT_FALSE(speed->TimeMeasBtn()->Glyph().isNull());
    speed->SetLeft(100);
    speed->SetTop(10);
    // The captions take the room their widest step needs, 48 pixels at least.
    const int speedWidth = speed->Label()->width();
    EXPECT_GE(speedWidth, 48);
    EXPECT_EQ(speed->Label()->geometry(), QRect(100, 10, speedWidth, 16));
    // The step buttons follow the caption, each 15 wide and overlapping the one before by one
    // pixel. Right is the end of the last button, at left plus caption width plus 28. The speed
    // panel puts minus before plus, and the amplitude panel puts plus before minus.
    EXPECT_EQ(speed->DecBt()->geometry(), QRect(100 + speedWidth - 1, 10, 15, 16));
    EXPECT_EQ(speed->IncBt()->geometry(), QRect(100 + speedWidth + 13, 10, 15, 16));
    EXPECT_EQ(speed->Right(), 100 + speedWidth + 28);
    amp->SetHeight1mV(20);
    amp->SetLeft(0);
    amp->SetTop(40);
    const int ampWidth = amp->Label()->width();
    EXPECT_GE(ampWidth, 48);
    EXPECT_EQ(amp->Label()->geometry(), QRect(0, 40, ampWidth, 16));
    EXPECT_EQ(amp->IncBt()->geometry(), QRect(ampWidth - 1, 40, 15, 16));
    EXPECT_EQ(amp->DecBt()->geometry(), QRect(ampWidth + 13, 40, 15, 16));
    // The mark is centred vertically on top + 9 and grows both ways: at 20 high it starts at 39
    // and at 40 high at 29, both centred on 49.
    EXPECT_EQ(amp->Amp1mVBt()->geometry(), QRect(ampWidth + 9, 40 - 10 + 9, 15, 20));
    amp->SetValue(2);
    EXPECT_EQ(amp->Amp1mVBt()->geometry(), QRect(ampWidth + 9, 40 - 20 + 9, 15, 40));
}

TEST_F(PanelTest, ScrollStripLayoutAndEvents) {
    TkvBmpBtnContainer strip;
    strip.SetParentClass(fWindow.get());
    const QSize button = KV2Bitmap("BMPPREVPAGE").size();
    ASSERT_FALSE(button.isEmpty());
    strip.SetBtnSeparator(2);
    strip.SetLeft(10);
    strip.SetTop(20);
    // Four buttons sit with a separator of 2 before, between and after them, so the width is 4
    // button widths plus 5 × 2. The first starts at left + 2, top + 2, and the order is previous
    // page, previous section, next section, next page.
    EXPECT_EQ(strip.Width(), 4 * button.width() + 10);
    EXPECT_EQ(strip.Height(), button.height());
    EXPECT_EQ(strip.Button(asPrevPage)->pos(), QPoint(12, 22));
    EXPECT_EQ(strip.Button(asNextPage)->pos(), QPoint(12 + 3 * (button.width() + 2), 22));
    std::vector<TArrowStyle> clicked, downs;
    strip.fOnBtnClick = [&](TkvBmpLbBtn&, TArrowStyle s) { clicked.push_back(s); };
    strip.fOnBtnMouseDown = [&](TkvBmpLbBtn&, Qt::MouseButton, Qt::KeyboardModifiers, int, int,
                                TArrowStyle s) { downs.push_back(s); };
    // Each press reports its mouse-down and its click once, in press order.
    Press(*strip.Button(asNextSec));
    Press(*strip.Button(asPrevPage));
    EXPECT_EQ(clicked, (std::vector<TArrowStyle>{asNextSec, asPrevPage}));
    EXPECT_EQ(downs, clicked);
    std::vector<TArrowStyle> doubles;
    strip.fOnBtnDblClick = [&](TkvBmpLbBtn&, TArrowStyle s) { doubles.push_back(s); };
    strip.SetBtnDown(asNextPage, true);
    TkvBmpLbBtn& next = *strip.Button(asNextPage);
    const QPointF at(3, 3);
    // A double click on a button that is already down keeps it down and reports one double click.
    // The release sent next lets the following Press act as a single press, which raises the
    // button.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&next, &dbl);
    EXPECT_TRUE(next.Down()); // a double click keeps it down
    EXPECT_EQ(doubles, (std::vector<TArrowStyle>{asNextPage}));
    QMouseEvent up(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&next, &up);
    Press(next);
    EXPECT_FALSE(next.Down()); // a single press raises it
    strip.SetAllBtnDown(true);
    for (TArrowStyle s : {asPrevPage, asPrevSec, asNextSec, asNextPage})
        EXPECT_TRUE(strip.Button(s)->Down());
    strip.SetBtnDown(asPrevSec, false);
    EXPECT_FALSE(strip.Button(asPrevSec)->Down());
    // Tooltips come from the shared constant list.
    EXPECT_EQ(strip.Button(asNextSec)->toolTip(), ConstList().GetItems(3083));
}

// A container with two controls of its own.
class TTwoControls : public TzuBaseControlContainer {
public:
    // Add returns the control it takes, and the bounds are relative to the container's origin.
    TTwoControls() {
        fA = Add(new TyLbBtn);
        fB = Add(new TyLbBtn);
        fA->SetBounds(1, 2, 10, 10);
        fB->SetBounds(20, 2, 10, 10);
    }
    TyLbBtn* fA;
    TyLbBtn* fB;
};

TEST(ControlContainer, MovesByTheChangeOfPosition) {
    test::EnsureQApplication();
    TTwoControls c;
    // Moves apply the change from the previous position. Left goes 0 to 5 to 8 and top goes 0 to
    // 4, so A at (1, 2) ends at (9, 6) and B at (20, 2) ends at (28, 6).
    c.SetLeft(5);
    c.SetLeft(8);
    c.SetTop(4);
    EXPECT_EQ(c.fA->pos(), QPoint(9, 6));
    EXPECT_EQ(c.fB->pos(), QPoint(28, 6));
}

TEST(ControlContainer, EitherMayGoFirst) {
    test::EnsureQApplication();
    {
        auto window = std::make_unique<QWidget>();
        auto c = std::make_unique<TTwoControls>();
        c->SetParentClass(window.get());
        EXPECT_EQ(window->findChildren<TyLbBtn*>().size(), 2);
        // Deleting the window first deletes the buttons and empties the container's list, so the
        // container has nothing left to delete.
        window.reset(); // deletes the controls
        EXPECT_TRUE(c->Controls().empty());
    } // the container deletes nothing twice
    {
        auto window = std::make_unique<QWidget>();
        auto c = std::make_unique<TTwoControls>();
        c->SetParentClass(window.get());
        // Deleting the container first removes its buttons from the window.
        c.reset();
        EXPECT_TRUE(window->findChildren<TyLbBtn*>().isEmpty());
    }
    {
        auto window = std::make_unique<QWidget>();
        auto panel = std::make_unique<TKV2AmpPanel>();
        panel->SetParentClass(window.get());
        window.reset();
        panel->SetLeft(3); // laying out a panel whose window is gone does nothing
        panel->SetValue(2);
        EXPECT_EQ(panel->Step(), 2);
    }
}

TEST(ControlContainer, ControlsWithoutAWindowStayHidden) {
    test::EnsureQApplication();
    TTwoControls c;
    // Visibility is recorded, but controls without a window stay hidden. Once they are parented
    // and the window is shown, they appear, and SetVisible(false) hides them again.
    c.SetVisible(true);
    EXPECT_FALSE(c.fA->isVisible());
    QWidget window;
    c.SetParentClass(&window);
    window.show();
    EXPECT_TRUE(c.fA->isVisible());
    c.SetVisible(false);
    EXPECT_FALSE(c.fA->isVisible());
}

} // namespace
