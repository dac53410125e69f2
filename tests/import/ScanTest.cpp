/*
 * Tests the archive scan in three parts. Single receipt files (.smsg) are parsed and matched to a
 * stored message, and each is then renamed to .rsmsg. Folder listings filter by extension and do
 * not follow folder links. A full TUpdateInvListThread imports recordings first and then takes
 * receipts, reporting progress through a test dispatcher that the test pumps until the end handler
 * runs. The Receipts fixture stores one message that cReceipt matches, and the Scan fixture drives
 * one scan to its end per RunScan call. Several tests race two callers on one receipt and require
 * that it is taken exactly once and that neither call throws.
 */
#include "ImportFixture.h"
#include "archive/import/ArchiveImporter.h"
#include "archive/import/UpdateInvList.h"
#include "base/TextCodec.h"
#include "support/TestDispatcher.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes the bytes unchanged through a temporary binary stream, which is flushed and closed at the
// end of the statement; an existing file is truncated.
void WriteBytes(const fs::path& aPath, const std::string& aBytes) {
    std::ofstream(aPath, std::ios::binary) << aBytes;
}

// Reads the whole file in binary mode into a string, for comparing file contents exactly.
std::string ReadBytes(const fs::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Builds UTF-16 little-endian text behind the FF FE byte-order mark, so the test can check that a
// receipt is decoded by its mark.
std::string Utf16LeWithMark(const std::string& aUtf8) {
    const Bytes body = EncodeUtf16Le(Utf8ToUtf16(aUtf8));
    return std::string("\xFF\xFE") + std::string(body.begin(), body.end());
}

// The reference receipt for message "2" and record 123, stamped in UTC. The extra "other" key must
// not stop it from being marked.
const std::string cReceipt = R"({"msg_no":"2","record_no":123,"time":"2026-03-04T10:20:30Z","other":1})";

// Every receipt test starts with exactly one stored message, which cReceipt refers to.
class Receipts : public test::ArchiveFixture {
protected:
    Receipts() {
        std::int64_t recordId = 0;
        EXPECT_TRUE(ArchiveClientDB()->UpdateMessage(recordId, "2", "conclusion", false, "to", "from", 123));
    }
    // Select with an empty filter returns every row; at(0) throws instead of reading past an empty
    // result.
    TMessageRec Message() const {
        return ArchiveClientDB()->Atomic([](TArchiveTables& t) { return t.Select<TMessageRec>({}).at(0); });
    }
};

TEST_F(Receipts, DeliveryMarksTheMessageInLocalTimeAndTheFileIsRenamed) {
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool Marked;
    };
    // Marked says whether ProcMsgFile returns true and sets Received. Every case must still end
    // renamed to .rsmsg, whether marked or not. "time without Z" also gives record_no as a string.
    // "fraction" shows that a non-integer record number is refused. "oversized" is valid JSON
    // padded with spaces past cMaxReceiptBytes, so only its size refuses it.
    const TCase cases[] = {
        {"plain", cReceipt, true},
        {"utf-8 mark", "\xEF\xBB\xBF" + cReceipt, true},
        {"utf-16 mark", Utf16LeWithMark(cReceipt), true},
        {"time without Z", R"({"msg_no":"2","record_no":"123","time":"2026-03-04T10:20:30"})", true},
        {"unknown message", R"({"msg_no":"9","record_no":123,"time":"2026-03-04T10:20:30Z"})", false},
        {"not json", "msg_no=2", false},
        {"no time", R"({"msg_no":"2","record_no":123})", false},
        {"bad time", R"({"msg_no":"2","record_no":123,"time":"yesterday"})", false},
        {"fraction", R"({"msg_no":"2","record_no":123.5,"time":"2026-03-04T10:20:30Z"})", false},
        {"oversized", cReceipt + std::string(static_cast<std::size_t>(cMaxReceiptBytes), ' '), false},
    };
    // n gives each case its own file (r1, r2, ...), so no case can find a file that an earlier
    // case renamed.
    int n = 0;
    for (const TCase& c : cases) {
        // Clears Received before each case, so an unmarked case cannot pass on a mark left by the
        // case before it.
        ArchiveClientDB()->Atomic([](TArchiveTables& t) { t.Db().Exec("UPDATE MessageRec SET Received=0"); });
        const std::string name = "r" + std::to_string(++n);
        WriteBytes(fArchive / (name + ".smsg"), c.Bytes);
        EXPECT_EQ(TUpdateInvListThread::ProcMsgFile(ArchivePath(name + ".smsg")), c.Marked) << c.Name;
        EXPECT_FALSE(fs::exists(fArchive / (name + ".smsg"))) << c.Name;
        EXPECT_TRUE(fs::exists(fArchive / (name + ".rsmsg"))) << c.Name;
        EXPECT_EQ(Message().Received, c.Marked) << c.Name;
        if (c.Marked) {
            // 10:20:30 UTC is 12:20:30 two hours east.
            EXPECT_EQ(DateTimeToIso8601(Message().ReceivedTime), "2026-03-04T12:20:30") << c.Name;
        }
    }
}

