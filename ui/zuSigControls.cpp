/*
 * Builds on-screen controls with the step, number and colour helpers they share: speed and
 * amplitude panels (each a caption label with plus and minus buttons and a preset menu), a set of
 * 27 channel labels, and a list of measuring rulers. A step s stands for the scale 2 to the power
 * s-1, and panels keep the current step in fScaleValue and show it through rows of the global text
 * table. All three kinds derive from TzuBaseControlContainer, which deletes their controls,
 * remembers which should show and moves them together. Panel changes funnel into SetAmpValue,
 * which notifies OnChange and reapplies the step under a lock.
 */
#include "ui/zuSigControls.h"

#include "base/Numeric.h"
#include "ui/yLocl.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QLocale>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {

// ---------------------------------------------------------------- steps and colours

double ScaleByValue(double aValue) {
    // Step s gives 2 to the power s-1, so step -1 gives 0.25, step 1 gives 1 and step 3 gives 4;
    // steps above 11, and NaN, give 1.
    return aValue <= 11 ? std::exp2(aValue - 1) : 1;
}

double ValueByScale(double aScale) {
    // Inverse for positive scales, so 0.25 gives -1 and 4 gives 3; zero, negative and NaN scales
    // give step 0.
    return aScale > 0 ? 1 + std::log2(aScale) : 0;
}

QString FloatToStrEx(double x, int aDigits) {
    // Negative aDigits keeps that many decimals and positive rounds to multiples of ten to that
    // power; under the default rounding mode halves go to the even neighbour, so 0.125 with -2
    // gives 0.12.
    aDigits = std::clamp(aDigits, -20, 20);
    // Decimal places scale up, so that 0.01 itself is never a factor.
    const double rounded = aDigits < 0
                               ? std::nearbyint(x * std::pow(10.0, -aDigits)) / std::pow(10.0, -aDigits)
                               : std::nearbyint(x / std::pow(10.0, aDigits)) * std::pow(10.0, aDigits);
    // The shortest form drops trailing zeros, so 25.00 prints as 25, and it uses the default
    // locale's decimal sign with no group separators.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(rounded, 'g', QLocale::FloatingPointShortest);
}

namespace {

// a * b / c rounded to the nearest, for non-negative operands.
int MulDiv(int a, int b, int c) {
    // Example: 155 * 90 / 100 gives (13950 + 50) / 100 = 140.
    return (a * b + c / 2) / c;
}

template <class F> TColor MapChannels(TColor aColor, F f) {
    TColor result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int channel = static_cast<int>((aColor >> shift) & 0xFF);
        result |= static_cast<TColor>(std::clamp(f(channel), 0, 255)) << shift;
    }
    return result;
}

} // namespace

TColor Lighter(TColor aColor, int aPercent) {
    aPercent = std::clamp(aPercent, 0, 100);
    // Each channel moves that share of the way to 255, so 100 at 90 percent becomes 240.
    return MapChannels(aColor, [=](int c) { return c + MulDiv(255 - c, aPercent, 100); });
}

TColor Darker(TColor aColor, int aPercent) {
    aPercent = std::clamp(aPercent, 0, 100);
    // Each channel loses that share of itself, so 200 at 20 percent becomes 160.
    return MapChannels(aColor, [=](int c) { return c - MulDiv(c, aPercent, 100); });
}

QString FormatRow(int aRow, const QString& aText) {
    const TConstList& table = ConstList();
    // A row beyond the table reads as empty here instead of raising EListError.
    QString row = aRow < table.Count() ? table.GetItems(aRow) : QString();
    // Only the first %s is replaced; a row without one comes back unchanged.
    const qsizetype at = row.indexOf(QLatin1String("%s"));
    return at < 0 ? row : row.replace(at, 2, aText);
}

// ---------------------------------------------------------------- TzuBaseControlContainer

TzuBaseControlContainer::TzuBaseControlContainer(QObject* aOwner) : QObject(aOwner) {}

TzuBaseControlContainer::~TzuBaseControlContainer() {
    for (TEntry& entry : fControls)
        delete entry.Control.data(); // null when its window has already deleted it
}

std::vector<QWidget*> TzuBaseControlContainer::Controls() const {
    std::vector<QWidget*> alive;
    for (const TEntry& entry : fControls)
        if (entry.Control) alive.push_back(entry.Control);
    return alive;
}

void TzuBaseControlContainer::SetControlVisible(QWidget* aControl, bool aVisible) {
    for (TEntry& entry : fControls)
        if (entry.Control == aControl) {
            // The state is stored even without a window, so SetParentClass can apply it once the
            // control has one.
            entry.Shown = aVisible;
            // A control without a window would become a window of its own.
            if (entry.Control->parentWidget()) entry.Control->setVisible(aVisible);
        }
}

