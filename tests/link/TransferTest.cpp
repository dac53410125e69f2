// Firmware uploads and file transfers against the simulated recorder: blocks, retries,
// rejections and stops; file lists complete or not; portions short and long; a 5 MB
// file byte for byte.

#include "ProtocolFixture.h"
#include "base/MemoryStream.h"
#include "support/TempDir.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace kestrova::test {
using namespace kestrova::sim;
namespace {

// Every test runs against a started and connected communicator, set up by the fixture's Start and
// Connect before its body.
class TransferTest : public ProtocolFixture {
protected:
    void SetUp() override {
        Start();
        Connect();
    }
    // Starts the upload and holds the reply to its third block.
    void UploadHeldAtTheThirdBlock(TMemoryStream& aImage) {
        // The three default faults leave the replies to the start command and to blocks 0 and 1024
        // as they are; the fourth holds the reply to block 2048 until ReleaseHeld, and the wait on
        // three logged AC requests makes sure that block has reached the recorder before the
        // caller acts.
        for (int i = 0; i < 3; ++i)
            fPort->ScriptFault({}); // 0x73, blocks 0 and 1024
        fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true}); // block 2048
        fCom->SendFirmware(aImage);
        ASSERT_TRUE(Until([&] { return LogCount("AC") == 3; }));
    }
    // Reads the little-endian 32-bit position at byte 1 of every 0xAC request in the order sent,
    // so each retry of a block shows up as a repeated position.
    std::vector<std::uint32_t> BlockPositions() const {
        std::vector<std::uint32_t> out;
        for (const auto& r : RequestsOfType(0xAC))
            out.push_back(get_u32le(r, 1));
        return out;
    }
};

// ---- Firmware ------------------------------------------------------------------------

TEST_F(TransferTest, MainFirmwareGoesInBlocksThenTheClosingCommands) {
    // With 1024-byte blocks a 2500-byte image goes as blocks at 0, 1024 and 2048; the last carries
    // 2500 - 2048 = 452 bytes, the length read from byte 5 of the final 0xAC request.
    const Bytes image = Pattern(2500, 1);
    TMemoryStream stream(image);
    stream.Seek(100, TSeekOrigin::soBeginning); // the whole image goes, wherever the stream stands
    fCom->SendFirmware(stream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware));
    // The start command 0x73 comes first, then the blocks, and only after all of them the closing
    // commands 0x71 and 0x77.
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"cmd 73", "AC", "AC", "AC", "cmd 71", "cmd 77"}));
    EXPECT_EQ(BlockPositions(), (std::vector<std::uint32_t>{0, 1024, 2048}));
    EXPECT_EQ(get_u32le(RequestsOfType(0xAC).back(), 5), 452u);
    ASSERT_EQ(fRec->Firmware().size(), 1u);
    EXPECT_EQ(fRec->Firmware()[0].image, image);
    EXPECT_TRUE(fRec->Firmware()[0].completed);
    // No error reports at all, so the seek to 100 did not cause a failed read either.
    EXPECT_TRUE(fCom->Reports().empty());
}

// A 3000-byte image needs blocks at 0, 1024 and 2048. In the first upload the script keeps the
// replies to 0x73 and block 0 and then loses two, so block 1024 goes three times. In the second
// upload the recorder rejects the first two blocks it receives, so block 0 goes three times.
// Together these give the expected position list.
TEST_F(TransferTest, LostAndRejectedBlocksAreSentAgain) {
    const Bytes image = Pattern(3000, 2);
    TMemoryStream stream(image);
    ScriptLostReplies({false, false, true, true}); // 0x73, block 0, block 1024 lost twice
    fCom->SendFirmware(stream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware));
    fRec->RejectFirmwareBlocks(2);
    // The same stream goes again, after the first upload has read it; the whole image is still
    // expected, as in the test above.
    fCom->SendFirmware(stream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware, 2));
    EXPECT_EQ(BlockPositions(), (std::vector<std::uint32_t>{0, 1024, 1024, 1024, 2048, 0, 0, 0, 1024, 2048}));
    ASSERT_EQ(fRec->Firmware().size(), 2u);
    for (const auto& f : fRec->Firmware()) {
        EXPECT_EQ(f.image, image);
        EXPECT_TRUE(f.completed);
    }
    // Each retry after a lost reply really waited for its own reply.
    EXPECT_EQ(fCom->ReportsOf("ErrorTimeout"), 2u);
    // The two rejections come back as result code 0x12, each reported once, while the two lost
    // replies count as timeouts.
    EXPECT_EQ(fCom->ReportsOf("RecvPacketResCode != cResCodeOk 0x12"), 2u);
    EXPECT_EQ(LogCount("cmd 77"), 2u);
}

