#pragma once
// The archive database client: one SQLite connection to "ZuArchive.sqlite" in the data
// folder, shared by the main thread, the folder scan, the folder watches and pool tasks.
// Every operation runs whole under one lock (a load-modify-store included) and copies
// its results out, so no cursor keeps the connection. The batch bracket of a folder
// scan holds no lock: writes of other threads go on meanwhile and are stored at once.

#include "archive/ArchiveTables.h"
#include "archive/RecordListCache.h"
#include "archive/RecordListRow.h"
#include "archive/SqliteDb.h"
#include "archive/ZuArchiveDbModel.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kestrova {

// A recording a new-record notice announces: who sent it and its number.
struct TNotNotifiedRecordNo {
    std::string SenderAddress;
    std::uint64_t RecN = 0;

    bool operator==(const TNotNotifiedRecordNo&) const = default;
};

struct TSqlQuery {
    std::string Sql;
    std::vector<TSqlValue> Params;
};

// The archive list as one statement with its parameters, as a program without this
// client runs it (the sqlite3 shell with the archive's functions loaded): it upper-cases
// the patients' names as it goes and sorts in SQLite, and gives the rows GetRecordList
// gives in the same order. The folder is a byte prefix of the file name; the filter
// keeps LIKE's % and _ and is matched upper-cased against names.
TSqlQuery RecordListQuery(const std::string& aFolder, const std::string& aFilter);
// The statement GetRecordListIds (no fields) or ScanRecordList runs, with the order
// the client gives its rows written out in SQL, so that another program (the sqlite3
// shell with the archive's functions loaded) gives the same rows in the same order.
TSqlQuery RecordListKeysQuery(const std::string& aFolder, const std::string& aFilter,
                              TRecordListFields aFields = 0);

