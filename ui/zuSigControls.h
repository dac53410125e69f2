#pragma once
// Groups of controls that are positioned, shown and parented together without a window of
// their own, and the stepped value selectors built on them: a caption button with "+" and
// "-" buttons and a popup of preset steps, in an amplitude flavour (with a 1 mV mark) and a
// sweep-speed flavour. A step v stands for the scale 2^(v-1).

#include "ui/yLbBtn.h"
#include "ui/ySelForm.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;

namespace kestrova {

// 2^(v-1) for v <= 11, else 1.
double ScaleByValue(double aValue);
// 1 + log2(s); 0 for a scale of 0 or below.
double ValueByScale(double aScale);
// The default text of x rounded to aDigits decimal places when aDigits is negative (-2 keeps
// two decimals), to tens, hundreds, ... when positive; aDigits is held to -20..20.
QString FloatToStrEx(double x, int aDigits);
// Each channel of a $00BBGGRR colour moved towards white or black by aPercent.
TColor Lighter(TColor aColor, int aPercent);
TColor Darker(TColor aColor, int aPercent);
// A text-table row with "%s" replaced by the text.
QString FormatRow(int aRow, const QString& aText);

enum TPopupPos { ppUp, ppDown };

// Drawing mode of a signal view: sweeping over the old picture, paused, or paged.
enum TzuSignalMode { smStarted, smPaused, smStoped };

class TzuBaseLbPanel;
using TzuValChangeEvent = std::function<void(TzuBaseLbPanel& aSender, double aValue)>;
using TkvSpeedChangeEvent = std::function<void(TzuBaseLbPanel& aSender, int aValue)>;

// Holds controls that are parented to a window of the caller's choice. The window deletes
// them when it goes first; otherwise the container deletes those still alive. Guarded
// pointers keep either order from deleting a control twice.
class TzuBaseControlContainer : public QObject {
    Q_OBJECT
public:
    explicit TzuBaseControlContainer(QObject* aOwner = nullptr);
    ~TzuBaseControlContainer() override;

    bool Visible() const { return fVisible; }
    virtual void SetVisible(bool Value);
    QWidget* ParentClass() const { return fParentClass; }
    virtual void SetParentClass(QWidget* Value);
    virtual void SetNeedInvalidateEvnt(NeedInvalidateEvnt Value);
    // Moves the contained controls by the change of position.
    virtual void SetBounds(int aLeft, int aTop, int aWidth, int aHeight);
    int Left() const { return fLeft; }
    int Top() const { return fTop; }
    virtual void SetLeft(int Value) { SetBounds(Value, fTop, 0, 0); }
    virtual void SetTop(int Value) { SetBounds(fLeft, Value, 0, 0); }
    QWidget* Parent() const { return fParent; }
    void SetParent(QWidget* Value) { fParent = Value; }

    // The controls still alive, in the order they were added.
    std::vector<QWidget*> Controls() const;

protected:
    // Takes a control created without a parent into the container.
    template <class T> T* Add(T* aControl) {
        fControls.push_back({QPointer<QWidget>(aControl), true});
        if (fParentClass) {
            aControl->setParent(fParentClass);
            aControl->setVisible(fVisible);
        }
        return aControl;
    }
    // Shows or hides one control; kept when the parent window changes.
    void SetControlVisible(QWidget* aControl, bool aVisible);

    QPointer<QWidget> fParentClass;
    NeedInvalidateEvnt fNeedInvalidateEvnt;
    bool fVisible = true;
    QPointer<QWidget> fParent;
    int fLeft = 0;
    int fTop = 0;

private:
    struct TEntry {
        QPointer<QWidget> Control;
        bool Shown;
    };
    std::vector<TEntry> fControls;
};

// Which kind of buttons a selector is made of.
enum TLbPanelButtons {
    pbLabel, // drawn label buttons
    pbPlain  // plain buttons that show glyphs
};

class TzuBaseLbPanel : public TzuBaseControlContainer {
    Q_OBJECT
public:
    explicit TzuBaseLbPanel(QObject* aOwner = nullptr, TLbPanelButtons aButtons = pbLabel);
    ~TzuBaseLbPanel() override;

