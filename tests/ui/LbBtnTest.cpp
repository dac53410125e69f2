/*
 * Exercises the label-button controls through what they paint and report: the rounded hit region,
 * premultiplied and constant-alpha painting, font quality, pressing and dragging within the
 * rounded shape, the repaint gate, one-down groups, the move label that keeps its bottom edge, and
 * the resizable ruler label. Each test builds a parent window at the screen origin with Window and
 * creates the controls as its children, so the window deletes them. It drives them with synthetic
 * events through Mouse, MouseAtScreen and Enter, and reads the outcome by grabbing the window into
 * an image. The presenter and debug-sink test swaps process-wide hooks and reinstalls the previous
 * ones before its checks.
 */
#include "ui/yLbBtn.h"

#include "base/Debug.h"
#include "support/QtTestApp.h"
#include "ui/unMessageDlgEx.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kestrova;

namespace {

// A white window that holds the controls under test; its top-left lies at the screen origin.
std::unique_ptr<QWidget> Window(QColor aBack = Qt::white) {
    // The application object must exist before any widget is made; the window is never shown, so
    // every check reads it through grab rather than from the screen.
    test::EnsureQApplication();
    auto w = std::make_unique<QWidget>();
    w->setGeometry(0, 0, 200, 200);
    // Without automatic fill the palette colour would not be painted, and grabbed pixels outside
    // the controls would not read as aBack, which the corner checks compare against.
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, aBack);
    w->setPalette(palette);
    return w;
}

// Sends a mouse event at a point of the control; the screen point follows the control's place.
void Mouse(QWidget& w, QEvent::Type aType, QPoint aPos, Qt::MouseButtons aButtons = Qt::LeftButton) {
    // A move carries no changing button; press and release name the left button, while aButtons is
    // the set held after the event, so callers pass Qt::NoButton for a release.
    const Qt::MouseButton button = aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // Coordinates in the top-level window serve as screen coordinates because Window puts it at
    // (0, 0): a button at (20, 20) pressed at (30, 12) reports the screen point (50, 32).
    const QPointF screen = w.mapTo(w.window(), aPos);
    QMouseEvent event(aType, QPointF(aPos), screen, button, aButtons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// The same at a screen point, for controls that move under the cursor.
void MouseAtScreen(QWidget& w, QEvent::Type aType, QPoint aScreen) {
    // The local point is recomputed from the control's position at the moment of sending, so a
    // drag can be scripted as a fixed path of screen points while the control moves: a label at
    // (40, 60) receiving screen (45, 65) gets local (5, 5).
    Mouse(w, aType, w.mapFrom(w.window(), aScreen));
}

void Enter(QWidget& w) {
    // All three positions are (1, 1); the tests only need the enter notification itself, to put a
    // control into its hovered state.
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&w, &event);
}

TEST(LbBtnRegion, RoundedCornersAreOutside) {
    // For a 40 by 20 region with corner value 6, the four corner pixels and (1, 1) fall outside,
    // while (3, 3) and the middles of the top and left edges stay inside.
    const QRegion region = LbBtnRegion(40, 20, 6);
    struct Case {
        QPoint p;
        bool inside;
    };
    for (const Case c : {Case{{0, 0}, false}, Case{{39, 0}, false}, Case{{0, 19}, false},
                         Case{{39, 19}, false}, Case{{1, 1}, false}, Case{{20, 10}, true},
                         Case{{20, 0}, true}, Case{{0, 10}, true}, Case{{3, 3}, true}})
        EXPECT_EQ(region.contains(c.p), c.inside) << c.p.x() << "," << c.p.y();
    // A corner value of 0 gives the full rectangle, its origin pixel included.
    EXPECT_TRUE(LbBtnRegion(10, 10, 0).contains(QPoint(0, 0)));
}

TEST(LbBtnAlpha, PremultipliesAndKeysWhite) {
    // Non-premultiplied input; the call is expected to convert the image to the premultiplied
    // format in place.
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(255, 255, 255));
    image.setPixel(1, 0, qRgb(200, 100, 50));
    image.setPixel(2, 0, qRgba(10, 20, 30, 40));
    // White is the key colour and the last argument is true. In the expected pixels the white one
    // becomes fully transparent, and both others come out with each colour channel one below its
    // source and alpha 255, even the one whose alpha was 40.
    PremultAlphaTransparent(image, qRgb(255, 255, 255), true);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(0));
    EXPECT_EQ(line[0], 0u);
    EXPECT_EQ(line[1], qRgba(199, 99, 49, 255));
    EXPECT_EQ(line[2], qRgba(9, 19, 29, 255)); // forced opaque
}