// How long a statement waits for another program's lock on the file before it fails.
inline constexpr std::chrono::milliseconds cArchiveBusyTimeout{5'000};

class TArchiveClientDB {
public:
    // Opens or creates the file and brings its tables up to date; raises
    // EArchiveDbError when the file cannot be opened, is not a database or is damaged
    // (an existing empty file included), saying which file. A damaged file is neither
    // written nor replaced.
    TArchiveClientDB(const std::filesystem::path& aFileName, const TArchiveModel& aModel,
                     std::chrono::milliseconds aBusyTimeout = cArchiveBusyTimeout);
    ~TArchiveClientDB();
    TArchiveClientDB(const TArchiveClientDB&) = delete;
    const std::filesystem::path& FileName() const { return fFileName; }
    TArchiveClientDB& operator=(const TArchiveClientDB&) = delete;

    // Runs fn(TArchiveTables&) as one operation: under the lock, all or nothing.
    // fn must not call the client again (that raises EArchiveDbError).
    template <class F> auto Atomic(F&& fn) -> std::invoke_result_t<F, TArchiveTables&>;

    void StartBatchUpdateDb();
    void EndBatchUpdateDb();
    // Stores what open batch brackets have written so far, waiting up to the busy
    // time-out for another program's lock on the file. When that is not enough, the
    // writes are rolled back, and the failure is logged and raised as EArchiveDbError;
    // the client stays usable either way and the brackets stay open.
    void StoreBatchWrites();

    // Every recording under the folder (a prefix of the file name, compared exactly)
    // whose patient, doctor, organization, recorder model or serial matches the filter,
    // newest first (recordings started at the same time in the order of their ids);
    // nothing when the query fails.
    std::optional<TRecordList> GetRecordList(const std::string& aFolder, const std::string& aFilter);
    // The same list in two steps, for a view that shows a screenful at a time: the ids
    // of GetRecordList's rows in its order, then the rows of the ids on screen. A row
    // fetched later shows the recording as it is then; one deleted meanwhile is left
    // out. Nothing when the query fails. The ids (and ScanRecordList's rows) come from
    // the folder's list kept in memory while the database is unchanged, so that typing
    // in a filter does not run the statement over every recording again.
    std::optional<std::vector<std::int64_t>> GetRecordListIds(const std::string& aFolder,
                                                              const std::string& aFilter);
    std::optional<TRecordList> GetRecordListRows(std::span<const std::int64_t> aIds);
    // GetRecordList's rows with ID, Registration and the given fields read (the others
    // left empty), each handed to aRow as the statement gives them, so a view can sort the
    // ids by other columns without keeping the rows. Returns the positions of the rows
    // handed in GetRecordList's order; nothing when the query fails. aRow runs inside the
    // operation: it must not call the client.
    std::optional<std::vector<std::size_t>>
    ScanRecordList(const std::string& aFolder, const std::string& aFilter, TRecordListFields aFields,
                   const std::function<void(const TRecordListRow&)>& aRow);
    // Not notified and started within the last 168 hours.
    std::vector<TRecord> GetNotNotifiedRecord();
    // The senders and numbers of the same recordings in the same order, without their rows.
    std::vector<TNotNotifiedRecordNo> GetNotNotifiedRecordNos();
    // A row deleted meanwhile stays deleted: these change nothing then.
    void SetRecordNew(std::int64_t recordId, bool flag);
    void SetRecordImportant(std::int64_t recordId, bool flag);
    void SetRecordNotified(std::string_view recordNo);
    // SetRecordNotified of each number in turn as one operation: one transaction, so all
    // are stored or, on a failure, none.
    void SetRecordsNotified(std::span<const std::uint64_t> aNumbers);

    bool DeleteMessage(std::int64_t recordId);
    bool UpdateMessage(std::int64_t recordId, const std::string& messageNo, const std::string& text,
                       bool draft, const std::string& recipient, const std::string& sender,
                       std::uint64_t recordNo);
    bool UpdateMessageReceived(const std::string& messageNo, TDateTime time, std::uint64_t recordNo);
    std::vector<TMessageRec> GetMessages(std::int64_t recordId);

    std::vector<TPatient> GetPatients(const std::string& filter);
    std::vector<TPatient> GetPatient(const std::string& name);
    TPatient GetPatient(std::int64_t id);
    std::vector<TDoctor> GetDoctors(const std::string& filter);
    TDoctor GetDoctor(std::int64_t id);
    bool UpdateDoctor(const std::string& organization, const std::string& name, const std::string& address,
                      const std::string& url, const std::string& email, const std::string& telephone,
                      std::int64_t& id);
    bool UpdatePatient(std::int64_t& id, const std::string& name, std::int32_t gender,
                       const std::string& email, const std::string& telephone, const std::string& address,
                       const std::string& note, const std::string& idCode, std::int32_t weight,
                       std::int32_t height, TDateTime birthdate);
    bool DeletePatient(std::int64_t id);
    bool DeleteDoctor(std::int64_t id);

    // Record rows by file name, compared exactly (Linux names are case-sensitive).
    std::int64_t FindRecordByFileName(const std::string& fileName); // 0 when none
    bool DeleteRecordByFileName(const std::string& fileName);
    bool RenameRecordFile(const std::string& oldName, const std::string& newName);

private:
    void CheckNotInOperation() const;
    void BeginOperation();
    void EndOperation();
    void AbortOperation() noexcept;
    void KeepBatchOpen();
    bool ThreadInBatch() const;
    // The list in its order from the list kept in memory, read anew when the database
    // changed; false when that fails.
    bool ScanKeptList(std::string_view aWhat, const std::string& aFolder, const std::string& aFilter,
                      TRecordListFields aFields, const std::function<void(const TRecordListRow&)>& aRow);
    void ReadKeptList(TArchiveTables& t, const std::string& aFolder, TRecordListFields aFields,
                      const TListStamp& aStamp);

    std::filesystem::path fFileName;
    std::mutex fLock;
    std::atomic<std::thread::id> fOwner{};
    std::unique_ptr<TSqliteDb> fDb;
    std::chrono::milliseconds fBusyTimeout;
    std::int64_t fChangesAtBegin = 0;
    int fBatchDepth = 0;
    std::unordered_map<std::thread::id, int> fBatchHolders;
    std::atomic<std::int64_t> fRollbacks{0};
    TRecordListCache fKeptList; // under fLock
};

// Why this thread's last list query (GetRecordList, GetRecordListIds, GetRecordListRows)
// gave nothing, naming the database file; empty after one that succeeded.
std::string LastListError();

// The one client and the model, from InitializeClientDB to FinalizeClientDB.
// ArchiveClientDB() raises EArchiveDbError outside that time.
std::shared_ptr<TArchiveClientDB> ArchiveClientDB();
std::shared_ptr<const TArchiveModel> ArchiveModel();
// Opens "ZuArchive.sqlite" in the data folder.
void InitializeClientDB(const std::filesystem::path& aDataFolder,
                        std::chrono::milliseconds aBusyTimeout = cArchiveBusyTimeout);
// Stores the writes of open batch brackets (StoreBatchWrites, which may raise) and lets
// the client go: the connection closes when the last call still holding it ends.
void FinalizeClientDB();

template <class F> auto TArchiveClientDB::Atomic(F&& fn) -> std::invoke_result_t<F, TArchiveTables&> {
    CheckNotInOperation();
    std::lock_guard<std::mutex> guard(fLock);
    fOwner.store(std::this_thread::get_id());
    struct TOwnerReset {
        std::atomic<std::thread::id>& Owner;
        ~TOwnerReset() { Owner.store(std::thread::id{}); }
    } ownerReset{fOwner};
    BeginOperation();
    try {
        TArchiveTables tables(*fDb);
        if constexpr (std::is_void_v<std::invoke_result_t<F, TArchiveTables&>>) {
            fn(tables);
            EndOperation();
        } else {
            auto result = fn(tables);
            EndOperation();
            return result;
        }
    } catch (...) {
        AbortOperation();
        throw;
    }
}

} // namespace kestrova
