/*
 * Checks the archive list's display rules: the texts for cable codes, start codes and each of the
 * 13 columns of a file item, and the table model's font, colour, background and header roles. It
 * also covers the sort each column applies, with start time as the second key, and how a query row
 * becomes a file item. Most tests build TFileItem values by hand and compare the returned QString
 * with the English texts. The sort test rebuilds three rows for every column and checks both
 * directions.
 */
#include "app/ArchiveList.h"

#include "app/ArchiveFrmFixture.h"

#include <QBrush>
#include <QFont>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TLanguageScope;

// Several cable codes share one text; 24 and -1, outside the listed codes, fall back to the plain
// "ECG".
TEST(ArchiveList, RecordTypeAndStartCodeTexts) {
    test::EnsureQApplication();
    // The expected texts are the English ones, so the English language document is set before any
    // lookup.
    TLanguageScope english("eng.xml");
    const std::pair<int, const char*> types[] = {
        {0, "ECG"},     {1, "ECG 7"},   {2, "ECG 7"},  {3, "ECG 9"},  {4, "ECG 9"},  {5, "ECG 12"},
        {6, "ECG 12"},  {7, "ECG 2"},   {20, "ECG 2"}, {21, "ECG 2"}, {8, "ECG 3"},  {22, "ECG 3"},
        {23, "ECG 3"},  {11, "ECG 1"},  {12, "ECG 1"}, {14, "ECG 1"}, {15, "ECG 1"}, {13, "ECG 1F"},
        {18, "ECG 1H"}, {19, "ECG 1V"}, {9, "ECG 6"},  {10, "ECG 6"}, {16, "ECG 6"}, {17, "ECG 6"},
        {24, "ECG"},    {-1, "ECG"}};
    for (const auto& [code, text] : types)
        EXPECT_EQ(RecordTypeText(code), QString::fromUtf8(text)) << code;
    // Start codes 0, 4, 10 and 15 give an empty string, so only 1–3 and 11–14 have a text.
    const std::pair<int, const char*> starts[] = {{0, ""},
                                                  {1, "Button"},
                                                  {2, "Schedule"},
                                                  {3, "Alarm"},
                                                  {4, ""},
                                                  {10, ""},
                                                  {11, "Alarm \"Tachycardia\""},
                                                  {12, "Alarm \"Bradycardia\""},
                                                  {13, "Alarm \"Arrhythmia\""},
                                                  {14, "Alarm \"Pause\""},
                                                  {15, ""}};
    for (const auto& [code, text] : starts)
        EXPECT_EQ(StartCodeText(code), QString::fromUtf8(text)) << code;
}

TEST(ArchiveList, ColumnTexts) {
    test::EnsureQApplication();
    TLanguageScope english("eng.xml");
    TFileItem item;
    item.Organization = "Clinic";
    item.DoctorName = "Petrov";
    item.Name = "Ivanov";
    // 3*3600 + 4*60 + 5 = 11045 seconds, expected below as "03:04:05".
    item.EcgLength = 3 * 3600 + 4 * 60 + 5;
    item.CableCode = 5;
    item.StartCode = 14;
    item.RecorderModel = "KR12";
    item.RecorderNo = "0042";
    item.Priority = 51;
    item.Important = true;
    item.New = true;
    item.StartRecordTime = EncodeDateTime({2026, 3, 4, 10, 20, 30, 0});
    EXPECT_EQ(ColumnText(item, 0), QString()); // never received
    // The date part follows the locale's format, so only the time suffix is compared.
    EXPECT_TRUE(ColumnText(item, 1).endsWith(QStringLiteral(" 10:20:30")));
    // Expected texts for columns 2 to 12 in order. Cable code 5 gives "ECG 12" and start code 14
    // the "Pause" alarm, model and number are joined by " No ", and Priority 51 already reads
    // "High".
    const char* texts[] = {"Clinic",       "Petrov", "Ivanov", "03:04:05", "ECG 12",   "Alarm \"Pause\"",
                           "KR12 No 0042", "New",    "-",      "High",     "Important"};
    for (int column = 2; column < cArchiveColumnCount; ++column)
        EXPECT_EQ(ColumnText(item, column), QString::fromUtf8(texts[column - 2])) << column;
    // Hours are not wrapped at 24 or 99: 360000 seconds read "100:00:00".
    EXPECT_EQ(DurationText(100 * 3600), QStringLiteral("100:00:00"));

    // Status, message, priority and mark by their flags.
    struct TCase {
        bool Loaded, New, HasMessage, Draft;
        int Priority;
        const char *Status, *Message, *PriorityText;
    } cases[] = {{true, true, false, false, 50, "Loaded", "-", ""},
                 {false, true, true, false, 0, "New", "+", ""},
                 {false, false, true, true, 100, "Viewed", "/", "High"}};
    // Loaded wins over New for the status, and neither gives "Viewed". The message column shows
    // "-" without a message, "+" with one and "/" when it is also a draft. Priority 50 and 0 leave
    // the priority column empty, while 100 gives "High".
    for (const TCase& c : cases) {
        TFileItem row;
        row.Loaded = c.Loaded;
        row.New = c.New;
        row.HasMessage = c.HasMessage;
        row.Draft = c.Draft;
        row.Priority = c.Priority;
        EXPECT_EQ(ColumnText(row, 9), QString::fromUtf8(c.Status));
        EXPECT_EQ(ColumnText(row, 10), QString::fromUtf8(c.Message));
        EXPECT_EQ(ColumnText(row, 11), QString::fromUtf8(c.PriorityText));
        // Important stays as constructed, so the mark column is empty in every case.
        EXPECT_EQ(ColumnText(row, 12), QString());
    }
}

