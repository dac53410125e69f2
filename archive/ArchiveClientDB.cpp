#include "archive/ArchiveClientDB.h"

#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSqlFunctions.h"
#include "archive/Iso8601.h"
#include "archive/UnicodeCase.h"
#include "base/Debug.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>
#include <thread>

namespace kestrova {

namespace {

constexpr int cCachePages = 10'000;
// Pause between two tries of a commit that SQLite gave up before the busy time-out.
constexpr std::chrono::milliseconds cCommitRetryPause{10};

// One column of the list row: how it is selected and read. The joins are on primary
// keys, and SQLite leaves out those that no selected column needs; the message column
// comes from any one message of the recording (NULL when it has none), which spares the
// grouping pass that a join on the messages would need.
struct TListColumn {
    TRecordListFields Field;
    const char* Sql;
    void (*Read)(TRecordListRow& aRow, const TSqliteStatement& st, int aColumn);
};

const TListColumn cListColumns[] = {
    {rlSent, "Record.Sent",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) {
         r.Sent = Iso8601ToDateTime(st.ColumnText(c));
     }},
    {rlReceived, "Record.Received",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) {
         r.Received = Iso8601ToDateTime(st.ColumnText(c));
     }},
    {rlMark, "Record.Mark",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.Mark = ClampToInt32(st.ColumnInt64(c)); }},
    {rlFileName, "Record.FileName",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.FileName = st.ColumnText(c); }},
    {rlRecN, "Record.RecN",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.RecN = SqlToUInt64(st.ColumnInt64(c)); }},
    {rlCableCode, "Record.CableCode",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) {
         r.CableCode = ClampToInt32(st.ColumnInt64(c));
     }},
    {rlStartCode, "Record.StartCode",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) {
         r.StartCode = ClampToInt32(st.ColumnInt64(c));
     }},
    {rlNew, "Record.New",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.New = st.ColumnInt64(c) != 0; }},
    {rlDuration, "Record.Duration",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) {
         r.Duration = ClampToInt32(st.ColumnInt64(c));
     }},
    {rlPriority, "Record.Priority",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) {
         r.Priority = ClampToInt32(st.ColumnInt64(c));
     }},
    {rlRecorderModel, "Record.RecorderModel",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.RecorderModel = st.ColumnText(c); }},
    {rlRecorderNo, "Record.RecorderNo",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.RecorderNo = st.ColumnText(c); }},
    {rlLoaded, "Record.Loaded",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.Loaded = st.ColumnInt64(c) != 0; }},
    {rlName, "Patient.Name",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.Name = st.ColumnText(c); }},
    {rlDoctorName, "Doctor.DoctorName",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.DoctorName = st.ColumnText(c); }},
    {rlOrganization, "Doctor.Organization",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) { r.Organization = st.ColumnText(c); }},
    {rlDraft, "(SELECT MessageRec.Draft FROM MessageRec WHERE MessageRec.Rec = Record.ID LIMIT 1) AS Draft",
     [](TRecordListRow& r, const TSqliteStatement& st, int c) {
         if (!st.IsNull(c)) r.Draft = st.ColumnInt64(c) != 0;
     }},
};

// Every form selects the id first and the registration second, then the fields.
std::string ListSelect(TRecordListFields aFields) {
    std::string sql = "SELECT Record.ID, Record.Registration";
    for (const TListColumn& c : cListColumns)
        if ((aFields & c.Field) != 0) sql.append(", ").append(c.Sql);
    return sql + " ";
}

const char* const cRecordListFrom =
    "FROM ((Record INNER JOIN Inv ON Record.Inv = Inv.ID) LEFT JOIN Patient ON Inv.Patient = Patient.ID) "
    "LEFT JOIN Doctor ON Doctor.ID = Inv.Doctor";
// Both forms select the id first and the registration second.
constexpr int cListIdColumn = 0;
constexpr int cListOrderColumn = 1;

// How the list's filter reaches the patient's upper-cased name: computed as the
// statement runs, or the column that every write keeps.
const char* const cComputedUpperName = "UpperU(Name)";
const char* const cStoredUpperName = "NameUpper";

