/*
 * Tests the archive-folder definition lists against a settings tree kept in a temporary folder for
 * each test. Loading reads the numbered subkeys of the archive key in name order, plus the fetcher
 * key. Saving rewrites only the list's own items, under renumbered keys. The tests also cover
 * deletion moving the selection, insertion of the default entry, reloading with fewer folders, and
 * lookups by path.
 */
#include "archive/import/KV2ADefs.h"
#include "archive/import/KV2AZUSeriesDefs.h"
#include "base/Errors.h"
#include "platform/settings/RegFunc.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Each test runs with the current-user settings root redirected into its own fDir, which is
// initialised before the constructor body runs.
class ArchiveDefs : public ::testing::Test {
protected:
    ArchiveDefs() { SetSettingsRootFolder(TRootKey::rkCurrentUser, fDir / "hkcu"); }
    // Clears the redirect while fDir still exists, since members are destroyed after this body.
    ~ArchiveDefs() override { SetSettingsRootFolder(TRootKey::rkCurrentUser, {}); }

    // A null title writes no Title value, leaving the loader to supply one.
    static void PutFolder(const QString& aKey, const QString& aTitle, const QString& aPath) {
        if (!aTitle.isNull()) SetStrParamToRegistry(TRootKey::rkCurrentUser, aKey, "Title", aTitle);
        SetStrParamToRegistry(TRootKey::rkCurrentUser, aKey, "Path", aPath);
    }
    // Sorted so the comparison does not depend on the order ReadKeySection gives.
    static QStringList SubKeys(const QString& aKey) {
        QStringList names;
        ReadKeySection(TRootKey::rkCurrentUser, aKey, names);
        names.sort();
        return names;
    }
    static QStringList Paths(const TkvArchiveDefItems& aList) {
        QStringList paths;
        for (int i = 0; i < aList.GetCount(); ++i)
            paths.append(aList.GetItem(i)->Path());
        return paths;
    }

    test::TempDir fDir;
};

TEST_F(ArchiveDefs, LoadsSubKeysInNameOrderAndSavesThemRenumbered) {
    // AD00003 is written first but loads second, because order is by key name; AD00001, having no
    // title, loads as "Title".
    PutFolder(cArchDefsKey + "\\AD00003", "Third", "/data/c/");
    PutFolder(cArchDefsKey + "\\AD00001", QString(), "/data/a/");
    TkvArchiveDefList list;
    list.LoadFromRegistry();
    EXPECT_EQ(list.GetTitles(), QStringList({"Title", "Third"}));
    EXPECT_EQ(Paths(list), QStringList({"/data/a/", "/data/c/"}));
    EXPECT_EQ(list.GetSelected(), nullptr);

    list.SaveToRegistry();
    // Keys are renumbered from AD00001, so the path that was under AD00003 is now under AD00002.
    EXPECT_EQ(SubKeys(cArchDefsKey), QStringList({"AD00001", "AD00002"}));
    EXPECT_EQ(GetStrParamFromRegistry(TRootKey::rkCurrentUser, cArchDefsKey + "\\AD00002", "Path", ""),
              "/data/c/");
}

TEST_F(ArchiveDefs, FetcherFoldersLoadReadOnlyAndAreNeverSaved) {
    PutFolder(cFetcherDefsKey + "\\anything", QString(), "/fetched/");
    TkvArchiveDefList list;
    list.LoadFromRegistry();
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem(0)->Title(), cFetcherTitle);
    EXPECT_EQ(list.GetItem(0)->Path(), "/fetched/");

    list.AddItem("Own", "/own/");
    list.SaveToRegistry();
    // The fetcher item keeps index 0 though it is not written, so "Own" at index 1 is saved as
    // AD00002 and nothing is saved as AD00001.
    EXPECT_EQ(SubKeys(cArchDefsKey), QStringList({"AD00002"}));
    EXPECT_EQ(GetStrParamFromRegistry(TRootKey::rkCurrentUser, cArchDefsKey + "\\AD00002", "Title", ""),
              "Own");
}

TEST_F(ArchiveDefs, SeriesListKeepsItsOwnKeyAndWritesEveryItem) {
    TkvZuSeriesArchiveDefList list;
    // An item titled cFetcherTitle is still written by the series list, and loading it skips the
    // fetcher key.
    list.AddItem(cFetcherTitle, "/x/");
    list.AddItem("Series", "/y/");
    list.SaveToRegistry();
    EXPECT_EQ(SubKeys(cZuArchDefsKey), QStringList({"AD00001", "AD00002"}));
    EXPECT_FALSE(KeyExist(TRootKey::rkCurrentUser, cArchDefsKey));
    PutFolder(cFetcherDefsKey + "\\f", QString(), "/fetched/");
    TkvZuSeriesArchiveDefList loaded;
    loaded.LoadFromRegistry();
    EXPECT_EQ(Paths(loaded), QStringList({"/x/", "/y/"}));
}

