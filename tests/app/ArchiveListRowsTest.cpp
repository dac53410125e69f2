/*
 * Tests TArchiveListRows and the sorted id query behind the window's list. TArchiveListRows keeps
 * the ordered ids from Reset and fetches rows only when asked, a page of cPageRows at a time,
 * through a fetch callback; here that callback is a fake that records every call. Rows the fetch
 * does not return, or pages it fails to read, still give an item that carries only its id.
 * SortedListIds is checked against SortTable applied to the whole record list, for every column
 * and both directions.
 */
#include "app/ArchiveListRows.h"

#include "app/ArchiveFrmFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrova {
namespace {

// A fetch over rows kept here by id, counting what it is asked.
struct TFakeRows {
    // Id to file path; an id missing here is simply not returned, as a recording no longer in the
    // database would be.
    std::map<std::int64_t, std::string> Files;
    // One entry per fetch call, holding the ids that call asked for.
    std::vector<std::vector<std::int64_t>> Asked;
    // When set, the fetch gives nullopt, standing for a failed query.
    bool Fail = false;

    TArchiveListRows::TFetch Fetch() {
        return [this](std::span<const std::int64_t> aIds) -> std::optional<TRecordList> {
            Asked.emplace_back(aIds.begin(), aIds.end());
            if (Fail) return std::nullopt;
            TRecordList rows;
            // Not in the order asked: the rows find their places by id.
            for (auto id = aIds.rbegin(); id != aIds.rend(); ++id) {
                const auto found = Files.find(*id);
                if (found == Files.end()) continue;
                TRecordListRow row;
                row.ID = *id;
                row.FileName = found->second;
                rows.push_back(row);
            }
            return rows;
        };
    }
};

// aCount consecutive ids from aFirst, e.g. Range(1000, 3) is {1000, 1001, 1002}.
std::vector<std::int64_t> Range(std::int64_t aFirst, std::int64_t aCount) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < aCount; ++i)
        ids.push_back(aFirst + i);
    return ids;
}

TEST(ArchiveListRows, RowsAreFetchedAPageAtATimeWhenFirstAskedFor) {
    TFakeRows fake;
    // Two full pages and five more, so the third page is partial.
    const std::int64_t count = 2 * TArchiveListRows::cPageRows + 5;
    for (std::int64_t id = 1000; id < 1000 + count; ++id)
        fake.Files[id] = "/a/" + std::to_string(id) + ".zar";
    TArchiveListRows rows(fake.Fetch());
    // Reset only stores the ids; nothing is fetched until a row is asked for.
    rows.Reset(Range(1000, count));
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(fake.Asked.empty());

    const std::size_t last = static_cast<std::size_t>(count) - 1;
    TFileItem* item = rows.Item(last);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FileName, "/a/" + std::to_string(1000 + count - 1) + ".zar");
    ASSERT_EQ(fake.Asked.size(), 1u);
    // Asking for the last row fetches only its own page: the five ids starting at 1000 + 2 ×
    // cPageRows.
    EXPECT_EQ(fake.Asked[0], Range(1000 + 2 * TArchiveListRows::cPageRows, 5));
    // Asked again, the row is the same item and nothing is fetched.
    EXPECT_EQ(rows.Item(last), item);
    // The first row of that third page came in with the same fetch.
    EXPECT_NE(rows.Item(2 * TArchiveListRows::cPageRows), nullptr);
    EXPECT_EQ(fake.Asked.size(), 1u);
    // A row past the end gives null without fetching.
    EXPECT_EQ(rows.Item(last + 1), nullptr);
    // FetchedItem finds only rows already fetched, and the first page has not been.
    EXPECT_EQ(rows.FetchedItem("/a/1000.zar"), nullptr);

    // The whole list fetches only the pages still missing, and keeps the items in place.
    const TFileItemList& all = rows.All();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
    // All fetches just the two missing pages, three calls in all.
    EXPECT_EQ(fake.Asked.size(), 3u);
    EXPECT_EQ(all[last].get(), item);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]->FileName, "/a/" + std::to_string(1000 + static_cast<std::int64_t>(i)) + ".zar");
    EXPECT_EQ(rows.FetchedItem("/a/1000.zar"), all[0].get());
    rows.All();
    EXPECT_EQ(fake.Asked.size(), 3u);
    // RowOf gives an id's position in the list: 1007 sits at row 7, and 7 is not in the list.
    EXPECT_EQ(rows.RowOf(1007), std::optional<std::size_t>(7));
    EXPECT_EQ(rows.RowOf(7), std::nullopt);

    // A new list starts empty of fetched rows.
    rows.Reset({1001, 1000});
    EXPECT_EQ(rows.FetchedItem("/a/1000.zar"), nullptr);
    EXPECT_EQ(rows.Item(1)->FileName, "/a/1000.zar");
    EXPECT_EQ(fake.Asked.back(), (std::vector<std::int64_t>{1001, 1000}));
}

