#pragma once
// The ECG strip editor: paper-like strips of one ECG source on a millimetre grid, paged by
// channel groups, with beat markers, rulers, the heart-rate strip, an overview time bar and
// the button bar. The editor pulls samples from its source at every rebuild; for live ECG
// the host moves the position with the wall clock. The geometry is pure (StripGeometry and
// the helpers below); the widgets only draw and route input. Main thread only.

#include "base/DateTime.h"
#include "signal/EcgSignal.h"
#include "ui/HrView.h"
#include "ui/ImgPanel.h"
#include "ui/KV2SignalViewButtonPanel.h"
#include "ui/StripGeometry.h"
#include "ui/TraceCache.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova {

class TkvSignalEditor;

// ---- pure helpers ----

// Sample counts and milliseconds at a rate, truncating; 64-bit all through, a rate below 1
// counts as 1.
std::int64_t TimeCountToMs(std::int64_t aTimeCount, std::int32_t aRate);
std::int64_t MsToTimeCount(std::int64_t aMs, std::int32_t aRate);
// Held to the 32-bit range.
std::int32_t ClampInt32(std::int64_t aValue);

// aValue right-aligned in aWidth characters (width 0: no padding).
QString IStr(int aWidth, std::int64_t aValue);
// The same with leading zeros for a width above 0 and a value not below 0.
QString ZIStr(int aWidth, std::int64_t aValue);
std::int64_t FixRange(std::int64_t aValue, std::int64_t aLow, std::int64_t aHigh);
// The time of day of aDateTime: level -1 "ss", -2 "nn:ss", -3 "hh:nn:ss", 0 "hh", 1 "hh:nn",
// 2 "hh:nn:ss". Milliseconds above 600 round up to the next second.
QString ConvertDateTime2TimeStrEx(int aLevel, TDateTime aDateTime);

// Samples across aWidth pixels at aLineTimeLength ms per 25 mm.
std::int32_t LineLengthInTimeCountOf(int aWidth, std::int32_t aRate, std::int32_t aLineTimeLength,
                                     double aMmPerPixel = cScreenMmPerPixel);
// Milliseconds per 25 mm at a speed step v: Round(1000 / 2^(v-1)).
std::int32_t LineTimeLengthOfStep(double aStep);

// The display channels of page aPage with aVisible channels per page: from I (monopolar) or
// Ch1 (bipolar) on, respiration on every page when the source has it.
Tzu12Channels ViewPageMask(TEcgLeadSystem aLeadSystem, int aChannelCount, bool aResp, int aVisible,
                           int aPage);
// The source channel a display channel reads: 0 when it has none.
int IndexByChannel(Tzu12Channel aChannel, TEcgLeadSystem aLeadSystem, int aChannelCount);

// Time bar: pixels per minute of a bar aWidth wide over a source of aRange samples.
double TimeBarPixelsPerMinute(int aWidth, std::int64_t aRange, std::int32_t aRate);
// Marker x of a sample position, and the position of a press at x (0 when the bar has no
// room), both from the bar's start at pixel 3.
int TimeBarX(std::int64_t aCount, std::int32_t aRate, double aPixelsPerMinute);
std::int64_t TimeBarCount(int aX, std::int32_t aRate, double aPixelsPerMinute, std::int64_t aRange);

struct TTimeBarLabel {
    int X; // centre, where the tick stands
    QString Text;
};
struct TTimeBarLabels {
    int StepSec = 0; // seconds between labels, 0 without labels
    int Level = 2;   // 2 "hh:nn:ss", 1 "hh:nn"
    std::vector<TTimeBarLabel> Labels;
};
// The labels of a bar aWidth wide over aLengthMs: clock-aligned steps from 2 s to 8 h, only
// those that fit between the margins. aTextWidth measures a text.
TTimeBarLabels TimeBarLabelLayout(std::int64_t aLengthMs, int aWidth, double aPixelsPerMinute,
                                  TDateTime aStartTime, const std::function<int(const QString&)>& aTextWidth);
// Toggles a one-pixel column from aTop to aBottom by XOR with yellow; twice restores.
void XorMarker(QImage& aImage, int aX, int aTop, int aBottom);

// The even-second scale mark under a press near the bottom edge; nothing when there is none.
bool IsPositionInTimeMarker(int aX, int aY, int aClientWidth, int aHeight, std::int32_t aLineTimeLength);
// Position during a middle-button pull; aStart when the width leaves no room.
std::int32_t PullPosition(std::int32_t aStart, std::int32_t aLineLength, int aX, int aStartX,
                          int aClientWidth);

// ---- controls ----

// A control of the editor; fOwner is the editor it belongs to.
class TkvBaseSignalControl : public QWidget {
    Q_OBJECT
public:
    TkvBaseSignalControl(TkvSignalEditor* aOwner, QWidget* aParent);

protected:
    TkvSignalEditor* fOwner;
};

