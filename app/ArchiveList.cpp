/*
 * Turns archive records into list rows and orders them. Each column number has both a display text
 * (ColumnText) and a sort key (KeyOf). SortTable orders rows already held in memory. SortedListIds
 * asks the database only for the fields SortFields names, sorts those keys and returns record ids,
 * so the rows' texts can be fetched later a screenful at a time. Both paths share OrderOf, so
 * in-memory and database order agree. TArchiveListModel shows either a plain TFileItemList or a
 * TArchiveListRows, whichever its constructor received, and keeps the header captions itself.
 */
#include "app/ArchiveList.h"

#include "app/ArchiveListRows.h"

#include "ui/UserFormats.h"
#include "ui/yLocl.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>
#include <numeric>

namespace kestrova {

namespace {

QString Row(int aRow) {
    return ConstList().GetItems(aRow);
}

// Converts by explicit size, so an embedded nul byte does not cut the text short.
QString FromStd(const std::string& aText) {
    return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

// The sort key of a row under one column: a text or a number.
struct TSortKey {
    QString Text;
    double Number = 0;
};

// Columns 2 to 4 and 8 compare as text; every other column compares through TSortKey.Number.
bool IsTextColumn(int aColumn) {
    return (aColumn >= 2 && aColumn <= 4) || aColumn == 8;
}

// Flags are packed into one number so that they sort in a fixed order. Column 9 gives 0 for
// neither, 1 for loaded, 2 for new and 3 for both; column 10 does the same with draft 1 and
// message 2. An unknown column gives an empty key, so all rows tie and only the start time orders
// them.
TSortKey KeyOf(const TFileItem& aItem, int aColumn) {
    switch (aColumn) {
    case 0:
        return {{}, aItem.ReceivedTime};
    case 1:
        return {{}, aItem.StartRecordTime};
    case 2:
        return {FromStd(aItem.Organization), 0};
    case 3:
        return {FromStd(aItem.DoctorName), 0};
    case 4:
        return {FromStd(aItem.Name), 0};
    case 5:
        return {{}, static_cast<double>(aItem.EcgLength)};
    case 6:
        return {{}, static_cast<double>(aItem.CableCode)};
    case 7:
        return {{}, static_cast<double>(aItem.StartCode)};
    case 8:
        return {FromStd(aItem.RecorderModel + aItem.RecorderNo), 0};
    case 9:
        return {{}, static_cast<double>(int(aItem.Loaded) + 2 * int(aItem.New))};
    case 10:
        return {{}, static_cast<double>(int(aItem.Draft) + 2 * int(aItem.HasMessage))};
    case 11:
        return {{}, static_cast<double>(aItem.Priority)};
    case 12:
        return {{}, aItem.Important ? 1.0 : 0.0};
    default:
        return {};
    }
}

} // namespace

// Adds a suffix chosen by cable code to row 2: code 4 gives row 2 + " 9" and code 13 gives row 2 +
// " 1F". Codes not listed, such as 0 or 24, give row 2 alone.
QString RecordTypeText(std::int32_t aCableCode) {
    const char* suffix = nullptr;
    switch (aCableCode) {
    case 1:
    case 2:
        suffix = "7";
        break;
    case 3:
    case 4:
        suffix = "9";
        break;
    case 5:
    case 6:
        suffix = "12";
        break;
    case 7:
    case 20:
    case 21:
        suffix = "2";
        break;
    case 8:
    case 22:
    case 23:
        suffix = "3";
        break;
    case 11:
    case 12:
    case 14:
    case 15:
        suffix = "1";
        break;
    case 13:
        suffix = "1F";
        break;
    case 18:
        suffix = "1H";
        break;
    case 19:
        suffix = "1V";
        break;
    case 9:
    case 10:
    case 16:
    case 17:
        suffix = "6";
        break;
    default:
        break;
    }
    if (!suffix) return Row(2);
    return Row(2) + ' ' + QString::fromLatin1(suffix);
}

QString StartCodeText(std::int32_t aStartCode) {
    switch (aStartCode) {
    case 1:
        return Row(65);
    case 2:
        return Row(66);
    case 3:
        return Row(67);
    case 11:
    case 12:
    case 13:
    case 14:
        // Codes 11 to 14 take row 67 followed by a quoted name from rows 79 to 82. For example,
        // code 13 gives row 67 + ' "' + row 81 + '"'.
        return Row(67) + QStringLiteral(" \"") + Row(79 + aStartCode - 11) + '"';
    default:
        return {};
    }
}

// Widens to 64 bits before dividing, and hours do not wrap at 24: 90061 seconds gives "25:01:01".
QString DurationText(std::int32_t aSeconds) {
    const std::int64_t s = aSeconds;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                             static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

// A zero value shows as an empty cell instead of a date.
QString ListDateTimeText(TDateTime aValue) {
    return aValue == 0 ? QString() : StartTimeText(aValue);
}

QString StartTimeText(TDateTime aValue) {
    const QDateTime dt = DateTimeToQDateTime(aValue);
    // A time that does not convert to a valid date gives an empty text.
    if (!dt.isValid()) return {};
    return UserDateText(dt) + ' ' + dt.toString(QStringLiteral("hh:mm:ss"));
}

QString ColumnText(const TFileItem& aItem, int aColumn) {
    switch (aColumn) {
    case 0:
        return ListDateTimeText(aItem.ReceivedTime);
    case 1:
        return StartTimeText(aItem.StartRecordTime);
    case 2:
        return FromStd(aItem.Organization);
    case 3:
        return FromStd(aItem.DoctorName);
    case 4:
        return FromStd(aItem.Name);
    case 5:
        return DurationText(aItem.EcgLength);
    case 6:
        return RecordTypeText(aItem.CableCode);
    case 7:
        return StartCodeText(aItem.StartCode);
    case 8:
        return QStringLiteral("%1 No %2").arg(FromStd(aItem.RecorderModel), FromStd(aItem.RecorderNo));
    case 9:
        // Loaded wins over New, so a row that is both shows row 1.
        return aItem.Loaded ? Row(1) : aItem.New ? Row(30) : Row(31);
    case 10:
        // Draft "/" takes precedence over HasMessage "+". FileItemOf sets Draft only when a draft
        // value exists, so "/" always implies a message.
        return aItem.Draft        ? QStringLiteral("/")
               : aItem.HasMessage ? QStringLiteral("+")
                                  : QStringLiteral("-");
    case 11:
        // Only a priority above 50 is marked; 50 itself shows nothing.
        return aItem.Priority > 50 ? Row(51) : QString();
    case 12:
        return aItem.Important ? Row(55) : QString();
    default:
        return {};
    }
}

std::unique_ptr<TFileItem> FileItemFromRow(const TRecordListRow& aRow) {
    return std::make_unique<TFileItem>(FileItemOf(aRow));
}

TFileItem FileItemOf(const TRecordListRow& aRow) {
    TFileItem result;
    TFileItem* item = &result;
    item->FileName = aRow.FileName;
    item->RecordNo = aRow.RecN;
    // The id is narrowed to 32 bits here, while SortedListIds returns the full 64-bit ids.
    item->RecordId = static_cast<std::uint32_t>(aRow.ID);
    item->Name = aRow.Name;
    item->StartRecordTime = aRow.Registration;
    item->ReceivedTime = aRow.Received;
    item->SentTime = aRow.Sent;
    // Only bit 0 of Mark is read, as Important.
    item->Important = (aRow.Mark & 1) != 0;
    item->New = aRow.New;
    // An absent Draft means the record has no message, and a present one gives the draft flag.
    // HasError is always cleared at this point.
    item->HasMessage = aRow.Draft.has_value();
    item->Draft = aRow.Draft.value_or(false);
    item->EcgLength = aRow.Duration;
    item->HasError = false;
    item->Organization = aRow.Organization;
    item->DoctorName = aRow.DoctorName;
    item->CableCode = aRow.CableCode;
    item->StartCode = aRow.StartCode;
    item->Priority = aRow.Priority;
    item->RecorderModel = aRow.RecorderModel;
    item->RecorderNo = aRow.RecorderNo;
    item->Loaded = aRow.Loaded;
    return result;
}

namespace {

// A row as the sort sees it.
struct TSortEntry {
    TSortKey Key;
    TDateTime Start = 0;
};

TSortEntry EntryOf(const TFileItem& aItem, int aColumn) {
    return {KeyOf(aItem, aColumn), aItem.StartRecordTime};
}

// Positions into aEntries in sorted order.
std::vector<std::size_t> OrderOf(const std::vector<TSortEntry>& aEntries, int aColumn, bool aAscending) {
    std::vector<std::size_t> order(aEntries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const bool text = IsTextColumn(aColumn);
    // Ties fall back to the start time, except under column 1, which is the start time itself.
    // Because the sort is stable, rows that are still equal keep their input order.
    const bool secondKey = aColumn != 1;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const TSortEntry& x = aEntries[a];
        const TSortEntry& y = aEntries[b];
        if (text) {
            // Case-sensitive, by UTF-16 code unit.
            const int c = QString::compare(x.Key.Text, y.Key.Text, Qt::CaseSensitive);
            if (c != 0) return c < 0;
        } else if (x.Key.Number != y.Key.Number) {
            return x.Key.Number < y.Key.Number;
        }
        return secondKey && x.Start < y.Start;
    });
    // Descending reverses the whole ascending order, ties included. The start-time tie-break
    // therefore descends too, and rows equal in both come out in reverse input order.
    if (!aAscending) std::reverse(order.begin(), order.end());
    return order;
}

} // namespace

// A column outside the range leaves the list untouched. Items are moved into their new order
// rather than copied.
void SortTable(TFileItemList& aList, int aColumn, bool aAscending) {
    if (aColumn < 0 || aColumn >= cArchiveColumnCount) return;
    // Keys once per row, not once per comparison.
    std::vector<TSortEntry> entries;
    entries.reserve(aList.size());
    for (const auto& item : aList)
        entries.push_back(EntryOf(*item, aColumn));
    TFileItemList sorted;
    sorted.reserve(aList.size());
    for (const std::size_t i : OrderOf(entries, aColumn, aAscending))
        sorted.push_back(std::move(aList[i]));
    aList = std::move(sorted);
}

TRecordListFields SortFields(int aColumn) {
    switch (aColumn) {
    case 0:
        return rlReceived;
    case 2:
        return rlOrganization;
    case 3:
        return rlDoctorName;
    case 4:
        return rlName;
    case 5:
        return rlDuration;
    case 6:
        return rlCableCode;
    case 7:
        return rlStartCode;
    case 8:
        return rlRecorderModel | rlRecorderNo;
    case 9:
        return rlLoaded | rlNew;
    case 10:
        return rlDraft;
    case 11:
        return rlPriority;
    case 12:
        return rlMark;
    default:
        return 0; // the start time comes with every row
    }
}

// A column outside the range skips sorting and returns the ids in the query's own order. Otherwise
// the callback stores keys in arrival order, and newest holds positions into that order as the
// query orders them. A failed scan returns nullopt, so the caller can tell a failure from an empty
// list.
std::optional<std::vector<std::int64_t>> SortedListIds(const std::string& aFolder, const std::string& aFilter,
                                                       int aColumn, bool aAscending) {
    const auto client = ArchiveClientDB();
    if (aColumn < 0 || aColumn >= cArchiveColumnCount) return client->GetRecordListIds(aFolder, aFilter);
    // Only what the sort looks at, and only its key is kept of each row; the rows' texts
    // come a screenful at a time.
    std::vector<TSortEntry> read;
    std::vector<std::int64_t> readIds;
    const auto newest =
        client->ScanRecordList(aFolder, aFilter, SortFields(aColumn), [&](const TRecordListRow& aRow) {
            read.push_back(EntryOf(FileItemOf(aRow), aColumn));
            readIds.push_back(aRow.ID);
        });
    if (!newest) return std::nullopt;
    // In the query's order first: rows equal under the sort keep it.
    std::vector<TSortEntry> entries;
    std::vector<std::int64_t> ids;
    entries.reserve(newest->size());
    ids.reserve(newest->size());
    // The read keys are rearranged into the query's order before the stable sort, so ties keep the
    // query's order instead of arrival order.
    for (const std::size_t i : *newest) {
        entries.push_back(std::move(read[i]));
        ids.push_back(readIds[i]);
    }
    std::vector<std::int64_t> sorted;
    sorted.reserve(ids.size());
    for (const std::size_t i : OrderOf(entries, aColumn, aAscending))
        sorted.push_back(ids[i]);
    return sorted;
}

// Each constructor sets only one of fList and fRows, and RowCount and Item pick their source by
// whether fRows is set. The model keeps a pointer to the rows, so the rows must outlive it.
// Captions start empty, one per column, until setHeaderData fills them.
TArchiveListModel::TArchiveListModel(const TFileItemList& aRows, QObject* aParent)
    : QAbstractTableModel(aParent), fList(&aRows) {
    for (int i = 0; i < cArchiveColumnCount; ++i)
        fCaptions.append(QString());
}

TArchiveListModel::TArchiveListModel(const TArchiveListRows& aRows, QObject* aParent)
    : QAbstractTableModel(aParent), fRows(&aRows) {
    for (int i = 0; i < cArchiveColumnCount; ++i)
        fCaptions.append(QString());
}

std::size_t TArchiveListModel::RowCount() const {
    return fRows ? fRows->size() : fList->size();
}

int TArchiveListModel::rowCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : static_cast<int>(RowCount());
}

int TArchiveListModel::columnCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : cArchiveColumnCount;
}

