/*
 * Draws label-style buttons with a rounded-octagon shape, hover and pressed looks and optional
 * group toggling, plus labels that can be dragged and rulers that can be stretched. Qt mouse
 * events land in TyBaseLbBtn, which stores the cursor's screen position and passes left-button
 * presses and releases, and every move, to MouseDown, MouseMove and MouseUp. Subclasses redefine
 * those and DoMouseDown to add dragging and resizing. Painting goes through an offscreen ARGB
 * bitmap one pixel larger than the widget: it is filled white, drawn on, made transparent where
 * pure white, and laid on the widget at the source alpha. Geometry changes rebuild the hit region,
 * and mouse-state changes repaint only when GetNeedInvalidate allows it.
 */
#include "ui/yLbBtn.h"

#include "base/Debug.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrova {

// ---------------------------------------------------------------- helpers

void SetFontQuality(QFont& aFont, int aQuality) {
    // Quality 3 turns antialiasing off, 4 and 5 prefer it, and any other value leaves the font's
    // default.
    switch (aQuality) {
    case 3:
        aFont.setStyleStrategy(QFont::NoAntialias);
        break;
    case 4:
    case 5:
        aFont.setStyleStrategy(QFont::PreferAntialias);
        break;
    default:
        aFont.setStyleStrategy(QFont::PreferDefault);
        break;
    }
}

// An octagon with corners cut r pixels in, plus a circle of diameter 2r at each corner to round
// the cuts; with r of 0 only the octagon remains, which is then the plain rectangle. For 40 by 20
// with r of 3 the top edge runs from (3,0) to (36,0) and the circles are 6 by 6.
QRegion LbBtnRegion(int W, int H, int r) {
    const QPolygon octagon({QPoint(r, 0), QPoint(W - 1 - r, 0), QPoint(W - 1, r), QPoint(W - 1, H - 1 - r),
                            QPoint(W - 1 - r, H - 1), QPoint(r, H - 1), QPoint(0, H - 1 - r), QPoint(0, r)});
    QRegion region(octagon, Qt::WindingFill);
    if (r > 0) {
        const int d = 2 * r;
        for (const QRect& corner :
             {QRect(0, 0, d, d), QRect(W - d, 0, d, d), QRect(W - d, H - d, d, d), QRect(0, H - d, d, d)})
            region += QRegion(corner, QRegion::Ellipse);
    }
    return region;
}

// The image is converted to ARGB32 first so each scan line holds one QRgb per pixel; the key is
// masked to its colour bits, so writing it back gives a matching pixel alpha 0, and every other
// pixel is left as it was.
void ApplyColorKey(QImage& aImage, QRgb aKey) {
    if (aImage.format() != QImage::Format_ARGB32) aImage = aImage.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = aKey & 0xFFFFFF;
    for (int y = 0; y < aImage.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(aImage.scanLine(y));
        for (int x = 0; x < aImage.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key) line[x] = key; // alpha 0
    }
}