TEST(LbBtnAlpha, BlendsWithConstantAlphaWithinOne) {
    auto window = Window(QColor(0, 0, 255));
    // Owned by the window through Qt parenting, so no delete is needed.
    auto* button = new TyLbBtn(window.get());
    button->SetBounds(10, 10, 40, 20);
    // The colour's top byte is zero; the button's interior is expected to show as a 191 grey
    // blended onto the blue window at constant alpha 170, within one step per channel for
    // rounding.
    button->SetColor(0x00C0C0C0);
    const QImage shot = window->grab().toImage();
    // Reference colour: the source weighted by 170 of 255 over the window colour; for blue that is
    // 191 * 170 / 255 + 255 * 85 / 255 = 127 + 85 = 212, and red and green come to 127.
    const QRgb expected = BlendPixel(qRgba(191, 191, 191, 255), qRgb(0, 0, 255), 170);
    // (30, 15) lies inside the 40 by 20 button at (10, 10), well away from its rounded corners.
    const QRgb got = shot.pixel(30, 15);
    EXPECT_NEAR(qRed(got), qRed(expected), 1);
    EXPECT_NEAR(qGreen(got), qGreen(expected), 1);
    EXPECT_NEAR(qBlue(got), qBlue(expected), 1);
    // Semi-transparent: the window shows through.
    EXPECT_NEAR(qBlue(got), 191 * 170 / 255 + 255 * 85 / 255, 1);
    // The rounded corner is not painted at all.
    EXPECT_EQ(shot.pixel(10, 10), qRgb(0, 0, 255));
}

TEST(LbBtnAlpha, BitmapButtonIsOpaqueWhileHovered) {
    // A black background makes the constant-alpha blend show as darker channels while the button
    // is not hovered.
    auto window = Window(QColor(0, 0, 0));
    auto* button = new TyBmpLbBtn(window.get());
    button->SetBounds(0, 0, 10, 10);
    QPixmap glyph(10, 10);
    glyph.fill(QColor(100, 200, 40));
    button->SetGlyph(glyph);
    // The glyph's colour after premultiplication, one below each channel of (100, 200, 40).
    const QRgb premult = qRgba(99, 199, 39, 255);
    // Grabs afresh on each call, so the hovered check sees the repaint that follows Enter.
    auto centre = [&] { return window->grab().toImage().pixel(5, 5); };
    const QRgb normal = centre();
    // Not hovered, the glyph is blended at alpha 170 onto black; only green is compared.
    const QRgb expected = BlendPixel(premult, qRgb(0, 0, 0), 170);
    EXPECT_NEAR(qGreen(normal), qGreen(expected), 1);
    Enter(*button);
    // Hovered, the centre matches the premultiplied glyph colour with no blending at all, so the
    // bitmap button paints opaque.
    const QRgb hovered = centre();
    EXPECT_NEAR(qRed(hovered), 99, 1);
    EXPECT_NEAR(qGreen(hovered), 199, 1);
    EXPECT_NEAR(qBlue(hovered), 39, 1);
}

TEST(LbBtnAlpha, HoveredButtonFillsItsWholeRectangle) {
    auto window = Window();
    auto* button = new TyLbBtn(window.get());
    button->SetBounds(10, 10, 40, 20);
    const QPoint edge(10, 20); // the left column, clear of the corners
    // Not hovered, this pixel reads as the white window; after Enter it must differ, so the
    // hovered paint reaches the rectangle's left column.
    EXPECT_EQ(window->grab().toImage().pixel(edge), qRgb(255, 255, 255));
    Enter(*button);
    EXPECT_TRUE(button->Entered());
    EXPECT_NE(window->grab().toImage().pixel(edge), qRgb(255, 255, 255));
}