TEST_F(ArchiveDefs, DeleteMovesTheSelection) {
    struct TCase {
        int Selected;
        int Deleted;
        int After;
    };
    const TCase cases[] = {
        {1, 1, 1},   // the item that followed takes its place
        {2, 2, 1},   // the last item: the new last one
        {2, 0, 1},   // an item before it: moves up with it
        {0, 2, 0},   // an item after it: stays
        {-1, 1, -1}, // no selection stays none
    };
    // Each case starts from a fresh three-item list /a/, /b/, /c/.
    for (const TCase& c : cases) {
        TkvArchiveDefList list;
        for (const char* p : {"/a/", "/b/", "/c/"})
            list.AddItem("T", p);
        list.SetSelected(c.Selected < 0 ? nullptr : list.GetItem(c.Selected));
        list.Delete(c.Deleted);
        EXPECT_EQ(list.SelectedIndex(), c.After) << c.Selected << " " << c.Deleted;
    }
    // Deleting the only item, while it is selected, clears the selection; deleting from the now
    // empty list throws.
    TkvArchiveDefList one;
    one.SetSelected(one.AddItem("T", "/a/"));
    one.Delete(0);
    EXPECT_EQ(one.GetSelected(), nullptr);
    EXPECT_THROW(one.Delete(0), EListError);
}

TEST_F(ArchiveDefs, DefaultEntryIsInsertedOnlyForAnUnlistedFolder) {
    struct TCase {
        const char* NewPath;
        const char* PrevPath;
        bool Inserted;
    };
    const TCase cases[] = {
        {"/rec/", "", true},     // first start: the records folder heads the list
        {"/rec/", "/a/", false}, // the previous folder is listed
        {"/a/", "", false},      // the records folder is listed already
        {"/a", "", false},       // also without its trailing delimiter
        {"/b/", "/elsewhere", true},
    };
    for (const TCase& c : cases) {
        TkvArchiveDefList list;
        list.AddItem("A", "/a/");
        // ChangeDefaultItem returns 0 whether or not it inserts; an inserted entry goes to the
        // front.
        EXPECT_EQ(list.ChangeDefaultItem(c.NewPath, c.PrevPath), 0);
        EXPECT_EQ(list.GetCount(), c.Inserted ? 2 : 1) << c.NewPath << " " << c.PrevPath;
        if (c.Inserted) {
            EXPECT_EQ(list.GetItem(0)->Title(), cDefaultArchiveTitle);
        }
    }
}

TEST_F(ArchiveDefs, SavedDefaultEntryIsListedOnceAfterTheNextStart) {
    TkvArchiveDefList first;
    first.ChangeDefaultItem("/rec/", "");
    first.SaveToRegistry();
    TkvArchiveDefList next;
    next.LoadFromRegistry();
    // The saved default is loaded under its path, so the second call finds it listed and adds no
    // copy.
    next.ChangeDefaultItem("/rec/", "");
    EXPECT_EQ(Paths(next), QStringList({"/rec/"}));
}

TEST_F(ArchiveDefs, ReloadWithFewerFoldersDropsTheSelection) {
    PutFolder(cArchDefsKey + "\\AD00001", "A", "/a/");
    PutFolder(cArchDefsKey + "\\AD00002", "B", "/b/");
    TkvArchiveDefList list;
    list.LoadFromRegistry();
    list.SetSelected(list.GetItem(1));
    list.LoadFromRegistry();
    EXPECT_EQ(list.SelectedIndex(), 1); // kept while it still lies inside
    // With AD00002 gone only one item loads, so index 1 falls outside the list and the selection
    // is dropped.
    DeleteKey(TRootKey::rkCurrentUser, cArchDefsKey + "\\AD00002");
    list.LoadFromRegistry();
    EXPECT_EQ(list.GetSelected(), nullptr);
    EXPECT_EQ(list.SelectedIndex(), -1);
}

TEST_F(ArchiveDefs, ItemsAndTitles) {
    TkvArchiveDefList list;
    list.Add(std::make_unique<TkvArchiveDefObject>("B", "/b/"));
    list.InsertItem(0, "A", "/a/");
    EXPECT_EQ(list.GetTitles(), QStringList({"A", "B"}));
    EXPECT_EQ(list.IndexOf(list.GetItem(1)), 1);
    // Path lookup matches "/b" to "/b/" without its trailing delimiter; an object outside the
    // list, even when set as selected, has no index.
    EXPECT_EQ(list.IndexOf(QString("/b")), 1);
    EXPECT_EQ(list.IndexOf(QString("/B/")), -1); // case counts
    TkvArchiveDefObject stranger("S", "/s/");
    list.SetSelected(&stranger);
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_THROW(list.GetItem(2), EListError);
    EXPECT_THROW(list.InsertItem(3, "X", "/x/"), EListError);
}

} // namespace
} // namespace kestrova
