#pragma once
// Counts the write transactions the archive client's connection commits while it lives,
// whatever thread commits them.

#include "archive/ArchiveClientDB.h"

#include <sqlite3.h>

#include <atomic>

namespace kestrova::test {

class TCommitCount {
public:
    explicit TCommitCount(TArchiveClientDB& aDb) : fDb(aDb) {
        fDb.Atomic([this](TArchiveTables& t) { sqlite3_commit_hook(t.Db().Handle(), &Hook, this); });
    }
    ~TCommitCount() {
        fDb.Atomic([](TArchiveTables& t) { sqlite3_commit_hook(t.Db().Handle(), nullptr, nullptr); });
    }
    TCommitCount(const TCommitCount&) = delete;
    TCommitCount& operator=(const TCommitCount&) = delete;

    int Commits() const { return fCommits.load(); }

private:
    static int Hook(void* aSelf) {
        ++static_cast<TCommitCount*>(aSelf)->fCommits;
        return 0; // let it commit
    }

    TArchiveClientDB& fDb;
    std::atomic<int> fCommits{0};
};

// Makes every write of Notified for this record number fail, on this connection only.
inline void RefuseNotifiedMark(TArchiveClientDB& aDb, std::uint64_t aRecordNo) {
    aDb.Atomic([&](TArchiveTables& t) {
        t.Db().Exec(
            "CREATE TEMP TRIGGER RefuseNotified BEFORE UPDATE OF Notified ON Record WHEN NEW.RecN = " +
            std::to_string(UInt64ToSql(aRecordNo)) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
}

} // namespace kestrova::test
