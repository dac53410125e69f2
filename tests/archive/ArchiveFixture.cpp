/*
 * Gives each test a temp folder with the archive client open on it, and fills it with recordings
 * for the queries to work on. SetUp starts the client on the folder and takes a reference.
 * TearDown and Reopen give that reference up before finalising, and Reopen then starts again on
 * the same folder. AddRecording stores one recording's rows inside a single Atomic call. The free
 * helpers read ids, file names and stored upper names back, some of them through plain SQL on the
 * client's connection.
 */
#include "ArchiveFixture.h"

namespace kestrova::test {

void ArchiveTest::SetUp() {
    // The client has to be initialised before ArchiveClientDB can hand out a reference to it.
    InitializeClientDB(fDir.Path());
    fClient = ArchiveClientDB();
}

void ArchiveTest::TearDown() {
    // Drops the fixture's own reference before finalising, so that finalising does not find it
    // still held.
    fClient.reset();
    FinalizeClientDB();
}

void ArchiveTest::Reopen(std::chrono::milliseconds aBusyTimeout) {
    fClient.reset();
    FinalizeClientDB();
    InitializeClientDB(fDir.Path(), aBusyTimeout);
    fClient = ArchiveClientDB();
}

std::int64_t ArchiveTest::AddRecording(const TRecordingRow& row) {
    // All of the rows go in through one Atomic call, and the lambda's result, the new record id,
    // is what the call returns.
    return Db().Atomic([&](TArchiveTables& t) {
        TInv inv;
        // With no doctor name, inv.Doctor keeps its default, and the patient below is linked to
        // that default.
        if (!row.Doctor.empty()) {
            TDoctor doctor;
            doctor.DoctorName = row.Doctor;
            doctor.Organization = row.Organization;
            inv.Doctor = t.Add(doctor);
        }
        if (!row.Patient.empty()) {
            TPatient patient;
            patient.Name = row.Patient;
            patient.Doctor = inv.Doctor;
            inv.Patient = t.Add(patient);
        }
        TRecord record;
        // The investigation is added only after the doctor and patient, so it carries the ids they
        // were given.
        record.Inv = t.Add(inv);
        record.FileName = row.FileName;
        record.Registration = row.Registration;
        record.RecorderModel = row.RecorderModel;
        record.RecorderNo = row.RecorderNo;
        record.RecN = row.RecN;
        // Every added recording starts as new.
        record.New = true;
        return t.Add(record);
    });
}

std::vector<std::int64_t> ArchiveTest::AddFixtureArchive() {
    // The first and third file names differ only in case, and the second sits in a lower-case
    // "ward" folder. The last row has no patient or doctor. The ids come back in the order of
    // these rows.
    const TRecordingRow rows[] = {
        {"/data/Ward/a1.zar", EncodeDateTime({2024, 3, 1, 10, 0, 0, 0}), "ИВАНОВ ИВАН", "Петрова А.",
         "Клиника №1", "ECG-5", "SN100", 1},
        {"/data/ward/a2.zar", EncodeDateTime({2024, 3, 2, 9, 30, 0, 0}), "Сидоров Пётр", "Smith",
         "City Hospital", "Holter-Ш", "SN200", 2},
        {"/data/Ward/A1.zar", EncodeDateTime({2024, 2, 28, 23, 59, 59, 0}), "Jones", "", "", "ecg-7", "XY-3",
         3},
        {"/data/other/b.zar", EncodeDateTime({2023, 12, 31, 0, 0, 0, 0}), "", "", "", "Monitor", "77", 4},
    };
    std::vector<std::int64_t> ids;
    for (const auto& row : rows)
        ids.push_back(AddRecording(row));
    return ids;
}

std::int64_t ArchiveTest::Count(const std::string& table) {
    return Db().Atomic([&](TArchiveTables& t) {
        // count(*) gives exactly one row, so a single Step reads it.
        auto st = t.Db().Prepare("SELECT count(*) FROM " + table);
        st.Step();
        return st.ColumnInt64(0);
    });
}

std::vector<std::string> FileNames(const TRecordList& list) {
    std::vector<std::string> names;
    for (const auto& row : list)
        names.push_back(row.FileName);
    return names;
}

std::vector<std::int64_t> Ids(const TRecordList& aList) {
    std::vector<std::int64_t> ids;
    for (const auto& row : aList)
        ids.push_back(row.ID);
    return ids;
}

std::vector<std::int64_t> StatementIds(TArchiveClientDB& aDb, const TSqlQuery& aQuery) {
    return aDb.Atomic([&](TArchiveTables& t) {
        // Runs the query's SQL with all of its parameters bound, collecting column 0 until Step
        // reports no more rows.
        auto st = t.Db().Prepare(aQuery.Sql);
        st.BindAll(aQuery.Params);
        std::vector<std::int64_t> ids;
        while (st.Step())
            ids.push_back(st.ColumnInt64(0));
        return ids;
    });
}

std::vector<std::int64_t> ReferenceListIds(TArchiveClientDB& aDb, const std::string& aFolder,
                                           const std::string& aFilter) {
    // Runs the one-statement list query directly, so tests can compare it with the client's own
    // list methods.
    return StatementIds(aDb, RecordListQuery(aFolder, aFilter));
}

std::string StoredUpperName(TArchiveClientDB& aDb, std::int64_t aPatientId) {
    return aDb.Atomic([&](TArchiveTables& t) {
        // Reads the stored NameUpper column as it is, not through the client's patient accessors.
        auto st = t.Db().Prepare("SELECT NameUpper FROM Patient WHERE ID=?");
        st.Bind(1, SqlInt(aPatientId));
        // The marker strings keep a missing patient and a NULL column apart from a stored empty
        // string.
        if (!st.Step()) return std::string("<no row>");
        return st.IsNull(0) ? std::string("<null>") : st.ColumnText(0);
    });
}

} // namespace kestrova::test