void TzuBaseControlContainer::SetVisible(bool Value) {
    // Every live control gets this one state, which replaces any state set for it alone.
    fVisible = Value;
    for (TEntry& entry : fControls)
        if (entry.Control) SetControlVisible(entry.Control, Value);
}

void TzuBaseControlContainer::SetParentClass(QWidget* Value) {
    fParentClass = Value;
    for (TEntry& entry : fControls) {
        if (!entry.Control) continue;
        // Qt hides a widget whose parent changes, so each stored state is reapplied afterwards; a
        // null Value only detaches the controls and leaves them hidden.
        entry.Control->setParent(Value);
        if (Value) entry.Control->setVisible(entry.Shown);
    }
}

void TzuBaseControlContainer::SetNeedInvalidateEvnt(NeedInvalidateEvnt Value) {
    fNeedInvalidateEvnt = Value;
    for (TEntry& entry : fControls)
        if (auto* button = qobject_cast<TyLbBtn*>(entry.Control.data()))
            button->SetOnNeedInvalidateEvnt(Value);
}

// Width and height are ignored, and each live control shifts by the corner's move, so going from
// (10, 20) to (15, 18) moves each 5 right and 2 up.
void TzuBaseControlContainer::SetBounds(int aLeft, int aTop, int, int) {
    if (aLeft == fLeft && aTop == fTop) return;
    const int dx = aLeft - fLeft;
    const int dy = aTop - fTop;
    fLeft = aLeft;
    fTop = aTop;
    for (TEntry& entry : fControls) {
        if (!entry.Control) continue;
        if (auto* button = qobject_cast<TyBaseLbBtn*>(entry.Control.data()))
            button->SetBounds(button->x() + dx, button->y() + dy, button->width(), button->height());
        else
            entry.Control->move(entry.Control->x() + dx, entry.Control->y() + dy);
    }
}

// ---------------------------------------------------------------- TzuBaseLbPanel

namespace {

TyBaseLbBtn* NewButton(TLbPanelButtons aButtons) {
    if (aButtons == pbPlain) return new TyBaseLbBtn;
    return new TyLbBtn;
}

// Sets a flag for the life of a change; a throwing handler does not leave it set.
class TLockGuard {
public:
    explicit TLockGuard(bool& aFlag) : fFlag(aFlag) { fFlag = true; }
    ~TLockGuard() { fFlag = false; }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    bool& fFlag;
};

constexpr int cPresetCount = 5; // steps -1 to 3

} // namespace

TzuBaseLbPanel::TzuBaseLbPanel(QObject* aOwner, TLbPanelButtons aButtons) : TzuBaseControlContainer(aOwner) {
    fLabel = Add(NewButton(aButtons));
    fLabel->SetRound(4);
    fLabel->OnClick = [this](TyBaseLbBtn&) { DoLabelEvent(); };
    fIncBt = Add(NewButton(aButtons));
    fIncBt->SetCaption("+");
    fDecBt = Add(NewButton(aButtons));
    fDecBt->SetCaption("-");
    for (TyBaseLbBtn* bt : {fIncBt, fDecBt}) {
        bt->SetRound(fLabel->Round());
        // Both buttons act on mouse press and share one handler, which tells them apart by sender:
        // plus steps up one and minus steps down one.
        bt->OnMouseDown = [this](TyBaseLbBtn& aSender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            DoBtEvent(&aSender == fIncBt ? 1 : -1);
        };
    }
    fPopup = std::make_unique<QMenu>();
    fItems = new QActionGroup(fPopup.get());
    // ExclusiveOptional allows no item to be checked, which CheckItem relies on for steps that are
    // not presets.
    fItems->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (int i = 0; i < cPresetCount; ++i) {
        QAction* item = fPopup->addAction(QString());
        item->setCheckable(true);
        fItems->addAction(item);
        connect(item, &QAction::triggered, this, [this, i] { HClick(i); });
    }
    fItems->actions().at(2)->setChecked(true);
    // Inside this constructor the call reaches only TzuBaseLbPanel::Init; the speed and amplitude
    // panels call Init again in their constructors to lay out their buttons.
    Init();
}

TzuBaseLbPanel::~TzuBaseLbPanel() = default;

int TzuBaseLbPanel::CheckedItem() const {
    const QList<QAction*> items = fItems->actions();
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->isChecked()) return static_cast<int>(i);
    return -1;
}

