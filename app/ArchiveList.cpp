#include "app/ArchiveList.h"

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

QString FromStd(const std::string& aText) {
    return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

// The sort key of a row under one column: a text or a number.
struct TSortKey {
    QString Text;
    double Number = 0;
};

bool IsTextColumn(int aColumn) {
    return (aColumn >= 2 && aColumn <= 4) || aColumn == 8;
}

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
        return Row(67) + QStringLiteral(" \"") + Row(79 + aStartCode - 11) + '"';
    default:
        return {};
    }
}

QString DurationText(std::int32_t aSeconds) {
    const std::int64_t s = aSeconds;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                             static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

QString ListDateTimeText(TDateTime aValue) {
    return aValue == 0 ? QString() : StartTimeText(aValue);
}

QString StartTimeText(TDateTime aValue) {
    const QDateTime dt = DateTimeToQDateTime(aValue);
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
        return aItem.Loaded ? Row(1) : aItem.New ? Row(30) : Row(31);
    case 10:
        return aItem.Draft        ? QStringLiteral("/")
               : aItem.HasMessage ? QStringLiteral("+")
                                  : QStringLiteral("-");
    case 11:
        return aItem.Priority > 50 ? Row(51) : QString();
    case 12:
        return aItem.Important ? Row(55) : QString();
    default:
        return {};
    }
}

std::unique_ptr<TFileItem> FileItemFromRow(const TRecordListRow& aRow) {
    auto item = std::make_unique<TFileItem>();
    item->FileName = aRow.FileName;
    item->RecordNo = aRow.RecN;
    item->RecordId = static_cast<std::uint32_t>(aRow.ID);
    item->Name = aRow.Name;
    item->StartRecordTime = aRow.Registration;
    item->ReceivedTime = aRow.Received;
    item->SentTime = aRow.Sent;
    item->Important = (aRow.Mark & 1) != 0;
    item->New = aRow.New;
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
    return item;
}

void SortTable(TFileItemList& aList, int aColumn, bool aAscending) {
    if (aColumn < 0 || aColumn >= cArchiveColumnCount) return;
    // Keys once per row, not once per comparison.
    std::vector<TSortKey> keys;
    keys.reserve(aList.size());
    for (const auto& item : aList)
        keys.push_back(KeyOf(*item, aColumn));
    std::vector<std::size_t> order(aList.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const bool text = IsTextColumn(aColumn);
    const bool secondKey = aColumn != 1;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (text) {
            // Case-sensitive, by UTF-16 code unit.
            const int c = QString::compare(keys[a].Text, keys[b].Text, Qt::CaseSensitive);
            if (c != 0) return c < 0;
        } else if (keys[a].Number != keys[b].Number) {
            return keys[a].Number < keys[b].Number;
        }
        return secondKey && aList[a]->StartRecordTime < aList[b]->StartRecordTime;
    });
    TFileItemList sorted;
    sorted.reserve(aList.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(aList[i]));
    if (!aAscending) std::reverse(sorted.begin(), sorted.end());
    aList = std::move(sorted);
}

TArchiveListModel::TArchiveListModel(const TFileItemList& aRows, QObject* aParent)
    : QAbstractTableModel(aParent), fRows(aRows) {
    for (int i = 0; i < cArchiveColumnCount; ++i)
        fCaptions.append(QString());
}

int TArchiveListModel::rowCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int TArchiveListModel::columnCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : cArchiveColumnCount;
}

TFileItem* TArchiveListModel::Item(int aRow) const {
    if (aRow < 0 || static_cast<std::size_t>(aRow) >= fRows.size()) return nullptr;
    return fRows[static_cast<std::size_t>(aRow)].get();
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
        return QBrush(aIndex.row() % 2 == 1 ? QColor(245, 245, 245) : QColor(Qt::white));
    default:
        return {};
    }
}

QVariant TArchiveListModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole || aSection < 0 ||
        aSection >= cArchiveColumnCount)
        return QAbstractTableModel::headerData(aSection, aOrientation, aRole);
    return fCaptions[aSection];
}

bool TArchiveListModel::setHeaderData(int aSection, Qt::Orientation aOrientation, const QVariant& aValue,
                                      int aRole) {
    if (aOrientation != Qt::Horizontal || aSection < 0 || aSection >= cArchiveColumnCount ||
        (aRole != Qt::EditRole && aRole != Qt::DisplayRole))
        return false;
    fCaptions[aSection] = aValue.toString();
    emit headerDataChanged(aOrientation, aSection, aSection);
    return true;
}

} // namespace kestrova
