#pragma once
// The one-row bar under the strip editor's traces: the channels-per-page selector with its
// page buttons, the compact amplitude and speed panels, the time and amplitude measurement
// buttons and the button that clears the rulers, four display-filter toggles, electrode
// control and polarity. The bar keeps the buttons' states and raises events; the host acts.

#include "ui/KV2SigControls.h"

#include <QFrame>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>

class QAction;
class QLabel;
class QMenu;

namespace kestrova {

// Channels per page: 1, 3, 6 (7 when there are seven), all.
enum TEcgViewMode { evmOne, evmThree, evmSix, evmAll };

enum TViewFilterType { ftAds, ft005, ft50, ft75 };
// Bit n for filter n.
using TViewFilterTypeSet = std::uint8_t;
constexpr TViewFilterTypeSet FilterBit(TViewFilterType aFilter) {
    return static_cast<TViewFilterTypeSet>(1u << static_cast<unsigned>(aFilter));
}

using TValChangeEvent = std::function<void(QObject* aSender, double aValue)>;
using TFilterChangeEvent = std::function<void(QObject* aSender, TViewFilterTypeSet aValue)>;
using TMeasureModeChangeEvent = std::function<void(QObject* aSender, std::uint8_t aValue)>;
using TBarNotifyEvent = std::function<void(QObject* aSender)>;

// The largest mode not above aWanted that suits aChannelCount channels.
TEcgViewMode FitViewMode(TEcgViewMode aWanted, int aChannelCount);
// Channels shown on one page in a mode.
int VisibleChannelsOf(TEcgViewMode aMode, int aChannelCount);
// Pages needed to show every channel; at least 1.
int ViewPagesOf(int aVisibleChannels, int aChannelCount);
// The next page up or down, wrapping round.
int WrapPage(int aPage, int aPages, bool aUp);
// Measurement mode from the buttons: 0 none, 2 time, 3 amplitude (amplitude wins).
std::uint8_t MeasureModeOf(bool aTimeDown, bool aAmpDown);

// A flat button with a picture. With a group index other than 0 it toggles: pressing it
// releases the others of its group among its siblings, and with AllowAllUp a second press
// raises it again.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* aParent = nullptr);

    int GroupIndex() const { return fGroupIndex; }
    void SetGroupIndex(int Value);
    bool AllowAllUp() const { return fAllowAllUp; }
    void SetAllowAllUp(bool Value) { fAllowAllUp = Value; }
    bool Down() const { return isChecked(); }
    // Setting a grouped button down releases the rest of its group.
    void SetDown(bool Value);

protected:
    void nextCheckState() override;

private:
    int fGroupIndex = 0;
    bool fAllowAllUp = false;
};

class TModeLbPanel : public QWidget {
    Q_OBJECT
public:
    explicit TModeLbPanel(QWidget* aParent = nullptr);
    ~TModeLbPanel() override;

    TEcgViewMode Mode() const { return fMode; }
    void SetMode(TEcgViewMode Value);
    int ChannelCount() const { return fChannelCount; }
    void SetChannelCount(int Value);
    int PageIndex() const { return fPageIndex; }
    void SetPageIndex(int Value) { fPageIndex = Value; }
    int VisibleChannelCount() const { return fVisibleChannelCount; }
    int ViewPages() const { return fViewPages; }

    QMenu* Popup() const { return fPopup; }
    QAction* Item(TEcgViewMode aMode) const;
    TSpeedButton* LabelBt() const { return fLabel; }
    TSpeedButton* IncBt() const { return fIncBt; }
    TSpeedButton* DecBt() const { return fDecBt; }

    // A page button: "up" or "down".
    void HPageBtnClick(bool aUp);
    // A menu choice.
    void HModeItemClick(TEcgViewMode aMode);

    TBarNotifyEvent OnModeChange;
    TBarNotifyEvent OnPageChange;

private:
    void HLabelClick();
    void UpdatePages();