void PremultAlphaTransparent(QImage& aImage, QRgb aKey, bool aForce) {
    ApplyColorKey(aImage, aKey);
    const QRgb key = aKey & 0xFFFFFF;
    for (int y = 0; y < aImage.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(aImage.scanLine(y));
        for (int x = 0; x < aImage.width(); ++x) {
            const QRgb px = line[x];
            // Key pixels get alpha 0; with aForce every other pixel is made opaque, otherwise it
            // keeps its own alpha.
            const int alpha = (px & 0xFFFFFF) == key ? 0 : (aForce ? 255 : qAlpha(px));
            // Shifting right by 8 divides by 256, not 255, so an opaque channel of 200 becomes
            // 199.
            line[x] = qRgba(qRed(px) * alpha >> 8, qGreen(px) * alpha >> 8, qBlue(px) * alpha >> 8, alpha);
        }
    }
    // The bytes are already premultiplied, so the format is relabelled in place rather than
    // converted.
    aImage.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

// Each channel is the source times the constant alpha plus the destination times what the source
// leaves uncovered, and the result is opaque. With the constant 255, a source of red 128 at alpha
// 128 over white gives red 255 and green 127.
QRgb BlendPixel(QRgb aPremultSrc, QRgb aDst, std::uint8_t aConstAlpha) {
    const double a = aConstAlpha / 255.0;
    const double keep = 1.0 - qAlpha(aPremultSrc) / 255.0 * a;
    auto channel = [&](int s, int d) { return static_cast<int>(std::lround(s * a + d * keep)); };
    return qRgb(channel(qRed(aPremultSrc), qRed(aDst)), channel(qGreen(aPremultSrc), qGreen(aDst)),
                channel(qBlue(aPremultSrc), qBlue(aDst)));
}

bool AlphaBlendImage(QPainter& aPainter, const QImage& aImage, std::uint8_t aConstAlpha) {
    // With a null image or a painter that is not painting, nothing is drawn and false is returned
    // after a debug message.
    if (aImage.isNull() || !aPainter.isActive()) {
        DebugMsg("Label button: alpha blend failed, the control stays unpainted");
        return false;
    }
    aPainter.save();
    // The constant alpha becomes painter opacity, 255 meaning fully opaque; the image's own alpha
    // still applies on top.
    aPainter.setOpacity(aConstAlpha / 255.0);
    aPainter.drawImage(0, 0, aImage);
    aPainter.restore();
    return true;
}

namespace {

QFont LbBtnFont() {
    QFont font(QStringLiteral("Small Fonts"));
    font.setPointSize(7);
    SetFontQuality(font, 3);
    return font;
}

// Text drawn with its cell's top-left corner at the point.
void TextOut(QPainter& aPainter, int x, int y, const QString& aText) {
    const QFontMetrics fm(aPainter.font());
    // The text rectangle is one pixel wider than the text and as tall as the font.
    aPainter.drawText(QRect(x, y, fm.horizontalAdvance(aText) + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                      aText);
}

// Text centred in the aRoom pixels from aLeft, squeezed across when it is wider: the
// bitmap font the buttons were sized for is narrower than the fonts found here.
void CaptionOut(QPainter& aPainter, int aLeft, int aRoom, int y, const QString& aText) {
    const int textWidth = QFontMetrics(aPainter.font()).horizontalAdvance(aText);
    // Text that fits is centred in the room; a room of 0 or less also takes this path, and a
    // negative room shifts the text left of aLeft.
    if (textWidth <= aRoom || aRoom <= 0) {
        TextOut(aPainter, aLeft + (aRoom - textWidth) / 2, y, aText);
        return;
    }
    aPainter.save();
    aPainter.translate(aLeft, 0);
    // Only the x axis is scaled: a room of 40 for text 50 pixels wide gives a factor of 0.8, drawn
    // from aLeft.
    aPainter.scale(static_cast<double>(aRoom) / textWidth, 1.0);
    TextOut(aPainter, 0, y, aText);
    aPainter.restore();
}

} // namespace

// ---------------------------------------------------------------- TyBaseLbBtn

TyBaseLbBtn::TyBaseLbBtn(QWidget* aParent) : QWidget(aParent) {
    // The region is built for the initial size; later resizes rebuild it.
    setFont(LbBtnFont());
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_Hover, true);
    CreateRegion();
}

void TyBaseLbBtn::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Negative sizes are clamped to 0; OnChangeTop receives the requested top.
    setGeometry(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
    CreateRegion();
    if (OnChangeTop) OnChangeTop(*this, ATop);
}

void TyBaseLbBtn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    CreateRegion();
}

void TyBaseLbBtn::SetSourceAlpha(std::uint8_t Value) {
    fSourceAlpha = Value;
    Repaint();
}

void TyBaseLbBtn::SetRound(int Value) {
    // A negative rounding is clamped to 0, which gives square corners.
    fRound = std::max(Value, 0);
    CreateRegion();
    Repaint();
}

void TyBaseLbBtn::SetRectColor(TColor Value) {
    fRectColor = Value;
    Repaint();
}

void TyBaseLbBtn::SetColor(TColor Value) {
    fColor = Value;
    Repaint();
}

void TyBaseLbBtn::SetCaption(const QString& Value) {
    fCaption = Value;
    Repaint();
}

