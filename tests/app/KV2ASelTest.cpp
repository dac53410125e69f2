/*
 * Tests the archive manager dialog built over the fixture's archive list. It checks row numbering
 * and selection; creating, editing and deleting folders through the fixture's scripted folder
 * picker and message presenter; and the texts the dialog takes in three languages. Each change is
 * confirmed by rereading the list from the registry, with folders that come from fetcher
 * definitions filtered out of what is compared. SelDir is checked to end a chosen path with a
 * delimiter, or to return empty when no folder is chosen.
 */
#include "app/KV2ASel.h"

#include "app/ArchiveFrmFixture.h"
#include "platform/settings/RegFunc.h"

#include <QAction>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class ArchiveManager : public test::ArchiveWindowFixture {
protected:
    // Loads a separate list from the registry, so the check sees what was saved rather than the
    // in-memory list. Entries titled as fetcher folders are skipped.
    QStringList SavedPaths() const {
        TkvArchiveDefList reread;
        reread.LoadFromRegistry();
        QStringList paths;
        for (int i = 0; i < reread.GetCount(); ++i)
            if (reread.GetItem(i)->Title() != cFetcherTitle) paths << reread.GetItem(i)->Path();
        return paths;
    }
    static QStringList Rows(const TArchiveSelectForm& aForm, int aColumn) {
        QStringList rows;
        for (int i = 0; i < aForm.ArchiveListView()->topLevelItemCount(); ++i)
            rows << aForm.ArchiveListView()->topLevelItem(i)->text(aColumn);
        return rows;
    }
    // Sets the current item, which the dialog's actions use as the focused row.
    static void Focus(TArchiveSelectForm& aForm, int aRow) {
        aForm.ArchiveListView()->setCurrentItem(aForm.ArchiveListView()->topLevelItem(aRow));
    }
};

TEST_F(ArchiveManager, RowsAreNumberedAndTheSelectionIsShown) {
    for (const char* name : {"a", "b", "c"})
        AddArchive(fDir / name);
    ArchiveDefList().SetSelected(ArchiveDefList().GetItem(1));
    TArchiveSelectForm form(ArchiveDefList());
    // Rows are numbered from 001 in three digits, and each shown path ends with a slash.
    EXPECT_EQ(Rows(form, 0), (QStringList{"001", "002", "003"}));
    EXPECT_EQ(Rows(form, 1)[2], QString::fromStdString((fDir / "c").string() + "/"));
    ASSERT_EQ(form.ArchiveListView()->selectedItems().size(), 1);
    // The list's selected entry, index 1, is the one highlighted.
    EXPECT_EQ(form.ArchiveListView()->indexOfTopLevelItem(form.ArchiveListView()->selectedItems()[0]), 1);
    EXPECT_TRUE(form.actArchEdit()->isEnabled());
    // Select takes the focused row and accepts.
    Focus(form, 2);
    form.actArchSelExecute();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // The focused row 2 becomes the list's selection.
    EXPECT_EQ(ArchiveDefList().SelectedIndex(), 2);
}

