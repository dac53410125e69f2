// The device synchronisation end to end over the fake USB bus and the simulated recorder:
// what reaches the archive folder, under which names, and when the recorder is erased.

#include "SyncFixture.h"

#include "base/Errors.h"
#include "link/LibUsbPortDiscovery.h"
#include "signal/BsecRecordFile.h"

#include <algorithm>
#include <thread>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// The two fault tests use cBeyondRing so that the fault they inject partway through a copy still
// meets a pending read from the recorder.
class SyncTest : public SyncFixture {
protected:
    // Samples of a recording longer than a recorder file stream's ring: opening it reads
    // every block's header, so only the copy of a longer one still needs the recorder.
    static constexpr std::int64_t cBeyondRing = 800'000;
};

// Opens an archived copy read-only and returns the patient name stored in it.
std::string PatientOf(const std::filesystem::path& aPath) {
    TBsecRecordFile file(aPath, rfmRead);
    return file.PatientInfo().Name();
}

// Three recordings, the second longer, go to files named by their record ids. Each copy's data
// blocks must match the recorder's image, with the header block left out of the comparison. After
// the erase the recorder holds no files and discovery no longer watches. Progress starts in the
// connecting mode and ends at load 100.
TEST_F(SyncTest, EveryRecordingIsCopiedUnderItsRecordIdThenTheRecorderIsErased) {
    PlugRecorder();
    const auto files =
        RecorderFiles({{.recordId = 101}, {.recordId = 102, .samples = 40'000}, {.recordId = 103}});
    fRec.SetFiles(files);
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncDone);
    EXPECT_EQ(fEnd->count, 3);
    ASSERT_EQ(ArchiveNames(), (std::vector<std::string>{"101.zar", "102.zar", "103.zar"}));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Bytes copy = FileBytes(Archived(std::to_string(101 + i) + ".zar"));
        // Guards the comparison below, since two empty ranges would match trivially.
        EXPECT_FALSE(DataBlocks(files[i].data).empty());
        EXPECT_TRUE(DataBlocks(copy) == DataBlocks(files[i].data)) << i;
    }
    EXPECT_TRUE(fRec.Files().empty());
    EXPECT_FALSE(Syncer().Reader().Discovery().Watching());
    ASSERT_FALSE(fProgress.empty());
    EXPECT_EQ(fProgress.front().first, TSyncProgressMode::pmConnecting);
    EXPECT_EQ(fProgress.back(), std::make_pair(TSyncProgressMode::pmLoad, 100));
}

// With nothing plugged, the sync ends once with cSyncNoRecorder and a count of 0. It also stops
// watching, so a recorder that turns up afterwards must not start a second sync.
TEST_F(SyncTest, NoRecorderEndsWithOneAndALaterRecorderStartsNothing) {
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncNoRecorder);
    EXPECT_EQ(fEnd->count, 0);
    EXPECT_FALSE(Syncer().Reader().Discovery().Watching());
    // Even with a re-listing on its way, a report that comes now is ignored.
    Syncer().Reader().Discovery().SetPollInterval(10ms);
    // Triggers discovery directly, polling every 10 ms, and then plugs a recorder. The 300 ms pump
    // gives discovery time to see it, yet only the first end may have been reported, no handle may
    // stay open and nothing may be copied.
    Syncer().Reader().Discovery().Discovery(false);
    fRec.SetFiles(RecorderFiles({{.recordId = 5}}));
    PlugRecorder();
    fDispatcher.PumpUntil([] { return false; }, 300ms);
    // Cancelled before the checks, so the open-handle count is taken with discovery stopped.
    Syncer().Reader().CancelDiscovery();
    EXPECT_EQ(fEnds, 1);
    EXPECT_EQ(fFake.OpenHandles(), 0u);
    EXPECT_TRUE(ArchiveNames().empty());
    EXPECT_EQ(fRec.Files().size(), 1u);
}

