/*
 * Tests the view-mode selector and the editor's button bar on their own, without a signal source.
 * The pure helpers for fitting a mode to a channel count, counting visible channels and pages, and
 * wrapping the page index are checked first. The widget tests then click the buttons and record
 * which callbacks fire, separating user clicks from setters that only update state. The last test
 * loads each language's texts in turn and checks that no caption is cut off or overlaps the next
 * control, restoring the built-in constants after each pass.
 */
#include "ui/KV2SignalViewButtonPanel.h"

#include "support/QtTestApp.h"
#include "ui/KV2SigControls.h"
#include "ui/yConsts.h"
#include "ui/yLocl.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace kestrova;

TEST(ViewModeSelector, FitsTheLargestModeNotAboveTheWish) {
    struct Case {
        TEcgViewMode wanted;
        int channels;
        TEcgViewMode mode;
    };
    // All needs 7 or more channels, Six 4 to 6, Three 2 or 3, and One takes 1 or 0; a fitting mode
    // is never larger than the one wanted.
    for (const Case& c : {Case{evmAll, 12, evmAll}, Case{evmAll, 7, evmAll}, Case{evmAll, 6, evmSix},
                          Case{evmAll, 4, evmSix}, Case{evmAll, 3, evmThree}, Case{evmAll, 1, evmOne},
                          Case{evmAll, 0, evmOne}, Case{evmSix, 12, evmSix}, Case{evmThree, 12, evmThree},
                          Case{evmSix, 2, evmThree}, Case{evmOne, 12, evmOne}})
        EXPECT_EQ(FitViewMode(c.wanted, c.channels), c.mode) << c.wanted << " " << c.channels;
}

TEST(ViewModeSelector, PagesAndWrap) {
    struct Case {
        TEcgViewMode mode;
        int channels, visible, pages;
    };
    for (const Case& c :
         {Case{evmSix, 7, 7, 1}, Case{evmSix, 12, 6, 2}, Case{evmThree, 12, 3, 4}, Case{evmOne, 12, 1, 12},
          Case{evmAll, 12, 12, 1}, Case{evmAll, 0, 0, 1}, Case{evmOne, 0, 1, 1}, Case{evmThree, 4, 3, 2}}) {
        // A mode showing no fewer channels than there are shows them all on one page; otherwise
        // the page count rounds up, with 4 channels by three making 2 pages and never fewer than 1
        // page.
        EXPECT_EQ(VisibleChannelsOf(c.mode, c.channels), c.visible);
        EXPECT_EQ(ViewPagesOf(c.visible, c.channels), c.pages) << c.mode << " " << c.channels;
    }
    // Stepping back from page 0 wraps to the last page, and stepping forward from the last wraps
    // to 0.
    EXPECT_EQ(WrapPage(0, 4, false), 3);
    EXPECT_EQ(WrapPage(3, 4, true), 0);
    EXPECT_EQ(WrapPage(1, 4, true), 2);
    EXPECT_EQ(WrapPage(0, 1, true), 0);
}