// The start command's reply going wrong is logged and the upload goes on: the blocks
// still wait for their own replies.
enum class TStartFault { sfLateBatteryReply, sfGarbled, sfLost };
// Indexed by the enum's value in PrintTo and in the suite's name generator, so its order must
// follow TStartFault.
const char* const cStartFaultNames[] = {"late_battery_reply", "garbled", "lost"};
void PrintTo(TStartFault f, std::ostream* os) {
    *os << cStartFaultNames[static_cast<int>(f)];
}
class StartCommandFaultTest : public TransferTest, public ::testing::WithParamInterface<TStartFault> {};

// Each fault hits only the reply to the start command, yet the recorder's log and its stored image
// must be exactly those of an undisturbed upload.
TEST_P(StartCommandFaultTest, TheUploadGoesOnWhole) {
    const Bytes image = Pattern(2500, 7);
    TMemoryStream stream(image);
    switch (GetParam()) {
    case TStartFault::sfLateBatteryReply: {
        // A battery reply given up on comes in only after the start command went out.
        auto late = std::make_shared<std::vector<Bytes>>();
        fPort->SetHandler([rec = fRec.get(), late](ByteSpan request) {
            std::vector<Bytes> replies = rec->Handle(request);
            const Bytes asked(request.begin(), request.end());
            if (asked == CommandRequest(cCommandGetBattery) && late->empty()) std::swap(replies, *late);
            if (asked == CommandRequest(cCommandStartBootloader))
                replies.insert(replies.begin(), late->begin(), late->end());
            return replies;
        });
        // A short timeout makes the battery request give up quickly, so the test does not wait out
        // a full timeout before the upload starts.
        fCom->ScriptTimeOuts({cShortTimeOut});
        fCom->GetBattery();
        ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetBattery));
        // Clears the battery exchange from the log so the check below sees only the upload.
        fRec->ClearLog();
        fCom->SendFirmware(stream);
        break;
    }
    case TStartFault::sfGarbled:
        // Corrupts byte 8 of the start command's reply, the first reply after this point.
        fPort->ScriptFault({.kind = TSimFaultKind::sfCorrupt, .byteIndex = 8});
        fCom->SendFirmware(stream);
        break;
    case TStartFault::sfLost:
        ScriptLostReplies({true});
        fCom->SendFirmware(stream);
        break;
    }
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware));
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"cmd 73", "AC", "AC", "AC", "cmd 71", "cmd 77"}));
    ASSERT_EQ(fRec->Firmware().size(), 1u);
    EXPECT_TRUE(fRec->Firmware()[0].image == image);
    EXPECT_TRUE(fRec->Firmware()[0].completed);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartCommandFaultTest,
                         ::testing::Values(TStartFault::sfLateBatteryReply, TStartFault::sfGarbled,
                                           TStartFault::sfLost),
                         [](const auto& param) { return cStartFaultNames[static_cast<int>(param.param)]; });