void TyBaseLbBtn::SetGlyph(const QPixmap& Value) {
    fGlyph = Value;
    Repaint();
}

bool TyBaseLbBtn::HitTest(const QPoint& aPos) const {
    return fRegion.contains(aPos);
}

bool TyBaseLbBtn::GetNeedInvalidate() const {
    // When the callback is set it decides instead of the stored flag.
    return fNeedInvalidateEvnt ? fNeedInvalidateEvnt() : fNeedInvalidate;
}

void TyBaseLbBtn::Invalidate() {
    // When GetNeedInvalidate is false, mouse and hover changes alter state without repainting.
    if (GetNeedInvalidate()) Repaint();
}

void TyBaseLbBtn::CreateRegion() {
    fRegion = LbBtnRegion(width(), height(), fRound);
}

void TyBaseLbBtn::DoMouseDown() {
    fClick = true;
    fIsPress = true;
    Invalidate();
}

void TyBaseLbBtn::DoMouseMove(const QPoint& aPos) {
    // The pressed look shows only while the button is held and the cursor is inside the region; an
    // unchanged state returns early and saves a repaint.
    const bool pressed = fClick && fRegion.contains(aPos);
    if (pressed == fIsPress) return;
    fIsPress = pressed;
    Invalidate();
}

void TyBaseLbBtn::MouseDown(const QPoint&, const QPoint&) {
    DoMouseDown();
}

void TyBaseLbBtn::MouseMove(const QPoint& aPos, const QPoint&) {
    DoMouseMove(aPos);
}

void TyBaseLbBtn::MouseUp(const QPoint& aPos) {
    // Only a release over the button is a click.
    const bool clicked = fClick && HitTest(aPos);
    fClick = false;
    fIsPress = false;
    // Only buttons with a nonzero group index toggle; switching one on switches off its group
    // mates, switching it off leaves the whole group up.
    if (clicked && fGroupIndex != 0) {
        FDown = !FDown;
        if (FDown) ReleaseGroup();
    }
    Invalidate();
    // OnClick runs after the state change, so a handler sees the new FDown.
    if (clicked && OnClick) OnClick(*this);
}

void TyBaseLbBtn::DblClick() {
    if (OnDblClick) OnDblClick(*this);
}

void TyBaseLbBtn::ReleaseGroup() {
    // Group mates are the direct children of the same parent; a button without a parent releases
    // nothing.
    if (!parentWidget()) return;
    for (TyBaseLbBtn* other : parentWidget()->findChildren<TyBaseLbBtn*>(Qt::FindDirectChildrenOnly))
        if (other != this && other->fGroupIndex == fGroupIndex && other->FDown) {
            other->FDown = false;
            other->Invalidate();
        }
}

void TyBaseLbBtn::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!HitTest(pos)) {
        event->ignore(); // the corners outside the shape belong to what lies below
        return;
    }
    // The screen position is stored before MouseDown so that DoMouseDown in the move labels can
    // read it as the drag start.
    fCursorPos = event->globalPosition().toPoint();
    // Only the left button changes the press state; OnMouseDown hears every button.
    if (event->button() == Qt::LeftButton) MouseDown(pos, fCursorPos);
    if (OnMouseDown) OnMouseDown(*this, event->button(), event->modifiers(), pos.x(), pos.y());
}

void TyBaseLbBtn::mouseMoveEvent(QMouseEvent* event) {
    fCursorPos = event->globalPosition().toPoint();
    // Stored before MouseMove so dragging measures from the current screen position.
    MouseMove(event->position().toPoint(), fCursorPos);
}

void TyBaseLbBtn::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    fCursorPos = event->globalPosition().toPoint();
    if (event->button() == Qt::LeftButton) MouseUp(pos);
    if (OnMouseUp) OnMouseUp(*this, event->button(), event->modifiers(), pos.x(), pos.y());
}

void TyBaseLbBtn::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is first handled as a press; DblClick follows only when that press landed
    // inside the shape and used the left button.
    mousePressEvent(event);
    if (event->isAccepted() && event->button() == Qt::LeftButton) DblClick();
}