// When the .rsmsg name is already taken, the receipt still marks the message, but neither file
// changes: the old .rsmsg keeps its content and the .smsg keeps its name.
TEST_F(Receipts, ProcessedReceiptIsNeverReplaced) {
    WriteBytes(fArchive / "a.rsmsg", "earlier receipt");
    WriteBytes(fArchive / "a.smsg", cReceipt);
    EXPECT_TRUE(TUpdateInvListThread::ProcMsgFile(ArchivePath("a.smsg")));
    EXPECT_EQ(ReadBytes(fArchive / "a.rsmsg"), "earlier receipt");
    EXPECT_EQ(ReadBytes(fArchive / "a.smsg"), cReceipt); // keeps its name
}

// A missing file returns false without throwing. A path that exists but is a link to a folder
// throws EStreamError and is left where it is.
TEST_F(Receipts, VanishedReceiptIsNoErrorAndAnUnreadableOneIs) {
    EXPECT_FALSE(TUpdateInvListThread::ProcMsgFile(ArchivePath("gone.smsg")));
    fs::create_directory(fDir / "folder");
    fs::create_symlink(fDir / "folder", fArchive / "odd.smsg");
    EXPECT_THROW(TUpdateInvListThread::ProcMsgFile(ArchivePath("odd.smsg")), EStreamError);
    EXPECT_TRUE(fs::is_symlink(fArchive / "odd.smsg"));
}