void TzuBaseLbPanel::CheckItem(double aStep) {
    const QList<QAction*> items = fItems->actions();
    // Only a whole step from -1 to 3 counts as a preset: 2 checks item 3, while 1.5, 5 or NaN
    // uncheck every item.
    const bool preset =
        aStep == std::floor(aStep) && aStep + 1 >= 0 && aStep + 1 < static_cast<double>(items.size());
    if (preset) {
        items[static_cast<qsizetype>(aStep + 1)]->setChecked(true);
        return;
    }
    for (QAction* item : items)
        item->setChecked(false);
}

void TzuBaseLbPanel::SetItemCaptions(int aRow, double aFactor) {
    fCaptionRow = aRow;
    fCaptionFactor = aFactor;
    const QList<QAction*> items = fItems->actions();
    // Item i shows the row with %s replaced by the scale of step i - 1 times aFactor, so factor 25
    // gives 6.25, 12.5, 25, 50 and 100.
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i]->setText(
            FormatRow(aRow, FloatToStrEx(ScaleByValue(static_cast<double>(i) - 1) * aFactor, -2)));
}

int TzuBaseLbPanel::CaptionWidth(int aMinimum) const {
    // Until SetItemCaptions sets a row other than 0, or once the label is gone, only aMinimum is
    // returned.
    if (!fLabel || fCaptionRow == 0) return aMinimum;
    // The frame's rounded ends take a few pixels either side of the text.
    constexpr int cFrame = 8;
    const QFontMetrics metrics(fLabel->font());
    int widest = 0;
    // Keeps the widest caption of steps fMin to fMax in the label's font; if fMin exceeds fMax,
    // the result is the larger of aMinimum and 8.
    for (int step = fMin; step <= fMax; ++step)
        widest = std::max(widest, metrics.horizontalAdvance(FormatRow(
                                      fCaptionRow, FloatToStrEx(ScaleByValue(step) * fCaptionFactor, -2))));
    return std::max(aMinimum, widest + cFrame);
}

int TzuBaseLbPanel::Right() const {
    // Rightmost edge of the three buttons in parent coordinates, never less than fLeft; deleted
    // buttons are skipped.
    int right = fLeft;
    for (const TyBaseLbBtn* bt : {fLabel.data(), fIncBt.data(), fDecBt.data()})
        if (bt) right = std::max(right, bt->x() + bt->width());
    return right;
}

bool TzuBaseLbPanel::Alive() const {
    return fLabel && fIncBt && fDecBt;
}

QString TzuBaseLbPanel::Caption() const {
    return fLabel ? fLabel->Caption() : QString();
}

void TzuBaseLbPanel::SetCaption(const QString& Value) {
    if (fLabel) fLabel->SetCaption(Value);
}

QString TzuBaseLbPanel::Hint() const {
    return fLabel ? fLabel->toolTip() : QString();
}

void TzuBaseLbPanel::SetHint(const QString& Value) {
    if (fLabel) fLabel->setToolTip(Value);
}

void TzuBaseLbPanel::SetLeft(int Value) {
    fLeft = Value;
    Init();
}

void TzuBaseLbPanel::SetTop(int Value) {
    fTop = Value;
    Init();
}

void TzuBaseLbPanel::SetScale(double aScale) {
    SetAmpValue(ValueByScale(aScale));
}

void TzuBaseLbPanel::SetAmpValue(double aStep) {
    // The lock turns away calls made during a change, and this is what stops the SetValue call
    // below from coming back here.
    if (fLocked) return;
    TLockGuard lock(fLocked);
    // OnChange and subclass caption updates receive the new step while fScaleValue still holds the
    // old one.
    DoChange(aStep);
    fScaleValue = aStep;
    // SetValue checks the matching menu item and lets subclasses add work, such as resizing the
    // amplitude mark.
    UpdateSettings();
}

void TzuBaseLbPanel::UpdateSettings() {
    // Outside a change this reaches SetAmpValue, so Init and each relayout also notify OnChange
    // with the current step.
    SetValue(fScaleValue);
}

void TzuBaseLbPanel::SetValue(double aStep) {
    CheckItem(aStep);
    SetAmpValue(aStep);
}

void TzuBaseLbPanel::HClick(int aIndex) {
    if (fLocked) return;
    // Item 0 gives scale 0.25, which SetScale turns back into step -1.
    SetScale(ScaleByValue(aIndex - 1));
}