void TyBaseLbBtn::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (!fEnter) {
        fEnter = true;
        Invalidate();
    }
    if (OnMouseEnter) OnMouseEnter(*this);
}

void TyBaseLbBtn::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (fEnter) {
        fEnter = false;
        Invalidate();
    }
    // Leaving drops the pressed look but not fClick, so moving back inside while still held shows
    // it again through DoMouseMove.
    fIsPress = false;
    if (OnMouseLeave) OnMouseLeave(*this);
}

void TyBaseLbBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
}

void TyBaseLbBtn::Repaint() {
    update();
    if (OnRepaintRequest) OnRepaintRequest(*this);
}

QImage& TyBaseLbBtn::ClearBitmap() {
    // Clearing drops the cached picture, so DoDrawBt redraws before the bitmap is reused.
    fHasPicture = false;
    // One pixel larger each way than the widget; the buffer is reused when size and format already
    // match.
    const QSize size(width() + 1, height() + 1);
    if (fBitmap.size() != size || fBitmap.format() != QImage::Format_ARGB32)
        fBitmap = QImage(size, QImage::Format_ARGB32);
    // White is the colour the callers key out as transparent.
    fBitmap.fill(Qt::white);
    return fBitmap;
}

void TyBaseLbBtn::RoundRect(QPainter& aPainter, const QRect& aRect) const {
    // Hovered and enabled, the outline runs on the full rectangle; otherwise it is inset one
    // pixel, so the hover shape is one pixel larger on each side.
    const bool full = fEnter && isEnabled();
    const QRect r = full ? aRect : aRect.adjusted(1, 1, -1, -1);
    // The outline runs on the rectangle's last pixels, as a rounded rectangle of 2r corners.
    aPainter.drawRoundedRect(r.adjusted(0, 0, -1, -1), fRound, fRound);
}

// The speed button's own look: face, glyph and caption, pressed one pixel down.
void TyBaseLbBtn::Paint(QPainter& aCanvas) {
    // Sunken when pressed on a clickable button or held down in a group.
    const bool sunken = (fIsPress && fClickable) || FDown;
    aCanvas.setPen(TColorToQColor(FDown ? fDownColor : fRectColor));
    // Halves the face colour: clearing each channel's lowest bit first keeps the shift from
    // spilling between channels, so 0x80FF40 becomes 0x407F20.
    aCanvas.setBrush(TColorToQColor(sunken ? (fColor & 0xFEFEFE) >> 1 : fColor));
    RoundRect(aCanvas, rect());
    // Only a press on a clickable button moves the contents one pixel right and down; a held-down
    // button stays in place.
    const int shift = fIsPress && fClickable ? 1 : 0;
    const QFontMetrics fm(font());
    // The caption is capped at the width left beside the glyph less 2 pixels, and glyph and
    // caption are centred together.
    const int textWidth =
        fCaption.isEmpty() ? 0 : std::min(fm.horizontalAdvance(fCaption), width() - fGlyph.width() - 2);
    int x = (width() - fGlyph.width() - textWidth) / 2 + shift;
    if (!fGlyph.isNull()) {
        aCanvas.drawPixmap(x, (height() - fGlyph.height()) / 2 + shift, fGlyph);
        x += fGlyph.width();
    }
    if (!fCaption.isEmpty()) {
        aCanvas.setFont(font());
        aCanvas.setPen(palette().color(QPalette::ButtonText));
        CaptionOut(aCanvas, x, textWidth, height() / 2 - fm.height() / 2 + shift, fCaption);
    }
}

// Keys are equal only when every field matches.
bool TyBaseLbBtn::TPictureKey::operator==(const TPictureKey& aOther) const = default;

