#pragma once
// The archive list's rows by position: the record ids in the list's order, and each row's
// item fetched with its page the first time it is asked for, then kept until the next
// reset. A view showing a screenful of a long list fetches a screenful.

#include "app/ArchiveList.h"

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

class TArchiveListRows {
public:
    // The list rows of the ids asked for; those gone meanwhile are left out.
    using TFetch = std::function<std::optional<TRecordList>(std::span<const std::int64_t>)>;

    static constexpr std::size_t cPageRows = 64;

    // Without a fetch, the archive database client's GetRecordListRows.
    explicit TArchiveListRows(TFetch aFetch = {});

    // A new list: nothing fetched yet.
    void Reset(std::vector<std::int64_t> aIds);
    std::size_t size() const { return fIds.size(); }
    std::int64_t Id(std::size_t aRow) const { return fIds.at(aRow); }
    // The first row of the recording; none when it is not listed.
    std::optional<std::size_t> RowOf(std::int64_t aId) const;

    // The row's item, fetched with its page when needed; none outside the list. A row
    // whose recording is gone, or whose page could not be read, is an empty item. The
    // item stays where it is until the next reset.
    TFileItem* Item(std::size_t aRow) const;
    // Every row's item, in order.
    const TFileItemList& All() const;
    // The first row fetched so far that shows this file; none when there is none.
    const TFileItem* FetchedItem(const std::string& aFileName) const;

private:
    void FetchPage(std::size_t aPage) const;

    TFetch fFetch;
    std::vector<std::int64_t> fIds;
    // Fetched lazily by the const readers: null until the row's page has come.
    mutable TFileItemList fItems;
    mutable std::size_t fMissing = 0;
};

} // namespace kestrova