    // The scale; assigning one raises OnChange, also when the step stays.
    double Value() const { return ScaleByValue(fScaleValue); }
    void SetScale(double aScale);
    // The current step.
    double Step() const { return fScaleValue; }
    // Applies a step to the popup and raises OnChange outside a change in progress.
    virtual void SetValue(double aStep);
    QString Caption() const;
    void SetCaption(const QString& Value);
    QString Hint() const;
    void SetHint(const QString& Value);
    void SetLeft(int Value) override;
    void SetTop(int Value) override;
    int Min() const { return fMin; }
    int Max() const { return fMax; }
    TPopupPos PopupPos() const { return fPopupPos; }

    TyBaseLbBtn* Label() const { return fLabel; }
    TyBaseLbBtn* IncBt() const { return fIncBt; }
    TyBaseLbBtn* DecBt() const { return fDecBt; }
    QMenu* Popup() const { return fPopup.get(); }
    // The checked preset item, -1 for none.
    int CheckedItem() const;
    // Where the popup opens for the caption button, in the parent window's coordinates, and
    // whether it hangs above that point.
    QPoint PopupPoint(bool& aAbove) const;

    TzuValChangeEvent OnChange;

    // Lays the controls out and re-applies the step.
    virtual void Init();
    // Every control of the selector is still alive.
    bool Alive() const;
    // The right edge of the caption and its buttons, in the parent window's coordinates.
    int Right() const;
    // A press on "+" (aDelta 1) or "-" (aDelta -1).
    void DoBtEvent(int aDelta);
    // A click on popup item aIndex.
    void HClick(int aIndex);
    // Opens the popup at the caption button.
    void DoLabelEvent();

protected:
    virtual void DoChange(double aValue);
    void SetAmpValue(double aStep);
    void UpdateSettings();
    // Checks item aStep + 1, or none when the step is not one of the presets.
    void CheckItem(double aStep);
    void SetItemCaptions(int aRow, double aFactor);
    // The caption button's width for the widest caption over the steps, at least aMinimum.
    int CaptionWidth(int aMinimum) const;

    TPopupPos fPopupPos = ppDown;
    bool fLocked = false;
    int fMax = 5;
    int fMin = -1;
    std::unique_ptr<QMenu> fPopup;
    QActionGroup* fItems = nullptr;
    // Guarded: the parent window may delete the controls before the panel goes.
    QPointer<TyBaseLbBtn> fLabel;
    double fScaleValue = 1;
    QPointer<TyBaseLbBtn> fIncBt;
    QPointer<TyBaseLbBtn> fDecBt;
    // The text-table row and factor of the captions.
    int fCaptionRow = 0;
    double fCaptionFactor = 1;
};

class Tzu1mVLbBtn : public TyLbBtn {
    Q_OBJECT
public:
    explicit Tzu1mVLbBtn(QWidget* aParent = nullptr);

protected:
    void DoDrawBt(QPainter& aCanvas, const QRect& aRect) override;
};

class TzuSpeedPanel : public TzuBaseLbPanel {
    Q_OBJECT
public:
    explicit TzuSpeedPanel(QObject* aOwner = nullptr, TLbPanelButtons aButtons = pbLabel);
    void Init() override;

    // Kept for owners that assign it; the panel reports through OnChange.
    TkvSpeedChangeEvent fOnSpeedChange;

protected:
    void DoChange(double aValue) override;
};

class TzuAmpPanel : public TzuBaseLbPanel {
    Q_OBJECT
public:
    explicit TzuAmpPanel(QObject* aOwner = nullptr, TLbPanelButtons aButtons = pbLabel);
    void Init() override;
    void SetValue(double aStep) override;
    int Height1mV() const { return fHeight1mV; }
    virtual void SetHeight1mV(int Value);
    TColor AmpColor() const;
    void SetAmpColor(TColor Value);
    Tzu1mVLbBtn* Amp1mVBt() const { return fAmp1mVBt; }

