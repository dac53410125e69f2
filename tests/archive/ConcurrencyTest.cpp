/*
 * Tests the archive client under concurrent use. Six threads run twenty rounds each through their
 * own client reference, and the final counts show that no update was lost. A staged handshake runs
 * two batch brackets on two threads while a separate SQLite connection counts what is really
 * stored. Calling the client from inside its own Atomic call is expected to throw rather than
 * hang.
 */
#include "ArchiveFixture.h"
#include "archive/ArchiveSqlFunctions.h"

#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

using Concurrency = ArchiveTest;

constexpr int cThreads = 6;
constexpr int cRounds = 20;

} // namespace

TEST_F(Concurrency, SingleOperationsFromManyThreadsLoseNoUpdate) {
    const auto ids = AddFixtureArchive();
    std::vector<std::thread> threads;
    for (int n = 0; n < cThreads; ++n) {
        threads.emplace_back([&, n] {
            auto db = ArchiveClientDB();
            for (int i = 0; i < cRounds; ++i) {
                // Round i works on fixture record i mod 4, so every record is written to by every
                // thread.
                const auto rec = ids[static_cast<std::size_t>(i) % ids.size()];
                db->UpdateMessage(rec, "", "draft " + std::to_string(n), true, "to", "", 1);
                db->SetRecordImportant(rec, (i + n) % 2 == 0);
                // A load-modify-store counted by every thread.
                db->Atomic([&](TArchiveTables& t) {
                    auto r = t.Load<TRecord>(ids[0]);
                    ++r->Priority;
                    t.Update(*r);
                });
                std::int64_t patient = 0;
                // An id of 0 inserts a new patient each time, giving 120 distinct "P…" patients.
                db->UpdatePatient(patient, "P" + std::to_string(n) + "_" + std::to_string(i), 0, "", "", "",
                                  "", "", 0, 0, 0);
                EXPECT_TRUE(db->GetRecordList("/data/", "p").has_value());
                const auto listed = db->GetRecordListIds("/data/", "p");
                EXPECT_TRUE(listed && db->GetRecordListRows(*listed).has_value());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (auto id : ids)
        EXPECT_EQ(Db().GetMessages(id).size(), 1u) << id;
    // The full list is expected to put ids[0] second, since a2 is registered later than a1.
    EXPECT_EQ(Db().GetRecordList("", "")->at(1).Priority, cThreads * cRounds);
    EXPECT_EQ(Db().GetPatients("P").size(), static_cast<std::size_t>(cThreads * cRounds));
}

TEST_F(Concurrency, BatchBracketBlocksNoOtherWriterAndStoresEverything) {
    const auto ids = AddFixtureArchive();
    // A second program's view of the file shows what is really stored.
    auto storedDrafts = [&] {
        TSqliteDb other(FileName());
        RegisterArchiveSqlFunctions(other.Handle());
        auto st = other.Prepare("SELECT count(*) FROM MessageRec WHERE Draft=1");
        st.Step();
        return st.ColumnInt64(0);
    };
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stage >= s; });
    };
    auto advance = [&](int s) {
        std::lock_guard<std::mutex> lock(m);
        stage = s;
        cv.notify_all();
    };
    std::thread scan([&] {
        Db().StartBatchUpdateDb();
        Db().UpdateMessage(ids[0], "", "inside", true, "", "", 1);
        // Stage 1: the scan thread has opened its bracket and written inside it.
        advance(1);
        waitFor(2);
        Db().EndBatchUpdateDb();
        advance(3);
    });
    waitFor(1);
    // Written from outside the bracket while it is open: stored at once.
    Db().UpdateMessage(ids[1], "", "outside", true, "", "", 2);
    // The draft written outside the bracket must already be in the file, even though the other
    // thread's bracket is still open.
    EXPECT_GE(storedDrafts(), 1);
    Db().StartBatchUpdateDb(); // a second bracket on this thread
    Db().UpdateMessage(ids[2], "", "nested", true, "", "", 3);
    // Stage 2 lets the scan thread close its bracket while this thread's own bracket is still
    // open.
    advance(2);
    waitFor(3);
    Db().EndBatchUpdateDb();
    scan.join();
    // Once both brackets are closed, all three drafts are in the file.
    EXPECT_EQ(storedDrafts(), 3);
}

TEST_F(Concurrency, AnOperationCallingTheClientFailsInsteadOfDeadlocking) {
    // The inner call would wait on the operation that is already running, so it is expected to
    // throw instead.
    EXPECT_THROW(Db().Atomic([&](TArchiveTables&) { return Db().GetDoctors(""); }), EArchiveDbError);
    // The failed call leaves the client usable.
    EXPECT_TRUE(Db().GetDoctors("").empty());
}