// The list statement without an order. The folder is compared as bytes; the filter's
// upper-cased form is matched against names and the typed form against the recorder.
TSqlQuery ListQuery(const std::string& aSelect, std::string_view aUpperName, const std::string& aFolder,
                    const std::string& aFilter) {
    TSqlQuery q{aSelect + cRecordListFrom, {}};
    std::vector<std::string> conditions;
    if (!aFolder.empty()) {
        q.Params.push_back(SqlBlob(aFolder));
        conditions.push_back("substr(CAST(Record.FileName AS BLOB), 1, length(?1)) = ?1");
    }
    if (!aFilter.empty()) {
        const std::string upper = "?" + std::to_string(q.Params.size() + 1);
        const std::string typed = "?" + std::to_string(q.Params.size() + 2);
        q.Params.push_back(SqlText("%" + UpperCaseU(aFilter) + "%"));
        q.Params.push_back(SqlText("%" + aFilter + "%"));
        // The joined patient or doctor matches exactly when its id is among the matching
        // rows; each patient and doctor is then upper-cased once, not once per recording.
        // The stored upper-cased name is cheaper to match on the joined row than to look
        // up in such a list.
        const std::string patient = aUpperName == std::string_view(cStoredUpperName)
                                        ? "Patient." + std::string(aUpperName) + " LIKE " + upper
                                        : "Inv.Patient IN (SELECT ID FROM Patient WHERE " +
                                              std::string(aUpperName) + " LIKE " + upper + ")";
        conditions.push_back(
            "(" + patient + " OR Inv.Doctor IN (SELECT ID FROM Doctor WHERE UpperU(DoctorName) LIKE " +
            upper + " OR UpperU(Organization) LIKE " + upper + ") OR (Record.RecorderModel) LIKE " + typed +
            " OR (Record.RecorderNo) LIKE " + typed + ")");
    }
    for (std::size_t i = 0; i < conditions.size(); ++i)
        q.Sql.append(i == 0 ? " WHERE " : " AND ").append(conditions[i]);
    return q;
}

// Where a registration stands in the list, as SQLite orders the column: NULL, then
// numbers, then texts by the ISO8601 collation (those without a date first, by their
// bytes), then blobs by their bytes. Sorting here instead of in SQLite's temporary
// B-tree reads each date once instead of at every comparison.
struct TListOrderKey {
    enum TRank { rkNull, rkNumber, rkText, rkDate, rkBlob };
    TRank Rank = rkNull;
    std::int64_t Date = 0;
    long double Number = 0; // holds every 64-bit integer and double exactly
    std::string Bytes;
};

TListOrderKey ListOrderKey(const TSqliteStatement& st, int aColumn) {
    TListOrderKey key;
    switch (st.ColumnType(aColumn)) {
    case SQLITE_INTEGER:
        key.Rank = TListOrderKey::rkNumber;
        key.Number = static_cast<long double>(st.ColumnInt64(aColumn));
        break;
    case SQLITE_FLOAT:
        key.Rank = TListOrderKey::rkNumber;
        key.Number = st.ColumnDouble(aColumn);
        break;
    case SQLITE_TEXT:
        if (const auto date = Iso8601Key(st.ColumnBytes(aColumn))) {
            key.Rank = TListOrderKey::rkDate;
            key.Date = *date;
        } else {
            key.Rank = TListOrderKey::rkText;
            key.Bytes = st.ColumnBytes(aColumn);
        }
        break;
    case SQLITE_BLOB:
        key.Rank = TListOrderKey::rkBlob;
        key.Bytes = st.ColumnBytes(aColumn);
        break;
    default:
        break;
    }
    return key;
}

// <0, 0, >0 as a orders before, with or after b in ascending order.
int CompareListOrder(const TListOrderKey& a, const TListOrderKey& b) {
    if (a.Rank != b.Rank) return a.Rank < b.Rank ? -1 : 1;
    switch (a.Rank) {
    case TListOrderKey::rkNumber:
        return a.Number < b.Number ? -1 : (b.Number < a.Number ? 1 : 0);
    case TListOrderKey::rkDate:
        return a.Date < b.Date ? -1 : (b.Date < a.Date ? 1 : 0);
    case TListOrderKey::rkText:
    case TListOrderKey::rkBlob:
        return a.Bytes.compare(b.Bytes);
    default:
        return 0;
    }
}

thread_local std::string tLastListError;

