/*
 * Turns one recording's header and its file's size and time into archive rows, and keeps record
 * rows in step with the files on disk. Every database step runs inside ArchiveClientDB()->Atomic,
 * whose lambda receives the tables. Where a lookup feeds a write, either both share one Atomic
 * call (ImportRecordToDB) or the write repeats the lookup's condition in its WHERE clause
 * (CheckDBFilesExist). The helpers in the anonymous namespace find or add the doctor and patient
 * of a new investigation, and decide which archive folder a missing file belonged to.
 */
#include "archive/import/ArchiveImporter.h"

#include "archive/ArchiveClientDB.h"
#include "archive/Iso8601.h"
#include "base/Debug.h"
#include "base/Numeric.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

struct TFileFacts {
    std::int64_t Size = 0;
    TDateTime LastWrite = 0; // local
};

// The modification time is built from seconds plus nanoseconds and cast to system_clock's duration
// before ToLocalDateTime turns it into local time; a failing stat raises EFOpenError with the
// strerror text.
TFileFacts ReadFileFacts(const std::string& aFileName) {
    struct stat st {};
    if (::stat(aFileName.c_str(), &st) != 0)
        throw EFOpenError("Cannot open file \"" + aFileName + "\". " + std::strerror(errno));
    const auto lastWrite =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return {static_cast<std::int64_t>(st.st_size), ToLocalDateTime(lastWrite)};
}

// Seconds of recording, rounded half to even; 0 without a sampling rate.
std::int32_t DurationSeconds(const TFileInfo& aInfo) {
    // A zero or negative rate returns 0 instead of dividing by it; for example 921600 samples at
    // 256 give 3600 seconds.
    if (aInfo.EcgMeasFreq() <= 0) return 0;
    return RoundToInt32(static_cast<double>(aInfo.EcgLength()) / static_cast<double>(aInfo.EcgMeasFreq()));
}

// The lookup runs before the empty-name check, so a stored doctor with an empty name and the same
// organization is still reused; only when nothing matches does an empty name yield 0, meaning no
// doctor.
std::int64_t FindOrAddDoctor(TArchiveTables& t, const TFileInfo& aInfo) {
    const std::string name = aInfo.Doctor();
    const std::string organization = aInfo.Organization();
    if (auto found =
            t.First<TDoctor>("DoctorName=? AND Organization=?", {SqlText(name), SqlText(organization)}))
        return found->ID;
    if (name.empty()) return 0;
    TDoctor doctor;
    doctor.DoctorName = name;
    doctor.Organization = organization;
    doctor.Address = aInfo.OrganizationAddress();
    doctor.Telephone = aInfo.OrganizationPhone();
    doctor.Email = aInfo.OrganizationEmail();
    return t.Add(doctor);
}

// Matches on exact name plus birthdate as ISO 8601 text; an empty name returns 0 only when no row
// matches, and aDoctor may itself be 0.
std::int64_t FindOrAddPatient(TArchiveTables& t, const TFileInfo& aInfo, std::int64_t aDoctor) {
    const std::string name = aInfo.Name();
    // The column's collation compares the stored text as a date.
    if (auto found = t.First<TPatient>("Name=? AND Birthdate=?",
                                       {SqlText(name), SqlText(DateToIso8601(aInfo.BirthDate()))}))
        return found->ID;
    if (name.empty()) return 0;
    TPatient patient;
    patient.Name = name;
    patient.Birthdate = aInfo.BirthDate();
    patient.Gender = aInfo.Gender();
    patient.Height = aInfo.Height();
    patient.Weight = aInfo.Weight();
    patient.Extra = aInfo.Extra();
    patient.IdCode = aInfo.IdCode();
    patient.Note = aInfo.Note();
    patient.Address = aInfo.Address();
    patient.Telephone = aInfo.Phone();
    patient.Email = aInfo.Email();
    patient.Doctor = aDoctor;
    return t.Add(patient);
}