// The key lists everything the cached picture shows; the source alpha is left out because it
// applies only when blending.
void TyBaseLbBtn::DoDrawBt(QPainter& aCanvas, const QRect& aRect) {
    // The picture is drawn again only when something it shows changed.
    const TPictureKey key{aRect,      size(),       fColor,
                          fRectColor, fDownColor,   FDown,
                          fIsPress,   fClickable,   fEnter && isEnabled(),
                          fCaption,   font().key(), palette().color(QPalette::ButtonText).rgba()};
    // An unchanged key reuses the cached bitmap without drawing.
    if (fHasPicture && key == fPictureKey) {
        AlphaBlendImage(aCanvas, fBitmap, fSourceAlpha);
        return;
    }
    QImage& bitmap = ClearBitmap();
    {
        QPainter p(&bitmap);
        p.setFont(font());
        p.setPen(Qt::black);
        p.setBrush(TColorToQColor(fColor));
        // The face is filled first, the caption drawn over it, then the outline drawn again
        // without a brush in the frame colour so it lies on top of both.
        RoundRect(p, aRect);
        const QFontMetrics fm(font());
        const int shift = fIsPress && fClickable ? 1 : 0;
        p.setPen(palette().color(QPalette::ButtonText));
        CaptionOut(p, 1 + shift, aRect.width() - 2, aRect.height() / 2 - fm.height() / 2 + shift, fCaption);
        p.setBrush(Qt::NoBrush);
        p.setPen(TColorToQColor(FDown ? fDownColor : fRectColor));
        RoundRect(p, aRect);
    }
    // Every pure white pixel, the corners outside the rounded face included, becomes transparent
    // and every other pixel opaque.
    PremultAlphaTransparent(bitmap, qRgb(255, 255, 255), true);
    fPictureKey = key;
    fHasPicture = true;
    AlphaBlendImage(aCanvas, bitmap, fSourceAlpha);
}

// ---------------------------------------------------------------- TyLbBtn

void TyLbBtn::Paint(QPainter& aCanvas) {
    // Paints through the cached bitmap over the whole widget.
    DoDrawBt(aCanvas, rect());
}

// ---------------------------------------------------------------- TyBmpLbBtn

TyBmpLbBtn::TyBmpLbBtn(QWidget* aParent) : TyLbBtn(aParent) {}

void TyBmpLbBtn::SetGlyphDown(const QPixmap& Value) {
    fGlyphDown = Value;
    // update alone does not call OnRepaintRequest, unlike the base class setters that go through
    // Repaint.
    update();
}

void TyBmpLbBtn::DoDrawBt(QPainter& aCanvas, const QRect&) {
    // No cache here: the glyph is redrawn on every paint.
    QImage& bitmap = ClearBitmap();
    {
        QPainter p(&bitmap);
        // The down glyph shows while pressed or held down.
        p.drawPixmap(0, 0, fIsPress || FDown ? fGlyphDown : fGlyph);
    }
    PremultAlphaTransparent(bitmap, qRgb(255, 255, 255), true);
    // Hover draws it fully opaque; otherwise at the source alpha.
    AlphaBlendImage(aCanvas, bitmap, fEnter ? 255 : fSourceAlpha);
}

void TyBmpLbBtn::MouseDown(const QPoint& aPos, const QPoint& aScreen) {
    TyLbBtn::MouseDown(aPos, aScreen);
    // A single press clears FDown after the base handling; during a double click the flag keeps
    // it.
    if (!fDoubleClick) FDown = false;
}

void TyBmpLbBtn::mouseDoubleClickEvent(QMouseEvent* event) {
    // The flag is set only while the base handler runs, which presses again through
    // mousePressEvent.
    fDoubleClick = true;
    TyLbBtn::mouseDoubleClickEvent(event);
    fDoubleClick = false;
}

// ---------------------------------------------------------------- TyBaseMoveLabel

TyBaseMoveLabel::TyBaseMoveLabel(QWidget* aParent) : TyLbBtn(aParent) {
    // Not clickable, so pressing never shifts the caption one pixel.
    fMoving = true;
    fClickable = false;
    // The base constructor's call ran TyBaseLbBtn::CreateRegion, since a derived class's functions
    // are not used during base construction; calling again installs this class's empty region.
    CreateRegion();
}

void TyBaseMoveLabel::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TyLbBtn::SetBounds(ALeft, ATop, AWidth, AHeight);
    fTop = ATop;
    fHeight = AHeight;
    // Remembers the requested top and height and resets the alignment top to the top edge.
    fTopAlign = ATop;
}