// Builds its own library table, whose interface claim always reports busy, and its own syncer. The
// failure therefore surfaces as an EKestrovaError thrown by Sync itself, and the end callback is
// never called.
TEST_F(SyncTest, ARecorderThatCannotBeOpenedRaisesFromSyncAndNoEndFollows) {
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 1}}));
    TLibUsbTable table = TFakeLibUsb::Table();
    table.usb_claim_interface = [](usb_dev_handle*, int) { return TFakeLibUsb::cBusy; };
    TLibUsb lib{table};
    {
        // Scoped so this syncer is destroyed before the fixture's open-handle count is checked.
        TDeviceSyncer syncer(fDispatcher, fArchive.Path().string(), lib);
        int ends = 0;
        syncer.SetOnEnd([&](TDeviceSyncer&, std::int32_t, std::int32_t) { ++ends; });
        EXPECT_THROW(syncer.Sync(), EKestrovaError);
        EXPECT_FALSE(syncer.Running());
        EXPECT_FALSE(syncer.Reader().Discovery().Watching());
        // Pumps 100 ms to show that no end is delivered later either.
        fDispatcher.PumpUntil([] { return false; }, 100ms);
        EXPECT_EQ(ends, 0);
    }
    EXPECT_EQ(fFake.OpenHandles(), 0u);
    EXPECT_EQ(fRec.Files().size(), 1u);
}

// Plugged with no files set, so the listing finds nothing to copy, and the log shows that no erase
// command went out.
TEST_F(SyncTest, ARecorderWithoutRecordingsEndsWithThreeAndIsNotErased) {
    PlugRecorder();
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncNoRecordings);
    EXPECT_EQ(fEnd->count, 0);
    EXPECT_FALSE(EraseSent());
}

// Each case cancels at the first progress report of its mode whose value reaches from. Only the
// last case lets the first copy finish, so only that case keeps 11.zar. Every case must leave both
// files on the recorder and send no erase.
TEST_F(SyncTest, CancellingAtAnyStageEndsWithTwoAndErasesNothing) {
    struct TCase {
        const char* name;
        TSyncProgressMode mode;
        std::int32_t from; // the first progress value of that mode that cancels
        std::vector<std::string> kept;
    };
    const TCase cases[] = {
        {"connecting", TSyncProgressMode::pmConnecting, 0, {}},
        {"listing", TSyncProgressMode::pmUpdateInvList, 0, {}},
        {"before the first copy", TSyncProgressMode::pmLoad, 0, {}},
        {"during the second copy", TSyncProgressMode::pmLoad, 51, {"11.zar"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so each case's archive check starts from an empty
        // folder.
        for (const auto& name : ArchiveNames())
            std::filesystem::remove(Archived(name));
        fProgress.clear();
        PlugRecorder();
        fRec.SetFiles(RecorderFiles({{.recordId = 11}, {.recordId = 12, .samples = 60'000}}));
        // Cleared so EraseSent sees only the commands of this case.
        fRec.ClearLog();
        bool seen = false;
        fOnProgress = [&](TSyncProgressMode aMode, std::int32_t aValue, bool& aCanceled) {
            // seen makes only the first matching report cancel. Later reports pass unchanged, and
            // the test checks that the matching report did come.
            if (aMode == c.mode && aValue >= c.from && !seen) {
                seen = true;
                aCanceled = true;
            }
        };
        ASSERT_TRUE(RunSync());
        EXPECT_TRUE(seen);
        EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncCanceled);
        EXPECT_EQ(ArchiveNames(), c.kept);
        EXPECT_EQ(fRec.Files().size(), 2u);
        EXPECT_FALSE(EraseSent());
        // Unplugged and the syncer dropped, so the next case plugs a fresh device and RunSync
        // makes a fresh syncer.
        fFake.Unplug("004");
        fSyncer.reset();
    }
}

// With three recordings, the cancel comes during the second copy (load between 34 and 60,
// exclusive). The end reports a count of 2 while only 1.zar is kept. The third copy never starts,
// and no progress report follows the cancelling one.
TEST_F(SyncTest, ACopyCancelledMidwayStopsAfterItsBlockAndStartsNoOther) {
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 1}, {.recordId = 2, .samples = 60'000}, {.recordId = 3}}));
    std::int32_t reportsAfterCancel = -1;
    fOnProgress = [&](TSyncProgressMode aMode, std::int32_t aValue, bool& aCanceled) {
        // Counts the reports after the cancelling one; -1 means no cancel has happened yet.
        if (reportsAfterCancel >= 0) ++reportsAfterCancel;
        if (aMode == TSyncProgressMode::pmLoad && aValue > 34 && aValue < 60 && reportsAfterCancel < 0) {
            aCanceled = true;
            reportsAfterCancel = 0;
        }
    };
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncCanceled);
    EXPECT_EQ(fEnd->count, 2);
    EXPECT_EQ(reportsAfterCancel, 0);
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{"1.zar"});
}

// Set before the syncer is made, because Syncer applies the time-out only at creation.
TEST_F(SyncTest, AReadFailureMidCopyEndsAsFailedAndKeepsTheRecorder) {
    fReplyTimeOut = cLostReplyTimeOut;
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 21}, {.recordId = 22, .samples = cBeyondRing}}));
    bool dropped = false;
    fOnProgress = [&](TSyncProgressMode aMode, std::int32_t aValue, bool&) {
        // Past the half of the second copy, which the stream's ring does not hold whole, the
        // recorder answers one portion no more.
        if (aMode == TSyncProgressMode::pmLoad && aValue >= 75 && !dropped) {
            dropped = true;
            fPort.ScriptFault({.kind = TSimFaultKind::sfDrop});
        }
    };
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncFailed);
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{"21.zar"}); // and no part of the second
    EXPECT_EQ(fRec.Files().size(), 2u);
    EXPECT_FALSE(EraseSent());
}

