#pragma once
// Small owner-drawn controls of the strip editor: a rounded, semi-transparent label button
// with its own hit region and hover and press states, a variant that shows pictures, a
// label the user drags, a variant whose TopAlign is its bottom edge, and a ruler label with
// end ticks and a caption that the user moves and resizes. From TyLbBtn on the controls
// draw into an off-screen image whose white pixels are transparent, premultiply it and
// blend it onto the parent with a constant alpha.

#include "ui/Palette.h"

#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <functional>

class QFont;
class QPainter;

namespace kestrova {

enum TFreedomMode { fsAll, fsHorizontally, fsVertically };
enum TResizeMode { rmButtom, rmTop, rmLeft, rmRight, rmMove };
enum TyResizeStyle { rsVertically, rsHorizontally, rsAll };

class TyBaseLbBtn;
class TyMoveLabel;

using NeedInvalidateEvnt = std::function<bool()>;
using TzuOnChangeIntVal = std::function<void(TyBaseLbBtn& Sender, int aValue)>;
using TLbBtnNotifyEvent = std::function<void(TyBaseLbBtn& Sender)>;
using TLbBtnMouseEvent = std::function<void(TyBaseLbBtn& Sender, Qt::MouseButton aButton,
                                            Qt::KeyboardModifiers aShift, int aX, int aY)>;
// Makes the label a container creates; the container parents and owns what it returns.
using TyMoveLabelClass = std::function<TyMoveLabel*(QWidget* aParent)>;

// Font quality as the platform's font description numbers it: 3 draws without antialiasing,
// 4 and 5 antialiased, anything else the default.
void SetFontQuality(QFont& aFont, int aQuality);

// The hit region of a W x H button with corner radius r: an octagon with the four corner
// ellipses added.
QRegion LbBtnRegion(int W, int H, int r);

// Pixels of the key colour become transparent; the others keep their colour and get alpha 255.
void ApplyColorKey(QImage& aImage, QRgb aKey);
// Colour key as above (when aForce, every other pixel gets alpha 255), then each colour
// byte = byte * alpha >> 8. The image becomes Format_ARGB32_Premultiplied.
void PremultAlphaTransparent(QImage& aImage, QRgb aKey, bool aForce);
// One pixel of a premultiplied source blended onto an opaque destination with a constant
// alpha: dst = src * a + dst * (1 - srcAlpha * a), a = aConstAlpha / 255.
QRgb BlendPixel(QRgb aPremultSrc, QRgb aDst, std::uint8_t aConstAlpha);
// Draws a premultiplied image at (0, 0) with the constant alpha. False, after logging, when
// there is nothing to blend or nowhere to blend it; never shows anything to the user.
bool AlphaBlendImage(QPainter& aPainter, const QImage& aImage, std::uint8_t aConstAlpha);

class TyBaseLbBtn : public QWidget {
    Q_OBJECT
public:
    explicit TyBaseLbBtn(QWidget* aParent = nullptr);

    // Every change of position or size goes through here.
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    void SetLeft(int Value) { SetBounds(Value, y(), width(), height()); }

    std::uint8_t SourceAlpha() const { return fSourceAlpha; }
    void SetSourceAlpha(std::uint8_t Value);
    int Round() const { return fRound; }
    void SetRound(int Value);
    TColor RectColor() const { return fRectColor; }
    void SetRectColor(TColor Value);
    TColor Color() const { return fColor; }
    void SetColor(TColor Value);
    TColor DownColor() const { return fDownColor; }
    void SetDownColor(TColor Value) { fDownColor = Value; }
    bool Down() const { return FDown; }
    // Stores without repainting.
    void SetDown(bool Value) { FDown = Value; }
    bool Clickable() const { return fClickable; }
    void SetClickable(bool Value) { fClickable = Value; }
    std::uint8_t EnterAlphaRate() const { return fEnterAlphaRate; }
    void SetEnterAlphaRate(std::uint8_t Value) { fEnterAlphaRate = Value; }
    QString Caption() const { return fCaption; }
    virtual void SetCaption(const QString& Value);
    QPixmap Glyph() const { return fGlyph; }
    void SetGlyph(const QPixmap& Value);
    // Buttons of one parent with the same non-zero index form a group: at most one is down,
    // and a click on the down one raises it, so all may be up.
    int GroupIndex() const { return fGroupIndex; }
    void SetGroupIndex(int Value) { fGroupIndex = Value; }

