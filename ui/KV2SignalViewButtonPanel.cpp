/*
 * Builds the ECG editor's button bar and the strip-layout rules it uses. Pure helpers fit a page
 * mode to a channel count, count channels per page and pages, wrap the page index and turn the two
 * measurement buttons into a mode number. TSpeedButton gives Qt tool buttons grouped, radio-like
 * latching among sibling buttons. TModeLbPanel pairs a mode popup with page arrows.
 * TSignalViewButtonPanel lays its controls out left to right and reports each change only through
 * its On… callbacks.
 */
#include "ui/KV2SignalViewButtonPanel.h"

#include "ui/yLocl.h"

#include <QActionGroup>
#include <QLabel>
#include <QMenu>

#include <algorithm>

namespace kestrova {

namespace {

// Text row aIndex of the shared constant list, or an empty string past its end.
QString Row(int aIndex) {
    const TConstList& table = ConstList();
    return aIndex < table.Count() ? table.GetItems(aIndex) : QString();
}

// Button groups of the bar. The 0.05 Hz filter has a group of its own, so setting it never
// releases a measurement button.
constexpr int cMeasureGroup = 1;
// Every filter button has a group of its own, so the filters switch on and off independently of
// each other.
constexpr int cAdsGroup = 2;
constexpr int c50Group = 3;
constexpr int c75Group = 4;
constexpr int cElCntrlGroup = 5;
constexpr int cFlipGroup = 6;
constexpr int c005Group = 7;

} // namespace

// Picks the largest mode not above aWanted that the channels can fill; the comparisons depend on
// the enum running evmOne < evmThree < evmSix < evmAll. Example: evmAll with 5 channels falls to
// evmSix, and any mode with 1 channel falls to evmOne.
TEcgViewMode FitViewMode(TEcgViewMode aWanted, int aChannelCount) {
    if (aWanted >= evmAll && aChannelCount >= 7) return evmAll;
    if (aWanted >= evmSix && aChannelCount >= 4) return evmSix;
    if (aWanted >= evmThree && aChannelCount > 1) return evmThree;
    return evmOne;
}

int VisibleChannelsOf(TEcgViewMode aMode, int aChannelCount) {
    switch (aMode) {
    case evmOne:
        return 1;
    case evmThree:
        return 3;
    case evmSix:
        // With exactly 7 channels the six-channel mode shows all 7, so it needs only one page.
        return aChannelCount == 7 ? 7 : 6;
    case evmAll:
        return aChannelCount;
    }
    return aChannelCount;
}

int ViewPagesOf(int aVisibleChannels, int aChannelCount) {
    if (aVisibleChannels <= 0) return 1;
    // Ceiling division, never below 1: 12 channels at 6 per page give 2 pages, 14 give 3, and a
    // negative count counts as 0, giving 1.
    return std::max(1, (std::max(aChannelCount, 0) + aVisibleChannels - 1) / aVisibleChannels);
}

// Cycles through the pages in both directions: with 3 pages, up from 2 gives 0 and down from 0
// gives 2.
int WrapPage(int aPage, int aPages, bool aUp) {
    if (aPages < 1) return 0;
    if (aUp) return aPage + 1 >= aPages ? 0 : aPage + 1;
    return aPage - 1 < 0 ? aPages - 1 : aPage - 1;
}

std::uint8_t MeasureModeOf(bool aTimeDown, bool aAmpDown) {
    // Amplitude measurement takes precedence over time measurement when both buttons are down.
    if (aAmpDown) return 3;
    if (aTimeDown) return 2;
    return 0;
}

// ---- TSpeedButton ----

TSpeedButton::TSpeedButton(QWidget* aParent) : QToolButton(aParent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TSpeedButton::SetGroupIndex(int Value) {
    fGroupIndex = Value;
    // Group 0 makes a plain push button that never latches.
    setCheckable(Value != 0);
}

void TSpeedButton::SetDown(bool Value) {
    if (fGroupIndex == 0) return;
    setChecked(Value);
    // Pressing a button down releases the other direct children of the same parent that share its
    // group; releasing a button touches none of them.
    if (!Value || !parentWidget()) return;
    for (TSpeedButton* other : parentWidget()->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly))
        if (other != this && other->fGroupIndex == fGroupIndex) other->setChecked(false);
}

// Replaces Qt's toggle on click. A checked button comes up only when fAllowAllUp is set, and an
// unchecked one goes down through SetDown, which releases its group.
void TSpeedButton::nextCheckState() {
    if (fGroupIndex == 0) return;
    if (isChecked()) {
        if (fAllowAllUp) setChecked(false);
    } else {
        SetDown(true);
    }
}

// ---- TModeLbPanel ----

TModeLbPanel::TModeLbPanel(QWidget* aParent) : QWidget(aParent) {
    fPopup = new QMenu(this);
    auto* group = new QActionGroup(fPopup);
    const std::pair<TEcgViewMode, int> items[] = {{evmAll, 56}, {evmSix, 57}, {evmThree, 58}, {evmOne, 59}};
    for (const auto& [mode, row] : items) {
        QAction* item = fPopup->addAction(Row(row));
        item->setCheckable(true);
        group->addAction(item);
        const TEcgViewMode m = mode;
        // The mode is copied into the lambda so that each action reports its own mode.
        connect(item, &QAction::triggered, this, [this, m] { HModeItemClick(m); });
        (mode == evmAll     ? fAllItem
         : mode == evmSix   ? fSixItem
         : mode == evmThree ? fThreeItem
                            : fOneItem) = item;
    }
    fLabel = new TSpeedButton(this);
    fLabel->setToolTip(Row(68));
    fLabel->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // As wide as the longest mode's caption.
    int width = 75;
    // Sets each caption in turn only to measure it; SetMode below sets the final text.
    for (const QAction* item : group->actions()) {
        fLabel->setText(item->text());
        width = std::max(width, fLabel->sizeHint().width());
    }
    fLabel->setGeometry(0, 0, width, 16);
    connect(fLabel, &QToolButton::clicked, this, [this] { HLabelClick(); });
    fIncBt = new TSpeedButton(this);
    fIncBt->setIcon(KV2Bitmap("IDB_BT_MIN_UP"));
    fIncBt->setGeometry(fLabel->width(), 0, 16, 16);
    connect(fIncBt, &QToolButton::clicked, this, [this] { HPageBtnClick(true); });
    fDecBt = new TSpeedButton(this);
    fDecBt->setIcon(KV2Bitmap("IDB_BT_MIN_DWN"));
    fDecBt->setGeometry(fIncBt->x() + fIncBt->width(), 0, 16, 16);
    connect(fDecBt, &QToolButton::clicked, this, [this] { HPageBtnClick(false); });
    // Room for the two 16-pixel arrows plus two pixels.
    resize(fLabel->width() + 34, 16);
    SetMode(evmAll);
}

TModeLbPanel::~TModeLbPanel() = default;

QAction* TModeLbPanel::Item(TEcgViewMode aMode) const {
    switch (aMode) {
    case evmOne:
        return fOneItem;
    case evmThree:
        return fThreeItem;
    case evmSix:
        return fSixItem;
    case evmAll:
        return fAllItem;
    }
    // Reached only for values outside the four modes; SetMode never passes one, because
    // FitViewMode returns one of the four.
    return nullptr;
}

void TModeLbPanel::SetMode(TEcgViewMode Value) {
    // Fits the mode to the channels before checking it, and the exclusive action group unchecks
    // the previous item.
    fMode = FitViewMode(Value, fChannelCount);
    QAction* item = Item(fMode);
    item->setChecked(true);
    fLabel->setText(item->text());
    UpdatePages();
}

void TModeLbPanel::SetChannelCount(int Value) {
    fChannelCount = Value;
    // These thresholds match FitViewMode's, so only modes the channels can fill are offered.
    fAllItem->setVisible(Value > 6);
    fSixItem->setVisible(Value > 3);
    fThreeItem->setVisible(Value > 1);
    fOneItem->setVisible(Value > 0);
    UpdatePages();
}

void TModeLbPanel::UpdatePages() {
    fVisibleChannelCount = VisibleChannelsOf(fMode, fChannelCount);
    fViewPages = ViewPagesOf(fVisibleChannelCount, fChannelCount);
    fIncBt->setEnabled(fViewPages > 1);
    fDecBt->setEnabled(fViewPages > 1);
    // Any change of mode or channel count starts again from the first page.
    fPageIndex = 0;
}

void TModeLbPanel::HPageBtnClick(bool aUp) {
    fPageIndex = WrapPage(fPageIndex, fViewPages, aUp);
    if (OnPageChange) OnPageChange(this);
}

void TModeLbPanel::HModeItemClick(TEcgViewMode aMode) {
    SetMode(aMode);
    // Listeners must read the mode back, because SetMode may have fitted it to a smaller one than
    // the item clicked.
    if (OnModeChange) OnModeChange(this);
}

void TModeLbPanel::HLabelClick() {
    // Centred over the caption, hanging above it.
    const QPoint top = fLabel->mapToGlobal(QPoint(fLabel->width() / 2, 0));
    const QSize size = fPopup->sizeHint();
    // Moves the popup up by its own height and left by half its width.
    fPopup->popup(QPoint(top.x() - size.width() / 2, top.y() - size.height()));
}

// ---- TSignalViewButtonPanel ----

TSignalViewButtonPanel::TSignalViewButtonPanel(QWidget* aParent) : QFrame(aParent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setFixedHeight(21);

    fModeCtr = new TModeLbPanel(this);
    fModeCtr->move(10, 4);

    fChannelBtn = new TKV2AmpPanel(this);
    fChannelBtn->SetParentClass(this);
    // Each control is placed from the right edge of the one before it, so a width change moves
    // everything after it.
    fChannelBtn->SetBounds(fModeCtr->x() + fModeCtr->width() + 1, 4, 0, 0);
    // The selector reports the new step before it keeps it: pass the step given.
    fChannelBtn->OnChange = [this](TzuBaseLbPanel&, double aStep) {
        if (OnAmpChange) OnAmpChange(this, aStep);
    };

    fSpeedCtr = new Tkv2SpeedPanel(this);
    fSpeedCtr->SetParentClass(this);
    fSpeedCtr->SetBounds(fChannelBtn->Right() + 4, 4, 0, 0);
    fSpeedCtr->OnChange = [this](TzuBaseLbPanel&, double aStep) {
        if (OnSpeedChange) OnSpeedChange(this, aStep);
    };
    // The speed panel's own time-measure button joins the measurement group and the same handler,
    // but the mode is still read from this bar's two buttons.
    if (TyBaseLbBtn* hidden = fSpeedCtr->TimeMeasBtn()) {
        hidden->SetGroupIndex(cMeasureGroup);
        hidden->OnClick = [this](TyBaseLbBtn&) { HChannelMeasureClick(); };
    }

    // Amplitude and time share a group that allows all buttons up: at most one latches, and with
    // both up the mode is 0.
    fAmpMeasBtn = NewButton("IDB_AMP", 32, cMeasureGroup, true);
    fAmpMeasBtn->setGeometry(fSpeedCtr->Right() + 24, 0, 20, 20);
    connect(fAmpMeasBtn, &QToolButton::clicked, this, [this] { HChannelMeasureClick(); });
    fTimeMeasBtn = NewButton("IDB_TIME", 391, cMeasureGroup, true);
    fTimeMeasBtn->setGeometry(fAmpMeasBtn->x() + fAmpMeasBtn->width(), 0, 20, fAmpMeasBtn->height());
    connect(fTimeMeasBtn, &QToolButton::clicked, this, [this] { HChannelMeasureClick(); });
    fClearMeasBtn = NewButton("IDB_CLEAR", 69, 0, false);
    fClearMeasBtn->setGeometry(fTimeMeasBtn->x() + fTimeMeasBtn->width(), 0, 20, fAmpMeasBtn->height());
    connect(fClearMeasBtn, &QToolButton::clicked, this, [this] {
        if (OnClearMeas) OnClearMeas(this);
    });

    fFiltersLable = new QLabel(Row(12), this);
    fFiltersLable->adjustSize();
    fFiltersLable->move(fClearMeasBtn->x() + 50, 5);
    int x = fFiltersLable->x() + fFiltersLable->width() + 10;
    const struct {
        TSpeedButton** button;
        const char* glyph;
        int row;
        int group;
    } filters[] = {{&fFilterADSButton, "IDB_FILTER_ADS", 13, cAdsGroup},
                   {&fFilter005Button, "IDB_FILTER_005", 14, c005Group},
                   {&fFilter50Button, "IDB_FILTER_50", 15, c50Group},
                   {&fFilter75Button, "IDB_FILTER_75", 16, c75Group}};
    for (const auto& f : filters) {
        TSpeedButton* bt = NewButton(f.glyph, f.row, f.group, true);
        bt->setGeometry(x, 4, 16, 16);
        connect(bt, &QToolButton::clicked, this, [this] { HFilterClick(); });
        *f.button = bt;
        x += 16;
    }
    // The 0.05 Hz filter starts disabled.
    fFilter005Button->setEnabled(false);

    fElCntrlButton = NewButton("IDB_EL_CNTRL", 70, cElCntrlGroup, true);
    fElCntrlButton->setGeometry(fFilter75Button->x() + fFilter75Button->width() + 30, 0, 20, 20);
    connect(fElCntrlButton, &QToolButton::clicked, this, [this] {
        // Qt updates the check state before it emits clicked, so Down() is already the new state
        // here.
        fElCntrl = fElCntrlButton->Down();
        if (OnElCntrl) OnElCntrl(this);
    });
    fFlipCntrlButton = NewButton("IDB_FLIP_CNTRL", 77, cFlipGroup, true);
    fFlipCntrlButton->setGeometry(fElCntrlButton->x() + fElCntrlButton->width(), 0, 20, 20);
    // Stays disabled until SetFlipEnabled turns it on.
    fFlipCntrlButton->setEnabled(false);
    connect(fFlipCntrlButton, &QToolButton::clicked, this, [this] {
        fFlip = fFlipCntrlButton->Down();
        if (OnFlip) OnFlip(this);
    });
}

TSignalViewButtonPanel::~TSignalViewButtonPanel() = default;

TSpeedButton* TSignalViewButtonPanel::NewButton(const char* aGlyph, int aHintRow, int aGroup,
                                                bool aAllowAllUp) {
    auto* bt = new TSpeedButton(this);
    bt->setIcon(KV2Bitmap(QString::fromLatin1(aGlyph)));
    bt->setToolTip(Row(aHintRow));
    bt->SetGroupIndex(aGroup);
    bt->SetAllowAllUp(aAllowAllUp);
    return bt;
}

TSpeedButton* TSignalViewButtonPanel::FilterButton(TViewFilterType aFilter) const {
    switch (aFilter) {
    case ftAds:
        return fFilterADSButton;
    case ft005:
        return fFilter005Button;
    case ft50:
        return fFilter50Button;
    case ft75:
        return fFilter75Button;
    }
    // Reached only for values outside the four filters; every caller here passes one of the four.
    return nullptr;
}

TViewFilterTypeSet TSignalViewButtonPanel::GetFilterStatus() const {
    TViewFilterTypeSet out = 0;
    for (const TViewFilterType f : {ftAds, ft005, ft50, ft75})
        if (FilterButton(f)->Down()) out |= FilterBit(f);
    return out;
}

void TSignalViewButtonPanel::SetFilterStatus(TViewFilterTypeSet Value) {
    for (const TViewFilterType f : {ftAds, ft005, ft50, ft75})
        FilterButton(f)->SetDown((Value & FilterBit(f)) != 0);
    // Raised even when the change comes from code. The buttons are read back, and because no
    // filter shares a group, that read-back equals Value's four filter bits.
    if (OnFilterChange) OnFilterChange(this, GetFilterStatus());
}

void TSignalViewButtonPanel::SetFilterSupport(bool Value) {
    fFilterSupport = Value;
    fFiltersLable->setVisible(Value);
    for (const TViewFilterType f : {ftAds, ft005, ft50, ft75})
        FilterButton(f)->setVisible(Value);
    // The flip button is left as it was.
    fElCntrlButton->setVisible(Value);
}

void TSignalViewButtonPanel::SetElCntrl(bool Value) {
    fElCntrl = Value;
    // setChecked does not emit clicked, so setting the state from code raises no OnElCntrl;
    // SetFlip behaves the same way for OnFlip.
    fElCntrlButton->SetDown(Value);
}

void TSignalViewButtonPanel::SetFlip(bool Value) {
    fFlip = Value;
    fFlipCntrlButton->SetDown(Value);
}

void TSignalViewButtonPanel::SetFlipEnabled(bool Value) {
    fFlipEnabled = Value;
    fFlipCntrlButton->setEnabled(Value);
}

void TSignalViewButtonPanel::SetFlipVisible(bool Value) {
    fFlipVisible = Value;
    fFlipCntrlButton->setVisible(Value);
}

void TSignalViewButtonPanel::HChannelMeasureClick() {
    // Mode 3 is amplitude, 2 is time, 0 is none.
    const std::uint8_t mode = MeasureModeOf(fTimeMeasBtn->Down(), fAmpMeasBtn->Down());
    if (OnMeasureModeChange) OnMeasureModeChange(this, mode);
}

void TSignalViewButtonPanel::HFilterClick() {
    if (OnFilterChange) OnFilterChange(this, GetFilterStatus());
}

} // namespace kestrova
