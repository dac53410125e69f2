/*
 * Tests the port selection dialog against TFakeDiscoveries, which hands the dialog a discovery the
 * test scripts, and TTestDispatcher, which holds posted main-thread work until Pump runs it. A
 * test builds the form, makes the fake report ports, pumps, and then reads the list rows, the
 * chosen address or the combo boxes. Discovery reports therefore reach the form only through the
 * dispatcher. Table tests pin how the rate and cable combos map values in both directions.
 */
#include "app/PortSelect.h"

#include "PortSelectFixture.h"
#include "link/BufEcgDataProcessor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace kestrova::test;

// Each test owns a dispatcher and installs fake discoveries for its lifetime. Qt's test mode for
// QStandardPaths keeps any folders written away from the user's real locations.
class PortSelect : public ::testing::Test {
protected:
    PortSelect() {
        EnsureQApplication();
        QStandardPaths::setTestModeEnabled(true);
    }
    QStringList Rows(const TPortSelectForm& aForm) const {
        QStringList rows;
        for (int i = 0; i < aForm.PortListView()->topLevelItemCount(); ++i)
            rows << aForm.PortListView()->topLevelItem(i)->text(0);
        return rows;
    }
    // Sets the current item, the row that StartButtonClick acts on in the tests below.
    void Select(TPortSelectForm& aForm, int aRow) {
        aForm.PortListView()->setCurrentItem(aForm.PortListView()->topLevelItem(aRow));
    }
    TTestDispatcher fDispatcher;
    TFakeDiscoveries fDiscoveries;
};

// Constructing the form alone asks for one fast search for dialog use and sets up an ECG processor
// at 500 Hz. It also fills six cable rows, leaves six controls hidden and creates a QEB-12 folder
// in the data location.
TEST_F(PortSelect, CreationStartsAFastSearchAndBuildsTheHiddenControls) {
    TPortSelectForm form(fDispatcher);
    ASSERT_NE(fDiscoveries.Last, nullptr);
    EXPECT_EQ(fDiscoveries.Uses.back(), TDiscoveryUse::duDialog);
    EXPECT_EQ(fDiscoveries.Last->Searches, 1);
    EXPECT_TRUE(fDiscoveries.Last->LastFast);
    ASSERT_NE(form.EcgProcessor(), nullptr);
    EXPECT_EQ(form.EcgProcessor()->GetEcgMeasFreq(), 500);
    EXPECT_EQ(form.InterfaceComboBox()->currentIndex(), 0);
    EXPECT_EQ(form.CableComboBox()->count(), 6);
    const std::vector<QWidget*> hiddenControls{form.CableComboBox(),     form.CableLabel(),
                                               form.InterfaceComboBox(), form.PortShape(),
                                               form.OpenFileButton(),    form.AutoConnectCheckBox()};
    for (QWidget* hidden : hiddenControls)
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_TRUE(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).exists("QEB-12"));
}

// Each report lists every port found so far: rows are updated in place, new ones appended,
// unnamed ports left out, and none removed.
TEST_F(PortSelect, RowsFollowTheReportSequence) {
    TPortSelectForm form(fDispatcher);
    fDiscoveries.Last->Report(fDispatcher, {{"(00:00:00:00:00:01)", ""}, {"(00:00:00:00:00:02)", "Beta"}});
    // Reports are posted, so rows change only after Pump. The first port has no name yet and gets
    // no row.
    fDispatcher.Pump();
    EXPECT_EQ(Rows(form), QStringList({"Beta"}));
    fDiscoveries.Last->Report(fDispatcher,
                              {{"(00:00:00:00:00:01)", "Alpha"}, {"(00:00:00:00:00:03)", "Gamma"}});
    fDispatcher.Pump();
    // The first address, now named Alpha, is appended after Beta, and the new Gamma follows it.
    EXPECT_EQ(Rows(form), QStringList({"Beta", "Alpha", "Gamma"}));
    // An empty report removes nothing.
    fDiscoveries.Last->Report(fDispatcher, {});
    fDispatcher.Pump();
    EXPECT_EQ(Rows(form), QStringList({"Beta", "Alpha", "Gamma"}));
}

// An earlier recorder gaining its name must not move the highlighted row onto another
// recorder: Connect hands back the address of the recorder the user picked.
TEST_F(PortSelect, SelectionStaysWithItsRecorderWhenAnEarlierOneGainsAName) {
    TPortSelectForm form(fDispatcher);
    fDiscoveries.Last->Report(fDispatcher, {{"(00:00:00:00:00:01)", ""}, {"(00:00:00:00:00:02)", "Beta"}});
    fDispatcher.Pump();
    // Row 0 is Beta, the only named port at this point.
    Select(form, 0);
    fDiscoveries.Last->Report(fDispatcher,
                              {{"(00:00:00:00:00:01)", "Alpha"}, {"(00:00:00:00:00:02)", "Beta"}});
    fDispatcher.Pump();
    // Beta stays current after Alpha is added, and Connect hands back Beta's address.
    EXPECT_EQ(form.PortListView()->currentItem()->text(0), "Beta");
    form.StartButtonClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.fPortAddress, "(00:00:00:00:00:02)");
}