void TyBaseMoveLabel::SetTop(int Value) {
    fTop = Value;
    SetBounds(x(), GetTop(), width(), GetHeight());
}

void TyBaseMoveLabel::SetHeight(int Value) {
    fHeight = Value;
    SetBounds(x(), GetTop(), width(), GetHeight());
}

void TyBaseMoveLabel::SetTopAlign(int Value) {
    fTopAlign = Value;
    SetTop(Value);
}

void TyBaseMoveLabel::SetHeightAlign(int Value) {
    SetHeight(Value);
}

void TyBaseMoveLabel::CreateRegion() {
    fRegion = QRegion(); // the whole rectangle answers, see HitTest
}

bool TyBaseMoveLabel::HitTest(const QPoint& aPos) const {
    return rect().contains(aPos);
}

void TyBaseMoveLabel::DoMouseDown() {
    TyLbBtn::DoMouseDown();
    // The press records the cursor's screen position, the left edge and the alignment top;
    // dragging is measured from these.
    fMP = fCursorPos;
    fPL = x();
    fPT = fTopAlign;
}

void TyBaseMoveLabel::MouseMove(const QPoint& aPos, const QPoint& aScreen) {
    TyLbBtn::MouseMove(aPos, aScreen);
    // Moves only while pressed and while moving is enabled.
    if (fClick && fMoving) MoveBy(aScreen);
}

void TyBaseMoveLabel::MoveBy(const QPoint& aScreen) {
    // Pressed at screen (100, 200) with left 10 and alignment top 50, a cursor at (130, 190) gives
    // left 40 and alignment top 40; fFreedom limits which of the two change.
    if (fFreedom == fsAll || fFreedom == fsHorizontally) SetLeft(fPL + (aScreen.x() - fMP.x()));
    if (fFreedom == fsAll || fFreedom == fsVertically) SetTopAlign(fPT + (aScreen.y() - fMP.y()));
}

// ---------------------------------------------------------------- TyMoveLabel

void TyMoveLabel::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TyBaseMoveLabel::SetBounds(ALeft, ATop, AWidth, AHeight);
    // Here the alignment value is the bottom edge: top 20 and height 30 give 50.
    fTopAlign = ATop + AHeight;
}

void TyMoveLabel::SetTopAlign(int Value) {
    fTopAlign = Value;
    // Puts the bottom edge at Value, keeping the height.
    SetBounds(x(), Value - fHeight, width(), fHeight);
}

void TyMoveLabel::SetHeightAlign(int Value) {
    fHeight = Value;
    // Keeps the bottom edge fixed, so the label grows or shrinks upward.
    SetBounds(x(), fTopAlign - Value, width(), Value);
}

// ---------------------------------------------------------------- TyResizeMoveLabel

TResizeMode GetRModeByPos(TyResizeStyle aStyle, int aRulerLength, int x, int y) {
    // The top two pixel rows are the top handle; for vertical styles and rsAll the last four
    // pixels of the ruler are the bottom handle, so with a ruler of 50, y 48 is bottom, y 1 top
    // and y 20 move. The horizontal style tests x the same way for right, then left, and has no
    // top handle.
    const TResizeMode base = (0 <= y && y <= 1) ? rmTop : rmMove;
    switch (aStyle) {
    case rsVertically:
    case rsAll:
        return (aRulerLength - 3 <= y && y <= aRulerLength) ? rmButtom : base;
    case rsHorizontally:
        if (aRulerLength - 3 <= x && x <= aRulerLength) return rmRight;
        if (0 <= x && x <= 1) return rmLeft;
        return rmMove;
    }
    return rmMove;
}

TSpan DragEnd(int aOrigin, int aLength, int aDelta, bool aStartEnd) {
    // With aStartEnd the start moves and the far end stays; otherwise the end moves. Origin 100,
    // length 40 and the start dragged by 60 give origin 160 and length -20, which flips below to
    // origin 140 and length 20.
    TSpan span{aStartEnd ? aOrigin + aDelta : aOrigin, aStartEnd ? aLength - aDelta : aLength + aDelta};
    if (span.Length < 0) { // dragged past the other end: that end becomes the origin
        span.Origin += span.Length;
        span.Length = -span.Length;
    }
    return span;
}

