#pragma once
// The patient list: picks, adds, edits and deletes the patients of the archive database,
// narrowed by the filter box as the user types.

#include "app/DirectoryList.h"
#include "archive/ZuArchiveDbModel.h"

#include <vector>

namespace kestrova {

using TPatInfoRec = TPatient;

// Sorts by column 0 (name, then birth date) or 1 (birth date, then name), both ascending,
// texts by UTF-16 unit; descending reverses the whole list.
void SortPatients(std::vector<TPatInfoRec>& aList, int aColumn, bool aAscending);

class TPatientsForm : public TDirectoryListForm {
    Q_OBJECT
public:
    explicit TPatientsForm(QWidget* aParent = nullptr);

    // The chosen patient, after OK with a row selected.
    TPatInfoRec fPatientInfo;
    const std::vector<TPatInfoRec>& TableList() const { return fTableList; }

protected:
    int LoadRows(const QString& aFilter, int aColumn, bool aAscending) override;
    std::int64_t RowId(int aRow) const override;
    QStringList RowTexts(int aRow) const override;
    QString RowName(int aRow) const override;
    void RowChosen(int aRow) override;
    bool EditRow(std::int64_t& aId) override;
    void DeleteRow(std::int64_t aId) override;

private:
    std::vector<TPatInfoRec> fTableList;
};

} // namespace kestrova