// The unplug comes at half of a recording longer than the ring, so the copy still has blocks to
// fetch. The failed sync must leave no archive file, keep the recording on the recorder, send no
// erase and leave no USB handle open.
TEST_F(SyncTest, ARecorderUnpluggedMidCopyEndsAsFailed) {
    fReplyTimeOut = cLostReplyTimeOut;
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 31, .samples = cBeyondRing}}));
    bool unplugged = false;
    fOnProgress = [&](TSyncProgressMode aMode, std::int32_t aValue, bool&) {
        if (aMode == TSyncProgressMode::pmLoad && aValue >= 50 && !unplugged) {
            unplugged = true;
            fFake.Unplug("004");
        }
    };
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncFailed);
    EXPECT_TRUE(ArchiveNames().empty());
    EXPECT_EQ(fRec.Files().size(), 1u);
    EXPECT_FALSE(EraseSent());
    EXPECT_EQ(fFake.OpenHandles(), 0u);
}

// The recorder announces three files but holds two. Both readable ones are copied, yet the
// incomplete list makes the sync fail and blocks the erase.
TEST_F(SyncTest, AListThatCouldNotBeReadWholeIsCopiedButNotErased) {
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 41}, {.recordId = 42}}));
    fRec.SetFileCount(3); // the third entry cannot be read
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncFailed);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"41.zar", "42.zar"}));
    EXPECT_FALSE(EraseSent());
}

// 3000 bytes of one repeated value are not a recording, so the sync fails and keeps the recorder.
// Any file left in the archive must hold exactly those bytes.
TEST_F(SyncTest, ACopyThatIsNoRecordingKeepsItsBytesAndTheRecorder) {
    PlugRecorder();
    const Bytes junk(3000, 0x5C);
    fRec.SetFiles({{"1.zar", junk}});
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncFailed);
    EXPECT_EQ(fRec.Files().size(), 1u);
    EXPECT_FALSE(EraseSent());
    for (const auto& name : ArchiveNames())
        EXPECT_TRUE(FileBytes(Archived(name)) == junk) << name;
}

// The recorder rejects command 0x5A, the one EraseSent looks for. The copy still stands and the
// recorder keeps its file.
TEST_F(SyncTest, AnEraseTheRecorderRefusesIsReportedUnconfirmed) {
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 51}}));
    fRec.SetCommandResult(0x5A, TSimRecorder::cRejected);
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncEraseUnconfirmed);
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{"51.zar"});
    EXPECT_EQ(fRec.Files().size(), 1u);
}