// Counts message boxes; none may appear while painting.
class TCountingPresenter : public IMessageBoxPresenter {
public:
    // The comma expression counts the call and then answers mrOk, as if OK were pressed.
    int Show(const TMessageBoxRequest&) override { return ++fShown, mrOk; }
    int fShown = 0;
};

// Both failure paths of AlphaBlendImage: an empty source into an active painter, and a valid
// source into a painter that was never begun. Each must return false; together they log two lines
// through the debug sink and show no message box.
TEST(LbBtnAlpha, FailedBlendLogsAndShowsNothing) {
    test::EnsureQApplication();
    TCountingPresenter presenter;
    // Both hooks are process-wide; the previous ones are kept and reinstalled before the checks,
    // since the sink's lambda refers to the local lines vector.
    IMessageBoxPresenter* previous = SetMessageBoxPresenter(&presenter);
    std::vector<std::string> lines;
    TDebugSink oldSink = SetDebugSink([&](std::string_view line) { lines.emplace_back(line); });
    QImage target(4, 4, QImage::Format_ARGB32);
    target.fill(Qt::red);
    {
        // The scope ends the painter before the image is read back.
        QPainter painter(&target);
        EXPECT_FALSE(AlphaBlendImage(painter, QImage(), 170));
    }
    // Default-constructed and never begun, so it is inactive.
    QPainter idle;
    QImage source(2, 2, QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(AlphaBlendImage(idle, source, 170));
    SetDebugSink(oldSink);
    SetMessageBoxPresenter(previous);
    EXPECT_EQ(presenter.fShown, 0);
    EXPECT_EQ(lines.size(), 2u);
    // The failed blend leaves the red fill untouched.
    EXPECT_EQ(target.pixel(1, 1), qRgb(255, 0, 0)); // left unpainted
}

// Quality 3 must set NoAntialias, so text drawn in black on white yields exactly two colours in an
// RGB32 image; quality 4 switches the strategy to PreferAntialias.
TEST(LbBtnFont, QualityThreeDrawsWithoutAntialiasing) {
    test::EnsureQApplication();
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    SetFontQuality(font, 3);
    EXPECT_TRUE(font.styleStrategy() & QFont::NoAntialias);
    QImage image(80, 24, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(2, 18, "Amp 10");
    }
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_EQ(colours.size(), 2); // black and white, nothing between
    SetFontQuality(font, 4);
    EXPECT_TRUE(font.styleStrategy() & QFont::PreferAntialias);
}

// The button lies at (20, 20), 60 by 24, with corner 8, so local (1, 1) is inside its rectangle
// but outside its rounded shape. Dragging there while pressed must clear IsPress and show the
// released image; returning to (30, 12) restores both, and releasing there gives one click.
TEST(LbBtnPress, DraggedOutOfTheRoundedCornerShowsReleased) {
    auto window = Window();
    auto* button = new TyLbBtn(window.get());
    button->SetBounds(20, 20, 60, 24);
    button->SetRound(8);
    button->SetCaption("Go");
    const QImage released = window->grab().toImage();
    Mouse(*button, QEvent::MouseButtonPress, QPoint(30, 12));
    ASSERT_TRUE(button->IsPress());
    const QImage pressed = window->grab().toImage();
    EXPECT_NE(pressed, released);                    // the caption moves one pixel
    Mouse(*button, QEvent::MouseMove, QPoint(1, 1)); // inside the rectangle, outside the shape
    EXPECT_FALSE(button->IsPress());
    EXPECT_EQ(window->grab().toImage(), released);
    Mouse(*button, QEvent::MouseMove, QPoint(30, 12));
    EXPECT_TRUE(button->IsPress());
    EXPECT_EQ(window->grab().toImage(), pressed);
    int clicks = 0;
    // The handler is set only after the drag, so only the release can count.
    button->OnClick = [&](TyBaseLbBtn&) { ++clicks; };
    Mouse(*button, QEvent::MouseButtonRelease, QPoint(30, 12), Qt::NoButton);
    EXPECT_FALSE(button->IsPress());
    EXPECT_EQ(clicks, 1);
}

// A press at the corner pixel (0, 0) lies outside the rounded shape and does not press the button;
// a press inside followed by a release far outside must not fire OnClick.
TEST(LbBtnPress, CornerPressPassesThroughAndReleaseOutsideIsNoClick) {
    auto window = Window();
    auto* button = new TyLbBtn(window.get());
    button->SetBounds(0, 0, 60, 24);
    button->SetRound(8);
    int clicks = 0;
    button->OnClick = [&](TyBaseLbBtn&) { ++clicks; };
    Mouse(*button, QEvent::MouseButtonPress, QPoint(0, 0));
    EXPECT_FALSE(button->IsPress());
    Mouse(*button, QEvent::MouseButtonPress, QPoint(30, 12));
    Mouse(*button, QEvent::MouseButtonRelease, QPoint(100, 100), Qt::NoButton);
    EXPECT_EQ(clicks, 0);
}

// The callback counts its calls and answers allow; NeedInvalidate returns whatever the callback
// answers.
TEST(LbBtnPress, RepaintTestGatesRepaints) {
    auto window = Window();
    auto* button = new TyLbBtn(window.get());
    button->SetBounds(0, 0, 60, 24);
    bool allow = false;
    int asked = 0;
    button->SetOnNeedInvalidateEvnt([&] { return ++asked, allow; });
    EXPECT_FALSE(button->NeedInvalidate());
    Mouse(*button, QEvent::MouseButtonPress, QPoint(30, 12));
    // The direct call above already made asked 1, so more than 1 shows that the press consulted
    // the callback itself.
    EXPECT_GT(asked, 1);
    allow = true;
    EXPECT_TRUE(button->NeedInvalidate());
}

// Three buttons of group 1 at x 0, 40 and 80. Clicking one puts it down and lifts the others;
// clicking the down button again lifts it, leaving none down.
TEST(LbBtnGroup, AtMostOneDownAndAllMayBeUp) {
    auto window = Window();
    std::vector<TyLbBtn*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* b = new TyLbBtn(window.get());
        b->SetBounds(i * 40, 0, 30, 20);
        b->SetGroupIndex(1);
        buttons.push_back(b);
    }
    auto click = [](TyLbBtn* b) {
        // A press and release at the button's middle (15, 10) make one click.
        Mouse(*b, QEvent::MouseButtonPress, QPoint(15, 10));
        Mouse(*b, QEvent::MouseButtonRelease, QPoint(15, 10), Qt::NoButton);
    };
    auto downs = [&] {
        std::vector<bool> d;
        for (auto* b : buttons)
            d.push_back(b->Down());
        return d;
    };
    click(buttons[0]);
    EXPECT_EQ(downs(), (std::vector<bool>{true, false, false}));
    click(buttons[1]);
    EXPECT_EQ(downs(), (std::vector<bool>{false, true, false}));
    click(buttons[1]);
    EXPECT_EQ(downs(), (std::vector<bool>{false, false, false}));
}

