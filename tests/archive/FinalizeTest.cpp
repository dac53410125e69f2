// Finalising the archive while a batch bracket is open and another program reads the
// file: the batch's writes are stored once the reader lets go, or the failure is said.

#include "ArchiveFixture.h"
#include "OtherConnection.h"

#include "base/Debug.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;

namespace {

constexpr int cBatchPatients = 50;

class Finalize : public ArchiveTest {
protected:
    // One patient stored before the bracket, then the bracket's fifty, all acknowledged.
    void WriteInOpenBatch() {
        std::int64_t before = 0;
        Db().UpdatePatient(before, "stored before", 0, "", "", "", "", "", 0, 0, 0);
        Db().StartBatchUpdateDb();
        for (int i = 0; i < cBatchPatients; ++i) {
            std::int64_t id = 0;
            Db().UpdatePatient(id, "batch " + std::to_string(i), 0, "", "", "", "", "", 0, 0, 0);
        }
    }
};

} // namespace

TEST_F(Finalize, ABatchIsStoredWhenTheReaderLetsGoWithinTheBusyTimeout) {
    // Far longer than the test takes: the reader lets go as soon as the commit waits.
    Reopen(std::chrono::minutes(2));
    WriteInOpenBatch();
    TOtherConnection reader(FileName());
    reader.HoldRead();
    std::atomic<bool> finished{false};
    std::atomic<bool> sawWait{false};
    std::thread release([&] {
        TOtherConnection probe(FileName());
        while (!finished.load()) {
            if (probe.WriterWaits()) {
                sawWait.store(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reader.Release();
    });
    EXPECT_NO_THROW(FinalizeClientDB());
    finished.store(true);
    release.join();
    EXPECT_TRUE(sawWait.load()) << "finalising did not commit the open batch";

    Reopen();
    EXPECT_EQ(Count("Patient"), cBatchPatients + 1);
}

TEST_F(Finalize, AReaderThatNeverLetsGoMakesFinalizeRaiseAndLogOnce) {
    // The last reference given up by finalising, and one still kept by a running call.
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "reference kept" : "last reference");
        Reopen(std::chrono::milliseconds(50));
        WriteInOpenBatch();
        TOtherConnection reader(FileName());
        reader.HoldRead();
        auto client = kept ? fClient : nullptr;
        fClient.reset();

        std::vector<std::string> log;
        const TDebugSink previous = SetDebugSink([&](std::string_view aLine) { log.emplace_back(aLine); });
        EXPECT_THROW(FinalizeClientDB(), EArchiveDbError);
        SetDebugSink(previous);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("could not store the writes of an open batch"), std::string::npos) << log[0];
        EXPECT_THROW(ArchiveClientDB(), EArchiveDbError);
        reader.Release();
        if (!kept) continue;

        // The client a running call kept is whole: it answers, and what it writes after
        // the reader has gone is stored.
        EXPECT_EQ(client->GetPatient("stored before").size(), 2u); // one a round
        std::int64_t late = 0;
        client->UpdatePatient(late, "written late", 0, "", "", "", "", "", 0, 0, 0);
        client->EndBatchUpdateDb();
    }
    Reopen();
    EXPECT_EQ(Db().GetPatient("stored before").size(), 2u);
    EXPECT_EQ(Db().GetPatient("written late").size(), 1u);
}