    std::function<void(TzuAmpPanel& aSender)> fOn1mVClick;

protected:
    void DoChange(double aValue) override;
    // The 1 mV mark's height at a step, held to what a widget may be.
    int MarkHeight(double aStep) const;

    int fHeight1mV = 0;
    QPointer<Tzu1mVLbBtn> fAmp1mVBt;
};

// ---- channel labels ----

enum TzuViewMode { vmAll, vmMaket, vmSix, vmOne, vmSelected, vmRawData };
using TzuViewModeChangeEvent =
    std::function<void(QObject* aSender, TzuViewMode aViewMode, Tzu12Channels aSelChannels)>;
using TkvAmpChangedEvent = std::function<void(QObject* aSender, int aChannelNo, int aValue)>;
enum TMeasureMode { mmTime, mmAmp };

// Channel gains exist for visible positions 1 to 14.
inline constexpr int cVoltageScaleCount = 14;

struct TLabelPlace {
    Tzu12Channel Channel;
    int Left;
    int Top; // the channel's base line: the label's bottom edge
    QString Text;
};
// Where the labels of the selected channels go in the traces' area (aRight and aBottom
// exclusive): one column with the k-th of c channels at k/(c+1) of the height, respiration
// and SpO2 half a slot lower; in vmMaket two columns of six at 1/7..6/7, the second from
// V1 on at half the width plus 5. V1 reads "Vx" when exactly seven ECG channels show.
std::vector<TLabelPlace> ChannelLabelLayout(Tzu12Channels aSel, TzuViewMode aMode, int aLeft, int aTop,
                                            int aRight, int aBottom);

// One name label per channel; shows those selected on their base lines, and a menu of
// x0.5, x1 and x2 that reports the label's visible position.
class TzuChannelsLabels : public TzuBaseControlContainer {
    Q_OBJECT
public:
    // aMoveLabelClass makes the labels; TyMoveLabel when empty.
    explicit TzuChannelsLabels(QObject* aOwner = nullptr, TyMoveLabelClass aMoveLabelClass = {});
    ~TzuChannelsLabels() override;

    virtual void PositionLb();
    // Selects I to V6.
    virtual void SelAllChannels();

    TyMoveLabel* GetLabels(Tzu12Channel aChannel) const;
    // 0 outside 1..14.
    int GetVoltageScaleArray(int aChannel) const;
    // Ignored outside 1..14.
    void SetVoltageScaleArray(int aChannel, int Value);

    TzuViewMode ViewMode() const { return fViewMode; }
    void SetViewMode(TzuViewMode Value);
    Tzu12Channels SelChannels() const { return fSelChannels; }
    void SetSelChannels(Tzu12Channels Value);
    QRect ClientRect() const { return fClientRect; }
    void SetClientRect(const QRect& Value);
    bool Moving() const { return fMoving; }
    void SetMoving(bool Value);
    TColor Color() const { return fColor; }
    void SetColor(TColor Value);
    TColor FontColor() const { return fFontColor; }
    void SetFontColor(TColor Value);
    TColor RectColor() const { return fRectColor; }
    void SetRectColor(TColor Value);
    bool Enable() const { return fEnable; }
    void SetEnable(bool Value);
    bool CanChangeAmpCoef() const { return fCanChangeAmpCoef; }
    void SetCanChangeAmpCoef(bool Value) { fCanChangeAmpCoef = Value; }
    bool ChangeVoltageScaleEnable() const { return fChangeVoltageScaleEnable; }
    void SetChangeVoltageScaleEnable(bool Value);
    bool ShowVoltageScale() const { return fShowVoltageScale; }
    void SetShowVoltageScale(bool Value);
    void SetVisible(bool Value) override;
    void SetParentClass(QWidget* Value) override;