class TkvTimeTitlePanel : public TkvBaseSignalControl {
    Q_OBJECT
public:
    using TkvBaseSignalControl::TkvBaseSignalControl;
    const QString& Text() const { return fText; }
    void SetText(const QString& Value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString fText;
};

class TkvTimeGraphPanel : public TkvBaseSignalControl {
    Q_OBJECT
public:
    TkvTimeGraphPanel(TkvSignalEditor* aOwner, QWidget* aParent);
    void SetMarkerTimeCount();
    int MarkerPosition() const { return fMarkerPosition; }
    double TwoNumsLength() const { return fTwoNumsLength; }
    bool Sliding() const { return fSliding; }
    // The labels of the cached picture.
    const TTimeBarLabels& Labels() const { return fLabels; }
    // Builds the picture as a paint would.
    QImage Picture();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Recalc();
    // The source's length in ms, 0 without a source.
    std::int64_t LengthMs() const;
    void CreateGraphBitmap();

    int fMarkerPosition = 0;
    bool fMarkerVisible = true;
    bool fSliding = false;
    double fTwoNumsLength = 0;
    int fStickLength = 5;
    QImage fCacheBitmap;
    bool fBitmapBuilt = false;
    // The length and start time the picture was built for.
    std::int64_t fLengthMs = 0;
    TDateTime fStartTime = 0;
    TTimeBarLabels fLabels;
};

class TkvSignalTimeControl : public QWidget {
    Q_OBJECT
public:
    TkvSignalTimeControl(TkvSignalEditor* aOwner, QWidget* aParent);
    void UpdateView();
    TkvTimeTitlePanel* Title() const { return fTitle; }
    TkvTimeGraphPanel* Graph() const { return fGraph; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TkvSignalEditor* fOwner;
    TkvTimeTitlePanel* fTitle;
    TkvTimeGraphPanel* fGraph;
};

class TkvSignalGraphPanel : public TkvBaseSignalControl {
    Q_OBJECT
public:
    TkvSignalGraphPanel(TkvSignalEditor* aOwner, QWidget* aParent);
    ~TkvSignalGraphPanel() override;

    void UpdateView();
    void FullUpdateView();
    bool Calculation() const { return fCalculation; }
    void SetCalculation(bool Value);
    std::int32_t MvTimeCount() const { return f1mvTimeCount; }
    void SetMvTimeCount(std::int32_t Value);
    TzuSignalMode SecondAlignedMode() const { return fSecondAlignedMode; }
    void SetSecondAlignedMode(TzuSignalMode Value);
    Tzu12Channels SelChannels() const;
    std::int32_t LineLengthInTimeCount() const;

    void HSetScaleResuest(double aStep);
    void HSetSpeedResuest(double aStep);
    void HChannelsTopChange();
    void HSetAmpResuest(int aPosition, int aItem);
    bool HBtnNeedInvalidate() const;
    void BtnOnMouseDown(TArrowStyle aArrow);
    void DoClickMoveBtn();
    void TimerHandle();

    TzuChannelsLabels* ChannelsLbs() const { return fChannelsLbs; }
    TzuMeasureList* Measures() const { return fMeasures; }
    TkvBmpBtnContainer* MoveBtnContainer() const { return fMoveBtnContainer; }
    // The cached picture, rebuilt as a paint would when it is out of date.
    const QImage& ScreenBitmap();
    const QImage& BackgroundBitmap() const { return fBackgroundBitmap; }
    // What the last rebuild drew, per display channel in mask order.
    struct TDrawnChannel {
        Tzu12Channel Channel;
        std::vector<TTraceRun> Runs;
    };
    const std::vector<TDrawnChannel>& Drawn() const { return fDrawn; }
    const std::vector<TBeatMark>& DrawnBeats() const { return fDrawnBeats; }
    int RebuildCount() const { return fRebuildCount; }
    // Samples the last rebuild mapped anew, all channels together: a live frame maps only
    // what arrived since the one before.
    std::size_t MappedSamples() const { return fMappedSamples; }
    bool ScaleSliding() const { return fScaleSliding; }
    const QString& OverlayText() const { return fOverlayText; }
    void SetOverlayText(const QString& aText);

    void BuildBackgroundBitmap(const QRect& aRect, double aGridScale);
    void BuildSignalBitmap(const QRect& aRect, std::int32_t aStart);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    bool EnsureBuilt();
    // The channel labels are drawn here, over the traces, from pictures they keep: a frame
    // does not repaint them.
    void DrawChannelLabels(QPainter& aPainter);