    bool NeedInvalidate() const { return GetNeedInvalidate(); }
    void SetNeedInvalidate(bool Value) { fNeedInvalidate = Value; }
    void SetOnNeedInvalidateEvnt(NeedInvalidateEvnt Value) { fNeedInvalidateEvnt = std::move(Value); }

    bool Entered() const { return fEnter; }
    bool IsPress() const { return fIsPress; }
    const QRegion& Region() const { return fRegion; }
    const QImage& Bitmap() const { return fBitmap; }
    // Whether a client point belongs to the control.
    virtual bool HitTest(const QPoint& aPos) const;
    // Paints the control with a painter an owner set up, as its paint event would.
    void PaintOn(QPainter& aPainter) { Paint(aPainter); }

    TzuOnChangeIntVal OnChangeTop;
    TLbBtnNotifyEvent OnMouseEnter;
    TLbBtnNotifyEvent OnMouseLeave;
    TLbBtnNotifyEvent OnClick;
    TLbBtnNotifyEvent OnDblClick;
    TLbBtnMouseEvent OnMouseDown;
    TLbBtnMouseEvent OnMouseUp;
    // Raised whenever the control asks to be repainted, for an owner that paints it.
    TLbBtnNotifyEvent OnRepaintRequest;

protected:
    virtual void DoMouseDown();
    virtual void DoMouseMove(const QPoint& aPos);
    virtual void CreateRegion();
    virtual void DoDrawBt(QPainter& aCanvas, const QRect& aRect);
    virtual void Paint(QPainter& aCanvas);
    // The press of a left button at a client point, its screen point given.
    virtual void MouseDown(const QPoint& aPos, const QPoint& aScreen);
    virtual void MouseMove(const QPoint& aPos, const QPoint& aScreen);
    virtual void MouseUp(const QPoint& aPos);
    virtual void DblClick();
    // Repaints when the repaint test allows it.
    void Invalidate();
    void Repaint();
    bool GetNeedInvalidate() const;
    // The off-screen image for the current size, filled white.
    QImage& ClearBitmap();
    // The rounded outline, the full rectangle or inset by one pixel.
    void RoundRect(QPainter& aPainter, const QRect& aRect) const;
    void ReleaseGroup();
    // The cursor's screen position at the last mouse event.
    QPoint fCursorPos;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    std::uint8_t fSourceAlpha = 170;
    bool fEnter = false;
    int fRound = 0;
    bool fIsPress = false;
    bool fClick = false;
    bool fNeedInvalidate = true;
    NeedInvalidateEvnt fNeedInvalidateEvnt;
    std::uint8_t fEnterAlphaRate = 0;
    TColor fRectColor = 0;
    TColor fColor = 0xC0C0C0;
    bool fClickable = true;
    bool FDown = false;
    TColor fDownColor = 0;
    int fGroupIndex = 0;
    QString fCaption;
    QPixmap fGlyph;
    QRegion fRegion;
    QImage fBitmap;

private:
    // What the label look of DoDrawBt depends on; its picture is kept while this stays.
    struct TPictureKey {
        QRect Rect;
        QSize Size;
        TColor Color, RectColor, DownColor;
        bool Down, IsPress, Clickable, Entered;
        QString Caption;
        QString Font;
        QRgb Text;
        bool operator==(const TPictureKey& aOther) const;
    };
    TPictureKey fPictureKey{};
    bool fHasPicture = false;
};

class TyLbBtn : public TyBaseLbBtn {
    Q_OBJECT
public:
    using TyBaseLbBtn::TyBaseLbBtn;

protected:
    void Paint(QPainter& aCanvas) override;
};

class TyBmpLbBtn : public TyLbBtn {
    Q_OBJECT
public:
    explicit TyBmpLbBtn(QWidget* aParent = nullptr);
    QPixmap GlyphDown() const { return fGlyphDown; }
    void SetGlyphDown(const QPixmap& Value);

protected:
    void DoDrawBt(QPainter& aCanvas, const QRect& aRect) override;
    void MouseDown(const QPoint& aPos, const QPoint& aScreen) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    QPixmap fGlyphDown;
    bool fDoubleClick = false;
};

class TyBaseMoveLabel : public TyLbBtn {
    Q_OBJECT
public:
    explicit TyBaseMoveLabel(QWidget* aParent = nullptr);

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    int TopAlign() const { return fTopAlign; }
    virtual void SetTopAlign(int Value);
    int HeightAlign() const { return GetHeight(); }
    virtual void SetHeightAlign(int Value);
    virtual void SetHeight(int Value);
    virtual void SetTop(int Value);
    virtual int GetHeight() const { return fHeight; }
    virtual int GetTop() const { return fTop; }
    TFreedomMode Freedom() const { return fFreedom; }
    void SetFreedom(TFreedomMode Value) { fFreedom = Value; }
    bool Moving() const { return fMoving; }
    void SetMoving(bool Value) { fMoving = Value; }
    bool HitTest(const QPoint& aPos) const override;

protected:
    void CreateRegion() override;
    void DoMouseDown() override;
    void MouseMove(const QPoint& aPos, const QPoint& aScreen) override;
    // Follows the mouse from the press as Freedom allows.
    void MoveBy(const QPoint& aScreen);