// Runs one list operation; a statement that fails is logged, kept for LastListError and
// gives nothing.
template <class F>
auto OrNothing(TArchiveClientDB& aDb, std::string_view aWhat, F&& aFn)
    -> std::optional<std::invoke_result_t<F, TArchiveTables&>> {
    try {
        auto result = aDb.Atomic(std::forward<F>(aFn));
        tLastListError.clear();
        return result;
    } catch (const EArchiveDbError& e) {
        DebugMsg(std::string(aWhat) + ": " + e.what());
        tLastListError =
            "The archive database " + aDb.FileName().string() + " could not be read: " + e.what();
        return std::nullopt;
    }
}

// Runs the list statement and hands each row to aRow as it comes; returns the positions
// of the rows handed in, newest first and recordings of the same start by id.
template <class FRow>
std::vector<std::size_t> NewestFirst(TArchiveTables& t, const TSqlQuery& aQuery, FRow aRow) {
    // Small items are sorted: a registration that is a date (nearly every one) is
    // compared as a number, any other through its full key.
    struct TKeyed {
        std::int64_t Date;
        std::int64_t Id;
        std::size_t Index;
        std::size_t Other; // the full key in others, when it is no date
        TListOrderKey::TRank Rank;
    };
    std::vector<TKeyed> keys;
    std::vector<TListOrderKey> others;
    auto st = t.Db().Prepare(aQuery.Sql);
    st.BindAll(aQuery.Params);
    while (st.Step()) {
        TListOrderKey key = ListOrderKey(st, cListOrderColumn);
        keys.push_back({key.Date, st.ColumnInt64(cListIdColumn), keys.size(), others.size(), key.Rank});
        if (key.Rank != TListOrderKey::rkDate) others.push_back(std::move(key));
        aRow(st);
    }
    std::sort(keys.begin(), keys.end(), [&](const TKeyed& a, const TKeyed& b) {
        int c = 0;
        if (a.Rank != b.Rank)
            c = a.Rank < b.Rank ? -1 : 1;
        else if (a.Rank == TListOrderKey::rkDate)
            c = a.Date < b.Date ? -1 : (b.Date < a.Date ? 1 : 0);
        else
            c = CompareListOrder(others[a.Other], others[b.Other]);
        return c != 0 ? c > 0 : a.Id < b.Id;
    });
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const auto& k : keys)
        order.push_back(k.Index);
    return order;
}

// The items moved into the order of the positions.
template <class T> std::vector<T> Arranged(std::vector<T>& aItems, const std::vector<std::size_t>& aOrder) {
    std::vector<T> arranged;
    arranged.reserve(aOrder.size());
    for (const std::size_t i : aOrder)
        arranged.push_back(std::move(aItems[i]));
    return arranged;
}

TRecordListRow ReadListRow(const TSqliteStatement& st, TRecordListFields aFields) {
    TRecordListRow row;
    row.ID = st.ColumnInt64(cListIdColumn);
    row.Registration = Iso8601ToDateTime(st.ColumnText(cListOrderColumn));
    int column = cListOrderColumn + 1;
    for (const TListColumn& c : cListColumns)
        if ((aFields & c.Field) != 0) c.Read(row, st, column++);
    return row;
}

// The recordings a new-record round announces: not notified, started within 168 hours.
const char* const cNotNotified = "Notified=? AND Registration>?";

std::vector<TSqlValue> NotNotifiedParams() {
    return {SqlBool(false), SqlText(DateTimeToIso8601(Now() - 7.0))};
}

// The first row of the number not notified yet becomes notified.
void MarkNotified(TArchiveTables& t, std::uint64_t aNumber) {
    auto row = t.First<TRecord>("RecN=? AND Notified=?", {SqlUInt64(aNumber), SqlBool(false)});
    if (!row) return;
    row->Notified = true;
    t.Update(*row);
}

// File names are compared byte for byte: on Linux /x/A.zar and /x/a.zar differ.
const char* const cFileNameIs = "CAST(FileName AS BLOB)=?";

void SetBusyTimeout(TSqliteDb& aDb, std::chrono::milliseconds aTimeout) {
    const auto ms =
        std::clamp<std::chrono::milliseconds::rep>(aTimeout.count(), 0, std::numeric_limits<int>::max());
    sqlite3_busy_timeout(aDb.Handle(), static_cast<int>(ms));
}