// The reply to block 0 is corrupted and fails its CRC check, so block 0 goes again. The reply to
// that retry is held back for 50 ms, and the single CRC report shows the retry waited for it
// rather than counting it as another failure.
TEST_F(TransferTest, AGarbledBlockReplyIsSentAgainAndTheRetryWaitsForItsReply) {
    const Bytes image = Pattern(2500, 8);
    TMemoryStream stream(image);
    fPort->ScriptFault({});                                                 // 0x73
    fPort->ScriptFault({.kind = TSimFaultKind::sfCorrupt, .byteIndex = 8}); // block 0
    fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .delay = 50ms});    // its retry, slow
    fCom->SendFirmware(stream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware));
    EXPECT_EQ(BlockPositions(), (std::vector<std::uint32_t>{0, 0, 1024, 2048}));
    EXPECT_EQ(fCom->ReportsOf("DoExecRecvPacked ErrorCRC"), 1u);
    ASSERT_EQ(fRec->Firmware().size(), 1u);
    EXPECT_TRUE(fRec->Firmware()[0].image == image);
    EXPECT_TRUE(fRec->Firmware()[0].completed);
}

// Each logged line is stored without its first 13 characters; the level is raised to 1 so the line
// checked below is produced.
TEST_F(TransferTest, SixRejectionsInARowEndTheUploadWithoutClosingCommands) {
    std::vector<std::string> lines;
    fCom->SetOnLog([&](TBaseCommunicator&, const std::string& line) { lines.push_back(line.substr(13)); });
    fCom->SetLogLevel(1);
    fRec->RejectFirmwareBlocks(6);
    TMemoryStream stream(Pattern(2000, 3));
    fCom->SendFirmware(stream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware));
    // Six AC requests and no closing commands: after the sixth rejection nothing more is sent.
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"cmd 73", "AC", "AC", "AC", "AC", "AC", "AC"}));
    EXPECT_EQ(fCom->ReportsOf("RecvPacketResCode != cResCodeOk 0x12"), 6u);
    // Delivers the log events still queued on the dispatcher before the lines are counted.
    fDispatcher.Pump();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "End of File"), 0);
    EXPECT_FALSE(fRec->Firmware()[0].completed);
}

// A 300 KB image leaves many blocks unsent when the upload is held at the third, so it is the stop
// that ends the upload, not the image running out.
TEST_F(TransferTest, AStopDuringAnUploadEndsItWithoutClosingCommandsAndFreesTheImage) {
    const Bytes image = Pattern(300 * 1024, 4);
    TMemoryStream stream(image);
    UploadHeldAtTheThirdBlock(stream);
    fCom->Stop(); // while the reply to the third block is held
    fPort->ReleaseHeld();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware));
    EXPECT_EQ(LogCount("AC"), 3u);
    EXPECT_EQ(LogCount("cmd 71"), 0u);
    EXPECT_EQ(LogCount("cmd 77"), 0u);

    // The next upload sends its own image, whole.
    const Bytes next = Pattern(1500, 5);
    // A 1500-byte image is stored whole and on its own, which shows the stopped upload left none
    // of its image behind to be sent.
    TMemoryStream nextStream(next);
    fCom->SendFirmware(nextStream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware, 2));
    ASSERT_EQ(fRec->Firmware().size(), 2u);
    EXPECT_EQ(fRec->Firmware()[1].image, next);
    EXPECT_TRUE(fRec->Firmware()[1].completed);
}

// 4 KB is 4096 bytes, so four blocks (0, 1024, 2048, 3072) and one 0x71 mean the upload ran to its
// end despite the stream stop.
TEST_F(TransferTest, AStopOfTheLiveStreamDuringAnUploadLeavesItGoing) {
    const Bytes image = Pattern(4 * 1024, 6);
    TMemoryStream stream(image);
    UploadHeldAtTheThirdBlock(stream);
    fCom->StopEcgStream(); // no stream runs: the held upload is not its to end
    fPort->ReleaseHeld();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmware));
    EXPECT_EQ(LogCount("AC"), 4u);
    EXPECT_EQ(LogCount("cmd 71"), 1u);
    ASSERT_EQ(fRec->Firmware().size(), 1u);
    EXPECT_EQ(fRec->Firmware()[0].image, image);
    EXPECT_TRUE(fRec->Firmware()[0].completed);
}

