/*
 * Builds the recorder's signal control panels on top of shared base panels and buttons, taking
 * glyphs from a lazily loaded bitmap cache. KV2Bitmap loads a fixed set of PNG resources on first
 * use and hands out references into that cache. The amplitude and speed panels add a measurement
 * button, swap in arrow glyphs and lay out their label and step buttons in Init, which their
 * constructors call after every button exists. TkvBmpBtnContainer holds four arrow buttons,
 * forwards their events with the arrow style to its own callbacks, and repeats the layout whenever
 * its position or spacing changes.
 */
#include "ui/KV2SigControls.h"

#include "ui/yLocl.h"

#include <QCoreApplication>
#include <QHash>

// Outside any namespace, as the resource initializer requires.
static void InitBitmapResources() {
    Q_INIT_RESOURCE(bitmaps);
}

namespace kestrova {

namespace {
// Function-local static cache shared by every caller of KV2Bitmap.
QHash<QString, QPixmap>& Bitmaps() {
    static QHash<QString, QPixmap> bitmaps;
    return bitmaps;
}
} // namespace

const QPixmap& KV2Bitmap(const QString& aName) {
    // Returned for unknown names, so the function can always return a reference.
    static const QPixmap none;
    QHash<QString, QPixmap>& bitmaps = Bitmaps();
    // The cache is filled on the first call and stays non-empty until the post routine clears it.
    if (bitmaps.isEmpty()) {
        InitBitmapResources();
        // Pixmaps must go while the application still exists.
        qAddPostRoutine([] { Bitmaps().clear(); });
        // Each name maps to :/bitmaps/<name>.png; a missing file still gets an entry, as a null
        // pixmap.
        for (const char* name :
             {"IDB_AMP",         "IDB_TIME",       "IDB_BT_MIN_UP",   "IDB_BT_MIN_DWN",  "IDB_BT_MIN_LFT",
              "IDB_BT_MIN_RGHT", "BMPPREVPAGE",    "BMPPREVPAGEDOWN", "BMPPREVSEC",      "BMPPREVSECDOWN",
              "BMPNEXTSEC",      "BMPNEXTSECDOWN", "BMPNEXTPAGE",     "BMPNEXTPAGEDOWN", "IDB_CLEAR",
              "IDB_FILTER_ADS",  "IDB_FILTER_005", "IDB_FILTER_50",   "IDB_FILTER_75",   "IDB_EL_CNTRL",
              "IDB_FLIP_CNTRL",  "IDB_UP",         "IDB_DOWN"})
            bitmaps.insert(name, QPixmap(QStringLiteral(":/bitmaps/%1.png").arg(QLatin1String(name))));
    }
    const auto it = bitmaps.constFind(aName);
    // The references point into the cache and stay valid while it is neither cleared nor modified.
    return it == bitmaps.constEnd() ? none : *it;
}

// ---------------------------------------------------------------- TKV2AmpPanel

TKV2AmpPanel::TKV2AmpPanel(QObject* aOwner) : TzuAmpPanel(aOwner, pbPlain) {
    // The measurement button exists but stays hidden, and SetVisible keeps it hidden.
    fAmpMeasBtn = Add(new TyBaseLbBtn);
    fAmpMeasBtn->SetGlyph(KV2Bitmap("IDB_AMP"));
    SetControlVisible(fAmp1mVBt, false);
    SetControlVisible(fAmpMeasBtn, false);
    fAmp1mVBt->setEnabled(false);
    fIncBt->SetGlyph(KV2Bitmap("IDB_BT_MIN_UP"));
    fDecBt->SetGlyph(KV2Bitmap("IDB_BT_MIN_DWN"));
    // Captions are cleared so the step buttons show only their glyphs.
    fIncBt->SetCaption(QString());
    fDecBt->SetCaption(QString());
    // Full source alpha for all five buttons, including the 1 mV mark cast to the base button
    // type.
    for (TyBaseLbBtn* bt : {fAmpMeasBtn.data(), fLabel.data(), fIncBt.data(), fDecBt.data(),
                            static_cast<TyBaseLbBtn*>(fAmp1mVBt.data())})
        bt->SetSourceAlpha(255);
    // Init runs last, once every button and glyph it lays out is in place.
    Init();
}

void TKV2AmpPanel::Init() {
    TzuAmpPanel::Init();
    // Base Init runs first; the layout below is skipped while the panel is not alive or either
    // button is absent.
    if (!Alive() || !fAmp1mVBt || !fAmpMeasBtn) return;
    fLabel->SetRound(fAmpMeasBtn->Round());
    // The label width comes from CaptionWidth(48), and everything else is placed relative to it.
    const int width = CaptionWidth(48);
    fLabel->SetBounds(fLeft, fTop, width, 16);
    const int right = fLeft + width;
    // The 22 x 22 measurement button sits above the label, near its middle: with width 48 its left
    // edge is fLeft + 11.
    fAmpMeasBtn->SetBounds(fLeft + width / 2 - 13, fTop - 22, 22, 22);
    fAmpMeasBtn->SetRound(1);
    fAmpMeasBtn->SetCaption("I");
    fAmpMeasBtn->SetEnterAlphaRate(70);
    const int h = MarkHeight(fScaleValue);
    // The height of the 1 mV mark comes from the current scale, and its middle stays at fTop + 9.
    fAmp1mVBt->SetBounds(right + 9, fTop - h / 2 + 9, 15, h);
    // The step buttons start one pixel inside the label's right edge, and the second overlaps the
    // first by one pixel, so neighbouring borders coincide.
    fIncBt->SetBounds(right - 1, fTop, 15, 16);
    fIncBt->SetRound(1);
    fDecBt->SetBounds(fIncBt->x() + fIncBt->width() - 1, fTop, 15, 16);
    fDecBt->SetRound(1);
}

void TKV2AmpPanel::SetValue(double aStep) {
    // After the base update only the top of the mark moves, so its middle follows MarkHeight of
    // the new step while x, width and height stay as they are.
    TzuAmpPanel::SetValue(aStep);
    if (!fAmp1mVBt) return;
    fAmp1mVBt->SetBounds(fAmp1mVBt->x(), fTop - MarkHeight(aStep) / 2 + 9, fAmp1mVBt->width(),
                         fAmp1mVBt->height());
}

void TKV2AmpPanel::SetVisible(bool Value) {
    TzuAmpPanel::SetVisible(Value);
    // Whatever the base shows, the measurement button stays hidden.
    SetControlVisible(fAmpMeasBtn, false);
}

// ---------------------------------------------------------------- Tkv2SpeedPanel

Tkv2SpeedPanel::Tkv2SpeedPanel(QObject* aOwner) : TzuSpeedPanel(aOwner, pbPlain) {
    // The time measurement button is created hidden, with its tooltip text taken from ConstList.
    fTimeMeasBtn = Add(new TyBaseLbBtn);
    fTimeMeasBtn->SetGlyph(KV2Bitmap("IDB_TIME"));
    fTimeMeasBtn->setToolTip(ConstList().GetItems(391));
    fIncBt->SetGlyph(KV2Bitmap("IDB_BT_MIN_RGHT"));
    fDecBt->SetGlyph(KV2Bitmap("IDB_BT_MIN_LFT"));
    SetControlVisible(fTimeMeasBtn, false);
    fIncBt->SetCaption(QString());
    fDecBt->SetCaption(QString());
    for (TyBaseLbBtn* bt : {fTimeMeasBtn.data(), fLabel.data(), fIncBt.data(), fDecBt.data()})
        bt->SetSourceAlpha(255);
    fLabel->SetGroupIndex(0);
    Init();
}

void Tkv2SpeedPanel::Init() {
    TzuSpeedPanel::Init();
    if (!Alive()) return;
    const int width = CaptionWidth(48);
    fLabel->SetBounds(fLeft, fTop, width, 16);
    fLabel->SetRound(1);
    // Unlike the amplitude panel, the decrease (left) button comes first and the increase button
    // follows, each overlapping its neighbour by one pixel.
    fDecBt->SetBounds(fLeft + width - 1, fTop, 15, 16);
    fDecBt->SetRound(1);
    fIncBt->SetBounds(fDecBt->x() + fDecBt->width() - 1, fTop, 15, 16);
    fIncBt->SetRound(1);
}

// ---------------------------------------------------------------- TkvBmpLbBtn

void TkvBmpLbBtn::SetArrowStyle(TArrowStyle Value) {
    fArrowStyle = Value;
    QString name;
    switch (Value) {
    case asPrevPage:
        name = "BMPPREVPAGE";
        break;
    case asPrevSec:
        name = "BMPPREVSEC";
        break;
    case asNextSec:
        name = "BMPNEXTSEC";
        break;
    case asNextPage:
        name = "BMPNEXTPAGE";
        break;
    case asNone:
        break;
    }
    // asNone leaves the name empty, which clears both glyphs; the pressed glyph uses the same name
    // with DOWN appended.
    SetGlyph(name.isEmpty() ? QPixmap() : KV2Bitmap(name));
    SetGlyphDown(name.isEmpty() ? QPixmap() : KV2Bitmap(name + "DOWN"));
    // With a glyph, the button is resized to it at its current position; without one, the size is
    // left alone.
    if (!fGlyph.isNull()) SetBounds(x(), y(), fGlyph.width(), fGlyph.height());
}

// ---------------------------------------------------------------- TkvBmpBtnContainer

TkvBmpBtnContainer::TkvBmpBtnContainer(QObject* aOwner) : TzuBaseControlContainer(aOwner) {
    // Button order, and so layout order, is previous page, previous second, next second, next
    // page. The tooltips come from consecutive ConstList entries starting at 3081.
    const TArrowStyle styles[] = {asPrevPage, asPrevSec, asNextSec, asNextPage};
    for (std::size_t i = 0; i < fButtons.size(); ++i) {
        auto* bt = Add(new TkvBmpLbBtn);
        bt->SetArrowStyle(styles[i]);
        bt->setToolTip(ConstList().GetItems(3081 + static_cast<int>(i)));
        // Each handler casts back to the arrow button and passes its style, so one container
        // callback can tell the four buttons apart; an unset callback drops the event.
        bt->OnClick = [this](TyBaseLbBtn& b) {
            auto& arrow = static_cast<TkvBmpLbBtn&>(b);
            if (fOnBtnClick) fOnBtnClick(arrow, arrow.ArrowStyle());
        };
        bt->OnDblClick = [this](TyBaseLbBtn& b) {
            auto& arrow = static_cast<TkvBmpLbBtn&>(b);
            if (fOnBtnDblClick) fOnBtnDblClick(arrow, arrow.ArrowStyle());
        };
        bt->OnMouseDown = [this](TyBaseLbBtn& b, Qt::MouseButton aButton, Qt::KeyboardModifiers aShift,
                                 int aX, int aY) {
            auto& arrow = static_cast<TkvBmpLbBtn&>(b);
            if (fOnBtnMouseDown) fOnBtnMouseDown(arrow, aButton, aShift, aX, aY, arrow.ArrowStyle());
        };
        bt->OnMouseUp = [this](TyBaseLbBtn& b, Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, int aX,
                               int aY) {
            auto& arrow = static_cast<TkvBmpLbBtn&>(b);
            if (fOnBtnMouseUp) fOnBtnMouseUp(arrow, aButton, aShift, aX, aY, arrow.ArrowStyle());
        };
        fButtons[i] = bt;
    }
    Init(true);
}

TkvBmpLbBtn* TkvBmpBtnContainer::Button(TArrowStyle aArrow) const {
    // Linear search that skips buttons already destroyed, since QPointer reads null for them.
    for (const QPointer<TkvBmpLbBtn>& bt : fButtons)
        if (bt && bt->ArrowStyle() == aArrow) return bt;
    return nullptr;
}

void TkvBmpBtnContainer::Init(bool aFull) {
    // Buttons go left to right with fBtnSeparator before each, all offset from the top by one
    // separator; the size of the first live button stands for all of them.
    int left = fLeft + fBtnSeparator;
    QSize button;
    for (const QPointer<TkvBmpLbBtn>& bt : fButtons) {
        if (!bt) continue;
        bt->SetBounds(left, fTop + fBtnSeparator, bt->width(), bt->height());
        left += bt->width() + fBtnSeparator;
        if (button.isEmpty()) button = bt->size();
    }
    // The size is recomputed on a full init or while it is still unset. For example, 20-pixel
    // buttons with separator 2 give 4 * 20 + 5 * 2 = 90; the height leaves out the separator.
    if (aFull || fWidth == 0 || fHeight == 0) {
        fWidth = 4 * button.width() + 5 * fBtnSeparator;
        fHeight = button.height();
    }
}

void TkvBmpBtnContainer::SetLeft(int Value) {
    fLeft = Value;
    // Moving keeps the size, since a partial init only repositions the buttons.
    Init(false);
}

void TkvBmpBtnContainer::SetTop(int Value) {
    fTop = Value;
    Init(false);
}

void TkvBmpBtnContainer::SetBtnSeparator(int Value) {
    fBtnSeparator = Value;
    // A new separator changes the total width, so a full init runs.
    Init(true);
}

void TkvBmpBtnContainer::SetBtnDown(TArrowStyle aArrow, bool aDown) {
    TkvBmpLbBtn* bt = Button(aArrow);
    // Nothing happens for a missing button or an unchanged state, so no repaint is requested then.
    if (!bt || bt->Down() == aDown) return;
    bt->SetDown(aDown);
    bt->update();
}

void TkvBmpBtnContainer::SetAllBtnDown(bool aDown) {
    // Goes through SetBtnDown so unchanged buttons are not repainted.
    for (const QPointer<TkvBmpLbBtn>& bt : fButtons)
        if (bt) SetBtnDown(bt->ArrowStyle(), aDown);
}

} // namespace kestrova