TyResizeMoveLabel::TyResizeMoveLabel(QWidget* aParent) : TyBaseMoveLabel(aParent) {
    // Flanges shorter than 10 are drawn and measured as 10.
    fMinFlangeLength = 10;
    fResizeMode = rmButtom;
    // The width starts at the minimum width.
    SetBounds(x(), y(), fMinWidth, height());
    SetRulerLength(2);
}

void TyResizeMoveLabel::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Sizes below the minimums are raised to them.
    TyBaseMoveLabel::SetBounds(ALeft, ATop, std::max(AWidth, fMinWidth), std::max(AHeight, fMinHeight));
}

void TyResizeMoveLabel::SetResizeStyle(TyResizeStyle Value) {
    fResizeStyle = Value;
    // Single-axis styles fix the mode; rsAll keeps the current one.
    if (Value == rsVertically) fResizeMode = rmButtom;
    if (Value == rsHorizontally) fResizeMode = rmRight;
    update();
}

void TyResizeMoveLabel::SetRulerLength(int Value) {
    fRulerLength = Value;
    // The ruler length is the height for a vertical ruler, or for rsAll while dragging top or
    // bottom, and the width for a horizontal one.
    const bool lengthwise = fResizeMode == rmButtom || fResizeMode == rmTop;
    if (fResizeStyle == rsVertically || (fResizeStyle == rsAll && lengthwise)) SetHeight(Value);
    if (fResizeStyle == rsHorizontally) SetBounds(x(), y(), Value, height());
}

void TyResizeMoveLabel::SetFlangeLength(int Value) {
    // An unchanged flange returns without recomputing minimums or resizing.
    if (Value == fFlangeLength) return;
    fFlangeLength = Value;
    UpdateMinValues();
    const bool lengthwise = fResizeMode == rmButtom || fResizeMode == rmTop;
    // The flange is the cross size: width for a vertical ruler, height for a horizontal one.
    if (fResizeStyle == rsVertically || (fResizeStyle == rsAll && lengthwise))
        SetBounds(x(), y(), Value, height());
    if (fResizeStyle == rsHorizontally) SetHeight(Value);
}

void TyResizeMoveLabel::SetCaption(const QString& Value) {
    fCaption = Value;
    // Minimums depend on the font's metrics and are recomputed only once the label has a parent.
    if (parentWidget()) UpdateMinValues();
    update();
}

void TyResizeMoveLabel::SetMinWidth(int Value) {
    if (Value == fMinWidth) return;
    fMinWidth = Value;
    // Re-applying the ruler length sends the size back through the clamping SetBounds.
    SetRulerLength(fRulerLength);
}

void TyResizeMoveLabel::SetMinHeight(int Value) {
    if (Value == fMinHeight) return;
    fMinHeight = Value;
    SetRulerLength(fRulerLength);
}

// A vertical ruler with flange 20, ruler 40 and a caption 30 pixels wide and 12 high gets minimum
// width 41 and minimum height 33.
void TyResizeMoveLabel::UpdateMinValues() {
    if (!parentWidget()) return;
    const int h = std::max(fFlangeLength, fMinFlangeLength) / 2;
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(fCaption);
    const int textHeight = fm.height();
    if (fResizeStyle == rsVertically) {
        SetMinWidth(textWidth + h + 1);
        SetMinHeight(textHeight + fRulerLength / 2 + 1);
    } else if (fResizeStyle == rsHorizontally) {
        SetMinWidth(textWidth + fRulerLength / 2 + 1);
        SetMinHeight(textHeight + h + 1);
    }
}

void TyResizeMoveLabel::DoResizing() {
    // Starts a press from code at local (0, 0) with the current cursor as the drag origin; the
    // grab then keeps mouse events coming to the label until the release, wherever the cursor
    // goes.
    fCursorPos = QCursor::pos();
    MouseDown(QPoint(0, 0), fCursorPos);
    if (!isVisible()) return; // nothing to follow the mouse on screen yet
    grabMouse();
    // Tells MouseUp to release the grab.
    fGrabbed = true;
}

