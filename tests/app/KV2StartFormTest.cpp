/*
 * Tests the start window that lists archive folders, with TStartForm built over the fixture's
 * archive definition list and its actions called directly instead of through clicks. Messages the
 * window shows are collected in fPresenter, and folder choices are fed in through fPicker.Answers.
 * Next either accepts the dialog with the chosen row's index stored in the list, or shows one
 * message and leaves the dialog unaccepted. A new folder is written to the registry, and so is the
 * "don't show" checkbox, which a second window reads back.
 */
#include "app/KV2StartForm.h"

#include "app/ArchiveFrmFixture.h"
#include "platform/settings/RegFunc.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class StartWindow : public test::ArchiveWindowFixture {};

TEST_F(StartWindow, NextWithNoFolderAsksForOneAndStays) {
    TStartForm form(ArchiveDefList());
    form.NextButtonClick();
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    // The text and title come from rows of the shared text table, so the test follows whatever
    // language is loaded.
    EXPECT_EQ(fPresenter.Shown[0].Text, ConstList().GetItems(25));
    EXPECT_EQ(fPresenter.Shown[0].Title, ConstList().GetItems(20));
    ASSERT_EQ(fPresenter.Shown[0].Buttons.size(), 1u);
    EXPECT_EQ(fPresenter.Shown[0].Buttons[0].Caption, QStringLiteral("Ok"));
    EXPECT_NE(form.result(), QDialog::Accepted);
}

TEST_F(StartWindow, NextTakesTheSelectedFolder) {
    AddArchive(fDir / "a");
    AddArchive(fDir / "b");
    TStartForm form(ArchiveDefList());
    EXPECT_EQ(form.ArchiveListView()->topLevelItemCount(), 2);
    // Selecting the second row must give SelectedIndex 1, so the view's rows keep the list's
    // order.
    form.ArchiveListView()->topLevelItem(1)->setSelected(true);
    form.NextButtonClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(ArchiveDefList().SelectedIndex(), 1);
    EXPECT_TRUE(fPresenter.Shown.empty());
}

TEST_F(StartWindow, NewFolderAndTheShowAgainSetting) {
    TStartForm form(ArchiveDefList());
    EXPECT_FALSE(form.DontShowStartWindowCheckBox()->isChecked()); // shown by default
    // The picker hands this path to the next folder request, so the new-folder action runs without
    // a real dialog.
    fPicker.Answers = {QString::fromStdString((fDir / "recs").string())};
    form.actArchNewExecute();
    ASSERT_EQ(form.ArchiveListView()->topLevelItemCount(), 1);
    EXPECT_TRUE(form.ArchiveListView()->topLevelItem(0)->isSelected());
    // A fresh list loaded from the registry shows the folder was saved, not only added in memory.
    TkvArchiveDefList reread;
    reread.LoadFromRegistry();
    EXPECT_EQ(reread.GetCount(), 1);
    form.DontShowStartWindowCheckBox()->click();
    // The default of true would come back if nothing had been written, so reading false shows the
    // click stored the setting.
    EXPECT_FALSE(
        GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, cShowStartWindowName, true));
    // A second window reads the stored setting and starts with the box already checked.
    TStartForm again(ArchiveDefList());
    EXPECT_TRUE(again.DontShowStartWindowCheckBox()->isChecked());
}

TEST_F(StartWindow, EnglishTexts) {
    test::TLanguageScope english("eng.xml");
    TStartForm form(ArchiveDefList());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ECG record archives"));
    EXPECT_EQ(form.NextButton()->text(), QStringLiteral("Next >"));
    EXPECT_EQ(form.findChild<QLabel*>("StepLabel6")->text(),
              QStringLiteral("6. Press \"Next\" to open the archive."));
    EXPECT_FALSE(form.DontShowStartWindowCheckBox()->isVisible());
}

} // namespace
} // namespace kestrova
