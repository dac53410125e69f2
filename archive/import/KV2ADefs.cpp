/*
 * Holds the lists of archive folders in memory and copies them to and from the current user's
 * settings. TkvArchiveDefItems owns the items, tracks the selected index, and reads or rewrites
 * one settings key. TkvArchiveDefList adds the fetcher folders on load, leaves them out on save,
 * and can place the records folder first. ArchiveDefList hands out one shared list, loaded on its
 * first call. A load clears the list, appends the list's own folders and then the fetcher folders,
 * and finally drops a selection that fell past the end.
 */
#include "archive/import/KV2ADefs.h"

#include "base/Errors.h"
#include "platform/settings/RegFunc.h"

#include <algorithm>

namespace kestrova {

namespace {

// Strips every trailing '/' or '\' but keeps a one-character path, so "C:\Rec\\" becomes "C:\Rec"
// and "/" stays "/".
QString WithoutTrailingDelimiter(const QString& aPath) {
    QString path = aPath;
    while (path.size() > 1 && (path.endsWith('/') || path.endsWith('\\')))
        path.chop(1);
    return path;
}

[[noreturn]] void RaiseIndexError(int aIndex) {
    throw EListError(FormatText("List index out of bounds (%d)", {std::to_string(aIndex)}));
}

} // namespace

bool SameArchivePath(const QString& a, const QString& b) {
    return WithoutTrailingDelimiter(a) == WithoutTrailingDelimiter(b);
}

TkvArchiveDefObject* TkvArchiveDefItems::GetItem(int aIndex) const {
    if (aIndex < 0 || aIndex >= GetCount()) RaiseIndexError(aIndex);
    return fList[static_cast<std::size_t>(aIndex)].get();
}

TkvArchiveDefObject* TkvArchiveDefItems::GetSelected() const {
    // An index left stale by Clear or a reload counts as no selection instead of raising.
    if (fSelectedIndex < 0 || fSelectedIndex >= GetCount()) return nullptr;
    return fList[static_cast<std::size_t>(fSelectedIndex)].get();
}

void TkvArchiveDefItems::SetSelected(const TkvArchiveDefObject* aItem) {
    fSelectedIndex = aItem == nullptr ? -1 : IndexOf(aItem);
}

QStringList TkvArchiveDefItems::GetTitles() const {
    QStringList titles;
    for (const auto& item : fList)
        titles.append(item->Title());
    return titles;
}

void TkvArchiveDefItems::Add(std::unique_ptr<TkvArchiveDefObject> aItem) {
    // A null pointer is ignored; a non-null one passes into the list's ownership.
    if (aItem) fList.push_back(std::move(aItem));
}

TkvArchiveDefObject* TkvArchiveDefItems::AddItem(const QString& aTitle, const QString& aPath) {
    fList.push_back(std::make_unique<TkvArchiveDefObject>(aTitle, aPath));
    return fList.back().get();
}

TkvArchiveDefObject* TkvArchiveDefItems::InsertItem(int aIndex, const QString& aTitle, const QString& aPath) {
    if (aIndex < 0 || aIndex > GetCount()) RaiseIndexError(aIndex);
    auto it = fList.insert(fList.begin() + aIndex, std::make_unique<TkvArchiveDefObject>(aTitle, aPath));
    return it->get();
}

void TkvArchiveDefItems::Clear() {
    fList.clear();
}

int TkvArchiveDefItems::IndexOf(const TkvArchiveDefObject* aItem) const {
    const auto it = std::find_if(fList.begin(), fList.end(), [&](const auto& p) { return p.get() == aItem; });
    return it == fList.end() ? -1 : static_cast<int>(it - fList.begin());
}

void TkvArchiveDefItems::Delete(int aIndex) {
    if (aIndex < 0 || aIndex >= GetCount()) RaiseIndexError(aIndex);
    fList.erase(fList.begin() + aIndex);
    // Example with four items and item 2 selected: deleting item 1 moves the selection to 1, still
    // the same item; deleting item 2 leaves the index at 2, now the item that followed. With item
    // 3 selected, deleting it leaves 3 past the end of three items, so the next line makes it 2.
    // An emptied list ends with -1.
    if (aIndex < fSelectedIndex) --fSelectedIndex;
    if (fSelectedIndex >= GetCount()) fSelectedIndex = GetCount() - 1;
}

void TkvArchiveDefItems::KeepSelectionInside() {
    // Unlike Delete, a selection past the end becomes none here, not the last item.
    if (fSelectedIndex >= GetCount()) fSelectedIndex = -1;
}

void TkvArchiveDefItems::LoadOwnFolders() {
    QStringList names;
    // A missing or unreadable key leaves the list as it is.
    if (!KeyExist(TRootKey::rkCurrentUser, fKey) || !ReadKeySection(TRootKey::rkCurrentUser, fKey, names))
        return;
    // Sub-keys come in the order of their names, whatever order the store keeps.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& name : names) {
        const QString key = fKey + "\\" + name;
        // A missing Path reads as empty; a missing Title reads as the text "Title".
        const QString path = GetStrParamFromRegistry(TRootKey::rkCurrentUser, key, "Path", QString());
        const QString title = GetStrParamFromRegistry(TRootKey::rkCurrentUser, key, "Title", "Title");
        AddItem(title, path);
    }
}