TEST_F(PortSelect, ConnectWithoutASelectedRowKeepsTheDialogOpen) {
    TPortSelectForm form(fDispatcher);
    form.fPortAddress = "(11:22:33:44:55:66)";
    fDiscoveries.Last->Report(fDispatcher, {{"(00:00:00:00:00:02)", "Beta"}});
    fDispatcher.Pump();
    form.StartButtonClick();
    // With no current row, Connect neither accepts nor touches the preset address, and result
    // stays 0.
    EXPECT_EQ(form.result(), 0);
    EXPECT_EQ(form.fPortAddress, "(11:22:33:44:55:66)");
    form.ExitButtonClick();
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// A report already posted to the main thread when the dialog closes never reaches it.
TEST_F(PortSelect, ReportsPostedBeforeTheCloseAreDropped) {
    auto form = std::make_unique<TPortSelectForm>(fDispatcher);
    fDiscoveries.Last->Report(fDispatcher, {{"(00:00:00:00:00:02)", "Beta"}});
    // Pending confirms the report is queued before the close, so the pump after the close tests
    // that it is dropped.
    ASSERT_GT(fDispatcher.Pending(), 0u);
    form->ExitButtonClick();
    fDispatcher.Pump();
    EXPECT_EQ(form->PortListView()->topLevelItemCount(), 0);
    // The pump after the form is destroyed must run the remaining queue without touching the form.
    form.reset();
    fDispatcher.Pump();
}

struct TRateCase {
    int given, row, back;
};

// The supported rates select their own row and read back unchanged. 125 and 0 fall to row 0 and
// read back as 250.
TEST_F(PortSelect, RateTable) {
    TPortSelectForm form(fDispatcher);
    for (const TRateCase c :
         {TRateCase{250, 0, 250}, {500, 1, 500}, {1000, 2, 1000}, {125, 0, 250}, {0, 0, 250}}) {
        form.SetMeasFreq(c.given);
        EXPECT_EQ(form.MeasFreqComboBox()->currentIndex(), c.row) << c.given;
        EXPECT_EQ(form.GetMeasFreq(), c.back) << c.given;
    }
}

TEST_F(PortSelect, CableTableWhileTheComboIsShown) {
    TPortSelectForm form(fDispatcher);
    form.CableComboBox()->show();
    struct TCase {
        int given, row;
    };
    // Bit 128 plays no part in choosing the row or in reading back, so 24|128 shows row 5 and
    // reads 24.
    for (const TCase c : {TCase{1, 0}, {8, 1}, {18, 2}, {20, 3}, {22, 4}, {24, 5}, {24 | 128, 5}}) {
        form.SetCableCode(c.given);
        EXPECT_EQ(form.CableComboBox()->currentIndex(), c.row) << c.given;
        EXPECT_EQ(form.GetCableCode(), (c.given & 127)) << c.given;
    }
    form.SetCableCode(9); // no row: the selection stays
    EXPECT_EQ(form.CableComboBox()->currentIndex(), 5);
    EXPECT_EQ(form.GetCableCode(), 24);
    // An index of -1 reads as cable code 0.
    form.CableComboBox()->setCurrentIndex(-1);
    EXPECT_EQ(form.GetCableCode(), 0);
}

// The hidden combo cannot show "3I (1S)": confirming must hand the cable back unchanged,
// not switch the recorder to "2F (1B)".
TEST_F(PortSelect, HiddenCableComboHandsBackTheCodeItWasGiven) {
    // With the combo hidden, every code reads back as given, including 9, which has no row in the
    // shown case.
    TPortSelectForm form(fDispatcher);
    for (const int code : {9, 1, 24, 3, 25}) {
        form.SetCableCode(code);
        EXPECT_EQ(form.GetCableCode(), code);
    }
}

TEST_F(PortSelect, EditionsShowTheirControls) {
    // Both editions are checked. fMrxMode hides only the rate combo and its label, and
    // fAutoConnect shows as the checked box.
    for (const bool mrx : {false, true}) {
        TPortSelectForm form(fDispatcher);
        form.fMrxMode = mrx;
        form.fAutoConnect = true;
        form.FormActivate();
        EXPECT_EQ(form.MeasFreqComboBox()->isHidden(), mrx);
        EXPECT_EQ(form.MeasFreqLabel()->isHidden(), mrx);
        EXPECT_FALSE(form.PortListView()->isHidden());
        EXPECT_FALSE(form.ConnectButton()->isHidden());
        EXPECT_FALSE(form.CloseButton()->isHidden());
        EXPECT_TRUE(form.CableComboBox()->isHidden());
        EXPECT_TRUE(form.AutoConnectCheckBox()->isChecked());
    }
}

} // namespace
} // namespace kestrova