TEST_F(ArchiveManager, NewEditAndDeleteSaveTheListAndSkipTheFetchersFolders) {
    const QString fetcher = QString::fromStdString((fDir / "fetched").string());
    // A fetcher definition in the registry puts its folder into the list on load, as the only
    // entry.
    SetStrParamToRegistry(TRootKey::rkCurrentUser, cFetcherDefsKey + "\\F1\\", "Path", fetcher);
    ArchiveDefList().LoadFromRegistry();
    ASSERT_EQ(ArchiveDefList().GetCount(), 1);
    TArchiveSelectForm form(ArchiveDefList());

    const fs::path made = fDir / "new" / "deep";
    fPicker.Answers = {QString::fromStdString(made.string())};
    form.actArchNewExecute();
    EXPECT_TRUE(fs::is_directory(made)); // created with its parents
    // New opens the picker from an empty start folder.
    EXPECT_EQ(fPicker.Starts, QStringList{QString()});
    const QString madePath = QString::fromStdString(made.string() + "/");
    EXPECT_EQ(SavedPaths(), QStringList{madePath}); // the fetcher's folder is not written
    // Written as the second entry, the fetcher's place left empty.
    EXPECT_TRUE(KeyExist(TRootKey::rkCurrentUser, cArchDefsKey + "\\AD00002"));
    EXPECT_FALSE(KeyExist(TRootKey::rkCurrentUser, cArchDefsKey + "\\AD00001"));
    EXPECT_EQ(ArchiveDefList().GetItem(1)->Title(), QString());
    // The new entry becomes the dialog's selection.
    EXPECT_EQ(form.SelIndex(), 1);

    // Editing the fetcher's entry makes it an own folder with an empty title.
    Focus(form, 0);
    const fs::path other = fDir / "other";
    fPicker.Answers = {QString::fromStdString(other.string())};
    form.actArchEditExecute();
    // Editing starts the picker at the row's current path.
    EXPECT_EQ(fPicker.Starts.back(), fetcher);
    EXPECT_EQ(ArchiveDefList().GetItem(0)->Title(), QString());
    // Both folders are now saved, in list order.
    EXPECT_EQ(SavedPaths(), (QStringList{QString::fromStdString(other.string() + "/"), madePath}));

    // A cancelled choice changes nothing.
    fPicker.Answers = {};
    form.actArchEditExecute();
    EXPECT_EQ(SavedPaths().size(), 2);

    // Deleting asks first; the last row deleted selects the new last row.
    Focus(form, 1);
    // The presenter answers the confirmation; mrNo leaves the list unchanged.
    fPresenter.Answer = mrNo;
    form.actArchDelExecute();
    EXPECT_EQ(ArchiveDefList().GetCount(), 2);
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    // The confirmation names the folder being deleted and is a confirmation-type message.
    EXPECT_TRUE(fPresenter.Shown[0].Text.contains(madePath));
    EXPECT_EQ(fPresenter.Shown[0].DlgType, mtConfirmation);
    fPresenter.Answer = mrYes;
    form.actArchDelExecute();
    EXPECT_EQ(ArchiveDefList().GetCount(), 1);
    EXPECT_EQ(form.SelIndex(), 0);
    EXPECT_EQ(form.ArchiveListView()->topLevelItemCount(), 1);
    EXPECT_TRUE(form.ArchiveListView()->topLevelItem(0)->isSelected());
    EXPECT_EQ(SavedPaths(), QStringList{QString::fromStdString(other.string() + "/")});
}

TEST_F(ArchiveManager, EditAndDeleteNeedAFocusedRow) {
    AddArchive(fArchive);
    TArchiveSelectForm form(ArchiveDefList());
    // With no current item, both actions return before opening the picker or asking for
    // confirmation.
    form.ArchiveListView()->setCurrentItem(nullptr);
    form.actArchEditExecute();
    form.actArchDelExecute();
    EXPECT_TRUE(fPicker.Starts.isEmpty());
    EXPECT_TRUE(fPresenter.Shown.empty());
    EXPECT_EQ(ArchiveDefList().GetCount(), 1);
}

TEST_F(ArchiveManager, SelDirEndsWithADelimiterOrIsEmpty) {
    fPicker.Answers = {QStringLiteral("/data/ecg"), QStringLiteral("/data/ecg/")};
    // A path without a trailing slash gets one, and one that has it is kept. The third call, with
    // no answer left, returns empty.
    EXPECT_EQ(SelDir(nullptr, "/start"), QStringLiteral("/data/ecg/"));
    EXPECT_EQ(SelDir(nullptr, "/start"), QStringLiteral("/data/ecg/"));
    EXPECT_EQ(SelDir(nullptr, "/start"), QString());
    // Each call starts the picker at the folder it was given.
    EXPECT_EQ(fPicker.Starts, (QStringList{"/start", "/start", "/start"}));
}

struct TLangCase {
    const char* File;
    const char* Caption;
    const char* Select;
};

class FolderDialogLanguages : public ::testing::TestWithParam<TLangCase> {};

TEST_P(FolderDialogLanguages, TheDialogsTakeTheirTexts) {
    test::EnsureQApplication();
    // Loads this case's language file for the test. The caption and Select text must match, while
    // the second column's header is only required to be non-empty.
    test::TLanguageScope language(GetParam().File);
    TkvArchiveDefList list;
    TArchiveSelectForm form(list);
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(GetParam().Caption));
    EXPECT_EQ(form.actArchSel()->text(), QString::fromUtf8(GetParam().Select));
    EXPECT_FALSE(form.ArchiveListView()->headerItem()->text(1).isEmpty());
}

// Each language file with the caption and Select text it must supply.
INSTANTIATE_TEST_SUITE_P(Languages, FolderDialogLanguages,
                         ::testing::Values(TLangCase{"eng.xml", "Archive manager", "Select"},
                                           TLangCase{"rus.xml", "Менеджер архивов", "Выбрать"},
                                           TLangCase{"ukr.xml", "Менеджер архівів", "Вибрати"}));

} // namespace
} // namespace kestrova
