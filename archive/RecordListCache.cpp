/*
 * Fills and queries the list cache of one folder. Start clears everything. AddDoctor and AddRow
 * store each doctor and row, with the filter columns turned into numbered texts in shared buffers.
 * Keep then puts the rows into the list's order and marks the cache held. Matching runs LIKE once
 * over each text buffer and combines the results per row, so a doctor's name is tested once
 * however many rows point to that doctor. Holds is true only after Keep, and only for the same
 * folder, field set and stamp.
 */
#include "archive/RecordListCache.h"

#include <sqlite3.h>

#include <utility>

namespace kestrova {

namespace {

// The filter columns are the last four of each row statement, in the order of cFilterColumns.
constexpr int cFilterColumnCount = 4;

// cNull (UINT32_MAX) is never below the vector's size, so a NULL text or an unknown doctor matches
// nothing.
bool Matches(const std::vector<char>& aMatching, std::uint32_t aIndex) {
    return aIndex < aMatching.size() && aMatching[aIndex] != 0;
}

} // namespace

const char* const TRecordListCache::cFilterColumns =
    "Patient.NameUpper, Inv.Doctor, Record.RecorderModel, Record.RecorderNo";
const char* const TRecordListCache::cDoctorSql =
    "SELECT ID, UpperU(DoctorName), UpperU(Organization) FROM Doctor";

std::uint32_t TRecordListCache::TTexts::Add(const TSqliteStatement& st, int aColumn) {
    // Any value but NULL is matched as its text, as LIKE does.
    if (st.IsNull(aColumn)) return cNull;
    // The start is taken before the append, so value i runs from fStarts[i] up to its closing
    // zero.
    fStarts.push_back(fChars.size());
    fChars.append(st.ColumnBytes(aColumn));
    fChars.push_back('\0');
    // Values are numbered from 0 in the order they are added; the third non-NULL value gets 2, and
    // NULLs take no number.
    return static_cast<std::uint32_t>(fStarts.size() - 1);
}

std::vector<char> TRecordListCache::TTexts::Like(const std::string& aPattern) const {
    std::vector<char> matching(fStarts.size());
    for (std::size_t i = 0; i < fStarts.size(); ++i)
        matching[i] = sqlite3_strlike(aPattern.c_str(), fChars.c_str() + fStarts[i], 0) == 0 ? 1 : 0;
    return matching;
}

void TRecordListCache::TTexts::Clear() {
    fChars.clear();
    fStarts.clear();
}

bool TRecordListCache::Holds(const std::string& aFolder, TRecordListFields aFields,
                             const TListStamp& aStamp) const {
    // The field set must be equal, not merely a superset, since Row gives back only the fields
    // that were read.
    return fHeld && fStamp == aStamp && fFields == aFields && fFolder == aFolder;
}

void TRecordListCache::Start(TRecordListFields aFields) {
    // The cache is marked not held first, so a read that throws before Keep leaves nothing that
    // Holds accepts.
    fHeld = false;
    fFields = aFields;
    fFolder.clear();
    fKeys.clear();
    fRows.clear();
    for (TTexts* texts : {&fNames, &fModels, &fSerials, &fDoctorNames, &fOrganizations})
        texts->Clear();
    fDoctors.clear();
    fDoctorIndex.clear();
}

void TRecordListCache::AddDoctor(const TSqliteStatement& st) {
    // emplace leaves an existing id alone, so with a repeated id, rows point to the first doctor
    // read with it.
    fDoctorIndex.emplace(st.ColumnInt64(0), static_cast<std::uint32_t>(fDoctors.size()));
    fDoctors.push_back({fDoctorNames.Add(st, 1), fOrganizations.Add(st, 2)});
}

void TRecordListCache::AddRow(TRecordListRow aRow, const TSqliteStatement& st) {
    // With 10 columns, for example, first is 6 and the filter columns are 6 to 9.
    const int first = st.ColumnCount() - cFilterColumnCount;
    // The doctor is matched by its id, as an IN over the doctors' ids does: only a whole
    // number can be one.
    std::uint32_t doctor = TTexts::cNull;
    // A doctor id stored as text or real is never looked up, and an id not in Doctor leaves cNull.
    if (st.ColumnType(first + 1) == SQLITE_INTEGER)
        if (const auto it = fDoctorIndex.find(st.ColumnInt64(first + 1)); it != fDoctorIndex.end())
            doctor = it->second;
    fKeys.push_back({aRow.ID, aRow.Registration, fNames.Add(st, first), doctor, fModels.Add(st, first + 2),
                     fSerials.Add(st, first + 3)});
    // With no extra fields the rows are not kept; Row rebuilds each one from the keys.
    if (fFields != 0) fRows.push_back(std::move(aRow));
}

void TRecordListCache::Keep(const std::vector<std::size_t>& aOrder, const std::string& aFolder,
                            const TListStamp& aStamp) {
    std::vector<TKeys> keys;
    keys.reserve(aOrder.size());
    // aOrder holds positions as AddRow gave them. Order {2, 0} keeps the third row, then the
    // first, and drops the rest.
    for (const std::size_t i : aOrder)
        keys.push_back(fKeys[i]);
    fKeys = std::move(keys);
    if (!fRows.empty()) {
        std::vector<TRecordListRow> rows;
        rows.reserve(aOrder.size());
        for (const std::size_t i : aOrder)
            rows.push_back(std::move(fRows[i]));
        fRows = std::move(rows);
    }
    fFolder = aFolder;
    fStamp = aStamp;
    fHeld = true;
}

std::vector<std::size_t> TRecordListCache::Matching(const std::string& aUpperPattern,
                                                    const std::string& aTypedPattern) const {
    const std::vector<char> names = fNames.Like(aUpperPattern);
    const std::vector<char> models = fModels.Like(aTypedPattern);
    const std::vector<char> serials = fSerials.Like(aTypedPattern);
    const std::vector<char> doctorNames = fDoctorNames.Like(aUpperPattern);
    const std::vector<char> organizations = fOrganizations.Like(aUpperPattern);
    // doctors[i] tells whether doctor i's name or organization matches; a key's Doctor number
    // indexes into it.
    std::vector<char> doctors(fDoctors.size());
    for (std::size_t i = 0; i < fDoctors.size(); ++i)
        doctors[i] =
            Matches(doctorNames, fDoctors[i].Name) || Matches(organizations, fDoctors[i].Organization);
    // Positions come out ascending, so they follow the list order that Keep set.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < fKeys.size(); ++i) {
        const TKeys& k = fKeys[i];
        if (Matches(names, k.Name) || Matches(doctors, k.Doctor) || Matches(models, k.Model) ||
            Matches(serials, k.Serial))
            positions.push_back(i);
    }
    return positions;
}

TRecordListRow TRecordListCache::Row(std::size_t aPosition) const {
    // aPosition must be below Size(). The stored row is copied.
    if (!fRows.empty()) return fRows[aPosition];
    TRecordListRow row;
    row.ID = fKeys[aPosition].Id;
    row.Registration = fKeys[aPosition].Registration;
    return row;
}

} // namespace kestrova
