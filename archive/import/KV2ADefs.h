#pragma once
// The archive folders: a title and a folder each, kept in the settings under the current
// user as sub-keys "AD00001", "AD00002", ... of the list's key. The list of our own folders
// also shows, read-only, the folders of the station fetcher program, and the recorder
// window puts its records folder at the top as "Default" unless that folder is listed.
//
// Used on the main thread only.

#include "platform/settings/RegFunc.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kestrova {

inline const QString cArchDefsKey = cProductRegistryPath + QStringLiteral("\\ArchDefs");
inline const QString cFetcherDefsKey = QStringLiteral("\\Software\\Brevant\\DEDevudozEravado\\FetcherDefs");
inline const QString cFetcherTitle = QStringLiteral("FetcherTitle");
inline const QString cDefaultArchiveTitle = QStringLiteral("Default");

class TkvArchiveDefObject {
public:
    TkvArchiveDefObject(QString aTitle, QString aPath) : fTitle(std::move(aTitle)), fPath(std::move(aPath)) {}

    const QString& Title() const { return fTitle; }
    void SetTitle(const QString& aValue) { fTitle = aValue; }
    // The folder; the folder dialogs store it with a trailing delimiter.
    const QString& Path() const { return fPath; }
    void SetPath(const QString& aValue) { fPath = aValue; }

private:
    QString fTitle;
    QString fPath;
};

// Two folders are the same whether or not either is written with a trailing delimiter.
bool SameArchivePath(const QString& a, const QString& b);

// The owned items, the selection (-1: none, which means all folders) and the settings
// layout both folder lists share.
class TkvArchiveDefItems {
public:
    TkvArchiveDefItems(const TkvArchiveDefItems&) = delete;
    TkvArchiveDefItems& operator=(const TkvArchiveDefItems&) = delete;

    int GetCount() const { return static_cast<int>(fList.size()); }
    // EListError outside the list.
    TkvArchiveDefObject* GetItem(int aIndex) const;
    // None when nothing is selected.
    TkvArchiveDefObject* GetSelected() const;
    // -1 for none or an item not in the list.
    void SetSelected(const TkvArchiveDefObject* aItem);
    int SelectedIndex() const { return fSelectedIndex; }
    QStringList GetTitles() const;

    void Add(std::unique_ptr<TkvArchiveDefObject> aItem);
    TkvArchiveDefObject* AddItem(const QString& aTitle, const QString& aPath);
    // EListError for an index outside 0..count.
    TkvArchiveDefObject* InsertItem(int aIndex, const QString& aTitle, const QString& aPath);
    void Clear();
    int IndexOf(const TkvArchiveDefObject* aItem) const;
    // Removes and frees the item. A selection after it moves up with it; one left past
    // the end moves to the new last item. EListError outside the list.
    void Delete(int aIndex);

protected:
    explicit TkvArchiveDefItems(QString aKey) : fKey(std::move(aKey)) {}
    ~TkvArchiveDefItems() = default;

    // Appends the folders of the key, in the order of their sub-key names. The
    // selection is kept unless it now lies past the end (then none).
    void LoadOwnFolders();
    // Rewrites the key: item i under sub-key i + 1, leaving out fetcher folders when asked.
    void SaveFolders(bool aSkipFetcher) const;
    void KeepSelectionInside();

    std::vector<std::unique_ptr<TkvArchiveDefObject>> fList;
    int fSelectedIndex = -1;

private:
    QString fKey;
};

class TkvArchiveDefList : public TkvArchiveDefItems {
public:
    TkvArchiveDefList() : TkvArchiveDefItems(cArchDefsKey) {}

    // The first item naming this folder (trailing delimiter ignored), -1 when none.
    int IndexOf(const QString& aPath) const;
    using TkvArchiveDefItems::IndexOf;
    // Puts the records folder at the top as "Default" when neither it nor the previous
    // records folder is listed. Returns 0.
    int ChangeDefaultItem(const QString& aNewPath, const QString& aPrevPath);

    void LoadFromRegistry();
    // Appends the fetcher's folders under the title "FetcherTitle".
    void LoadVeVodevodFromRegistry();
    // Fetcher folders are never written back.
    void SaveToRegistry() const;
};

// The one list of the program, loaded from the settings at first use.
TkvArchiveDefList& ArchiveDefList();

} // namespace kestrova
