#pragma once
// The strip editor's compact amplitude and speed panels, the arrow picture button and the
// four-button scroll strip, with the shared bitmaps these controls show.

#include "ui/zuSigControls.h"

#include <QPixmap>
#include <QString>

#include <array>
#include <functional>

namespace kestrova {

// A shared bitmap by name ("IDB_AMP", "BMPPREVPAGE", ...), loaded on first use; a null
// pixmap for an unknown name.
const QPixmap& KV2Bitmap(const QString& aName);

enum TArrowStyle { asNone, asPrevPage, asPrevSec, asNextSec, asNextPage };

class TkvBmpLbBtn;
using TkvBmpLbBtnClickEvent = std::function<void(TkvBmpLbBtn& aSender, TArrowStyle aArrowStyle)>;
using TkvBmpLbBtnMouseEvent =
    std::function<void(TkvBmpLbBtn& aSender, Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, int aX,
                       int aY, TArrowStyle aArrowStyle)>;

class TKV2AmpPanel : public TzuAmpPanel {
    Q_OBJECT
public:
    explicit TKV2AmpPanel(QObject* aOwner = nullptr);
    void Init() override;
    void SetValue(double aStep) override;
    void SetVisible(bool Value) override;
    TyBaseLbBtn* AmpMeasBtn() const { return fAmpMeasBtn; }

private:
    QPointer<TyBaseLbBtn> fAmpMeasBtn;
};

class Tkv2SpeedPanel : public TzuSpeedPanel {
    Q_OBJECT
public:
    explicit Tkv2SpeedPanel(QObject* aOwner = nullptr);
    void Init() override;
    TyBaseLbBtn* TimeMeasBtn() const { return fTimeMeasBtn; }

private:
    QPointer<TyBaseLbBtn> fTimeMeasBtn;
};

class TkvBmpLbBtn : public TyBmpLbBtn {
    Q_OBJECT
public:
    using TyBmpLbBtn::TyBmpLbBtn;
    TArrowStyle ArrowStyle() const { return fArrowStyle; }
    // Takes the style's pictures and their size.
    void SetArrowStyle(TArrowStyle Value);

private:
    TArrowStyle fArrowStyle = asNone;
};

class TkvBmpBtnContainer : public TzuBaseControlContainer {
    Q_OBJECT
public:
    explicit TkvBmpBtnContainer(QObject* aOwner = nullptr);

    void SetLeft(int Value) override;
    void SetTop(int Value) override;
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int BtnSeparator() const { return fBtnSeparator; }
    void SetBtnSeparator(int Value);
    void SetBtnDown(TArrowStyle aArrow, bool aDown);
    void SetAllBtnDown(bool aDown);
    TkvBmpLbBtn* Button(TArrowStyle aArrow) const;

    TkvBmpLbBtnClickEvent fOnBtnClick;
    TkvBmpLbBtnClickEvent fOnBtnDblClick;
    TkvBmpLbBtnMouseEvent fOnBtnMouseUp;
    TkvBmpLbBtnMouseEvent fOnBtnMouseDown;

private:
    void Init(bool aFull);

    int fWidth = 0;
    int fHeight = 0;
    // Previous page, previous second, next second, next page.
    std::array<QPointer<TkvBmpLbBtn>, 4> fButtons;
    int fBtnSeparator = 0;
};

} // namespace kestrova