// The label's top stands for its bottom edge: bounds (5, 10, 30, 20) give TopAlign 10 + 20 = 30.
// SetHeight(40) keeps that edge, so y becomes 30 - 40 = -10; SetHeightAlign(8) gives 30 - 8 = 22;
// SetTop(50) moves the edge, putting y at 50 - 8 = 42.
TEST(MoveLabel, NewHeightKeepsTheBottomEdge) {
    auto window = Window();
    auto* label = new TyMoveLabel(window.get());
    label->SetBounds(5, 10, 30, 20);
    EXPECT_EQ(label->TopAlign(), 30);
    EXPECT_EQ(label->GetTop(), 30);
    label->SetHeight(40);
    EXPECT_EQ(label->geometry(), QRect(5, -10, 30, 40));
    EXPECT_EQ(label->TopAlign(), 30);
    label->SetHeightAlign(8);
    EXPECT_EQ(label->geometry(), QRect(5, 22, 30, 8));
    label->SetTop(50); // Top addresses the bottom edge too
    EXPECT_EQ(label->geometry(), QRect(5, 42, 30, 8));
    EXPECT_EQ(label->TopAlign(), 50);
}

// The label starts at (40, 60) and the mouse goes from screen (45, 65) to (52, 74), a shift of (7,
// 9). Full freedom moves it to (47, 69), horizontal freedom only in x to (47, 60), vertical only
// in y to (40, 69). The last OnChangeTop value equals the final y in each mode, the unchanged 60
// included.
TEST(MoveLabel, FollowsTheMouseAsFreedomAllows) {
    struct Case {
        TFreedomMode freedom;
        QPoint expected;
    };
    for (const Case c :
         {Case{fsAll, {47, 69}}, Case{fsHorizontally, {47, 60}}, Case{fsVertically, {40, 69}}}) {
        auto window = Window();
        auto* label = new TyBaseMoveLabel(window.get());
        label->SetBounds(40, 60, 30, 12);
        label->SetFreedom(c.freedom);
        int lastTop = -1;
        label->OnChangeTop = [&](TyBaseLbBtn&, int top) { lastTop = top; };
        // Screen points keep the cursor path fixed while the label moves under it.
        MouseAtScreen(*label, QEvent::MouseButtonPress, QPoint(45, 65));
        MouseAtScreen(*label, QEvent::MouseMove, QPoint(48, 68));
        MouseAtScreen(*label, QEvent::MouseMove, QPoint(52, 74));
        MouseAtScreen(*label, QEvent::MouseButtonRelease, QPoint(52, 74));
        EXPECT_EQ(label->pos(), c.expected) << c.freedom;
        EXPECT_EQ(lastTop, c.expected.y());
        // The whole rectangle answers, the corners too.
        EXPECT_TRUE(label->HitTest(QPoint(0, 0)));
    }
}