// False only when the path is surely gone; a path that cannot be looked at may be there.
bool PathMayExist(const std::string& aFileName) {
    std::error_code ec;
    // A permission or I/O error sets ec and counts as present, so CheckDBFilesExist never deletes
    // a row for a file it could not look at.
    return fs::exists(aFileName, ec) || ec;
}

// The archive folder a row's file lies in, as CheckDBFilesExist describes it.
fs::path ArchiveFolderOf(const std::string& aFileName, const std::vector<std::string>& aArchiveFolders) {
    // The '/' added to each folder keeps "/data" from matching "/database/x"; with folders "/data"
    // and "/data/ecg", the file "/data/ecg/a.rec" matches both and the longer "/data/ecg/" wins,
    // while an empty folder never beats an empty best.
    std::string best;
    for (const std::string& folder : aArchiveFolders) {
        std::string prefix = folder;
        if (!prefix.empty() && prefix.back() != '/') prefix += '/';
        if (prefix.size() > best.size() && aFileName.rfind(prefix, 0) == 0) best = prefix;
    }
    if (!best.empty()) return best;
    // A bare file name has an empty parent, which is_directory rejects, so such a row is kept.
    return fs::path(aFileName).parent_path();
}

} // namespace

void StartImportToDB() {
    ArchiveClientDB()->StartBatchUpdateDb();
}

void EndImportToDB() {
    ArchiveClientDB()->EndBatchUpdateDb();
}

// FindRecordByFileName gives 0 for no row; only EKestrovaError is turned into false, and other
// exceptions pass on.
bool CheckFile(const std::string& aFileName) {
    try {
        return ArchiveClientDB()->FindRecordByFileName(aFileName) != 0;
    } catch (const EKestrovaError& e) {
        DebugMsg(std::string("CheckFile: ") + e.what());
        return false;
    }
}

std::unordered_map<std::string, std::int64_t> ImportedFileSizes() {
    return ArchiveClientDB()->Atomic([](TArchiveTables& t) {
        std::unordered_map<std::string, std::int64_t> sizes;
        // When several rows share a file name, emplace keeps the first one the query returns.
        auto st = t.Db().Prepare("SELECT FileName, RecSize FROM Record");
        while (st.Step())
            sizes.emplace(st.ColumnText(0), st.ColumnInt64(1));
        return sizes;
    });
}

bool FileSizeDiffers(const std::string& aFileName, std::int64_t aReadSize) {
    struct stat st {};
    return ::stat(aFileName.c_str(), &st) == 0 && static_cast<std::int64_t>(st.st_size) != aReadSize;
}

bool ListedWithOtherSize(const std::string& aFileName) {
    try {
        const auto readSize =
            ArchiveClientDB()->Atomic([&](TArchiveTables& t) -> std::optional<std::int64_t> {
                // The BLOB cast makes the comparison byte for byte, outside whatever collation the
                // column has.
                auto st = t.Db().Prepare("SELECT RecSize FROM Record WHERE CAST(FileName AS BLOB)=?");
                st.Bind(1, SqlBlob(aFileName));
                if (!st.Step()) return std::nullopt;
                return st.ColumnInt64(0);
            });
        // The stat happens after the Atomic call returns, outside the database operation.
        return readSize && FileSizeDiffers(aFileName, *readSize);
    } catch (const EKestrovaError& e) {
        DebugMsg(std::string("ListedWithOtherSize: ") + e.what());
        return false;
    }
}