    QMenu* fPopup = nullptr;
    TSpeedButton* fLabel = nullptr;
    TSpeedButton* fIncBt = nullptr;
    TSpeedButton* fDecBt = nullptr;
    TEcgViewMode fMode = evmAll;
    QAction* fAllItem = nullptr;
    QAction* fSixItem = nullptr;
    QAction* fThreeItem = nullptr;
    QAction* fOneItem = nullptr;
    int fChannelCount = 0;
    int fViewPages = 1;
    int fPageIndex = 0;
    int fVisibleChannelCount = 0;
};

class TSignalViewButtonPanel : public QFrame {
    Q_OBJECT
public:
    explicit TSignalViewButtonPanel(QWidget* aParent = nullptr);
    ~TSignalViewButtonPanel() override;

    TModeLbPanel* ModeCtr() const { return fModeCtr; }
    TKV2AmpPanel* ChannelBtn() const { return fChannelBtn; }
    Tkv2SpeedPanel* SpeedCtr() const { return fSpeedCtr; }
    TSpeedButton* TimeMeasBtn() const { return fTimeMeasBtn; }
    TSpeedButton* AmpMeasBtn() const { return fAmpMeasBtn; }
    TSpeedButton* ClearMeasBtn() const { return fClearMeasBtn; }
    TSpeedButton* FilterButton(TViewFilterType aFilter) const;
    TSpeedButton* ElCntrlButton() const { return fElCntrlButton; }
    TSpeedButton* FlipCntrlButton() const { return fFlipCntrlButton; }
    QLabel* FiltersLabel() const { return fFiltersLable; }

    TViewFilterTypeSet GetFilterStatus() const;
    // Sets the four filter buttons and raises OnFilterChange.
    void SetFilterStatus(TViewFilterTypeSet Value);
    bool FilterSupport() const { return fFilterSupport; }
    // Shows or hides the filter label and buttons and the electrode-control button.
    void SetFilterSupport(bool Value);
    bool ElCntrl() const { return fElCntrl; }
    void SetElCntrl(bool Value);
    bool Flip() const { return fFlip; }
    void SetFlip(bool Value);
    bool FlipEnabled() const { return fFlipEnabled; }
    void SetFlipEnabled(bool Value);
    bool FlipVisible() const { return fFlipVisible; }
    void SetFlipVisible(bool Value);

    TValChangeEvent OnAmpChange;
    TValChangeEvent OnSpeedChange;
    TFilterChangeEvent OnFilterChange;
    TMeasureModeChangeEvent OnMeasureModeChange;
    TBarNotifyEvent OnClearMeas;
    TBarNotifyEvent OnElCntrl;
    TBarNotifyEvent OnFlip;

private:
    TSpeedButton* NewButton(const char* aGlyph, int aHintRow, int aGroup, bool aAllowAllUp);
    void HChannelMeasureClick();
    void HFilterClick();

    TModeLbPanel* fModeCtr = nullptr;
    TKV2AmpPanel* fChannelBtn = nullptr;
    TSpeedButton* fTimeMeasBtn = nullptr;
    TSpeedButton* fAmpMeasBtn = nullptr;
    TSpeedButton* fClearMeasBtn = nullptr;
    Tkv2SpeedPanel* fSpeedCtr = nullptr;
    QLabel* fFiltersLable = nullptr;
    TSpeedButton* fFilterADSButton = nullptr;
    TSpeedButton* fFilter50Button = nullptr;
    TSpeedButton* fFilter005Button = nullptr;
    TSpeedButton* fFilter75Button = nullptr;
    TSpeedButton* fElCntrlButton = nullptr;
    TSpeedButton* fFlipCntrlButton = nullptr;
    bool fFilterSupport = true;
    bool fElCntrl = false;
    bool fFlip = false;
    bool fFlipEnabled = false;
    bool fFlipVisible = true;
};

} // namespace kestrova