// Two recordings share id 0 while another recording already sits at 0.zar. That file stays byte
// for byte, and the two copies take the suffixes _1 and _2, told apart by their start times.
TEST_F(SyncTest, RecordingsSharingARecordIdKeepEachOtherAndFilesAlreadyThere) {
    PlugRecorder();
    // A file named like a first provisional copy, and an earlier recording under id 0.
    const Bytes unrelated = Recording({.recordId = 900, .serial = "1"});
    WriteFile(Archived("0.zar"), unrelated);
    fRec.SetFiles(RecorderFiles({{.recordId = 0, .start = 45001}, {.recordId = 0, .start = 45002}}));
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncDone);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"0.zar", "0_1.zar", "0_2.zar"}));
    EXPECT_TRUE(FileBytes(Archived("0.zar")) == unrelated);
    std::vector<TDateTime> starts;
    for (const char* name : {"0_1.zar", "0_2.zar"}) {
        TBsecRecordFile file(Archived(name), rfmRead);
        starts.push_back(file.StartRecordTime());
    }
    // Sorted because the test does not fix which copy gets which suffix.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<TDateTime>{45001, 45002}));
}

// 77.zar already holds a recording with the same id, serial and start, plus a conclusion: the copy
// replaces its data blocks but keeps the conclusion. 88.zar holds a recording with another serial
// and start, so it stays byte for byte and the new id-88 copy goes to 88_1.zar.
TEST_F(SyncTest, AFileOfTheFinalNameIsReplacedOnlyByTheSameRecordingKeepingItsConclusion) {
    PlugRecorder();
    const TRecordingSpec same{.recordId = 77, .serial = "600123", .start = 45100};
    const TRecordingSpec other{.recordId = 88, .serial = "500", .start = 45100};
    // Copied before: the same recording with a conclusion; and a different one of id 88.
    WriteFile(Archived("77.zar"), Recording(same));
    {
        // Reopened for update to add the conclusion the sync must carry over.
        TBsecRecordFile file(Archived("77.zar"), rfmUpdate);
        file.SetConclusion("Sinus rhythm");
        file.Close();
    }
    const Bytes otherBytes = Recording(other);
    WriteFile(Archived("88.zar"), otherBytes);
    const auto files = RecorderFiles({same, {.recordId = 88, .serial = "600123", .start = 45200}});
    fRec.SetFiles(files);
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncDone);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"77.zar", "88.zar", "88_1.zar"}));
    {
        TBsecRecordFile file(Archived("77.zar"), rfmRead);
        EXPECT_EQ(file.Conclusion(), "Sinus rhythm");
    }
    EXPECT_TRUE(DataBlocks(FileBytes(Archived("77.zar"))) == DataBlocks(files[0].data));
    EXPECT_TRUE(FileBytes(Archived("88.zar")) == otherBytes);
    EXPECT_TRUE(DataBlocks(FileBytes(Archived("88_1.zar"))) == DataBlocks(files[1].data));
}