void TzuBaseLbPanel::DoBtEvent(int aDelta) {
    if (fLocked) return;
    // Rounding lets a fractional step move from the nearest whole one, so 2.6 acts as 3; NaN fails
    // both tests below and is ignored.
    const double current = std::nearbyint(fScaleValue);
    if (!(current >= fMin - 1 && current <= fMax + 1)) return; // far outside: no step leads back
    const int s = static_cast<int>(current) + aDelta;
    // Steps past fMin or fMax are ignored, so with fMax 3 the plus button does nothing at step 3.
    if (s < fMin || s > fMax) return;
    CheckItem(s);
    SetScale(ScaleByValue(s));
}

QPoint TzuBaseLbPanel::PopupPoint(bool& aAbove) const {
    // For an upward menu the anchor is the middle of the label's top edge, otherwise the middle of
    // its bottom edge, in the label's parent coordinates.
    aAbove = fPopupPos == ppUp;
    const QRect r = fLabel ? fLabel->geometry() : QRect();
    return QPoint(r.x() + r.width() / 2, aAbove ? r.top() : r.top() + r.height());
}

void TzuBaseLbPanel::DoLabelEvent() {
    QWidget* window = fLabel ? fLabel->parentWidget() : nullptr;
    if (!window) return;
    bool above = false;
    const QPoint at = window->mapToGlobal(PopupPoint(above));
    const QSize size = fPopup->sizeHint();
    // The menu is centred on the anchor; when it opens upwards it is raised by its own height so
    // that its bottom meets the label.
    fPopup->popup(QPoint(at.x() - size.width() / 2, above ? at.y() - size.height() : at.y()));
}

void TzuBaseLbPanel::DoChange(double aValue) {
    if (OnChange) OnChange(*this, aValue);
}

void TzuBaseLbPanel::Init() {
    UpdateSettings();
}

// ---------------------------------------------------------------- Tzu1mVLbBtn

Tzu1mVLbBtn::Tzu1mVLbBtn(QWidget* aParent) : TyLbBtn(aParent) {
    fColor = 0;
}

void Tzu1mVLbBtn::DoDrawBt(QPainter& aCanvas, const QRect&) {
    // The width is cut in thirds: the line runs along the bottom, rises at d, crosses the top and
    // drops at 2d, and width 23 gives d 7.
    const int W = width(), H = height(), d = W / 3;
    QImage& bitmap = ClearBitmap();
    {
        // The painter has its own block so its painting ends before the bitmap is processed and
        // blended.
        QPainter p(&bitmap);
        p.setPen(TColorToQColor(fColor));
        p.drawPolyline(QPolygon({QPoint(0, H - 1), QPoint(d, H - 1), QPoint(d, 1), QPoint(2 * d, 1),
                                 QPoint(2 * d, H - 1), QPoint(3 * d, H - 1)}));
        // The lighter tone runs one pixel above and left of the line, and the darker one runs just
        // right of the falling edge.
        const QColor light = TColorToQColor(Lighter(fColor, 90));
        p.setPen(light);
        p.drawPolyline(
            QPolygon({QPoint(0, H - 2), QPoint(d - 1, H - 2), QPoint(d - 1, 0), QPoint(2 * d + 1, 0)}));
        p.setPen(TColorToQColor(Darker(fColor, 20)));
        p.drawLine(2 * d + 1, 1, 2 * d + 1, H - 1);
        p.setPen(light);
        p.drawLine(2 * d + 2, H - 2, 3 * d, H - 2);
    }
    PremultAlphaTransparent(bitmap, qRgb(255, 255, 255), true);
    AlphaBlendImage(aCanvas, bitmap,
                    static_cast<std::uint8_t>(255 - RoundToInt32(fEnterAlphaRate * 255 / 100.0)));
}

// ---------------------------------------------------------------- TzuSpeedPanel

TzuSpeedPanel::TzuSpeedPanel(QObject* aOwner, TLbPanelButtons aButtons) : TzuBaseLbPanel(aOwner, aButtons) {
    SetCaption(FormatRow(2141, "25"));
    // Unlike FormatRow, GetItems raises EListError when the table ends before row 2148.
    SetHint(ConstList().GetItems(2148));
    fScaleValue = 1;
    fPopupPos = ppUp;
    SetItemCaptions(2141, 25);
    Init();
}

void TzuSpeedPanel::DoChange(double aValue) {
    TzuBaseLbPanel::DoChange(aValue);
    // The caption is 25 times the scale, so step 2 shows 50, step 0 shows 12.5 and step 1.5 shows
    // 35.36.
    SetCaption(FormatRow(2141, FloatToStrEx(ScaleByValue(aValue) * 25, -2)));
}