TEST(ArchiveListRows, ARecordingGoneOrAPageNotReadShowsAnEmptyRow) {
    TFakeRows fake;
    fake.Files = {{1, "/a/1.zar"}, {3, "/a/3.zar"}};
    TArchiveListRows rows(fake.Fetch());
    // Id 2 has no file: its row stays in place with an empty name and record id 2.
    rows.Reset({1, 2, 3});
    const TFileItemList& all = rows.All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->FileName, "/a/1.zar");
    EXPECT_EQ(all[1]->FileName, "");
    EXPECT_EQ(all[1]->RecordId, 2u);
    EXPECT_EQ(all[2]->FileName, "/a/3.zar");

    fake.Fail = true;
    // With the fetch failing, each row is still given, empty but carrying its id.
    rows.Reset({1, 3});
    EXPECT_EQ(rows.Item(0)->FileName, "");
    EXPECT_EQ(rows.Item(1)->RecordId, 3u);
    // A fetch that raises is a page not read, too.
    TArchiveListRows raising([](std::span<const std::int64_t>) -> std::optional<TRecordList> {
        throw EArchiveDbError("The archive database is not open");
    });
    raising.Reset({5});
    EXPECT_EQ(raising.Item(0)->RecordId, 5u);
}

// The window's list: ids in order, rows as the view asks, over the archive's database.
class SortedList : public test::ArchiveFixture {
protected:
    // Adds a patient, an inventory and a record in one transaction, deriving the other columns
    // from the arguments so each column sorts differently: a duration of 60 gives RecorderNo "60",
    // CableCode 0, Priority 600 and Received at start + 60. Loaded holds for marks above 1, and
    // aDraft adds one message with that draft flag, or none when nullopt.
    void Add(const std::string& aFile, TDateTime aStart, const std::string& aPatient, std::int32_t aDuration,
             std::int32_t aMark, bool aNew, std::optional<bool> aDraft) {
        ArchiveClientDB()->Atomic([&](TArchiveTables& t) {
            TPatient patient;
            patient.Name = aPatient;
            TInv inv;
            inv.Patient = t.Add(patient);
            TRecord record;
            record.Inv = t.Add(inv);
            record.FileName = aFile;
            record.Registration = aStart;
            record.Duration = aDuration;
            record.Mark = aMark;
            record.New = aNew;
            record.Loaded = aMark > 1;
            record.RecorderModel = aPatient.substr(0, 1);
            record.RecorderNo = std::to_string(aDuration);
            record.CableCode = aDuration % 3;
            record.StartCode = aMark;
            record.Priority = aDuration * 10;
            record.Received = aStart + aDuration;
            t.Add(record);
            if (aDraft) {
                TMessageRec message;
                message.Rec = record.ID;
                message.Draft = *aDraft;
                t.Add(message);
            }
        });
    }
};

TEST_F(SortedList, EveryColumnEitherWayGivesTheOrderOfTheWholeRowsSorted) {
    // Equal keys, equal start times and equal both, so every tie-break shows.
    const TDateTime day = EncodeDate(2025, 5, 1);
    Add("/a/1.zar", day + 0.5, "Petrenko", 60, 0, true, std::nullopt);
    Add("/a/2.zar", day + 0.5, "ivanov", 60, 1, false, true);
    Add("/a/3.zar", day + 0.25, "Petrenko", 30, 0, true, false);
    Add("/a/4.zar", day + 0.75, "Ivanov", 90, 2, false, std::nullopt);
    Add("/a/5.zar", day + 0.5, "Petrenko", 60, 0, true, std::nullopt);
    // A zero start and an empty patient are edge values at the low end of their columns.
    Add("/a/6.zar", 0, "", 0, 3, true, true);
    // The only file outside /a/, so the folder filter has something to exclude.
    Add("/b/7.zar", day, "Ivanov", 10, 0, false, std::nullopt);
    for (const char* folder : {"", "/a/"}) {
        for (const char* filter : {"", "petr"}) {
            const auto whole = ArchiveClientDB()->GetRecordList(folder, filter);
            ASSERT_TRUE(whole);
            // Column −1 and every column, each in both directions.
            for (int column = -1; column < cArchiveColumnCount; ++column) {
                for (const bool ascending : {true, false}) {
                    SCOPED_TRACE(std::string(folder) + " " + filter + " " + std::to_string(column) +
                                 (ascending ? " up" : " down"));
                    TFileItemList items;
                    for (const TRecordListRow& row : *whole)
                        items.push_back(FileItemFromRow(row));
                    // The expected order is the whole rows sorted in memory; the database query
                    // must give the same ids in the same order, ties included.
                    SortTable(items, column, ascending);
                    std::vector<std::int64_t> expected;
                    for (const auto& item : items)
                        expected.push_back(item->RecordId);
                    EXPECT_EQ(SortedListIds(folder, filter, column, ascending), expected);
                }
            }
        }
    }
}

TEST_F(SortedList, AFailedQueryGivesNothing) {
    Add("/a/1.zar", 1, "P", 1, 0, true, std::nullopt);
    // Renaming the Inv table makes every list query fail.
    ArchiveClientDB()->Atomic([](TArchiveTables& t) { t.Db().Exec("ALTER TABLE Inv RENAME TO Gone"); });
    // The unsorted query and a sorted one both give nullopt rather than an empty list.
    EXPECT_EQ(SortedListIds("", "", -1, true), std::nullopt);
    EXPECT_EQ(SortedListIds("", "", 4, true), std::nullopt);
}

} // namespace
} // namespace kestrova