// A row out of range gives null, which data turns into an empty variant.
TFileItem* TArchiveListModel::Item(int aRow) const {
    if (aRow < 0 || static_cast<std::size_t>(aRow) >= RowCount()) return nullptr;
    const auto row = static_cast<std::size_t>(aRow);
    return fRows ? fRows->Item(row) : (*fList)[row].get();
}

QVariant TArchiveListModel::data(const QModelIndex& aIndex, int aRole) const {
    const TFileItem* item = Item(aIndex.row());
    if (!item) return {};
    switch (aRole) {
    case Qt::DisplayRole:
        return ColumnText(*item, aIndex.column());
    case Qt::FontRole:
        if (item->New) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole:
        if (item->HasError) return QBrush(Qt::red);
        return {};
    case Qt::BackgroundRole:
        // Shading alternates by row position, not by item: odd rows are light grey.
        return QBrush(aIndex.row() % 2 == 1 ? QColor(245, 245, 245) : QColor(Qt::white));
    default:
        return {};
    }
}

// Only horizontal display captions within the column range come from fCaptions; everything else
// falls to the base class.
QVariant TArchiveListModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole || aSection < 0 ||
        aSection >= cArchiveColumnCount)
        return QAbstractTableModel::headerData(aSection, aOrientation, aRole);
    return fCaptions[aSection];
}

bool TArchiveListModel::setHeaderData(int aSection, Qt::Orientation aOrientation, const QVariant& aValue,
                                      int aRole) {
    // Edit and display roles are both accepted and stored as the same caption. The change is
    // emitted so that views redraw that section.
    if (aOrientation != Qt::Horizontal || aSection < 0 || aSection >= cArchiveColumnCount ||
        (aRole != Qt::EditRole && aRole != Qt::DisplayRole))
        return false;
    fCaptions[aSection] = aValue.toString();
    emit headerDataChanged(aOrientation, aSection, aSection);
    return true;
}

} // namespace kestrova