void TzuSpeedPanel::Init() {
    TzuBaseLbPanel::Init();
    if (!Alive()) return;
    const int h = 17;
    // Minus, label and plus share one 17-pixel row; with fLeft 0 they cover 8 to 25, 25 to 85 and
    // 85 to 102.
    fLabel->SetBounds(fLeft + 25, fTop, 60, h);
    fIncBt->SetBounds(fLeft + 25 + 60, fTop, h, h);
    fDecBt->SetBounds(fLeft + 25 - h, fTop, h, h);
}

// ---------------------------------------------------------------- TzuAmpPanel

TzuAmpPanel::TzuAmpPanel(QObject* aOwner, TLbPanelButtons aButtons) : TzuBaseLbPanel(aOwner, aButtons) {
    fAmp1mVBt = Add(new Tzu1mVLbBtn);
    fAmp1mVBt->SetEnterAlphaRate(30);
    fAmp1mVBt->OnClick = [this](TyBaseLbBtn&) {
        if (fOn1mVClick) fOn1mVClick(*this);
    };
    SetCaption(FormatRow(2140, "10"));
    SetHint(ConstList().GetItems(2149));
    fScaleValue = 1;
    fPopupPos = ppUp;
    SetItemCaptions(2140, 10);
    Init();
}

TColor TzuAmpPanel::AmpColor() const {
    return fAmp1mVBt ? fAmp1mVBt->Color() : 0;
}

void TzuAmpPanel::SetAmpColor(TColor Value) {
    if (fAmp1mVBt) fAmp1mVBt->SetColor(Value);
}

void TzuAmpPanel::SetHeight1mV(int Value) {
    fHeight1mV = Value;
    Init();
}

int TzuAmpPanel::MarkHeight(double aStep) const {
    // The product is truncated, so with fHeight1mV 40 step 2 gives 80, step -1 gives 10 and step
    // 1.5 gives 56; the clamp keeps the result within widget sizes.
    const double h = std::trunc(ScaleByValue(aStep) * fHeight1mV);
    return static_cast<int>(std::clamp(h, 0.0, static_cast<double>(QWIDGETSIZE_MAX)));
}

void TzuAmpPanel::DoChange(double aValue) {
    TzuBaseLbPanel::DoChange(aValue);
    SetCaption(FormatRow(2140, FloatToStrEx(ScaleByValue(aValue) * 10, -2)));
}

void TzuAmpPanel::Init() {
    TzuBaseLbPanel::Init();
    if (!Alive() || !fAmp1mVBt) return;
    const int markWidth = 23, h = 17;
    // The mark is 23 pixels wide at fLeft, with plus above minus just right of it; with fLeft 0
    // the label spans 40 to 100.
    fAmp1mVBt->SetBounds(fLeft, fTop, markWidth, MarkHeight(fScaleValue));
    fLabel->SetBounds(fLeft + markWidth + 17, fTop, 60, h);
    fIncBt->SetBounds(fLeft + markWidth, fTop, h, h);
    fDecBt->SetBounds(fLeft + markWidth, fTop + h, h, h);
}

void TzuAmpPanel::SetValue(double aStep) {
    TzuBaseLbPanel::SetValue(aStep);
    if (fAmp1mVBt)
        fAmp1mVBt->SetBounds(fAmp1mVBt->x(), fAmp1mVBt->y(), fAmp1mVBt->width(), MarkHeight(aStep));
}

// ---- channel labels ----

std::vector<TLabelPlace> ChannelLabelLayout(Tzu12Channels aSel, TzuViewMode aMode, int aLeft, int aTop,
                                            int aRight, int aBottom) {
    std::vector<TLabelPlace> out;
    aSel &= cDisplayChannelMask;
    const int c = GetChannelCount(aSel);
    // n counts the selected channels other than Resp and SpO2; E spaces labels H/(c+1) apart in
    // half steps, and D is the half step where the first of Resp and SpO2 falls.
    int n = c;
    const int E = 2 * (c + 1);
    int D = E;
    if (HasChannel(aSel, chResp)) {
        --n;
        D -= 2;
    }
    if (HasChannel(aSel, chSpO2)) {
        --n;
        D -= 2;
    }
    const double H = aBottom - aTop;
    const int half = (aRight - aLeft + 5) / 2;
    int x = aLeft;
    int g = 0;
    for (int ch = 0; ch < cChannelKinds; ++ch) {
        const auto channel = static_cast<Tzu12Channel>(ch);
        if (!HasChannel(aSel, channel)) continue;
        int y = 0;
        // vmMaket places labels in two columns of six rows, taking the row from the channel number
        // modulo 6; the right column starts only when V1 itself is selected.
        if (aMode == vmMaket) {
            if (channel == chV1) x = x + half + 5;
            y = aTop + static_cast<int>(std::nearbyint((ch % 6 + 1) * H / 7));
        } else {
            // Each label sits one spacing lower than the last, and g reaching D adds a half step:
            // I, II and Resp with H 80 give E 8, D 6 and tops 20, 40 and 70.
            g += 2;
            if (g == D) ++g;
            y = aTop + static_cast<int>(std::nearbyint(g * H / E));
        }
        // V1 reads Vx when exactly seven channels other than Resp and SpO2 are selected.
        const QString text =
            channel == chV1 && n == 7 ? QStringLiteral("Vx") : QString::fromLatin1(ChannelName(ch));
        out.push_back({channel, x, y, text});
    }
    return out;
}