    bool fPull = false;
    int fSX = 0;
    std::int32_t FDX = 0;
    bool fNeedUpdate = true;
    TzuMeasureList* fMeasures = nullptr;
    QTimer fTimer;
    TArrowStyle fDirection = asNone;
    std::int64_t fPaintTimeCount = -1;
    bool fScaleSliding = false;
    int fScaleStartPos = 0;
    double fScaleStartSeconds = 0;
    QImage fScreenBitmap;
    QImage fBackgroundBitmap;
    std::int32_t f1mvTimeCount = -32767;
    bool fCalculation = true;
    double fBitmapBuildTimeCount = 0;
    TzuChannelsLabels* fChannelsLbs = nullptr;
    std::int64_t fEndPaintTimeCount = 0;
    std::int64_t fStartPaintTimeCount = 0;
    int fEndPaintPos = 0;
    TzuSignalMode fSecondAlignedMode = smStoped;
    TkvBmpBtnContainer* fMoveBtnContainer = nullptr;
    std::int32_t fBtnStep = 0;
    std::vector<TDrawnChannel> fDrawn;
    std::vector<TBeatMark> fDrawnBeats;
    int fRebuildCount = 0;
    QString fOverlayText;
    std::array<TTraceCache, cChannelKinds> fTraceCaches;
    std::size_t fMappedSamples = 0;
};

using TkvSetAmpRequestEvent = std::function<void(QObject* aSender, int aChannelNo, int aValue)>;
using TkvChangeAmpRequestEvent = std::function<void(QObject* aSender, int aChannelNo, bool aIncrease)>;
using TkvAddTimeMeasureEvent = std::function<void(QObject* aSender, int aTimeInMS)>;
using TkvOnNeedDataProc = std::function<void(QObject* aSender, int aStartTimeCount, int aRangeTimeCount)>;
using TkvOnTimeProc = std::function<void(QObject* aSender, int aTimeCount)>;
using TkvNotifyEvent = std::function<void(QObject* aSender)>;

class TkvSignalEditor : public QWidget {
    Q_OBJECT
public:
    explicit TkvSignalEditor(QWidget* aParent = nullptr);
    ~TkvSignalEditor() override;

    // Millimetres per screen pixel; 0.28 unless a caller sets another.
    double MmPerPixel() const { return fMmPerPixel; }
    void SetMmPerPixel(double Value);

    TEcgSignal* EcgProcessor() const { return fEcgProcessor; }
    void SetEcgProcessor(TEcgSignal* Value);
    // The source when its rate and millivolt value are usable; else the editor draws none.
    TEcgSignal* UsableSource() const;
    // The source's rate, 1 without a usable source.
    std::int32_t Rate() const;
    std::int32_t MarkerTimeCount() const { return fMarkerTimeCount; }
    void SetMarkerTimeCount(std::int32_t Value);
    std::int32_t LineTimeLength() const { return fLineTimeLength; }
    void SetLineTimeLength(std::int32_t Value);
    std::int32_t LineLengthInTimeCount() const;
    std::int32_t RangeTimeCount() const;
    std::int32_t SecondAlignedTimeCount() const;
    TzuSignalMode SecondAlignedMode() const { return fSecondAlignedMode; }
    void SetSecondAlignedMode(TzuSignalMode Value);
    TDateTime StartTime() const { return fStartTime; }
    void SetStartTime(TDateTime Value);
    float ViewScale() const { return fViewScale; }
    void SetViewScale(float) {}
    float ViewScaleValue() const;
    void SetViewScaleValue(float) {}
    std::int32_t EcgChannelCount() const { return fEcgChannelCount; }
    void SetEcgChannelCount(std::int32_t Value) { fEcgChannelCount = Value; }
    bool FTMode() const { return fFTMode; }
    void SetFTMode(bool Value);
    bool ChangeVoltageScaleEnable() const { return fChangeVoltageScaleEnable; }
    void SetChangeVoltageScaleEnable(bool Value);
    std::uint8_t MeasureMode() const { return fMeasureMode; }
    void SetMeasureMode(std::uint8_t Value) { fMeasureMode = Value; }
    TViewFilterTypeSet FilterStatus() const;
    void SetFilterStatus(TViewFilterTypeSet Value);
    bool FilterSupport() const;
    void SetFilterSupport(bool Value);
    bool ShowHrView() const { return fShowHrView; }
    void SetShowHrView(bool Value);
    bool ElCntrl() const { return fElCntrl; }
    void SetElCntrl(bool Value);
    bool Flip() const { return fFlip; }
    void SetFlip(bool Value);
    bool FlipEnabled() const { return fFlipEnabled; }
    void SetFlipEnabled(bool Value);
    bool FlipVisible() const { return fFlipVisible; }
    void SetFlipVisible(bool Value);
    bool ShowBeatMarkers() const { return fShowBeatMarkers; }
    void SetShowBeatMarkers(bool Value) { fShowBeatMarkers = Value; }
    bool ShowIsoline() const { return fShowIsoline; }
    void SetShowIsoline(bool Value) { fShowIsoline = Value; }
    bool Calculation() const;
    void SetCalculation(bool Value);
    std::int32_t mvTimeCount() const;
    void SetmvTimeCount(std::int32_t Value);
    std::int32_t FuncTestStartOffset() const { return fFuncTestStartOffset; }
    void SetFuncTestStartOffset(std::int32_t Value) { fFuncTestStartOffset = Value; }
    const QString& FPS() const { return fFPS; }
    void SetFPS(const QString& Value) { fFPS = Value; }
    std::int32_t FPSTimeCount() const { return fFPSTimeCount; }
    void SetFPSTimeCount(std::int32_t Value) { fFPSTimeCount = Value; }
    TkvSignalGraphPanel* GraphPanel() const { return fGraphPanel; }
    THrView* HrView() const { return fHrView; }
    TkvSignalTimeControl* SignalControl() const { return fSignalControl; }
    TSignalViewButtonPanel* SignalButtonPanel() const { return fSignalButtonPanel; }
    TPanelEx* HidePanel() const { return fHidePanel; }
    TEcgViewMode PageViewMode() const { return fPageViewMode; }

