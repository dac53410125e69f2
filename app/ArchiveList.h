#pragma once
// The archive list's rows as the window shows them: the text of each of the 13 columns,
// the sort of the rows by a column, and the table model the list view draws from.

#include "archive/ArchiveClientDB.h"
#include "archive/import/UpdateInvList.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

using TFileItemList = std::vector<std::unique_ptr<TFileItem>>;

inline constexpr int cArchiveColumnCount = 13;

// The type text of a cable code: "ECG 12", "ECG 1F", ...; "ECG" alone for an unknown code.
QString RecordTypeText(std::int32_t aCableCode);
// The start code's text: "Button", "Alarm \"Pause\"", ...; empty for an unknown code.
QString StartCodeText(std::int32_t aStartCode);
// "hh:mm:ss" of a length in seconds (hours may exceed two digits).
QString DurationText(std::int32_t aSeconds);
// The user's short date and "hh:mm:ss".
QString StartTimeText(TDateTime aValue);
// The same, empty for 0 (a recording not received from a sender).
QString ListDateTimeText(TDateTime aValue);
// The text of one cell.
QString ColumnText(const TFileItem& aItem, int aColumn);

// One list row from a row of the list query.
std::unique_ptr<TFileItem> FileItemFromRow(const TRecordListRow& aRow);
TFileItem FileItemOf(const TRecordListRow& aRow);

// Sorts by the column's key, then by start time, both ascending; descending reverses the
// whole list. Equal keys keep their order. A column outside 0..12 leaves the query's order.
void SortTable(TFileItemList& aList, int aColumn, bool aAscending);
// The list-row fields that the items a sort by the column looks at are made from.
TRecordListFields SortFields(int aColumn);
// The ids of the archive list (GetRecordList's rows) in the order SortTable gives them;
// nothing when the query fails.
std::optional<std::vector<std::int64_t>> SortedListIds(const std::string& aFolder, const std::string& aFilter,
                                                       int aColumn, bool aAscending);

class TArchiveListRows;

// The rows of the window's list: texts, a bold new row, a red faulty row and alternating
// backgrounds. Column captions are set by the localizer through setHeaderData.
class TArchiveListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Over rows held whole.
    explicit TArchiveListModel(const TFileItemList& aRows, QObject* aParent = nullptr);
    // Over rows fetched as the view first asks for them.
    explicit TArchiveListModel(const TArchiveListRows& aRows, QObject* aParent = nullptr);

    int rowCount(const QModelIndex& aParent = {}) const override;
    int columnCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    QVariant headerData(int aSection, Qt::Orientation aOrientation,
                        int aRole = Qt::DisplayRole) const override;
    bool setHeaderData(int aSection, Qt::Orientation aOrientation, const QVariant& aValue,
                       int aRole = Qt::EditRole) override;

    // The row's item, none outside the list.
    TFileItem* Item(int aRow) const;
    // Call around every change of the rows.
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }

private:
    std::size_t RowCount() const;

    const TFileItemList* fList = nullptr; // one of the two
    const TArchiveListRows* fRows = nullptr;
    QStringList fCaptions;
};

} // namespace kestrova