TzuChannelsLabels::TzuChannelsLabels(QObject* aOwner, TyMoveLabelClass aMoveLabelClass)
    : TzuBaseControlContainer(aOwner), fMoveLabelClass(std::move(aMoveLabelClass)) {
    if (!fMoveLabelClass) fMoveLabelClass = [](QWidget* aParent) { return new TyMoveLabel(aParent); };
    fPopupMenu = std::make_unique<QMenu>();
    const char* items[] = {"x0.5", "x1", "x2"};
    for (int tag = 0; tag < 3; ++tag) {
        QAction* action = fPopupMenu->addAction(QString::fromLatin1(items[tag]));
        action->setData(tag);
        connect(action, &QAction::triggered, this, [this, tag] { HPopupClick(tag); });
    }
    for (int ch = 0; ch < cChannelKinds; ++ch) {
        // Labels are made in channel order, so fLabelsList[n] is channel n's label, which
        // GetLabels and PositionLb rely on.
        TyMoveLabel* label = Add(fMoveLabelClass(nullptr));
        label->SetCaption(QString::fromLatin1(ChannelName(ch)));
        label->SetHeight(20);
        label->SetBounds(label->x(), label->y(), 40, label->height());
        label->SetRound(4);
        label->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(label, &QWidget::customContextMenuRequested, this, [this, label](const QPoint& aPos) {
            // The clicked label is recorded before the menu opens, so the chosen item knows that
            // label's position.
            HContextPopup(*label);
            if (fPopupMenu) fPopupMenu->popup(label->mapToGlobal(aPos));
        });
        label->OnChangeTop = [this](TyBaseLbBtn& aSender, int aTop) { DoChangeTop(aSender, aTop); };
        fLabelsList.emplace_back(label);
        SetControlVisible(label, false);
    }
    ApplyLook();
}

TzuChannelsLabels::~TzuChannelsLabels() = default;

TyMoveLabel* TzuChannelsLabels::GetLabels(Tzu12Channel aChannel) const {
    const auto i = static_cast<std::size_t>(aChannel);
    return i < fLabelsList.size() ? fLabelsList[i].data() : nullptr;
}

int TzuChannelsLabels::GetVoltageScaleArray(int aChannel) const {
    // Scales are numbered from 1; outside 1..cVoltageScaleCount, reads give 0 and writes are
    // ignored.
    if (aChannel < 1 || aChannel > cVoltageScaleCount) return 0;
    return fVoltageScaleArray[static_cast<std::size_t>(aChannel - 1)];
}

void TzuChannelsLabels::SetVoltageScaleArray(int aChannel, int Value) {
    if (aChannel < 1 || aChannel > cVoltageScaleCount) return;
    fVoltageScaleArray[static_cast<std::size_t>(aChannel - 1)] = Value;
    PositionLb();
}

void TzuChannelsLabels::PositionLb() {
    // While the labels are hidden nothing is placed and fShown keeps its last values; SetVisible
    // lays the labels out again.
    if (!fVisible) return;
    const std::vector<TLabelPlace> places = ChannelLabelLayout(
        fSelChannels, fViewMode, fClientRect.left(), fClientRect.top(),
        fClientRect.left() + fClientRect.width(), fClientRect.top() + fClientRect.height());
    fShown.fill(false);
    for (const TLabelPlace& place : places)
        fShown[static_cast<std::size_t>(place.Channel)] = true;
    // Unselected labels are hidden first, and the selected ones then get their text, visibility
    // and position in channel order.
    for (int ch = 0; ch < cChannelKinds; ++ch) {
        TyMoveLabel* label = fLabelsList[static_cast<std::size_t>(ch)];
        if (label && !fShown[static_cast<std::size_t>(ch)]) SetControlVisible(label, false);
    }
    for (const TLabelPlace& place : places) {
        TyMoveLabel* label = fLabelsList[static_cast<std::size_t>(place.Channel)];
        if (!label) continue;
        label->SetCaption(place.Text);
        SetControlVisible(label, true);
        label->SetLeft(place.Left);
        label->SetTop(place.Top);
    }
}