// A vertical ruler from y 100, 60 long, with its ticks 20 wide.
TyResizeMoveLabel* VerticalRuler(QWidget* aWindow) {
    auto* ruler = new TyResizeMoveLabel(aWindow);
    ruler->SetCaption("1 mV");
    ruler->SetBounds(50, 100, 20, 60);
    ruler->SetRulerLength(60);
    ruler->SetFlangeLength(20);
    return ruler;
}

// GetRModeByPos maps a point of a 60-long ruler to a mode by style. Vertically, y 0 and 1 grab the
// top end, 57 and 60 the bottom, and 30 moves the whole; rsAll resolves y 58 to the bottom end.
// Horizontally, x 0 and 59 grab the ends, and x 30 moves even at y 0.
TEST(RulerLabel, ModeByPosition) {
    struct Case {
        TyResizeStyle style;
        int x, y;
        TResizeMode mode;
    };
    for (const Case c :
         {Case{rsVertically, 5, 0, rmTop}, Case{rsVertically, 5, 1, rmTop},
          Case{rsVertically, 5, 57, rmButtom}, Case{rsVertically, 5, 60, rmButtom},
          Case{rsVertically, 5, 30, rmMove}, Case{rsAll, 5, 58, rmButtom}, Case{rsHorizontally, 0, 5, rmLeft},
          Case{rsHorizontally, 59, 5, rmRight}, Case{rsHorizontally, 30, 0, rmMove}})
        EXPECT_EQ(GetRModeByPos(c.style, 60, c.x, c.y), c.mode) << c.style << " " << c.x << "," << c.y;
}

// Each drag starts at an end of the ruler spanning y 100 to 160. Pulling the bottom 30 down makes
// the length 90. Pulling it up 100 takes that end to 60, above the top, so the ends swap: top 60,
// length 40. Pulling the top up 20 gives top 80 and length 80; pushing it down 100, to 200, passes
// the bottom: top 160, length 40.
TEST(RulerLabel, DragsAcrossTheFarEndSwapTheEnds) {
    struct Case {
        int pressY; // where on the ruler the press lands
        int dy;     // how far the mouse goes
        int top;    // the ruler's new top
        int length; // and its length
    };
    const Case cases[] = {
        {59, 30, 100, 90},  // bottom end further down
        {59, -100, 60, 40}, // bottom end up past the top: the top end moves up
        {0, -20, 80, 80},   // top end up
        {0, 100, 160, 40},  // top end down past the bottom
    };
    for (const Case& c : cases) {
        auto window = Window();
        TyResizeMoveLabel* ruler = VerticalRuler(window.get());
        const QPoint press(55, 100 + c.pressY);
        MouseAtScreen(*ruler, QEvent::MouseMove, press); // chooses the mode
        MouseAtScreen(*ruler, QEvent::MouseButtonPress, press);
        MouseAtScreen(*ruler, QEvent::MouseMove, press + QPoint(0, c.dy));
        MouseAtScreen(*ruler, QEvent::MouseButtonRelease, press + QPoint(0, c.dy));
        EXPECT_EQ(ruler->RulerLength(), c.length) << c.pressY << " " << c.dy;
        EXPECT_EQ(ruler->y(), c.top) << c.pressY << " " << c.dy;
        // The height follows the length but never drops below MinHeight.
        EXPECT_EQ(ruler->height(), std::max(c.length, ruler->MinHeight()));
        EXPECT_EQ(ruler->x(), 50);
    }
}