    QMenu* PopupMenu() const { return fPopupMenu.get(); }
    // Whether a channel's label is shown by the layout.
    bool LabelShown(Tzu12Channel aChannel) const { return fShown[static_cast<std::size_t>(aChannel)]; }
    Tzu12Channel PopupLbCh() const { return fPopupLbCh; }
    int PopupLbInd() const { return fPopupLbInd; }

    // The menu opened on a label: remembers its channel and visible position.
    void HContextPopup(TyBaseLbBtn& aLabel);
    // A menu item: 0 x0.5, 1 x1, 2 x2.
    void HPopupClick(int aTag);

    TzuViewModeChangeEvent fOnSelChannelsChange; // never raised
    TzuOnChangeIntVal fOnChangeTop;
    TkvAmpChangedEvent fOnAmpChanged;

private:
    void DoChangeTop(TyBaseLbBtn& aSender, int aTop);
    void ApplyLook();

    std::array<int, cVoltageScaleCount> fVoltageScaleArray{};
    std::vector<QPointer<TyMoveLabel>> fLabelsList;
    std::array<bool, cChannelKinds> fShown{};
    TyMoveLabelClass fMoveLabelClass;
    std::unique_ptr<QMenu> fPopupMenu;
    TzuViewMode fViewMode = vmAll;
    Tzu12Channels fSelChannels = 0;
    QRect fClientRect;
    Tzu12Channel fPopupLbCh = chI;
    int fPopupLbInd = 0;
    bool fMoving = false;
    TColor fColor = 0xFFFFFF;
    TColor fFontColor = 0;
    TColor fRectColor = 0;
    bool fEnable = true;
    bool fCanChangeAmpCoef = false;
    bool fChangeVoltageScaleEnable = true;
    bool fShowVoltageScale = false;
};

// ---- measure rulers ----

// The text a ruler shows for a length in pixels at a scale in units per pixel: millivolts
// (value / 1000) for amplitude rulers, milliseconds for time rulers.
QString RulerCaption(TyResizeStyle aStyle, int aRulerLength, double aScale);

class TzuMeasureObject : public TyResizeMoveLabel {
    Q_OBJECT
public:
    explicit TzuMeasureObject(QWidget* aParent = nullptr);
    double Scale() const { return fScale; }
    void SetScale(double Value);
    void SetRulerLength(int Value) override;
    // The caption the ruler shows.
    QString RulerText() const { return fCaption; }

private:
    void UpdateRulerCaption();
    double fScale = 1.0;
};

class TzuMeasureList : public TzuBaseControlContainer {
    Q_OBJECT
public:
    explicit TzuMeasureList(QObject* aOwner = nullptr);
    ~TzuMeasureList() override;

    TzuMeasureObject* AddMeasure(int aX, int aY, TMeasureMode aMeasureMode, TColor aColor);
    // Removes every ruler; they go with deleteLater, since a menu of one may be running.
    void Clear();
    int Count() const { return static_cast<int>(fMeasureList.size()); }
    TzuMeasureObject* GetItems(int aIndex) const;
    double AmpScale() const { return fAmpScale; }
    void SetAmpScale(double Value);
    double SpeedScale() const { return fSpeedScale; }
    void SetSpeedScale(double Value);

    QMenu* PopupMenu() const { return fPopupMenu.get(); }
    int PopupMoInd() const { return fPopupMoInd; }
    // The menu opened on a ruler: remembers its index.
    void HContextPopup(TzuMeasureObject& aRuler);
    // 0 deletes the remembered ruler, 1 all of them.
    void HPopupClick(int aTag);

private:
    std::unique_ptr<QMenu> fPopupMenu;
    std::vector<QPointer<TzuMeasureObject>> fMeasureList;
    double fAmpScale = 1.0;
    double fSpeedScale = 1.0;
    int fPopupMoInd = -1;
};

} // namespace kestrova