// The second recording has no patient name. All three copies are written, but the sync neither
// ends nor erases until the owner supplies the patient data. Those data then go into 62.zar only.
TEST_F(SyncTest, ACopyWithoutPatientWaitsForThePatientDataBeforeTheEraseEnds) {
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 61}, {.recordId = 62, .patient = ""}, {.recordId = 63}}));
    std::vector<std::int32_t> needAfter; // copies ended when the owner was asked
    // Replaces the fixture's counting handler. Each entry is the number of archive files at the
    // moment of the request.
    Syncer().SetOnNeedPatientInfo(
        [&](TDeviceSyncer&) { needAfter.push_back(static_cast<std::int32_t>(ArchiveNames().size())); });
    Syncer().Sync();
    // Waits for the second request, then pumps 100 ms more to show that no end comes without an
    // answer.
    fDispatcher.PumpUntil([&] { return needAfter.size() == 2; });
    fDispatcher.PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(needAfter.size(), 2u);
    EXPECT_FALSE(fEnd);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"61.zar", "62.zar", "63.zar"}));
    EXPECT_EQ(Syncer().PatientNotSetFileList(), std::vector<std::string>{Archived("62.zar").string()});
    EXPECT_FALSE(EraseSent());
    TPatInfoRec patient;
    patient.Name = "Bondar Taras";
    // The sync finishes inside this call, so fEnd is checked without pumping.
    Syncer().SetPatientInfo(patient);
    ASSERT_TRUE(fEnd);
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncDone);
    EXPECT_EQ(fEnd->count, 3);
    EXPECT_EQ(PatientOf(Archived("62.zar")), "Bondar Taras");
    EXPECT_EQ(PatientOf(Archived("61.zar")), "Kovalenko Iryna");
    EXPECT_TRUE(fRec.Files().empty());
}

// An empty patient record counts as the answer. The copy waiting for a patient is deleted, the
// sync ends as cancelled, the other copy stays and the recorder is neither erased nor emptied.
TEST_F(SyncTest, AnEmptyPatientAnswerDeletesTheWaitingCopiesAndKeepsTheRecorder) {
    PlugRecorder();
    fRec.SetFiles(RecorderFiles({{.recordId = 71, .patient = ""}, {.recordId = 72}}));
    Syncer().Sync();
    // Waits for both copies and the single request before answering.
    fDispatcher.PumpUntil([&] { return fNeedPatient == 1 && ArchiveNames().size() == 2; });
    fDispatcher.PumpUntil([] { return false; }, 100ms);
    ASSERT_FALSE(fEnd);
    // An empty record, with no name set.
    Syncer().SetPatientInfo({});
    ASSERT_TRUE(fEnd);
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncCanceled);
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{"72.zar"});
    EXPECT_EQ(fRec.Files().size(), 2u);
    EXPECT_FALSE(EraseSent());
}

// A sync killed after a copy was written leaves nothing the archive lists; the next sync
// clears what killed syncs left (the complete but unchecked copy and a half-written one)
// and leaves files of other names alone.
TEST_F(SyncTest, ASyncKilledMidwayLeavesNothingListedAndTheNextClearsItsLeftovers) {
    PlugRecorder();
    const auto files = RecorderFiles({{.recordId = 101}, {.recordId = 102}});
    fRec.SetFiles(files);
    const Bytes half(files[1].data.begin(),
                     files[1].data.begin() + static_cast<std::ptrdiff_t>(files[1].data.size() / 2));
    WriteFile(Archived(".1.q7Rt2Z.part"), half); // a copy killed while written
    // Names that differ from the leftover pattern; the next sync must leave each of them alone.
    const std::vector<std::string> others = {".1.part", ".7.abc.part", ".notes.Ab12Cd.part", "1.part",
                                             "notes.txt"};
    for (const auto& name : others)
        WriteFile(Archived(name), half);

    bool firstCopied = false;
    fOnProgress = [&](TSyncProgressMode aMode, std::int32_t aValue, bool&) {
        // Load 50 is where the first of the two copies is taken to have been written.
        if (aMode == TSyncProgressMode::pmLoad && aValue == 50) firstCopied = true;
    };
    Syncer().Sync();
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return firstCopied; }));
    fSyncer.reset(); // killed: the first copy's end is never handled
    fOnProgress = nullptr;
    for (const auto& name : ArchiveNames())
        EXPECT_FALSE(name.ends_with(".zar")) << name;

    // A fresh syncer is made here and reruns the whole sync over the leftovers.
    ASSERT_TRUE(RunSync());
    EXPECT_EQ(fEnd->result, TDeviceSyncer::cSyncDone);
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"101.zar", "102.zar"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ArchiveNames(), expected);
    EXPECT_TRUE(DataBlocks(FileBytes(Archived("101.zar"))) == DataBlocks(files[0].data));
}

} // namespace
} // namespace kestrova::test