TEST(ArchiveList, RowsAreBoldWhenNewRedWithAnErrorAndAlternate) {
    test::EnsureQApplication();
    TFileItemList rows;
    for (int i = 0; i < 3; ++i)
        rows.push_back(std::make_unique<TFileItem>());
    rows[0]->New = true;
    rows[1]->HasError = true;
    // Row 0 is new, row 1 has an error and row 2 has neither.
    TArchiveListModel model(rows);
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 13);
    // A bold font comes from New; a row without it returns no font at all rather than a non-bold
    // one.
    EXPECT_TRUE(model.data(model.index(0, 4), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(model.data(model.index(1, 4), Qt::FontRole).isValid());
    // Red text marks HasError; other rows return an invalid variant, so the view keeps its default
    // colour.
    EXPECT_EQ(model.data(model.index(1, 2), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    EXPECT_FALSE(model.data(model.index(0, 2), Qt::ForegroundRole).isValid());
    // Backgrounds alternate by row index: even rows are white, odd rows (245, 245, 245).
    EXPECT_EQ(model.data(model.index(0, 0), Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::white));
    EXPECT_EQ(model.data(model.index(1, 0), Qt::BackgroundRole).value<QBrush>().color(),
              QColor(245, 245, 245));
    EXPECT_EQ(model.data(model.index(2, 0), Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::white));
    // Header text can be set for columns 0–12; column 13, one past the last, is refused.
    EXPECT_TRUE(model.setHeaderData(12, Qt::Horizontal, QStringLiteral("Mark")));
    EXPECT_EQ(model.headerData(12, Qt::Horizontal).toString(), QStringLiteral("Mark"));
    EXPECT_FALSE(model.setHeaderData(13, Qt::Horizontal, QStringLiteral("x")));
}

// Three rows per column: two share the column's key and differ in start time; the third has
// a larger key and the earliest start. Given in an order that no sort keeps by chance.
void SetKey(TFileItem& aItem, int aColumn, int aKey) {
    // Each column's key goes into the field that column sorts by. A text key becomes one letter, 0
    // giving "A" and 1 "B". The recorder model is fixed at "KR", so the number decides. In flag
    // columns any key above 0 sets the flag.
    switch (aColumn) {
    case 0:
        aItem.ReceivedTime = 40000 + aKey;
        break;
    case 1:
        aItem.StartRecordTime = 40000 + aKey;
        break;
    case 2:
        aItem.Organization = std::string(1, char('A' + aKey));
        break;
    case 3:
        aItem.DoctorName = std::string(1, char('A' + aKey));
        break;
    case 4:
        aItem.Name = std::string(1, char('A' + aKey));
        break;
    case 5:
        aItem.EcgLength = aKey;
        break;
    case 6:
        aItem.CableCode = aKey;
        break;
    case 7:
        aItem.StartCode = aKey;
        break;
    case 8:
        aItem.RecorderModel = "KR";
        aItem.RecorderNo = std::to_string(aKey);
        break;
    case 9:
        aItem.New = aKey > 0;
        break;
    case 10:
        aItem.HasMessage = aKey > 0;
        break;
    case 11:
        aItem.Priority = aKey;
        break;
    case 12:
        aItem.Important = aKey > 0;
        break;
    default:
        break;
    }
}

TEST(ArchiveList, EachColumnSortsByItsKeyThenByStartTimeAndDescendingReversesTheWhole) {
    // For every column but 1, "early" (key 0, start 200), "late" (key 0, start 300) and "big" (key
    // 1, start 100) sort to early, late, big: first by key, then by start time for the tie.
    for (int column = 0; column < cArchiveColumnCount; ++column) {
        SCOPED_TRACE(column);
        TFileItemList rows;
        // name, key, start
        const std::tuple<const char*, int, double> rowsGiven[] = {
            {"late", 0, 300}, {"big", 1, 100}, {"early", 0, 200}};
        for (const auto& [name, key, start] : rowsGiven) {
            auto item = std::make_unique<TFileItem>();
            item->FileName = name;
            item->StartRecordTime = start;
            SetKey(*item, column, key);
            rows.push_back(std::move(item));
        }
        auto names = [&rows] {
            std::vector<std::string> out;
            for (const auto& r : rows)
                out.push_back(r->FileName);
            return out;
        };
        SortTable(rows, column, true);
        const std::vector<std::string> ascending = column == 1
                                                       ? std::vector<std::string>{"big", "early", "late"}
                                                       : std::vector<std::string>{"early", "late", "big"};
        // For column 1 SetKey overwrites the start with 40000 + key, so late and early both start
        // at 40000 and big at 40001; the tie keeps the given order late, early.
        if (column == 1) {
            // The start time is the key itself: 40000 + key, no second key.
            EXPECT_EQ(names(), (std::vector<std::string>{"late", "early", "big"}));
        } else {
            EXPECT_EQ(names(), ascending);
        }
        const std::vector<std::string> sortedUp = names();
        SortTable(rows, column, false);
        // Descending reverses the whole ascending order, tie-break included, e.g. big, late, early
        // for most columns.
        EXPECT_EQ(names(), std::vector<std::string>(sortedUp.rbegin(), sortedUp.rend()));
    }
}

TEST(ArchiveList, TextsCompareByUtf16CodeUnitCaseSensitively) {
    TFileItemList rows;
    // U+FF21 sorts after a surrogate pair in UTF-16, before it in UTF-8 bytes; "B" before "a".
    for (const char* name : {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "a", "B"}) {
        auto item = std::make_unique<TFileItem>();
        item->Name = name;
        item->FileName = name;
        rows.push_back(std::move(item));
    }
    // Column 4 sorts by Name. Surrogate code units lie in 0xD800–0xDFFF, below 0xFF21, and "B"
    // (0x42) comes before "a" (0x61), so neither case folding nor locale collation applies.
    SortTable(rows, 4, true);
    std::vector<std::string> names;
    for (const auto& r : rows)
        names.push_back(r->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

TEST(ArchiveList, NoSortedColumnKeepsTheQueryOrder) {
    TFileItemList rows;
    for (const char* name : {"c", "a", "b"}) {
        auto item = std::make_unique<TFileItem>();
        item->FileName = name;
        rows.push_back(std::move(item));
    }
    // Column -1 names no sorted column, so the rows stay c, a, b as given.
    SortTable(rows, -1, false);
    EXPECT_EQ(rows[0]->FileName, "c");
    EXPECT_EQ(rows[2]->FileName, "b");
}

TEST(ArchiveList, RowsFromTheQuery) {
    TRecordListRow row;
    row.ID = 7;
    row.Mark = 3;
    row.Draft = true;
    row.RecN = 99;
    // Important follows bit 0 of Mark, so 3 sets it and 2 below does not; RecordId and RecordNo
    // come from ID and RecN.
    auto item = FileItemFromRow(row);
    EXPECT_TRUE(item->Important);
    EXPECT_TRUE(item->HasMessage);
    EXPECT_TRUE(item->Draft);
    EXPECT_EQ(item->RecordId, 7u);
    EXPECT_EQ(item->RecordNo, 99u);
    row.Draft = false;
    row.Mark = 2;
    item = FileItemFromRow(row);
    EXPECT_FALSE(item->Important);
    EXPECT_TRUE(item->HasMessage);
    EXPECT_FALSE(item->Draft);
    row.Draft.reset();
    // HasMessage follows whether Draft holds a value: false still counts, and only the reset
    // optional clears it.
    EXPECT_FALSE(FileItemFromRow(row)->HasMessage);
}

} // namespace
} // namespace kestrova