void TkvArchiveDefItems::SaveFolders(bool aSkipFetcher) const {
    // The whole key goes first, so sub-keys of items deleted since the last save do not survive.
    DeleteKey(TRootKey::rkCurrentUser, fKey);
    for (std::size_t i = 0; i < fList.size(); ++i) {
        const TkvArchiveDefObject& item = *fList[i];
        if (aSkipFetcher && item.Title() == cFetcherTitle) continue;
        // The number follows the list position, not the count of items written: with a skipped
        // fetcher item at position 2, only AD00001 and AD00003 are written.
        const QString key = fKey + QString::asprintf("\\AD%.5d", static_cast<int>(i + 1));
        SetStrParamToRegistry(TRootKey::rkCurrentUser, key, "Title", item.Title());
        SetStrParamToRegistry(TRootKey::rkCurrentUser, key, "Path", item.Path());
    }
}

int TkvArchiveDefList::IndexOf(const QString& aPath) const {
    const auto it = std::find_if(fList.begin(), fList.end(),
                                 [&](const auto& p) { return SameArchivePath(p->Path(), aPath); });
    return it == fList.end() ? -1 : static_cast<int>(it - fList.begin());
}

int TkvArchiveDefList::ChangeDefaultItem(const QString& aNewPath, const QString& aPrevPath) {
    // A records folder that is listed already would otherwise be listed twice, and
    // watched by two monitors racing for every file.
    if (IndexOf(aPrevPath) < 0 && IndexOf(aNewPath) < 0) InsertItem(0, cDefaultArchiveTitle, aNewPath);
    return 0;
}

void TkvArchiveDefList::LoadFromRegistry() {
    // Clearing first keeps a reload from doubling the items; the selection index is not reset
    // here, only trimmed at the end.
    Clear();
    LoadOwnFolders();
    LoadVeVodevodFromRegistry();
    KeepSelectionInside();
}

void TkvArchiveDefList::LoadVeVodevodFromRegistry() {
    QStringList names;
    if (!KeyExist(TRootKey::rkCurrentUser, cFetcherDefsKey) ||
        !ReadKeySection(TRootKey::rkCurrentUser, cFetcherDefsKey, names))
        return;
    for (const QString& name : names)
        AddItem(cFetcherTitle,
                GetStrParamFromRegistry(TRootKey::rkCurrentUser, cFetcherDefsKey + "\\" + name + "\\", "Path",
                                        QString()));
    KeepSelectionInside();
}

void TkvArchiveDefList::SaveToRegistry() const {
    // True leaves out every item whose title equals the fetcher title, since each load adds the
    // fetcher folders again.
    SaveFolders(true);
}

TkvArchiveDefList& ArchiveDefList() {
    static TkvArchiveDefList list;
    // The comma expression runs LoadFromRegistry once, when the static is first initialized; later
    // calls return the list as it stands.
    [[maybe_unused]] static const bool loaded = (list.LoadFromRegistry(), true);
    return list;
}

} // namespace kestrova