void TzuChannelsLabels::SelAllChannels() {
    SetSelChannels(cStandardLeads);
}

void TzuChannelsLabels::SetViewMode(TzuViewMode Value) {
    fViewMode = Value;
    PositionLb();
}

void TzuChannelsLabels::SetSelChannels(Tzu12Channels Value) {
    fSelChannels = Value & cDisplayChannelMask;
    PositionLb();
}

void TzuChannelsLabels::SetClientRect(const QRect& Value) {
    fClientRect = Value;
    PositionLb();
}

void TzuChannelsLabels::SetShowVoltageScale(bool Value) {
    fShowVoltageScale = Value;
    PositionLb();
}

void TzuChannelsLabels::SetVisible(bool Value) {
    TzuBaseControlContainer::SetVisible(Value);
    // When Value is true the base call shows all 27 labels; PositionLb then hides the unselected
    // ones and places the rest.
    PositionLb();
}

void TzuChannelsLabels::SetParentClass(QWidget* Value) {
    TzuBaseControlContainer::SetParentClass(Value);
    PositionLb();
}

void TzuChannelsLabels::ApplyLook() {
    for (const QPointer<TyMoveLabel>& label : fLabelsList) {
        if (!label) continue;
        label->SetMoving(fMoving);
        label->SetColor(fColor);
        label->SetRectColor(fRectColor);
        QPalette palette = label->palette();
        palette.setColor(QPalette::ButtonText, TColorToQColor(fFontColor));
        label->setPalette(palette);
        label->setEnabled(fEnable);
    }
}

void TzuChannelsLabels::SetMoving(bool Value) {
    fMoving = Value;
    ApplyLook();
}

void TzuChannelsLabels::SetColor(TColor Value) {
    fColor = Value;
    ApplyLook();
}

void TzuChannelsLabels::SetFontColor(TColor Value) {
    fFontColor = Value;
    ApplyLook();
}

void TzuChannelsLabels::SetRectColor(TColor Value) {
    fRectColor = Value;
    ApplyLook();
}

void TzuChannelsLabels::SetEnable(bool Value) {
    fEnable = Value;
    ApplyLook();
}

void TzuChannelsLabels::SetChangeVoltageScaleEnable(bool Value) {
    fChangeVoltageScaleEnable = Value;
    for (QAction* action : fPopupMenu->actions())
        action->setVisible(Value);
}

void TzuChannelsLabels::HContextPopup(TyBaseLbBtn& aLabel) {
    // The position counts from 1 among shown labels in channel order, so with I, II and V1 shown,
    // V1 is 3; an unshown label leaves 0 and keeps fPopupLbCh unchanged.
    fPopupLbInd = 0;
    int position = 0;
    for (int ch = 0; ch < cChannelKinds; ++ch) {
        if (!fShown[static_cast<std::size_t>(ch)]) continue;
        ++position;
        if (fLabelsList[static_cast<std::size_t>(ch)] == &aLabel) {
            fPopupLbCh = static_cast<Tzu12Channel>(ch);
            fPopupLbInd = position;
            return;
        }
    }
}

void TzuChannelsLabels::HPopupClick(int aTag) {
    // Gains exist for positions 1 to 14 only; a later label has none to change, and
    // clamping would change another channel's gain.
    if (fPopupLbInd < 1 || fPopupLbInd > cVoltageScaleCount) return;
    if (fOnAmpChanged) fOnAmpChanged(this, fPopupLbInd, aTag);
}

void TzuChannelsLabels::DoChangeTop(TyBaseLbBtn& aSender, int aTop) {
    if (fOnChangeTop) fOnChangeTop(aSender, aTop);
}

// ---- measure rulers ----

QString RulerCaption(TyResizeStyle aStyle, int aRulerLength, double aScale) {
    // Rounding comes before a vertical ruler's division by 1000, so length 40 at scale 25 reads 1
    // vertically and 1000 horizontally.
    const double value = std::nearbyint(aRulerLength * aScale);
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(aStyle == rsVertically ? value / 1000 : value, 'g',
                           QLocale::FloatingPointShortest);
}

TzuMeasureObject::TzuMeasureObject(QWidget* aParent) : TyResizeMoveLabel(aParent) {}

void TzuMeasureObject::SetScale(double Value) {
    fScale = Value;
    UpdateRulerCaption();
}

