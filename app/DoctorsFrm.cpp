/*
 * The doctor list built on TDirectoryListForm: each refill reads every doctor from the archive
 * database into fTableList, sorts it by the clicked column, and gives rows, ids and names from
 * that vector. Adding and editing open TDoctorForm, and deleting calls the database directly. The
 * list has no filter box.
 */
#include "app/DoctorsFrm.h"

#include "app/DirectoryList.h"
#include "app/DoctorFrm.h"
#include "archive/ArchiveClientDB.h"
#include "ui/DialogServices.h"

#include <algorithm>

namespace kestrova {

// Keys are built once per doctor and sorted with their original indexes, so equal keys keep their
// database order before the optional reverse. Example: sorting by column 1, two doctors of the
// same institution are ordered by name; descending then reverses them too.
void SortDoctors(std::vector<TDocInfoRec>& aList, int aColumn, bool aAscending) {
    const auto key = [aColumn](const TDocInfoRec& d) {
        const QString name = StdText(d.DoctorName), org = StdText(d.Organization);
        return aColumn == 1 ? std::pair{org, name} : std::pair{name, org};
    };
    std::vector<std::pair<std::pair<QString, QString>, std::size_t>> keys;
    keys.reserve(aList.size());
    for (std::size_t i = 0; i < aList.size(); ++i)
        keys.emplace_back(key(aList[i]), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TDocInfoRec> sorted;
    sorted.reserve(aList.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(aList[k.second]));
    if (!aAscending) std::reverse(sorted.begin(), sorted.end());
    aList = std::move(sorted);
}

TDoctorsForm::TDoctorsForm(QWidget* aParent)
    : TDirectoryListForm("DoctorsForm", QStringLiteral("Врачи"),
                         {QStringLiteral("ФИО"), QStringLiteral("Учреждение")}, {300, 300}, false, aParent) {}

// The filter text is not used; all doctors are read again at every refill.
int TDoctorsForm::LoadRows(const QString&, int aColumn, bool aAscending) {
    fTableList = ArchiveClientDB()->GetDoctors({});
    SortDoctors(fTableList, aColumn, aAscending);
    return static_cast<int>(fTableList.size());
}

std::int64_t TDoctorsForm::RowId(int aRow) const {
    return fTableList[static_cast<std::size_t>(aRow)].ID;
}

QStringList TDoctorsForm::RowTexts(int aRow) const {
    const TDocInfoRec& d = fTableList[static_cast<std::size_t>(aRow)];
    return {StdText(d.DoctorName), StdText(d.Organization)};
}

QString TDoctorsForm::RowName(int aRow) const {
    return StdText(fTableList[static_cast<std::size_t>(aRow)].DoctorName);
}

// The form's fId is read back only after an accepted dialog; otherwise aId stays unchanged and
// false is returned.
bool TDoctorsForm::EditRow(std::int64_t& aId) {
    TDoctorForm form(this);
    form.fId = aId;
    if (ExecDialog(form) != QDialog::Accepted) return false;
    aId = form.fId;
    return true;
}

void TDoctorsForm::DeleteRow(std::int64_t aId) {
    ArchiveClientDB()->DeleteDoctor(aId);
}

} // namespace kestrova