// Commits the open transaction. While another connection keeps the file locked the
// commit is tried again until the busy time-out has passed in all; the result code of
// the last try (the transaction still open after a busy one).
int CommitWithin(TSqliteDb& aDb, std::chrono::milliseconds aTimeout) {
    using TClock = std::chrono::steady_clock;
    const TClock::time_point deadline = TClock::now() + aTimeout;
    int rc = SQLITE_OK;
    for (;;) {
        SetBusyTimeout(aDb, std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()));
        rc = sqlite3_exec(aDb.Handle(), "COMMIT", nullptr, nullptr, nullptr);
        const int primary = rc & 0xFF;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || TClock::now() >= deadline) break;
        std::this_thread::sleep_for(std::min<TClock::duration>(cCommitRetryPause, deadline - TClock::now()));
    }
    SetBusyTimeout(aDb, aTimeout);
    return rc;
}

std::string DamagedText(const std::filesystem::path& aFileName, const std::string& aFinding) {
    return "The archive database " + aFileName.string() + " is damaged (" + aFinding +
           "). It was left unchanged: restore it from a backup, or move it away to start an empty archive.";
}

// SQLite takes an existing file with no bytes for a new database and would write a new
// archive over whatever should have been there.
void CheckNotEmptied(const std::filesystem::path& aFileName) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(aFileName, ec) && std::filesystem::file_size(aFileName, ec) == 0 &&
        !ec)
        throw EArchiveDbError(DamagedText(aFileName, "the file is empty"));
}

// Before anything is written: a damaged file opens without a word and then fails its
// queries. A file another program keeps locked is not damaged and fails as it is.
void CheckNotDamaged(TSqliteDb& aDb, const std::filesystem::path& aFileName) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(aDb.Handle(), "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    std::string finding;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            finding = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK) finding = sqlite3_errmsg(aDb.Handle());
    sqlite3_finalize(stmt);
    const int primary = rc & 0xFF;
    if (rc != SQLITE_OK && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)
        throw EArchiveDbError("Cannot open the archive database " + aFileName.string() + ": " + finding);
    if (finding != "ok") throw EArchiveDbError(DamagedText(aFileName, finding));
}

std::mutex gGlobalLock;
std::shared_ptr<TArchiveClientDB> gClient;
std::shared_ptr<const TArchiveModel> gModel;

} // namespace