// The ECG module's upload starts with 0x79 and has no closing commands. Its first block's position
// field carries the top bit plus the image size, 0x80000000 | 1500, instead of 0; 1500 bytes fit
// in two blocks.
TEST_F(TransferTest, EcgModuleFirmwareMarksItsFirstBlockAndNeedsTheRecordersConsent) {
    const Bytes image = Pattern(1500, 6);
    TMemoryStream stream(image);
    fCom->SendFirmwareEcg(stream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmwareEcg));
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"cmd 79", "AC", "AC"}));
    EXPECT_EQ(BlockPositions(), (std::vector<std::uint32_t>{0x80000000u | 1500u, 1024}));
    EXPECT_EQ(fRec->Firmware()[0].image, image);
    EXPECT_EQ(fRec->Firmware()[0].declaredSize, 1500u);

    fRec->ClearLog();
    // When the recorder answers 0x79 with result code 0x12, no block is sent.
    fRec->SetCommandResult(0x79, 0x12);
    fCom->SendFirmwareEcg(stream);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSendFirmwareEcg, 2));
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"cmd 79"}));
}

// ---- File lists ----------------------------------------------------------------------

std::vector<TSimFile> ThreeFiles() {
    return {{"REC0001.ZAR", Pattern(100, 7), 2024, 5, 1, 8, 0, 0},
            {"REC0002.ZAR", Pattern(2000, 8), 2024, 5, 2, 9, 30, 15},
            {"HOLTER.ZAR", Pattern(5, 9), 2024, 2, 30, 0, 0, 0}};
}

// One 0x55 request reads the file system, then one 0xC8 request is sent for each entry.
TEST_F(TransferTest, FileListReadsEveryEntry) {
    fRec->SetFiles(ThreeFiles());
    fCom->GetFileList();
    ASSERT_TRUE(Until([&] { return Count("FileList") == 1; }));
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"cmd 55", "C8", "C8", "C8"}));
    const auto list = fCom->DevFileList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], (TRecFileInfo{"REC0002.ZAR", 2000, EncodeDateTime({2024, 5, 2, 9, 30, 15, 0})}));
    EXPECT_EQ(list[2].rFileTime, 0); // 30 February is no date
    EXPECT_TRUE(fCom->DevFileListComplete());
    EXPECT_EQ(fCom->FileSystemInfo().rFilesCount, 3);

    // Only REC0001.ZAR of the three files comes back from the Holter list, and that list also
    // counts as complete.
    fCom->GetHolterFileList();
    ASSERT_TRUE(Until([&] { return Count("FileList") == 2; }));
    ASSERT_EQ(fCom->DevFileList().size(), 1u);
    EXPECT_EQ(fCom->DevFileList()[0].rName, "REC0001.ZAR");
    EXPECT_TRUE(fCom->DevFileListComplete());
}

// count replaces the file count the recorder reports (nullopt keeps the real one). dropEntry is
// the index of the first lost reply, counting the 0x55 reply as 0, so 2 loses the second 0xC8
// reply. The last two fields are the expected list size and number of 0xC8 requests.
struct TListFaultCase {
    const char* name;
    std::optional<std::int32_t> count;
    std::size_t dropEntry; // 0: none
    std::size_t entriesListed;
    std::size_t entriesAsked;
};

class FileListFaultTest : public TransferTest, public ::testing::WithParamInterface<TListFaultCase> {};

TEST_P(FileListFaultTest, AListThatIsNotWholeIsMarkedIncomplete) {
    const auto& c = GetParam();
    fRec->SetFiles(ThreeFiles());
    fRec->SetFileCount(c.count);
    if (c.dropEntry > 0) {
        std::vector<bool> lost(c.dropEntry, false);
        lost.push_back(true);
        ScriptLostReplies(lost);
    }
    fCom->GetFileList();
    ASSERT_TRUE(Until([&] { return Count("FileList") == 1; }));
    EXPECT_FALSE(fCom->DevFileListComplete());
    EXPECT_EQ(fCom->DevFileList().size(), c.entriesListed);
    EXPECT_EQ(LogCount("C8"), c.entriesAsked);
}