    void HideHrView();
    QString TimeStrByTimeCount(std::int64_t aTimeCount, int aLevel) const;
    void DrawSignalBitmap();
    void UpdateView();
    void FullUpdateView();
    void DeleteMeasures();
    // Channels 1..14; ERangeError outside.
    float GetChannelGain(int aChannelNo) const;
    void SetChannelGain(int aChannelNo, float Value);
    float GetChannelScale(int aChannelNo) const;
    void SetChannelScale(int aChannelNo, float Value);

    void SetViewPage(int aPage);
    void HPageChange();
    void HPageViewModeChange();
    void HTimePositionChange(std::int32_t aTimeMs);
    void HSetScale(double aStep);
    void HSetSpeed(double aStep);
    void DoSetAmpRequest(int aPosition, int aValue);
    // Lowers the live offset by a tenth of a second's samples.
    void LowerFuncTestStartOffset();

    // The clock of the frame-rate overlay, in ms; a steady clock unless a test sets one.
    std::function<std::int64_t()> fTickCount;

    // Milliseconds the last trace rebuild took in all and until its drawing started.
    std::uint32_t xT1 = 0;
    std::uint32_t xT2 = 0;

    TkvNotifyEvent OnSetMarkerTimeCount;
    TkvNotifyEvent OnLineLengthInTimeCountChange;
    TkvNotifyEvent OnFlipChangeRequest;
    TkvSetAmpRequestEvent OnSetAmpRequest;
    // Never raised: the editor reads its source itself and handles the rest on its own.
    TkvOnNeedDataProc OnNeedData;
    TkvAddTimeMeasureEvent OnAddTimeMeasure;
    TkvChangeAmpRequestEvent OnChangeAmpRequest;
    TkvOnTimeProc OnBeatSelect;
    // The button bar's.
    TFilterChangeEvent OnFilterChange() const;
    void SetOnFilterChange(TFilterChangeEvent Value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutChildren();
    void UpdateHidePanel();
    static std::size_t ChannelSlot(int aChannelNo);

    TkvSignalTimeControl* fSignalControl = nullptr;
    THrView* fHrView = nullptr;
    TSignalViewButtonPanel* fSignalButtonPanel = nullptr;
    TEcgViewMode fPageViewMode = evmAll;
    TkvSignalGraphPanel* fGraphPanel = nullptr;
    std::int32_t fLineTimeLength = 1000;
    std::array<float, cVoltageScaleCount> fVoltageScaleArray{};
    float fViewScale = 1.0F;
    TDateTime fStartTime = 0;
    std::int32_t fMarkerTimeCount = 0;
    std::uint8_t fMeasureMode = 0;
    TzuSignalMode fSecondAlignedMode = smStoped;
    bool fFTMode = false;
    bool fChangeVoltageScaleEnable = false;
    std::int32_t fEcgChannelCount = 14;
    bool fShowIsoline = false;
    TEcgSignal* fEcgProcessor = nullptr; // not owned
    std::int32_t fFuncTestStartOffset = 0;
    bool fShowHrView = true;
    TPanelEx* fHidePanel = nullptr;
    bool fElCntrl = false;
    bool fFlip = false;
    bool fShowBeatMarkers = false;
    bool fFlipEnabled = false;
    bool fFlipVisible = false;
    bool fProc = false;
    double fMmPerPixel = cScreenMmPerPixel;
    std::int64_t fTicStart = -1;
    std::int64_t fTicCount = 0;
    QString fFPS1;
    QString fFPS;
    std::int32_t fFPSTimeCount = 0;
    QElapsedTimer fClock;
};

} // namespace kestrova
