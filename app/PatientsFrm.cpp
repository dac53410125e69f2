/*
 * Loads the patients of the archive database into the base list form and serves its row hooks:
 * cell texts, id, name, the chosen record, editing through the patient dialog and deletion.
 * fTableList holds the rows as last loaded and sorted, and every row hook indexes it by row
 * number, so the row numbers given to the hooks must come from the latest LoadRows.
 */
#include "app/PatientsFrm.h"

#include "app/DirectoryList.h"
#include "app/PatientFrm.h"
#include "archive/ArchiveClientDB.h"
#include "ui/DialogServices.h"
#include "ui/UserFormats.h"

#include <algorithm>

namespace kestrova {

// Sorts a list of indexes and then moves the records into that order, so each name is converted to
// QString once instead of on every comparison.
void SortPatients(std::vector<TPatInfoRec>& aList, int aColumn, bool aAscending) {
    // QString compares by UTF-16 unit, case-sensitively.
    std::vector<QString> names;
    names.reserve(aList.size());
    for (const TPatInfoRec& p : aList)
        names.push_back(StdText(p.Name));
    std::vector<std::size_t> order(aList.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Column 1 puts birth date first and falls back to name on equal dates; column 0 puts name
    // first and falls back to date. Example: two patients born on the same day under column 1 give
    // byDate 0 and are ordered by name.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int byName = names[a].compare(names[b]);
        const double byDate = aList[a].Birthdate - aList[b].Birthdate;
        if (aColumn == 1 && byDate != 0) return byDate < 0;
        if (byName != 0) return byName < 0;
        return byDate < 0;
    });
    std::vector<TPatInfoRec> sorted;
    sorted.reserve(aList.size());
    // Leaves the records in aList moved-from until the sorted vector replaces it below.
    for (std::size_t i : order)
        sorted.push_back(std::move(aList[i]));
    // Reversing after a stable ascending sort also reverses the order of rows equal in both name
    // and date.
    if (!aAscending) std::reverse(sorted.begin(), sorted.end());
    aList = std::move(sorted);
}

TPatientsForm::TPatientsForm(QWidget* aParent)
    : TDirectoryListForm("PatientsForm", QStringLiteral("Пациенты"),
                         {QStringLiteral("ФИО"), QStringLiteral("Дата рождения")}, {150, 100}, true,
                         aParent) {}

int TPatientsForm::LoadRows(const QString& aFilter, int aColumn, bool aAscending) {
    // Each load replaces the whole list; the filter is passed on as UTF-8 text.
    fTableList = ArchiveClientDB()->GetPatients(aFilter.toStdString());
    SortPatients(fTableList, aColumn, aAscending);
    return static_cast<int>(fTableList.size());
}

std::int64_t TPatientsForm::RowId(int aRow) const {
    // aRow must lie in 0..size-1; it is not checked here.
    return fTableList[static_cast<std::size_t>(aRow)].ID;
}

QStringList TPatientsForm::RowTexts(int aRow) const {
    const TPatInfoRec& p = fTableList[static_cast<std::size_t>(aRow)];
    // A birth date that does not convert to a valid date leaves its cell empty.
    const QDateTime birth = DateTimeToQDateTime(p.Birthdate);
    return {StdText(p.Name), birth.isValid() ? UserDateText(birth) : QString()};
}

QString TPatientsForm::RowName(int aRow) const {
    return StdText(fTableList[static_cast<std::size_t>(aRow)].Name);
}

void TPatientsForm::RowChosen(int aRow) {
    // Copied, so fPatientInfo stays valid after the list is reloaded.
    fPatientInfo = fTableList[static_cast<std::size_t>(aRow)];
}

bool TPatientsForm::EditRow(std::int64_t& aId) {
    TPatientForm form(this);
    form.fId = aId;
    // For a new patient, the text typed into the filter box becomes the starting name.
    if (aId == 0) form.SetFullName(FilterText());
    if (ExecDialog(form) != QDialog::Accepted) return false;
    // The dialog holds the saved patient's id here, which is new when aId was 0; on cancel aId is
    // left as it was.
    aId = form.fId;
    return true;
}

void TPatientsForm::DeleteRow(std::int64_t aId) {
    ArchiveClientDB()->DeletePatient(aId);
}

} // namespace kestrova