// A lost second entry stops the listing after two asks with one entry kept. A count of 70000
// yields four asks and the three kept files. A negative count asks for nothing. A count of 4 with
// three files makes the fourth ask fail. Every case ends with the list marked incomplete.
INSTANTIATE_TEST_SUITE_P(Faults, FileListFaultTest,
                         ::testing::Values(TListFaultCase{"entry_lost", std::nullopt, 2, 1, 2},
                                           TListFaultCase{"count_beyond_16_bits", 70000, 0, 3, 4},
                                           TListFaultCase{"count_negative", -5, 0, 0, 0},
                                           TListFaultCase{"more_counted_than_kept", 4, 0, 3, 4}),
                         [](const auto& param) { return std::string(param.param.name); });

// Losing the 0x55 reply means no entry is asked for, and the empty list is marked incomplete
// rather than complete.
TEST_F(TransferTest, AFileSystemReplyThatIsLostLeavesTheListIncomplete) {
    fRec->SetFiles(ThreeFiles());
    ScriptLostReplies({true});
    fCom->GetFileList();
    ASSERT_TRUE(Until([&] { return Count("FileList") == 1; }));
    EXPECT_TRUE(fCom->DevFileList().empty());
    EXPECT_FALSE(fCom->DevFileListComplete());
}

// ---- Portions and whole files --------------------------------------------------------

// What the worker hands over lives as long as the handlers that fill it, so a test that
// fails while a download still runs frees nothing under them.
class PortionCollector {
public:
    // Both handlers hold the shared state, not the collector. The data handler records each
    // (position, count) pair, grows the buffer to pos + count (any gap is zero-filled) and copies
    // the bytes in at pos. The accessors return copies made under the same lock.
    explicit PortionCollector(TQEBCommunicator& com) : fState(std::make_shared<TState>()) {
        com.SetOnFileDataEvent(
            [state = fState](TQEBCommunicator&, ByteSpan data, std::int64_t pos, std::int64_t count) {
                std::lock_guard lock(state->lock);
                state->portions.emplace_back(pos, count);
                if (state->data.size() < static_cast<std::size_t>(pos + count))
                    state->data.resize(static_cast<std::size_t>(pos + count));
                std::copy(data.begin(), data.end(), state->data.begin() + pos);
            });
        com.SetOnFileDataErrorEvent([state = fState](TQEBCommunicator&) {
            std::lock_guard lock(state->lock);
            ++state->errors;
        });
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> Portions() const {
        std::lock_guard lock(fState->lock);
        return fState->portions;
    }
    Bytes Data() const {
        std::lock_guard lock(fState->lock);
        return fState->data;
    }
    int Errors() const {
        std::lock_guard lock(fState->lock);
        return fState->errors;
    }

private:
    struct TState {
        std::mutex lock;
        std::vector<std::pair<std::int64_t, std::int64_t>> portions;
        Bytes data;
        int errors = 0;
    };
    std::shared_ptr<TState> fState;
};

// The first reply brings only 99 bytes, so the second request asks at 1000 + 99 = 1099 for 8192 -
// 99 = 8093. Each 0xC6 request carries the offset at byte 33 and the length at byte 37. The data
// from 1000 to the buffer's end at 9192 must match the file's same range.
TEST_F(TransferTest, AShortPortionIsTakenAndTheNextStartsWhereItEnded) {
    PortionCollector got(*fCom);
    fRec->SetFiles({{"BIG.ZAR", Pattern(20000, 10)}});
    fRec->ScriptPortionSizes({99}); // a reply of 100 bytes with its type byte
    fCom->GetFilePortion("BIG.ZAR", 1000, 8192);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetFilePortion));
    EXPECT_EQ(got.Portions(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 99}, {1099, 8093}}));
    const auto asks = RequestsOfType(0xC6);
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(get_u32le(asks[0], 33), 1000u);
    EXPECT_EQ(get_u32le(asks[0], 37), 8192u);
    EXPECT_EQ(get_u32le(asks[1], 33), 1099u);
    EXPECT_EQ(get_u32le(asks[1], 37), 8093u);
    const Bytes file = fRec->Files()[0].data;
    const Bytes data = got.Data();
    EXPECT_TRUE(std::equal(data.begin() + 1000, data.end(), file.begin() + 1000, file.begin() + 9192));
    EXPECT_EQ(got.Errors(), 0);
}