TEST(ViewModeSelector, WidgetChoosesAndPages) {
    test::EnsureQApplication();
    TModeLbPanel selector;
    // The caption is as wide as the longest mode's, 75 pixels at least; the page buttons follow.
    EXPECT_GE(selector.LabelBt()->width(), 75);
    // The two page buttons take 34 px to the right of the caption.
    EXPECT_EQ(selector.width(), selector.LabelBt()->width() + 34);
    int modeEvents = 0, pageEvents = 0;
    selector.OnModeChange = [&](QObject*) { ++modeEvents; };
    selector.OnPageChange = [&](QObject*) { ++pageEvents; };

    selector.SetChannelCount(7);
    selector.SetMode(evmSix);
    EXPECT_EQ(selector.VisibleChannelCount(), 7);
    EXPECT_EQ(selector.ViewPages(), 1);
    // Six with 7 channels shows them all on one page, so there is no next page.
    EXPECT_FALSE(selector.IncBt()->isEnabled());
    EXPECT_EQ(selector.LabelBt()->text(), selector.Item(evmSix)->text());

    selector.SetChannelCount(12);
    EXPECT_TRUE(selector.Item(evmAll)->isVisible());
    selector.HModeItemClick(evmThree);
    EXPECT_EQ(modeEvents, 1);
    EXPECT_EQ(selector.ViewPages(), 4);
    EXPECT_TRUE(selector.DecBt()->isEnabled());
    // Stepping back from page 0 wraps to 3, and stepping forward wraps to 0; each click raises one
    // page event.
    selector.DecBt()->click();
    EXPECT_EQ(selector.PageIndex(), 3);
    selector.IncBt()->click();
    EXPECT_EQ(selector.PageIndex(), 0);
    EXPECT_EQ(pageEvents, 2);

    selector.SetChannelCount(3);
    EXPECT_FALSE(selector.Item(evmAll)->isVisible());
    EXPECT_FALSE(selector.Item(evmSix)->isVisible());
    EXPECT_TRUE(selector.Item(evmThree)->isVisible());
    // With 3 channels, a request for All falls back to Three, and its menu item is checked.
    selector.SetMode(evmAll);
    EXPECT_EQ(selector.Mode(), evmThree);
    EXPECT_TRUE(selector.Item(evmThree)->isChecked());
    selector.SetChannelCount(1);
    selector.SetMode(evmAll);
    EXPECT_EQ(selector.Mode(), evmOne);
}

TEST(ButtonBar, MeasurementButtonsExcludeEachOther) {
    test::EnsureQApplication();
    TSignalViewButtonPanel bar;
    std::vector<int> modes;
    bar.OnMeasureModeChange = [&](QObject*, std::uint8_t m) { modes.push_back(m); };
    EXPECT_EQ(MeasureModeOf(true, true), 3);
    // Clicks report 3 for the amplitude button (as MeasureModeOf(true, true) gives), then 2 for
    // time alone, then 0 once both are up.
    bar.AmpMeasBtn()->click();
    EXPECT_TRUE(bar.AmpMeasBtn()->Down());
    bar.TimeMeasBtn()->click();
    EXPECT_TRUE(bar.TimeMeasBtn()->Down());
    EXPECT_FALSE(bar.AmpMeasBtn()->Down());
    bar.TimeMeasBtn()->click(); // all up is allowed
    EXPECT_FALSE(bar.TimeMeasBtn()->Down());
    EXPECT_EQ(modes, (std::vector<int>{3, 2, 0}));
}

TEST(ButtonBar, FiltersReportTheirSetAndLeaveMeasurementAlone) {
    test::EnsureQApplication();
    TSignalViewButtonPanel bar;
    std::vector<int> sets;
    bar.OnFilterChange = [&](QObject*, TViewFilterTypeSet s) { sets.push_back(s); };
    // The 0.05 Hz filter button starts disabled.
    EXPECT_FALSE(bar.FilterButton(ft005)->isEnabled());
    bar.AmpMeasBtn()->click();
    // Setting the status raises one filter event, 0b1011. Then ft50 adds bit 2 (0b1111) and ftAds
    // clears bit 0 (0b1110).
    bar.SetFilterStatus(FilterBit(ftAds) | FilterBit(ft005) | FilterBit(ft75));
    EXPECT_TRUE(bar.AmpMeasBtn()->Down()); // the 0.05 Hz button is not in the measurement group
    EXPECT_EQ(bar.GetFilterStatus(), FilterBit(ftAds) | FilterBit(ft005) | FilterBit(ft75));
    bar.FilterButton(ft50)->click();
    bar.FilterButton(ftAds)->click();
    EXPECT_EQ(sets, (std::vector<int>{0b1011, 0b1111, 0b1110}));
    // Without filter support, the filters, their label and electrode control are hidden while flip
    // stays.
    bar.SetFilterSupport(false);
    EXPECT_FALSE(bar.FiltersLabel()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.FilterButton(ft50)->isVisibleTo(&bar));
    EXPECT_FALSE(bar.ElCntrlButton()->isVisibleTo(&bar));
    EXPECT_TRUE(bar.FlipCntrlButton()->isVisibleTo(&bar));
}

