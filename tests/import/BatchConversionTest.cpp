/*
 * Drives a batch conversion of recordings into a data folder, through a test dispatcher that
 * delivers the batch's callbacks only when pumped. The first test checks three things: each
 * readable item yields an .hds file named from its record number, a missing file is skipped
 * without ending the batch, and the item, progress and end callbacks arrive as expected. The
 * second test checks that destroying a running batch stops it before the last file and with no end
 * callback.
 */
#include "ImportFixture.h"
#include "archive/import/UpdateInvList.h"
#include "support/TestDispatcher.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BatchConversion : public ::testing::Test {
protected:
    // Builds an item for a file in the temporary folder; aRow is the value the item-update
    // callback reports back, not the item's place in the list, so rows 7, 8 and 9 stand for
    // positions 0, 1 and 2.
    TFileItem Item(const std::string& aName, std::uint64_t aRecordNo, std::int32_t aRow) {
        TFileItem item;
        item.FileName = (fDir / aName).string();
        item.RecordNo = aRecordNo;
        item.ItemIdex = aRow;
        return item;
    }

    test::TempDir fDir;
    fs::path fData = fDir / "data";
    test::TTestDispatcher fDispatcher;
};

TEST_F(BatchConversion, ConvertsEachItemIntoTheDataFolderAndGoesOnAfterAFailure) {
    fs::create_directories(fData);
    test::WriteCardRecording(fDir / "a.zar", {.RecordId = 0x5'0000'00A1, .Samples = 5'000});
    test::WriteCardRecording(fDir / "b.zar", {.RecordId = 0xB2, .Samples = 5'000});
    std::vector<TFileItem> items = {Item("a.zar", 0x5'0000'00A1, 7), Item("missing.zar", 0xC3, 8),
                                    Item("b.zar", 0xB2, 9)};
    std::vector<std::int32_t> updated;
    std::vector<std::int32_t> progress;
    bool ended = false;
    TProcessInvThread batch(std::make_unique<TkvZarConverter>(), fData.string(), items, fDispatcher);
    batch.SetOnUpateItem([&](TProcessInvThread& aSender, std::int32_t aIndex) {
        EXPECT_EQ(&aSender, &batch);
        updated.push_back(aIndex);
    });
    batch.SetOnProcessUpdate(
        [&](TProcessInvThread&, std::int32_t aProcess) { progress.push_back(aProcess); });
    batch.SetOnTerminate([&](TProcessInvThread&) { ended = true; });
    batch.Start();
    // Callbacks run only while the dispatcher is pumped, so the test pumps until the end callback
    // has set the flag and fails at once if that never happens.
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return ended; }));

    // Record number 0x5000000A1 gives 000000A1.hds: the name keeps only the low 32 bits, in eight
    // hex digits.
    EXPECT_TRUE(fs::exists(fData / "000000A1.hds"));
    EXPECT_TRUE(fs::exists(fData / "000000B2.hds"));
    EXPECT_FALSE(fs::exists(fData / "000000C3.hds"));
    // Each converted item reports its row once; the missing file's row 8 never appears, and its
    // Loaded flag stays false below.
    EXPECT_EQ(updated, (std::vector<std::int32_t>{7, 9}));
    ASSERT_EQ(batch.FileList().size(), 3U);
    EXPECT_TRUE(batch.FileList()[0].Loaded);
    EXPECT_FALSE(batch.FileList()[1].Loaded);
    EXPECT_TRUE(batch.FileList()[2].Loaded);
    ASSERT_FALSE(progress.empty());
    // Progress never goes back, and its last value lands within the third item's share of 100.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 100);
    EXPECT_GE(progress.back(), 66); // the third item's share
}

TEST_F(BatchConversion, DestroyingARunningBatchCancelsIt) {
    fs::create_directories(fData);
    std::vector<TFileItem> items;
    for (std::uint64_t i = 1; i <= 4; ++i) {
        // Each recording has 150,000 samples, 600 s at 250 Hz, so the batch is still converting
        // when the scope below ends.
        test::WriteCardRecording(fDir / (std::to_string(i) + ".zar"), {.RecordId = i, .Samples = 250 * 600});
        items.push_back(Item(std::to_string(i) + ".zar", i, static_cast<std::int32_t>(i)));
    }
    bool ended = false;
    {
        TProcessInvThread batch(std::make_unique<TkvZarConverter>(), fData.string(), items, fDispatcher);
        batch.SetOnTerminate([&](TProcessInvThread&) { ended = true; });
        batch.SetOnProcessUpdate([](TProcessInvThread&, std::int32_t) {});
        batch.Start();
        // The scope closes right after this, without pumping, so the batch is destroyed while
        // still at work.
        EXPECT_TRUE(fDispatcher.WaitPending()); // under way
    }
    // Pumping after destruction must not deliver an end callback, and the fourth file was never
    // converted.
    fDispatcher.Pump();
    EXPECT_FALSE(ended);
    EXPECT_FALSE(fs::exists(fData / "00000004.hds"));
}

} // namespace
} // namespace kestrova