// The press lands 5 into the ruler at its bottom end, with a flange of 20. Moving x by -50 makes
// the flange 20 - 50 = -30, turning it to the left of the line at x 50: length 30 and x 50 - 30 =
// 20. Moving to +5 from the press gives 20 + 5 = 25 to the right again, with x back at 50.
TEST(RulerLabel, FlangeDraggedPastTheLineMovesLeft) {
    auto window = Window();
    TyResizeMoveLabel* ruler = VerticalRuler(window.get());
    const QPoint press(55, 159);
    MouseAtScreen(*ruler, QEvent::MouseMove, press);
    MouseAtScreen(*ruler, QEvent::MouseButtonPress, press);
    MouseAtScreen(*ruler, QEvent::MouseMove, press + QPoint(-50, 0));
    EXPECT_EQ(ruler->FlangeLength(), 30);
    EXPECT_EQ(ruler->x(), 20);
    MouseAtScreen(*ruler, QEvent::MouseMove, press + QPoint(5, 0)); // back across the line
    EXPECT_EQ(ruler->FlangeLength(), 25);
    EXPECT_EQ(ruler->x(), 50);
}

// The minimum size follows the caption: the width is at least its advance plus one, and the height
// exceeds the font height. Dragging the bottom end by (-19, -58) would give length 60 - 58 = 2 and
// flange 20 - 19 = 1, so both sides clamp to the minimum.
TEST(RulerLabel, NeverSmallerThanItsCaption) {
    auto window = Window();
    TyResizeMoveLabel* ruler = VerticalRuler(window.get());
    const QFontMetrics fm(ruler->font());
    EXPECT_GE(ruler->MinWidth(), fm.horizontalAdvance("1 mV") + 1);
    EXPECT_GT(ruler->MinHeight(), fm.height());
    const QPoint press(55, 159);
    MouseAtScreen(*ruler, QEvent::MouseMove, press);
    MouseAtScreen(*ruler, QEvent::MouseButtonPress, press);
    MouseAtScreen(*ruler, QEvent::MouseMove, press + QPoint(-19, -58)); // length 2, flange 1
    EXPECT_EQ(ruler->RulerLength(), 2);
    EXPECT_EQ(ruler->height(), ruler->MinHeight());
    EXPECT_EQ(ruler->width(), ruler->MinWidth());
    // A longer caption raises the minimum at once.
    ruler->SetCaption("100 mm/mV");
    EXPECT_GE(ruler->width(), fm.horizontalAdvance("100 mm/mV") + 1);
}

// A horizontal ruler from x 50 to 110. Hovering at x 109 picks the right end; moving 100 left
// takes that end from 110 to 10, past the left end at 50. The ends swap: x becomes 10 and the
// length 50 - 10 = 40.
TEST(RulerLabel, HorizontalRulerDraggedPastItsLeftEnd) {
    auto window = Window();
    auto* ruler = new TyResizeMoveLabel(window.get());
    ruler->SetResizeStyle(rsHorizontally);
    ruler->SetCaption("1 s");
    ruler->SetBounds(50, 40, 60, 20);
    ruler->SetRulerLength(60);
    ruler->SetFlangeLength(20);
    const QPoint press(109, 45); // right end
    MouseAtScreen(*ruler, QEvent::MouseMove, press);
    ASSERT_EQ(ruler->ResizeMode(), rmRight);
    MouseAtScreen(*ruler, QEvent::MouseButtonPress, press);
    MouseAtScreen(*ruler, QEvent::MouseMove, press + QPoint(-100, 0));
    EXPECT_EQ(ruler->RulerLength(), 40);
    EXPECT_EQ(ruler->x(), 10);
    EXPECT_EQ(ruler->width(), std::max(40, ruler->MinWidth()));
}

} // namespace