TEST(ButtonBar, ElectrodeFlipAndClear) {
    test::EnsureQApplication();
    TSignalViewButtonPanel bar;
    int el = 0, flip = 0, clear = 0;
    bar.OnElCntrl = [&](QObject*) { ++el; };
    bar.OnFlip = [&](QObject*) { ++flip; };
    bar.OnClearMeas = [&](QObject*) { ++clear; };
    bar.ElCntrlButton()->click();
    EXPECT_TRUE(bar.ElCntrl());
    // Setters change the button state without raising an event, so each counter counts clicks
    // only.
    bar.SetElCntrl(false);
    EXPECT_FALSE(bar.ElCntrlButton()->Down());
    EXPECT_EQ(el, 1);
    // Flip is disabled until SetFlipEnabled.
    EXPECT_FALSE(bar.FlipCntrlButton()->isEnabled());
    bar.SetFlipEnabled(true);
    bar.FlipCntrlButton()->click();
    EXPECT_TRUE(bar.Flip());
    bar.SetFlip(false);
    EXPECT_FALSE(bar.Flip());
    EXPECT_EQ(flip, 1);
    bar.ClearMeasBtn()->click();
    // Clear raises an event per click but never stays checked.
    bar.ClearMeasBtn()->click();
    EXPECT_EQ(clear, 2);
    EXPECT_FALSE(bar.ClearMeasBtn()->isChecked());
    EXPECT_FALSE(bar.AmpMeasBtn()->icon().isNull());
    EXPECT_FALSE(bar.FilterButton(ft75)->icon().isNull());
}

// Every caption of the bar shows whole in each language: the mode's captions, the sensitivity
// and the speed at every step, and no control runs into the next.
TEST(SignalViewButtonPanel, CaptionsShowWholeInEveryLanguage) {
    test::EnsureQApplication();
    // An empty name keeps the built-in texts, and each file loads its language from the resource
    // directory.
    for (const char* file : {"", "eng.xml", "ukr.xml", "rus.xml"}) {
        SCOPED_TRACE(*file ? file : "built-in");
        if (*file) {
            TLocl locl;
            locl.SetConstList(&ConstList());
            auto xml = std::make_unique<TXmlObject>();
            ASSERT_TRUE(xml->LoadFromFile(std::filesystem::path(KESTROVA_RESOURCE_DIR) / file));
            locl.SetLangXml(std::move(xml));
        }
        {
            // The bar is destroyed before the constants are reset below.
            TSignalViewButtonPanel bar;
            TModeLbPanel& mode = *bar.ModeCtr();
            for (const TEcgViewMode m : {evmAll, evmSix, evmThree, evmOne}) {
                // Each mode's text is put on the caption in turn; the caption must be wide enough
                // for every one.
                mode.LabelBt()->setText(mode.Item(m)->text());
                EXPECT_GE(mode.LabelBt()->width(), mode.LabelBt()->sizeHint().width())
                    << mode.Item(m)->text().toStdString();
            }
            EXPECT_LE(mode.x() + mode.width(), bar.ChannelBtn()->Left());
            for (TzuBaseLbPanel* panel :
                 std::initializer_list<TzuBaseLbPanel*>{bar.ChannelBtn(), bar.SpeedCtr()}) {
                const QFontMetrics metrics(panel->Label()->font());
                for (const QAction* item : panel->Popup()->actions())
                    EXPECT_LE(metrics.horizontalAdvance(item->text()) + 4, panel->Label()->width())
                        << item->text().toStdString();
                EXPECT_LE(metrics.horizontalAdvance(panel->Caption()) + 4, panel->Label()->width());
            }
            EXPECT_LE(bar.ChannelBtn()->Right(), bar.SpeedCtr()->Left());
        }
        // Resetting to the registered constants makes the next language, and later tests, start
        // from the built-in texts.
        ConstList().Clear();
        RegConst(ConstList());
    }
}
