/*
 * Holds the list's record ids in order and builds each row's item only when it is asked for. Item
 * fetches the 64-row page that holds the row, and All fetches page by page until no slot is empty.
 * FetchPage calls the fetch function once per page and fills every still-empty slot of that page.
 * Each slot gets the returned row, or, when no row came back, an empty item carrying only the
 * record id. Reset must come first and drops every fetched item.
 */
#include "app/ArchiveListRows.h"

#include "base/Debug.h"

#include <algorithm>
#include <unordered_map>

namespace kestrova {

TArchiveListRows::TArchiveListRows(TFetch aFetch) : fFetch(std::move(aFetch)) {
    if (!fFetch)
        fFetch = [](std::span<const std::int64_t> aIds) {
            return ArchiveClientDB()->GetRecordListRows(aIds);
        };
}

void TArchiveListRows::Reset(std::vector<std::int64_t> aIds) {
    fIds = std::move(aIds);
    fItems.clear();
    fItems.resize(fIds.size());
    fMissing = fIds.size();
}

std::optional<std::size_t> TArchiveListRows::RowOf(std::int64_t aId) const {
    const auto it = std::find(fIds.begin(), fIds.end(), aId);
    if (it == fIds.end()) return std::nullopt;
    return static_cast<std::size_t>(it - fIds.begin());
}

TFileItem* TArchiveListRows::Item(std::size_t aRow) const {
    if (aRow >= fIds.size()) return nullptr;
    // Row 130 lies on page 2, which fetches rows 128 to 191.
    if (!fItems[aRow]) FetchPage(aRow / cPageRows);
    return fItems[aRow].get();
}

const TFileItemList& TArchiveListRows::All() const {
    // A page is fetched whole: its first row tells.
    for (std::size_t first = 0; fMissing > 0 && first < fIds.size(); first += cPageRows)
        if (!fItems[first]) FetchPage(first / cPageRows);
    return fItems;
}

const TFileItem* TArchiveListRows::FetchedItem(const std::string& aFileName) const {
    for (const auto& item : fItems)
        if (item && item->FileName == aFileName) return item.get();
    return nullptr;
}

void TArchiveListRows::FetchPage(std::size_t aPage) const {
    const std::size_t first = aPage * cPageRows;
    const std::size_t last = std::min(fIds.size(), first + cPageRows);
    std::optional<TRecordList> rows;
    try {
        rows = fFetch(std::span(fIds).subspan(first, last - first));
    } catch (const std::exception& e) {
        // A failing fetch is logged, and the page then becomes empty items that are not asked for
        // again until the next reset.
        DebugMsg(std::string("Archive list rows: ") + e.what());
    }
    std::unordered_map<std::int64_t, const TRecordListRow*> byId;
    if (rows)
        for (const TRecordListRow& row : *rows)
            byId.emplace(row.ID, &row);
    for (std::size_t i = first; i < last; ++i) {
        // Filled slots keep their item, so pointers returned by Item stay valid and fMissing drops
        // only for new slots.
        if (fItems[i]) continue;
        const auto found = byId.find(fIds[i]);
        if (found != byId.end()) {
            fItems[i] = FileItemFromRow(*found->second);
        } else {
            fItems[i] = std::make_unique<TFileItem>();
            fItems[i]->RecordId = static_cast<std::uint32_t>(fIds[i]);
        }
        --fMissing;
    }
}

} // namespace kestrova