void TyResizeMoveLabel::DoMouseDown() {
    TyBaseMoveLabel::DoMouseDown();
    // The size, flange and ruler at the press are the bases each drag step is measured from.
    fPH = height();
    fPW = width();
    fPFL = fFlangeLength;
    fPRL = fRulerLength;
}

void TyResizeMoveLabel::MouseMove(const QPoint& aPos, const QPoint& aScreen) {
    if (!fClick) {
        TyLbBtn::MouseMove(aPos, aScreen);
        // Without a press, hovering chooses the resize mode from the position and shows the
        // matching cursor.
        fResizeMode = GetRModeByPos(fResizeStyle, fRulerLength, aPos.x(), aPos.y());
        switch (fResizeMode) {
        case rmMove:
            setCursor(Qt::PointingHandCursor);
            break;
        case rmButtom:
        case rmTop:
            setCursor(Qt::SizeVerCursor);
            break;
        case rmLeft:
        case rmRight:
            setCursor(Qt::SizeHorCursor);
            break;
        }
        return;
    }
    if (fResizeMode == rmMove) {
        TyBaseMoveLabel::MouseMove(aPos, aScreen);
        return;
    }
    // Offset from the press position in screen coordinates.
    const QPoint delta = aScreen - fMP;
    const bool vertical = fResizeMode == rmButtom || fResizeMode == rmTop;
    // A top or left handle moves the ruler's start, a bottom or right handle its end; a drag past
    // the other end swaps them through DragEnd.
    const TSpan ruler = vertical ? DragEnd(fPT, fPRL, delta.y(), fResizeMode == rmTop)
                                 : DragEnd(fPL, fPRL, delta.x(), fResizeMode == rmLeft);
    // The ticks grow across the ruler; pulled past the line they turn to its other side.
    const TSpan flange =
        vertical ? DragEnd(fPL, fPFL, delta.x(), false) : DragEnd(fPT, fPFL, delta.y(), false);
    SetRulerLength(ruler.Length);
    if (vertical) {
        SetTop(ruler.Origin);
        SetLeft(flange.Origin);
    } else {
        SetLeft(ruler.Origin);
        SetTop(flange.Origin);
    }
    SetFlangeLength(flange.Length);
    update();
}

void TyResizeMoveLabel::MouseUp(const QPoint& aPos) {
    TyBaseMoveLabel::MouseUp(aPos);
    if (fGrabbed) {
        releaseMouse();
        fGrabbed = false;
    }
    update();
}

void TyResizeMoveLabel::DoDrawBt(QPainter& aCanvas, const QRect&) {
    QImage& bitmap = ClearBitmap();
    {
        QPainter p(&bitmap);
        const QColor color = TColorToQColor(fColor);
        p.setPen(QPen(color, 1));
        p.setFont(font());
        const QFontMetrics fm(font());
        // Half the flange, at least 5; L is the ruler's last pixel.
        const int d = std::max(fFlangeLength, fMinFlangeLength) / 2;
        const int L = fRulerLength - 1;
        // Flange ticks at both ends, a 2-pixel line along the ruler's middle, and the caption
        // beside it.
        if (fResizeStyle == rsVertically) {
            p.drawLine(0, 0, 2 * d, 0);
            p.drawLine(0, L, 2 * d, L);
            p.setPen(QPen(color, 2));
            p.drawLine(d, 0, d, L);
            p.setPen(color);
            TextOut(p, d + 1, GetHeight() / 2 - fm.height() / 2, fCaption);
        } else if (fResizeStyle == rsHorizontally) {
            p.drawLine(0, 0, 0, 2 * d);
            p.drawLine(L, 0, L, 2 * d);
            p.setPen(QPen(color, 2));
            p.drawLine(0, d, L, d);
            p.setPen(color);
            TextOut(p, width() / 2 - fm.horizontalAdvance(fCaption) / 2, d + 1, fCaption);
        }
    }
    // Only keyed, not premultiplied, and drawn without the source alpha.
    ApplyColorKey(bitmap, qRgb(255, 255, 255));
    aCanvas.drawImage(0, 0, bitmap);
}

} // namespace kestrova