TArchiveClientDB::TArchiveClientDB(const std::filesystem::path& aFileName, const TArchiveModel& aModel,
                                   std::chrono::milliseconds aBusyTimeout)
    : fFileName(aFileName), fBusyTimeout(aBusyTimeout) {
    CheckNotEmptied(aFileName);
    fDb = std::make_unique<TSqliteDb>(aFileName);
    const int rc = RegisterArchiveSqlFunctions(fDb->Handle());
    if (rc != 0) RaiseSqliteError(fDb->Handle(), rc, "register functions");
    SetBusyTimeout(*fDb, fBusyTimeout);
    // A transaction undone restores rows without a change this connection counts.
    sqlite3_rollback_hook(
        fDb->Handle(), [](void* aClient) { ++static_cast<TArchiveClientDB*>(aClient)->fRollbacks; }, this);
    CheckNotDamaged(*fDb, aFileName);
    fDb->Exec("PRAGMA cache_size=" + std::to_string(cCachePages));
    fDb->Exec("BEGIN IMMEDIATE");
    try {
        CreateArchiveTables(*fDb, aModel);
        fDb->Exec("COMMIT");
    } catch (...) {
        if (fDb->InTransaction()) sqlite3_exec(fDb->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

TArchiveClientDB::~TArchiveClientDB() {
    // A bracket left open still stores what was written inside it.
    try {
        StoreBatchWrites();
    } catch (const std::exception&) {
        // Already logged; a destructor has no one to raise it to.
    }
}

void TArchiveClientDB::CheckNotInOperation() const {
    if (fOwner.load() == std::this_thread::get_id())
        throw EArchiveDbError("An archive operation cannot call the archive database");
}

void TArchiveClientDB::StoreBatchWrites() {
    CheckNotInOperation();
    std::lock_guard<std::mutex> guard(fLock);
    if (!fDb->InTransaction()) return;
    const int rc = CommitWithin(*fDb, fBusyTimeout);
    if (rc == SQLITE_OK) return;
    const std::string text =
        std::string("The archive database could not store the writes of an open batch: ") +
        sqlite3_errstr(rc);
    // Nothing stays half-stored, and no lock on the file is kept.
    if (fDb->InTransaction()) sqlite3_exec(fDb->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    DebugMsg(text);
    throw EArchiveDbError(text);
}

bool TArchiveClientDB::ThreadInBatch() const {
    return fBatchHolders.count(std::this_thread::get_id()) != 0;
}

void TArchiveClientDB::KeepBatchOpen() {
    if (fBatchDepth > 0 && !fDb->InTransaction()) fDb->Exec("BEGIN");
}

void TArchiveClientDB::BeginOperation() {
    KeepBatchOpen();
    fChangesAtBegin = sqlite3_total_changes64(fDb->Handle());
    fDb->Exec("SAVEPOINT operation");
}

void TArchiveClientDB::EndOperation() {
    fDb->Exec("RELEASE operation");
    // A write from outside the bracket is stored now, not when the scan ends.
    if (fDb->InTransaction() && !ThreadInBatch() &&
        sqlite3_total_changes64(fDb->Handle()) != fChangesAtBegin) {
        fDb->Exec("COMMIT");
        KeepBatchOpen();
    }
}

void TArchiveClientDB::AbortOperation() noexcept {
    ++fRollbacks;
    sqlite3_exec(fDb->Handle(), "ROLLBACK TO operation", nullptr, nullptr, nullptr);
    sqlite3_exec(fDb->Handle(), "RELEASE operation", nullptr, nullptr, nullptr);
    try {
        KeepBatchOpen();
    } catch (const EKestrovaError& e) {
        DebugMsg(std::string("Archive batch: ") + e.what());
    }
}

void TArchiveClientDB::StartBatchUpdateDb() {
    Atomic([this](TArchiveTables&) {
        ++fBatchHolders[std::this_thread::get_id()];
        ++fBatchDepth;
    });
}

void TArchiveClientDB::EndBatchUpdateDb() {
    Atomic([this](TArchiveTables&) {
        auto it = fBatchHolders.find(std::this_thread::get_id());
        if (it == fBatchHolders.end()) return;
        if (--it->second == 0) fBatchHolders.erase(it);
        --fBatchDepth;
    });
    // Outside the savepoint: store everything written so far, and reopen the
    // transaction while another thread's bracket is still open.
    std::lock_guard<std::mutex> guard(fLock);
    if (fDb->InTransaction()) fDb->Exec("COMMIT");
    KeepBatchOpen();
}

TSqlQuery RecordListQuery(const std::string& aFolder, const std::string& aFilter) {
    TSqlQuery q = ListQuery(ListSelect(cAllRecordListFields), cComputedUpperName, aFolder, aFilter);
    q.Sql.append(" ORDER BY Record.Registration DESC");
    return q;
}

TSqlQuery RecordListKeysQuery(const std::string& aFolder, const std::string& aFilter,
                              TRecordListFields aFields) {
    TSqlQuery q = ListQuery(ListSelect(aFields), cStoredUpperName, aFolder, aFilter);
    q.Sql.append(" ORDER BY Record.Registration DESC, Record.ID");
    return q;
}

std::optional<TRecordList> TArchiveClientDB::GetRecordList(const std::string& aFolder,
                                                           const std::string& aFilter) {
    TRecordList rows;
    const auto order = OrNothing(*this, "GetRecordList", [&](TArchiveTables& t) {
        return NewestFirst(
            t, ListQuery(ListSelect(cAllRecordListFields), cStoredUpperName, aFolder, aFilter),
            [&](const TSqliteStatement& st) { rows.push_back(ReadListRow(st, cAllRecordListFields)); });
    });
    if (!order) return std::nullopt;
    return Arranged(rows, *order);
}

std::optional<std::vector<std::size_t>>
TArchiveClientDB::ScanRecordList(const std::string& aFolder, const std::string& aFilter,
                                 TRecordListFields aFields,
                                 const std::function<void(const TRecordListRow&)>& aRow) {
    std::size_t count = 0;
    if (!ScanKeptList("ScanRecordList", aFolder, aFilter, aFields, [&](const TRecordListRow& aListed) {
            aRow(aListed);
            ++count;
        }))
        return std::nullopt;
    // The rows were handed in the list's order already.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
}

std::optional<std::vector<std::int64_t>> TArchiveClientDB::GetRecordListIds(const std::string& aFolder,
                                                                            const std::string& aFilter) {
    std::vector<std::int64_t> ids;
    if (!ScanKeptList("GetRecordListIds", aFolder, aFilter, 0,
                      [&](const TRecordListRow& aListed) { ids.push_back(aListed.ID); }))
        return std::nullopt;
    return ids;
}

bool TArchiveClientDB::ScanKeptList(std::string_view aWhat, const std::string& aFolder,
                                    const std::string& aFilter, TRecordListFields aFields,
                                    const std::function<void(const TRecordListRow&)>& aRow) {
    const std::string upper = "%" + UpperCaseU(aFilter) + "%";
    const std::string typed = "%" + aFilter + "%";
    return OrNothing(
               *this, aWhat,
               [&](TArchiveTables& t) {
                   if (!aFilter.empty()) {
                       // A pattern LIKE refuses fails here as the statement would fail.
                       auto check = t.Db().Prepare("SELECT '' LIKE ?1, '' LIKE ?2");
                       check.BindAll({SqlText(upper), SqlText(typed)});
                       check.Step();
                   }
                   auto version = t.Db().Prepare(
                       "SELECT (SELECT * FROM pragma_data_version), (SELECT * FROM pragma_schema_version)");
                   version.Step();
                   const TListStamp stamp{version.ColumnInt64(0), version.ColumnInt64(1),
                                          sqlite3_total_changes64(fDb->Handle()), fRollbacks.load()};
                   if (!fKeptList.Holds(aFolder, aFields, stamp)) ReadKeptList(t, aFolder, aFields, stamp);
                   if (aFilter.empty()) {
                       for (std::size_t i = 0; i < fKeptList.Size(); ++i)
                           aRow(fKeptList.Row(i));
                   } else {
                       for (const std::size_t i : fKeptList.Matching(upper, typed))
                           aRow(fKeptList.Row(i));
                   }
                   return true;
               })
        .has_value();
}

void TArchiveClientDB::ReadKeptList(TArchiveTables& t, const std::string& aFolder, TRecordListFields aFields,
                                    const TListStamp& aStamp) {
    fKeptList.Start(aFields);
    auto doctors = t.Db().Prepare(TRecordListCache::cDoctorSql);
    while (doctors.Step())
        fKeptList.AddDoctor(doctors);
    std::string select = ListSelect(aFields);
    select.append(", ").append(TRecordListCache::cFilterColumns).append(" ");
    const auto order =
        NewestFirst(t, ListQuery(select, cStoredUpperName, aFolder, ""),
                    [&](const TSqliteStatement& st) { fKeptList.AddRow(ReadListRow(st, aFields), st); });
    fKeptList.Keep(order, aFolder, aStamp);
}

std::optional<TRecordList> TArchiveClientDB::GetRecordListRows(std::span<const std::int64_t> aIds) {
    static const std::string sql =
        ListSelect(cAllRecordListFields) + cRecordListFrom + " WHERE Record.ID = ?1";
    return OrNothing(*this, "GetRecordListRows", [&](TArchiveTables& t) {
        TRecordList rows;
        rows.reserve(aIds.size());
        for (const std::int64_t id : aIds) {
            auto st = t.Db().Prepare(sql);
            st.Bind(1, SqlInt(id));
            if (st.Step()) rows.push_back(ReadListRow(st, cAllRecordListFields));
        }
        return rows;
    });
}

std::vector<TRecord> TArchiveClientDB::GetNotNotifiedRecord() {
    const std::vector<TSqlValue> params = NotNotifiedParams();
    return Atomic([&](TArchiveTables& t) { return t.Select<TRecord>(cNotNotified, params); });
}

std::vector<TNotNotifiedRecordNo> TArchiveClientDB::GetNotNotifiedRecordNos() {
    static const std::string sql =
        std::string("SELECT SenderAddress, RecN FROM Record WHERE ") + cNotNotified;
    const std::vector<TSqlValue> params = NotNotifiedParams();
    return Atomic([&](TArchiveTables& t) {
        std::vector<TNotNotifiedRecordNo> rows;
        auto st = t.Db().Prepare(sql);
        st.BindAll(params);
        while (st.Step())
            rows.push_back({st.ColumnText(0), SqlToUInt64(st.ColumnInt64(1))});
        return rows;
    });
}

void TArchiveClientDB::SetRecordNew(std::int64_t recordId, bool flag) {
    Atomic([&](TArchiveTables& t) {
        auto row = t.Load<TRecord>(recordId);
        if (!row) return;
        row->New = flag;
        t.Update(*row);
    });
}

void TArchiveClientDB::SetRecordImportant(std::int64_t recordId, bool flag) {
    Atomic([&](TArchiveTables& t) {
        auto row = t.Load<TRecord>(recordId);
        if (!row) return;
        row->Mark = flag ? (row->Mark | 1) : (row->Mark & ~1);
        t.Update(*row);
    });
}

void TArchiveClientDB::SetRecordNotified(std::string_view recordNo) {
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(recordNo.data(), recordNo.data() + recordNo.size(), number);
    if (ec != std::errc{} || end != recordNo.data() + recordNo.size() || recordNo.empty()) return;
    Atomic([&](TArchiveTables& t) { MarkNotified(t, number); });
}

void TArchiveClientDB::SetRecordsNotified(std::span<const std::uint64_t> aNumbers) {
    if (aNumbers.empty()) return;
    Atomic([&](TArchiveTables& t) {
        for (const std::uint64_t number : aNumbers)
            MarkNotified(t, number);
    });
}

bool TArchiveClientDB::DeleteMessage(std::int64_t recordId) {
    return Atomic([&](TArchiveTables& t) {
        auto row = t.First<TMessageRec>("Rec=? AND Draft=?", {SqlInt(recordId), SqlBool(true)});
        return row && t.Delete<TMessageRec>(row->ID);
    });
}

bool TArchiveClientDB::UpdateMessage(std::int64_t recordId, const std::string& messageNo,
                                     const std::string& text, bool draft, const std::string& recipient,
                                     const std::string& sender, std::uint64_t recordNo) {
    const TDateTime now = Now();
    return Atomic([&](TArchiveTables& t) {
        auto found = t.First<TMessageRec>("Rec=? AND Draft=?", {SqlInt(recordId), SqlBool(true)});
        TMessageRec row = found ? *found : TMessageRec{};
        row.Text = text;
        row.Own = true;
        row.MessageNo = messageNo;
        row.Rec = recordId;
        row.RecN = recordNo;
        row.Time = now;
        row.MessageFrom = sender;
        row.MessageTo = recipient;
        row.Draft = draft;
        if (found && t.Update(row)) return false;
        t.Add(row);
        return true;
    });
}

bool TArchiveClientDB::UpdateMessageReceived(const std::string& messageNo, TDateTime time,
                                             std::uint64_t recordNo) {
    return Atomic([&](TArchiveTables& t) {
        auto row = t.First<TMessageRec>("RecN=? AND MessageNo=?", {SqlUInt64(recordNo), SqlText(messageNo)});
        if (!row) return false;
        row->ReceivedTime = time;
        row->Received = true;
        t.Update(*row);
        return true;
    });
}

std::vector<TMessageRec> TArchiveClientDB::GetMessages(std::int64_t recordId) {
    return Atomic([&](TArchiveTables& t) { return t.Select<TMessageRec>("Rec=?", {SqlInt(recordId)}); });
}

std::vector<TPatient> TArchiveClientDB::GetPatients(const std::string& filter) {
    return Atomic(
        [&](TArchiveTables& t) { return t.Select<TPatient>("Name LIKE ?", {SqlText("%" + filter + "%")}); });
}

std::vector<TPatient> TArchiveClientDB::GetPatient(const std::string& name) {
    return Atomic([&](TArchiveTables& t) { return t.Select<TPatient>("Name = ?", {SqlText(name)}); });
}

TPatient TArchiveClientDB::GetPatient(std::int64_t id) {
    return Atomic([&](TArchiveTables& t) { return t.Load<TPatient>(id).value_or(TPatient{}); });
}

std::vector<TDoctor> TArchiveClientDB::GetDoctors(const std::string&) {
    return Atomic([](TArchiveTables& t) { return t.Select<TDoctor>({}); });
}

TDoctor TArchiveClientDB::GetDoctor(std::int64_t id) {
    return Atomic([&](TArchiveTables& t) { return t.Load<TDoctor>(id).value_or(TDoctor{}); });
}

bool TArchiveClientDB::UpdateDoctor(const std::string& organization, const std::string& name,
                                    const std::string& address, const std::string& url,
                                    const std::string& email, const std::string& telephone,
                                    std::int64_t& id) {
    return Atomic([&](TArchiveTables& t) {
        TDoctor row = t.Load<TDoctor>(id).value_or(TDoctor{});
        row.Organization = organization;
        row.DoctorName = name;
        row.Address = address;
        row.Url = url;
        row.Email = email;
        row.Telephone = telephone;
        const bool isNew = t.Save(row);
        id = row.ID;
        return isNew;
    });
}

bool TArchiveClientDB::UpdatePatient(std::int64_t& id, const std::string& name, std::int32_t gender,
                                     const std::string& email, const std::string& telephone,
                                     const std::string& address, const std::string& note,
                                     const std::string& idCode, std::int32_t weight, std::int32_t height,
                                     TDateTime birthdate) {
    return Atomic([&](TArchiveTables& t) {
        TPatient row = t.Load<TPatient>(id).value_or(TPatient{});
        row.Name = name;
        row.Gender = gender;
        row.Birthdate = birthdate;
        row.Height = height;
        row.Weight = weight;
        row.IdCode = idCode;
        row.Note = note;
        row.Address = address;
        row.Telephone = telephone;
        row.Email = email;
        const bool isNew = t.Save(row);
        id = row.ID;
        return isNew;
    });
}

bool TArchiveClientDB::DeletePatient(std::int64_t id) {
    return Atomic([&](TArchiveTables& t) { return t.Delete<TPatient>(id); });
}

bool TArchiveClientDB::DeleteDoctor(std::int64_t id) {
    return Atomic([&](TArchiveTables& t) { return t.Delete<TDoctor>(id); });
}

std::int64_t TArchiveClientDB::FindRecordByFileName(const std::string& fileName) {
    return Atomic([&](TArchiveTables& t) {
        auto row = t.First<TRecord>(cFileNameIs, {SqlBlob(fileName)});
        return row ? row->ID : std::int64_t{0};
    });
}

bool TArchiveClientDB::DeleteRecordByFileName(const std::string& fileName) {
    return Atomic([&](TArchiveTables& t) {
        auto row = t.First<TRecord>(cFileNameIs, {SqlBlob(fileName)});
        return row && t.Delete<TRecord>(row->ID);
    });
}

bool TArchiveClientDB::RenameRecordFile(const std::string& oldName, const std::string& newName) {
    return Atomic([&](TArchiveTables& t) {
        auto row = t.First<TRecord>(cFileNameIs, {SqlBlob(oldName)});
        if (!row) return false;
        row->FileName = newName;
        t.Update(*row);
        return true;
    });
}

std::string LastListError() {
    return tLastListError;
}

std::shared_ptr<TArchiveClientDB> ArchiveClientDB() {
    std::lock_guard<std::mutex> guard(gGlobalLock);
    if (!gClient) throw EArchiveDbError("The archive database is not open");
    return gClient;
}

std::shared_ptr<const TArchiveModel> ArchiveModel() {
    std::lock_guard<std::mutex> guard(gGlobalLock);
    return gModel;
}

void InitializeClientDB(const std::filesystem::path& aDataFolder, std::chrono::milliseconds aBusyTimeout) {
    auto model = std::make_shared<const TArchiveModel>(CreateArchiveModel());
    auto client = std::make_shared<TArchiveClientDB>(aDataFolder / "ZuArchive.sqlite", *model, aBusyTimeout);
    std::lock_guard<std::mutex> guard(gGlobalLock);
    gClient = std::move(client);
    gModel = std::move(model);
}

void FinalizeClientDB() {
    std::shared_ptr<TArchiveClientDB> client;
    std::shared_ptr<const TArchiveModel> model;
    {
        std::lock_guard<std::mutex> guard(gGlobalLock);
        client.swap(gClient);
        model.swap(gModel);
    }
    // Calls already running keep their reference; the connection closes after the last.
    // What batches wrote so far is stored now, so a failure is raised to the caller
    // instead of being lost in a destructor.
    if (client) client->StoreBatchWrites();
}

} // namespace kestrova