// Two errors in all, one per call, yet the call that runs past the end still delivers its 50 bytes
// at position 50 as a portion.
TEST_F(TransferTest, APortionThatBringsNothingIsReported) {
    PortionCollector got(*fCom);
    fRec->SetFiles({{"A.ZAR", Pattern(100, 11)}});
    fCom->GetFilePortion("MISSING.ZAR", 0, 100);
    fCom->GetFilePortion("A.ZAR", 50, 100); // runs past the end: the recorder gives 50
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetFilePortion, 2));
    EXPECT_EQ(got.Errors(), 2);
    EXPECT_EQ(got.Portions(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{50, 50}}));
}

// Portions come in at most 8192 bytes, so the count is the size rounded up: (size + 8191) / 8192.
TEST_F(TransferTest, AFiveMegabyteFileArrivesByteForByte) {
    const Bytes file = Pattern(5 * 1024 * 1024 + 123, 12);
    fRec->SetFiles({{"LONG.ZAR", file}});
    PortionCollector got(*fCom);
    fCom->GetFilePortion("LONG.ZAR", 0, static_cast<std::int64_t>(file.size()));
    // Waits as long as portions keep coming: on a loaded machine the whole file may take
    // longer than any single wait.
    while (fCom->ModesDone(TQEBCommunicator::cModeGetFilePortion) == 0) {
        const std::size_t seen = got.Portions().size();
        // Fails only if a single wait passes with neither a new portion nor the end of the mode.
        ASSERT_TRUE(Until([&] {
            return fCom->ModesDone(TQEBCommunicator::cModeGetFilePortion) > 0 || got.Portions().size() > seen;
        }));
    }
    EXPECT_EQ(got.Errors(), 0);
    EXPECT_EQ(got.Portions().size(), (file.size() + 8191) / 8192);
    EXPECT_TRUE(got.Data() == file);
    EXPECT_TRUE(fCom->Reports().empty());
}

// A whole-file download asks in 2048-byte portions: 100000 bytes need (100000 + 2047) / 2048 = 49
// 0xC6 requests.
TEST_F(TransferTest, WholeFileDownloadWritesTheFileOnlyWhenComplete) {
    TempDir dir;
    const Bytes file = Pattern(100000, 13);
    fRec->SetFiles({{"REC.ZAR", file}});
    fCom->GetFile({"REC.ZAR", static_cast<std::int64_t>(file.size()), 0}, dir / "rec.zar");
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetFile));
    std::ifstream in(dir / "rec.zar", std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == file);
    EXPECT_EQ(LogCount("C6"), (file.size() + 2047) / 2048);

    // The recorder stops answering half way: no file that looks complete is left.
    std::vector<bool> lost(10, false);
    // Ten replies pass and the eleventh is lost; afterwards neither the target file nor a .part
    // file may exist.
    lost.push_back(true);
    ScriptLostReplies(lost);
    fCom->GetFile({"REC.ZAR", static_cast<std::int64_t>(file.size()), 0}, dir / "cut.zar");
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetFile, 2));
    EXPECT_FALSE(std::filesystem::exists(dir / "cut.zar"));
    EXPECT_FALSE(std::filesystem::exists(dir / "cut.zar.part"));
}

// After deletion the fresh listing is empty and still complete, because the recorder reported no
// files.
TEST_F(TransferTest, DeleteAllFilesEmptiesTheRecorder) {
    fRec->SetFiles(ThreeFiles());
    fCom->DeleteAllFiles();
    fCom->GetFileList();
    ASSERT_TRUE(Until([&] { return Count("FileList") == 1; }));
    EXPECT_TRUE(fRec->Files().empty());
    EXPECT_TRUE(fCom->DevFileList().empty());
    EXPECT_TRUE(fCom->DevFileListComplete());
}

} // namespace
} // namespace kestrova::test