void CheckDBFilesExist(const std::vector<std::string>& aArchiveFolders) {
    const auto db = ArchiveClientDB();
    struct TRow {
        std::int64_t Id;
        std::string FileName;
    };
    // Rows are read in one operation, the disk is checked outside any operation, and deletions
    // happen in a second one.
    const auto rows = db->Atomic([](TArchiveTables& t) {
        std::vector<TRow> out;
        auto st = t.Db().Prepare("SELECT ID, FileName FROM Record");
        while (st.Step())
            out.push_back({st.ColumnInt64(0), st.ColumnText(1)});
        return out;
    });
    std::vector<TRow> gone;
    for (const TRow& row : rows) {
        if (PathMayExist(row.FileName)) continue;
        std::error_code ec;
        // A folder that is not a directory, or cannot be checked, keeps its rows.
        if (!fs::is_directory(ArchiveFolderOf(row.FileName, aArchiveFolders), ec)) continue;
        gone.push_back(row);
    }
    if (gone.empty()) return;
    db->Atomic([&](TArchiveTables& t) {
        for (const TRow& row : gone) {
            // A row renamed meanwhile by a folder watch names a file that is there.
            auto st = t.Db().Prepare("DELETE FROM Record WHERE ID=? AND CAST(FileName AS BLOB)=?");
            st.BindAll({SqlInt(row.Id), SqlBlob(row.FileName)});
            st.Run();
        }
    });
}

int ImportRecordToDB(const std::string& aFileName, const TFileInfo& aInfo, bool aLoaded) {
    // Read before the Atomic call, so a file that cannot be stat'ed raises before any row is
    // looked at.
    const TFileFacts facts = ReadFileFacts(aFileName);
    // Look-up and insert in one operation: a scan and a folder watch importing the same
    // new file at once add one set of rows.
    return ArchiveClientDB()->Atomic([&](TArchiveTables& t) {
        // A recording is known by the header's record number, not by its path, so the same
        // recording under another name finds its old row.
        if (auto known = t.First<TRecord>("RecN=?", {SqlUInt64(aInfo.RecordId())})) {
            bool changed = known->Loaded != aLoaded;
            known->Loaded = aLoaded;
            // Renamed while the watch lost the rename or had not applied it yet: the
            // recording keeps its row, its marks and its messages.
            if (known->FileName != aFileName && !PathMayExist(known->FileName)) {
                known->FileName = aFileName;
                changed = true;
            }
            // Read while another program still copied it.
            if (known->FileName == aFileName && known->RecSize != facts.Size) {
                known->RecSize = facts.Size;
                known->Duration = DurationSeconds(aInfo);
                changed = true;
            }
            if (changed) t.Update(*known);
            return 0;
        }
        // Each new recording gets a new investigation; the doctor is resolved first because the
        // patient row refers to it.
        TInv inv;
        inv.Doctor = FindOrAddDoctor(t, aInfo);
        inv.Patient = FindOrAddPatient(t, aInfo, inv.Doctor);
        t.Add(inv);

        TRecord rec;
        rec.FileName = aFileName;
        rec.Registration = aInfo.StartRecordTime();
        rec.RecSize = facts.Size;
        rec.Duration = DurationSeconds(aInfo);
        rec.RecorderModel = aInfo.RecorderModel();
        rec.RecorderNo = aInfo.RecorderSerialNo();
        rec.SenderAddress = aInfo.SenderAddress();
        rec.New = true;
        rec.RecN = aInfo.RecordId();
        rec.Comment = aInfo.Note();
        rec.CableCode = aInfo.CableCode();
        rec.StartCode = aInfo.StartCode();
        // rec.Inv takes inv.ID after t.Add(inv), so this insert must follow the investigation's.
        rec.Inv = inv.ID;
        rec.Loaded = aLoaded;
        rec.Priority = aInfo.RecordPriority();
        // Received is the file's last write time in local time, not the import time.
        rec.Received = facts.LastWrite;
        t.Add(rec);
        return 1;
    });
}

bool DeleteRecordFromDB(const std::string& aFileName) {
    return ArchiveClientDB()->DeleteRecordByFileName(aFileName);
}

bool RenameRecordDB(const std::string& aOldName, const std::string& aNewName) {
    return ArchiveClientDB()->RenameRecordFile(aOldName, aNewName);
}

} // namespace kestrova