    int fHeight = 0;
    int fTop = 0;
    QPoint fMP;
    int fPT = 0;
    int fPL = 0;
    TFreedomMode fFreedom = fsAll;
    bool fLocked = false;
    bool fMoving = true;
    int fTopAlign = 0;
};

// TopAlign is the bottom edge: a new height keeps the bottom where it is.
class TyMoveLabel : public TyBaseMoveLabel {
    Q_OBJECT
public:
    using TyBaseMoveLabel::TyBaseMoveLabel;

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetHeight(int Value) override { SetHeightAlign(Value); }
    void SetHeightAlign(int Value) override;
    void SetTop(int Value) override { SetTopAlign(Value); }
    void SetTopAlign(int Value) override;
    int GetTop() const override { return fTopAlign; }
};

// Where a press on a ruler label grabs it.
TResizeMode GetRModeByPos(TyResizeStyle aStyle, int aRulerLength, int x, int y);

struct TSpan {
    int Origin;
    int Length;
};
// A span [aOrigin, aOrigin + aLength) with one end dragged by aDelta: the start end when
// aStartEnd, else the far end. Dragged past the other end, that end becomes the origin and
// the length stays positive.
TSpan DragEnd(int aOrigin, int aLength, int aDelta, bool aStartEnd);

class TyResizeMoveLabel : public TyBaseMoveLabel {
    Q_OBJECT
public:
    explicit TyResizeMoveLabel(QWidget* aParent = nullptr);

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    TyResizeStyle ResizeStyle() const { return fResizeStyle; }
    void SetResizeStyle(TyResizeStyle Value);
    TResizeMode ResizeMode() const { return fResizeMode; }
    int RulerLength() const { return fRulerLength; }
    virtual void SetRulerLength(int Value);
    int FlangeLength() const { return fFlangeLength; }
    void SetFlangeLength(int Value);
    // The ruler's caption; the minimum size follows it.
    void SetCaption(const QString& Value) override;
    int MinWidth() const { return fMinWidth; }
    void SetMinWidth(int Value);
    int MinHeight() const { return fMinHeight; }
    void SetMinHeight(int Value);
    // A newly placed ruler follows the mouse at once, as if pressed where the cursor is.
    void DoResizing();

protected:
    void DoDrawBt(QPainter& aCanvas, const QRect& aRect) override;
    void DoMouseDown() override;
    void MouseMove(const QPoint& aPos, const QPoint& aScreen) override;
    void MouseUp(const QPoint& aPos) override;
    void UpdateMinValues();

    TResizeMode fResizeMode = rmMove;
    int fPH = 0;
    int fPW = 0;
    int fPFL = 0;
    int fPRL = 0;
    TyResizeStyle fResizeStyle = rsVertically;
    int fMinWidth = 0;
    int fMinHeight = 0;
    int fFlangeLength = 0;
    int fRulerLength = 0;
    QString fCaption;
    int fMinFlangeLength = 10;
    bool fGrabbed = false; // the mouse is held by DoResizing until the next release
};

} // namespace kestrova