// Twenty rounds, each on a fresh file, give the race many chances to show up.
TEST_F(Receipts, TwoProcessorsTakeOneReceiptOnce) {
    for (int round = 0; round < 20; ++round) {
        const std::string name = ArchivePath("race" + std::to_string(round) + ".smsg");
        WriteBytes(name, cReceipt);
        std::atomic<int> marked{0};
        std::atomic<int> ready{0};
        // ready acts as a barrier for two threads: each one increments it and spins until both
        // have arrived, so the two calls start almost together.
        auto take = [&] {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            try {
                // Only one call may return true. The other must return false, because any
                // exception is recorded as a test failure.
                marked += TUpdateInvListThread::ProcMsgFile(name) ? 1 : 0;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        };
        std::thread scan(take);
        std::thread watch(take);
        scan.join();
        watch.join();
        EXPECT_EQ(marked.load(), 1) << round;
    }
}

// Only the low 32 bits of the id are used, as eight upper-case hex digits with leading zeros:
// 0x1000000AB loses its high 1 and gives 000000AB.
TEST(Names, HolterDataFileNamesUseTheLow32Bits) {
    EXPECT_EQ(GetInvName(0x1'0000'00AB), "000000AB.hds");
    EXPECT_EQ(GetInvName(0xFFFF'FFFF'DEAD'BEEF), "DEADBEEF.hds");
    EXPECT_EQ(GetInvName(0), "00000000.hds");
}

// Needs only a temporary directory, with no archive database.
class FolderListing : public ::testing::Test {
protected:
    test::TempDir fDir;
};

TEST_F(FolderListing, ListsByExtensionWithoutFollowingFolderLinks) {
    const fs::path root = fDir / "root";
    fs::create_directories(root / "a" / "b");
    // The set includes an upper-case extension, a nested file, a file with no extension and an
    // .rsmsg file, which the .smsg filter must not match.
    for (const char* f :
         {"top.zar", "UP.ZAR", "a/b/deep.zar", "a/note.txt", "a/x.smsg", "a/x.rsmsg", "noext"})
        WriteBytes(root / f, "x");
    fs::create_directory_symlink(root, root / "a" / "loop"); // a loop back to the top
    // A link to a file is listed like the file itself (it appears as /a/link.zar). The folder link
    // above is not followed, so nothing under root is listed twice.
    fs::create_symlink(root / "top.zar", root / "a" / "link.zar");
    struct TCase {
        std::string Filter;
        bool AddFolders;
        bool Recursive;
        std::vector<std::string> Expected;
    };
    // Expected lists are sorted and relative to root, and extensions match without regard to case.
    // An empty filter lists no files. With AddFolders it lists only the root and /a, even when
    // recursive, and never the loop link.
    const TCase cases[] = {
        {".zar", false, true, {"/UP.ZAR", "/a/b/deep.zar", "/a/link.zar", "/top.zar"}},
        {".zar", false, false, {"/UP.ZAR", "/top.zar"}},
        {".smsg", false, true, {"/a/x.smsg"}},
        {"", false, true, {}},
        {"", true, true, {"/", "/a"}}, // deeper folders are walked, not added
        {"", true, false, {"/", "/a"}},
    };
    // base has no trailing slash, but FileList gets one. Cutting base.size() characters from each
    // entry therefore leaves a leading slash, and the root itself becomes "/".
    const std::string base = root.string();
    for (const TCase& c : cases) {
        std::vector<std::string> list;
        FileList(base + "/", list, c.Filter, c.AddFolders, c.Recursive);
        for (auto& name : list)
            name = name.substr(base.size());
        // The root folder must come first in the listing; sorting would hide that, so it is
        // checked beforehand.
        if (c.AddFolders) {
            EXPECT_EQ(list.at(0), "/");
        }
        std::sort(list.begin(), list.end());
        EXPECT_EQ(list, c.Expected) << c.Filter << c.AddFolders << c.Recursive;
    }
}

class Scan : public test::ArchiveFixture {
protected:
    // Runs one scan to its end, pumping what it queued; returns the progress it reported.
    std::vector<std::pair<TProgressEventMode, std::int32_t>> RunScan(std::vector<std::string> aFolders,
                                                                     const std::string& aExample = {}) {
        std::vector<std::pair<TProgressEventMode, std::int32_t>> progress;
        bool ended = false;
        // The scan delivers its progress and end callbacks through fDispatcher, so they run only
        // while the test pumps it.
        TUpdateInvListThread scan(std::move(aFolders), fData.string(), fDispatcher);
        scan.SetExampleRecording(aExample);
        scan.SetOnProgress([&](TProgressEventMode m, std::int32_t v, bool&) { progress.emplace_back(m, v); });
        scan.SetOnEnd([&](TUpdateInvListThread& aSender) {
            EXPECT_EQ(&aSender, &scan);
            ended = true;
        });
        scan.Start();
        // PumpUntil returns false if the end handler did not run in time.
        EXPECT_TRUE(fDispatcher.PumpUntil([&] { return ended; }));
        // The worker can outlast the end callback, so the test waits for it before requiring that
        // Working() is false.
        scan.WaitFor();
        EXPECT_FALSE(scan.Working());
        return progress;
    }
    // File names without their folders, sorted, so the result does not depend on where recordings
    // lie or in what order they were found.
    std::vector<std::string> ImportedNames() const {
        std::vector<std::string> names;
        for (const TRecord& r : Records())
            names.push_back(fs::path(r.FileName).filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TTestDispatcher fDispatcher;
};

TEST_F(Scan, ImportsEveryRecordingThenTakesTheReceipts) {
    test::WriteCardRecording(fArchive / "one" / "two" / "deep.zar", {.RecordId = 123});
    test::WriteCardRecording(fArchive / "b.zar", {.RecordId = 2});
    // This recording lies outside the scanned folder and is passed only as the example recording,
    // yet it must be imported too.
    test::WriteCardRecording(fDir / "program" / "Example" / "sample_rec.zar", {.RecordId = 3});
    fs::create_directory(fDir / "folder");
    fs::create_symlink(fDir / "folder", fArchive / "a.smsg"); // unreadable, listed first
    WriteBytes(fArchive / "b.smsg", cReceipt);
    std::int64_t recordId = 0;
    // Gives b.smsg a message to mark.
    ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(recordId, "2", "conclusion", false, "to", "from", 123));

    const auto progress =
        RunScan({fArchive.string()}, (fDir / "program" / "Example" / "sample_rec.zar").string());
    EXPECT_EQ(ImportedNames(), (std::vector<std::string>{"b.zar", "deep.zar", "sample_rec.zar"}));
    // The unreadable receipt ended nothing: the next one was taken.
    EXPECT_TRUE(fs::exists(fArchive / "b.rsmsg"));
    EXPECT_TRUE(ArchiveClientDB()
                    ->Atomic([](TArchiveTables& t) { return t.Select<TMessageRec>({}).at(0); })
                    .Received);
    // Progress is reported before each item as a percentage of the items done. Three recordings
    // give 0, 33 (100/3) and 66 (200/3); two receipts give 0 and 50. Each phase is framed by its
    // own start and end.
    const std::vector<std::pair<TProgressEventMode, std::int32_t>> expected = {
        {pmStart, 0}, {pmProgress, 0}, {pmProgress, 33}, {pmProgress, 66}, {pmEnd, 0}, // recordings
        {pmStart, 0}, {pmProgress, 0}, {pmProgress, 50}, {pmEnd, 0},                   // receipts
    };
    EXPECT_EQ(progress, expected);

    // Nothing new: nothing read again.
    fs::remove(fDir / "program" / "Example" / "sample_rec.zar");
    // The same folder is given twice, once with a trailing slash, and nothing may be imported
    // twice. The example recording is gone, so its row is dropped while the other rows stay.
    RunScan({fArchive.string(), fArchive.string() + "/"});
    EXPECT_EQ(ImportedNames(), (std::vector<std::string>{"b.zar", "deep.zar"}));
}

// A folder that is missing during a scan is treated as unmounted: its rows are kept. When the
// folder returns, the same row with the same ID is found again instead of being imported anew.
TEST_F(Scan, UnmountedFolderKeepsItsRows) {
    const fs::path usb = fDir / "usb";
    test::WriteCardRecording(usb / "u.zar", {.RecordId = 7});
    RunScan({fArchive.string(), usb.string()});
    ASSERT_EQ(ImportedNames(), std::vector<std::string>{"u.zar"});
    const std::int64_t id = Records().at(0).ID;
    fs::rename(usb, fDir / "away");
    RunScan({fArchive.string(), usb.string()});
    fs::rename(fDir / "away", usb);
    RunScan({fArchive.string(), usb.string()});
    ASSERT_EQ(Records().size(), 1U);
    EXPECT_EQ(Records().at(0).ID, id);
}

TEST_F(Scan, DestroyingARunningScanStopsIt) {
    // Thirty recordings keep the scan busy long enough for it to be destroyed while it is still
    // running.
    for (int i = 0; i < 30; ++i)
        test::WriteCardRecording(fArchive / ("r" + std::to_string(i) + ".zar"),
                                 {.RecordId = std::uint64_t(i + 1)});
    bool ended = false;
    {
        TUpdateInvListThread scan({fArchive.string()}, fData.string(), fDispatcher);
        scan.SetOnEnd([&](TUpdateInvListThread&) { ended = true; });
        scan.SetOnProgress([](TProgressEventMode, std::int32_t, bool&) {});
        scan.Start();
        EXPECT_TRUE(fDispatcher.WaitPending()); // under way
    }
    // Pumping after the destruction must not deliver the end callback, because whatever the scan
    // had queued is dropped along with it.
    fDispatcher.Pump();
    EXPECT_FALSE(ended); // dropped with the scan
}

TEST_F(Scan, EndHandlerMayFreeTheScan) {
    test::WriteCardRecording(fArchive / "a.zar", {.RecordId = 1});
    auto scan = std::make_unique<TUpdateInvListThread>(std::vector<std::string>{fArchive.string()},
                                                       fData.string(), fDispatcher);
    scan->SetExampleRecording({});
    // The end handler destroys the scan from inside its own callback. PumpUntil stops once the
    // pointer is null, and the single recording must be imported.
    scan->SetOnEnd([&](TUpdateInvListThread&) { scan.reset(); });
    scan->Start();
    EXPECT_TRUE(fDispatcher.PumpUntil([&] { return scan == nullptr; }));
    EXPECT_EQ(Records().size(), 1U);
}

TEST_F(Scan, ScanAndWatchTakeOneNewReceipt) {
    std::int64_t recordId = 0;
    ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(recordId, "2", "conclusion", false, "to", "from", 123));
    // In each round a watch thread and a full scan race for one new receipt. Whichever takes it,
    // the file must end up renamed, and neither side may throw.
    for (int round = 0; round < 10; ++round) {
        const fs::path receipt = fArchive / ("n" + std::to_string(round) + ".smsg");
        WriteBytes(receipt, cReceipt);
        std::atomic<int> watchMarked{0};
        std::thread watch([&] {
            try {
                watchMarked += TUpdateInvListThread::ProcMsgFile(receipt.string()) ? 1 : 0;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
        RunScan({fArchive.string()});
        watch.join();
        EXPECT_FALSE(fs::exists(receipt));
        EXPECT_TRUE(fs::exists(fArchive / ("n" + std::to_string(round) + ".rsmsg")));
    }
}

} // namespace
} // namespace kestrova

namespace kestrova {
namespace {

class ScanFollowsFiles : public Scan {
protected:
    // Reports a failure unless there is exactly one record, and returns 0 when there is none, so
    // the caller never indexes an empty vector.
    std::int64_t OnlyRecordId() const {
        const auto records = Records();
        EXPECT_EQ(records.size(), 1U);
        return records.empty() ? 0 : records[0].ID;
    }
};

// A rename the watch never applied: the file turns up under a new path, its old one gone.
TEST_F(ScanFollowsFiles, RenamedRecordingKeepsItsRowMarkAndMessages) {
    // Each target moves the file further away: a new name, then a subfolder, then a deeper
    // subfolder with an upper-case extension.
    const std::string cTargets[] = {"b.zar", "sub/c.zar", "sub/deeper/d.ZAR"};
    test::WriteCardRecording(fArchive / "a.zar", {.RecordId = 5, .Patient = "P"});
    RunScan({fArchive.string()});
    const std::int64_t id = OnlyRecordId();
    // The mark and the message let the test see that a rename keeps both attached to the same row.
    ArchiveClientDB()->SetRecordImportant(id, true);
    ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(id, "1", "conclusion", false, "to", "from", 5));
    fs::path current = fArchive / "a.zar";
    // After each rename, a scan must update FileName in place: still one row with the same ID,
    // Mark still 1, one TInv row and the message still attached.
    for (const std::string& target : cTargets) {
        fs::create_directories((fArchive / target).parent_path());
        fs::rename(current, fArchive / target);
        current = fArchive / target;
        RunScan({fArchive.string()});
        const auto records = Records();
        ASSERT_EQ(records.size(), 1U) << target;
        EXPECT_EQ(records[0].ID, id) << target;
        EXPECT_EQ(records[0].FileName, current.string()) << target;
        EXPECT_EQ(records[0].Mark, 1) << target;
        EXPECT_EQ(RowCount<TInv>(), 1U) << target;
        const auto messages = ArchiveClientDB()->GetMessages(id);
        ASSERT_EQ(messages.size(), 1U) << target;
    }
}

// Another program's copy has no lock: a scan in the middle of it reads a short file.
TEST_F(ScanFollowsFiles, RecordingListedWhileBeingCopiedEndsWithItsTrueLength) {
    const fs::path whole = fDir / "elsewhere" / "long.zar";
    test::WriteCardRecording(whole, {.RecordId = 8, .Samples = 75'000}); // 300 s
    const std::string bytes = ReadBytes(whole);
    const fs::path copy = fArchive / "long.zar";
    constexpr std::size_t cPiece = 16 * 1024;
    // Writes only the first 64 KiB (4 × 16 KiB), like a copy still in progress, so the first scan
    // imports a recording shorter than 300 s.
    WriteBytes(copy, bytes.substr(0, 4 * cPiece));
    RunScan({fArchive.string()});
    const std::int64_t id = OnlyRecordId();
    ASSERT_LT(Records().at(0).Duration, 300);
    ArchiveClientDB()->SetRecordImportant(id, true);

    // Finishing the copy changes the file's size, so the next scan reads it again. That scan must
    // update the same row to the full duration and size and keep the mark.
    WriteBytes(copy, bytes);
    RunScan({fArchive.string()});
    const auto records = Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].ID, id);
    EXPECT_EQ(records[0].Duration, 300);
    EXPECT_EQ(records[0].RecSize, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(records[0].Mark, 1);
}

} // namespace
} // namespace kestrova
