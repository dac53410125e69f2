#pragma once
// The doctor list: picks, adds, edits and deletes the doctors of the archive database.

#include "app/DirectoryList.h"
#include "archive/ZuArchiveDbModel.h"

#include <vector>

namespace kestrova {

using TDocInfoRec = TDoctor;

// Sorts by column 0 (doctor name, then institution) or 1 (institution, then doctor
// name), both ascending, texts by UTF-16 unit; descending reverses the whole list.
void SortDoctors(std::vector<TDocInfoRec>& aList, int aColumn, bool aAscending);

class TDoctorsForm : public TDirectoryListForm {
    Q_OBJECT
public:
    explicit TDoctorsForm(QWidget* aParent = nullptr);
    const std::vector<TDocInfoRec>& TableList() const { return fTableList; }

protected:
    int LoadRows(const QString& aFilter, int aColumn, bool aAscending) override;
    std::int64_t RowId(int aRow) const override;
    QStringList RowTexts(int aRow) const override;
    QString RowName(int aRow) const override;
    bool EditRow(std::int64_t& aId) override;
    void DeleteRow(std::int64_t aId) override;

private:
    std::vector<TDocInfoRec> fTableList;
};

} // namespace kestrova