void TzuMeasureObject::SetRulerLength(int Value) {
    TyResizeMoveLabel::SetRulerLength(Value);
    UpdateRulerCaption();
}

// One caption for a new scale and a new length alike.
void TzuMeasureObject::UpdateRulerCaption() {
    SetCaption(RulerCaption(fResizeStyle, fRulerLength, fScale));
}

TzuMeasureList::TzuMeasureList(QObject* aOwner) : TzuBaseControlContainer(aOwner) {
    fPopupMenu = std::make_unique<QMenu>();
    const TConstList& table = ConstList();
    for (int tag = 0; tag < 2; ++tag) {
        const int row = 2146 + tag;
        // Rows 2146 and 2147 name the items and are empty when the table is shorter; item 0
        // deletes the clicked ruler and item 1 deletes all rulers.
        QAction* action = fPopupMenu->addAction(row < table.Count() ? table.GetItems(row) : QString());
        connect(action, &QAction::triggered, this, [this, tag] { HPopupClick(tag); });
    }
}

TzuMeasureList::~TzuMeasureList() = default;

TzuMeasureObject* TzuMeasureList::AddMeasure(int aX, int aY, TMeasureMode aMeasureMode, TColor aColor) {
    auto* ruler = Add(new TzuMeasureObject());
    ruler->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ruler, &QWidget::customContextMenuRequested, this, [this, ruler](const QPoint& aPos) {
        HContextPopup(*ruler);
        if (fPopupMenu) fPopupMenu->popup(ruler->mapToGlobal(aPos));
    });
    ruler->SetColor(aColor);
    ruler->SetLeft(aX);
    ruler->SetTop(aY);
    // Time rulers resize horizontally with the speed scale; any other mode gives a vertical ruler
    // with the amplitude scale.
    if (aMeasureMode == mmTime) {
        ruler->SetResizeStyle(rsHorizontally);
        ruler->SetScale(fSpeedScale);
    } else {
        ruler->SetResizeStyle(rsVertically);
        ruler->SetScale(fAmpScale);
    }
    if (fNeedInvalidateEvnt) ruler->SetOnNeedInvalidateEvnt(fNeedInvalidateEvnt);
    ruler->DoResizing();
    fMeasureList.emplace_back(ruler);
    return ruler;
}

void TzuMeasureList::Clear() {
    while (!fMeasureList.empty()) {
        if (TzuMeasureObject* ruler = fMeasureList.front()) {
            ruler->hide();
            // Rulers are hidden at once but freed only when control returns to the event loop;
            // rulers already deleted are just dropped from the list.
            ruler->deleteLater();
        }
        fMeasureList.erase(fMeasureList.begin());
    }
    fPopupMoInd = -1;
}

TzuMeasureObject* TzuMeasureList::GetItems(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) return nullptr;
    return fMeasureList[static_cast<std::size_t>(aIndex)];
}

void TzuMeasureList::SetAmpScale(double Value) {
    fAmpScale = Value;
    // Only vertical rulers follow this scale, and only horizontal ones follow SetSpeedScale;
    // rulers added later take the stored value.
    for (const QPointer<TzuMeasureObject>& ruler : fMeasureList)
        if (ruler && ruler->ResizeStyle() == rsVertically) ruler->SetScale(Value);
}

void TzuMeasureList::SetSpeedScale(double Value) {
    fSpeedScale = Value;
    for (const QPointer<TzuMeasureObject>& ruler : fMeasureList)
        if (ruler && ruler->ResizeStyle() == rsHorizontally) ruler->SetScale(Value);
}

void TzuMeasureList::HContextPopup(TzuMeasureObject& aRuler) {
    fPopupMoInd = -1;
    for (std::size_t i = 0; i < fMeasureList.size(); ++i)
        if (fMeasureList[i] == &aRuler) fPopupMoInd = static_cast<int>(i);
}

void TzuMeasureList::HPopupClick(int aTag) {
    if (aTag == 1) {
        Clear();
        return;
    }
    // Any other tag, or an index with no ruler left, does nothing.
    if (aTag != 0 || fPopupMoInd < 0 || fPopupMoInd >= Count()) return;
    const auto it = fMeasureList.begin() + fPopupMoInd;
    // The ruler's own menu may still be running: it goes once control returns to the loop.
    if (TzuMeasureObject* ruler = *it) {
        ruler->hide();
        ruler->deleteLater();
    }
    fMeasureList.erase(it);
    // The index is cleared so a second choice cannot delete the ruler that moved into this index.
    fPopupMoInd = -1;
}

} // namespace kestrova
