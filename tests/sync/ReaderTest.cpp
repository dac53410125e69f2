// The investigation reader on its own: listing order, the recorder's list without empty
// files, the copy's blocks, progress and names, cancelling, failures and the erase.

#include "SyncFixture.h"

#include "archive/import/KV2AZUSeriesDefs.h"
#include "base/ByteOrder.h"
#include "base/FileStream.h"
#include "convert/EDFDoc.h"
#include "convert/KV2BaseConverter.h"
#include "platform/settings/SettingsStore.h"
#include "signal/BsecRecordFile.h"
#include "support/WaitLimit.h"

#include <algorithm>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Numbered names sort by value, with 007 placed between 0 and 7, and a number too long for 64 bits
// still sorts after 10. The remaining names follow as text, with B before a.
TEST(InvStringListTest, NumberedNamesComeFirstInNumericOrderThenTheRestAsText) {
    TInvStringList list;
    for (const char* name : {"a.zar", "10.zar", "9.zar", "B.zar", "007.zar", "x1.zar",
                             "100000000000000000000.zar", "0.zar", "7.zar"})
        list.Add(name);
    list.Sort();
    EXPECT_EQ(list.Items(),
              (std::vector<std::string>{"0.zar", "007.zar", "7.zar", "9.zar", "10.zar",
                                        "100000000000000000000.zar", "B.zar", "a.zar", "x1.zar"}));
}

// std::sort needs a strict weak ordering. The test checks every name for irreflexivity, every pair
// for asymmetry and every triple of these nine for transitivity; empty, extension-only and
// uppercase names are among them.
TEST(InvStringListTest, TheOrderIsAStrictWeakOrdering) {
    const std::vector<std::string> names{"1.zar", "01.zar", "2.zar", "a.zar", "1a.zar",
                                         ".zar",  "",       "9",     "10.ZAR"};
    for (const auto& a : names) {
        EXPECT_FALSE(TInvStringList::Less(a, a)) << a;
        for (const auto& b : names) {
            if (TInvStringList::Less(a, b)) {
                EXPECT_FALSE(TInvStringList::Less(b, a)) << a << " " << b;
            }
            for (const auto& c : names) {
                if (TInvStringList::Less(a, b) && TInvStringList::Less(b, c)) {
                    EXPECT_TRUE(TInvStringList::Less(a, c)) << a << " " << b << " " << c;
                }
            }
        }
    }
}

// Each test gets a reader that copies into fArchive, keeps the original, and has both header
// reading and archives off. List updates are counted and every progress report is stored;
// fCancelAt cancels at the first pmProgress.
class ReaderTest : public SyncFixture {
protected:
    ReaderTest() {
        fReader.RecCom().SetReplyTimeOut(fReplyTimeOut);
        fReader.SetOriginalFilePath(fArchive.Path().string());
        fReader.SetSaveOriginalInvFile(true);
        fReader.SetReadFileInfo(false);
        fReader.SetUseArchives(false);
        fReader.SetOnInvListUpdated([this](TBaseReaderControl&) { ++fListed; });
        fReader.SetOnProgress(
            [this](TBaseReaderControl&, TReaderProgressMode aMode, std::int32_t aValue, bool& aCanceled) {
                fReports.emplace_back(aMode, aValue);
                if (fCancelAt && aMode == TReaderProgressMode::pmProgress) aCanceled = true;
            });
    }
    // Closing in the destructor body ends the reader's work while the fixture's members still
    // exist.
    ~ReaderTest() override { fReader.Close(); }

    // Lists the recorder's recordings.
    void List() {
        fReader.UpdateDeviceList();
        ASSERT_EQ(fReader.DeviceCount(), 1);
        fReader.SetSelectedDevice(0);
        // The listing finishes through the dispatcher, so the test pumps until the count passes
        // its value from before the request.
        const int before = fListed;
        fReader.UpdateMonitorInvList();
        ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fListed > before; }));
    }
    bool Copied() {
        // A copy ends with a pmEnd report whether it completed, was cancelled or failed.
        return fDispatcher.PumpUntil(
            [&] { return !fReports.empty() && fReports.back().first == TReaderProgressMode::pmEnd; });
    }
    std::vector<std::int32_t> ProgressValues() const {
        std::vector<std::int32_t> values;
        for (const auto& [mode, value] : fReports)
            if (mode == TReaderProgressMode::pmProgress) values.push_back(value);
        return values;
    }

    // Built from the fixture's dispatcher and library, which the base class creates before this
    // member.
    TZarComReaderControl fReader{fDispatcher, fLib};
    int fListed = 0;
    bool fCancelAt = false;
    std::vector<std::pair<TReaderProgressMode, std::int32_t>> fReports;
};

// The empty 0.zar is left out of the list, so index 0 is 1.zar, and selecting it opens that
// recording's signal.
TEST_F(ReaderTest, AnEmptyRecorderFileIsNotListedAndTheOtherOpens) {
    PlugRecorder();
    fRec.SetFiles({{"0.zar", {}}, {"1.zar", Recording({.recordId = 4})}});
    List();
    ASSERT_EQ(fReader.InvCount(), 1);
    EXPECT_TRUE(fReader.InvListComplete());
    fReader.SetSelectedInvInd(0);
    EXPECT_EQ(fReader.SelectedInv().FileName, "1.zar");
    EXPECT_EQ(fReader.EcgSignal().GetEcgChannelCount(), 3);
    EXPECT_EQ(fReader.EcgSignal().GetEcgMeasFreq(), 250);
}

TEST_F(ReaderTest, AFileIsCopiedInBlocksOf61440UnderTheRequestedName) {
    PlugRecorder();
    Bytes file = Recording({.recordId = 4, .samples = 60'000});
    ASSERT_GT(file.size(), 150'000u);
    // 150,000 bytes take two full blocks and one of 27,120. Progress is the copied share,
    // truncated: 61,440 / 150,000 = 40.96 gives 40, 122,880 gives 81.92 and so 81, then 100.
    file.resize(150'000); // 61,440 + 61,440 + 27,120
    fRec.SetFiles({{"5.zar", file}});
    List();
    fReader.SetSelectedInvInd(0);
    std::string name;
    fReader.ProcessFile("3", false, name);
    EXPECT_EQ(std::filesystem::path(name).parent_path(), fArchive.Path());
    EXPECT_NE(std::filesystem::path(name).extension(), ".zar"); // not a ".zar" until complete
    ASSERT_TRUE(Copied());
    EXPECT_EQ(fReports.front(), std::make_pair(TReaderProgressMode::pmStart, 0));
    EXPECT_EQ(ProgressValues(), (std::vector<std::int32_t>{40, 81, 100}));
    EXPECT_EQ(fReader.CopyResult(), TCopyResult::crComplete);
    // Once complete, the copy carries the name 3.zar and holds the recorder's bytes unchanged.
    EXPECT_EQ(fReader.CopyName(), Archived("3.zar").string());
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{"3.zar"});
    EXPECT_TRUE(FileBytes(Archived("3.zar")) == file);
}

TEST_F(ReaderTest, ACopyNeverReplacesAFileOfItsName) {
    PlugRecorder();
    const Bytes file = Recording({.recordId = 4});
    fRec.SetFiles({{"1.zar", file}});
    WriteFile(Archived("3.zar"), {1, 2, 3});
    List();
    fReader.SetSelectedInvInd(0);
    std::string name;
    // 3.zar is taken, so the copy gets the suffix _1 and the existing file keeps its three bytes.
    fReader.ProcessFile("3", false, name);
    ASSERT_TRUE(Copied());
    EXPECT_EQ(fReader.CopyName(), Archived("3_1.zar").string());
    EXPECT_TRUE(FileBytes(Archived("3.zar")) == (Bytes{1, 2, 3}));
    EXPECT_TRUE(FileBytes(Archived("3_1.zar")) == file);
}

TEST_F(ReaderTest, ACancelledCopyEndsAfterItsBlockAndLeavesNothing) {
    PlugRecorder();
    fRec.SetFiles({{"1.zar", Recording({.recordId = 4, .samples = 60'000})}});
    List();
    fReader.SetSelectedInvInd(0);
    // Cancelling at the first progress report ends the copy after one block, and the partial file
    // is removed.
    fCancelAt = true;
    std::string name;
    fReader.ProcessFile("0", false, name);
    ASSERT_TRUE(Copied());
    EXPECT_EQ(ProgressValues().size(), 1u);
    EXPECT_EQ(fReader.CopyResult(), TCopyResult::crCanceled);
    EXPECT_TRUE(ArchiveNames().empty());
}

TEST_F(ReaderTest, ClosingDuringACopyStopsItFreesTheStreamOnceAndLeavesNoFile) {
    PlugRecorder();
    fRec.SetFiles({{"1.zar", Recording({.recordId = 4, .samples = 60'000})}});
    List();
    fReader.SetSelectedInvInd(0);
    std::string name;
    fReader.ProcessFile("0", false, name);
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return !ProgressValues().empty(); }));
    fReader.Close(); // the copy still reads the recording's stream
    // With a condition that never holds, PumpUntil just runs posted calls for 50 ms so the stopped
    // copy can finish.
    fDispatcher.PumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(ArchiveNames().empty());
    // Zero open handles shows that the close and the stopped copy left no stream behind.
    EXPECT_EQ(fFake.OpenHandles(), 0u);
    // The reader works on: the recorder opens again and the copy is made whole.
    fReports.clear();
    // Listing again reopens the recorder after the close.
    List();
    fReader.SetSelectedInvInd(0);
    fReader.ProcessFile("0", false, name);
    ASSERT_TRUE(Copied());
    EXPECT_EQ(fReader.CopyResult(), TCopyResult::crComplete);
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{"0.zar"});
}

TEST_F(ReaderTest, ACopyWithNothingSelectedEndsAsFailed) {
    std::string name;
    // No device is listed or selected, so the copy has nothing to read, yet it still reports
    // pmEnd.
    fReader.ProcessFile("0", false, name);
    ASSERT_TRUE(Copied());
    EXPECT_EQ(fReader.CopyResult(), TCopyResult::crFailed);
    EXPECT_TRUE(ArchiveNames().empty());
}

TEST_F(ReaderTest, TheEraseEndsWithinItsTimeOutWhenTheRecorderIsSilent) {
    PlugRecorder();
    fRec.SetFiles({{"1.zar", Recording({.recordId = 4})}});
    List();
    // A reply time-out no test sees end: only the erase's own one ends it.
    fReader.RecCom().SetReplyTimeOut(static_cast<std::uint32_t>(cBeyondAnyWait.count()));
    // The port holds every exchange until released, so only the erase's own limit can end it. That
    // takes at least 1,900 ms, well below cWaitLimit.
    fPort.ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fReader.DeleteFiles());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, cWaitLimit);
    // Frees what the port still holds before the fixture is torn down.
    fPort.ReleaseHeld();
}

TEST_F(ReaderTest, ADoneEraseIsConfirmedByAFreshEmptyList) {
    PlugRecorder();
    fRec.SetFiles({{"1.zar", Recording({.recordId = 4})}});
    List();
    const int listed = fListed;
    // The erase empties the recorder's file list and reports success.
    EXPECT_TRUE(fReader.DeleteFiles());
    EXPECT_TRUE(fRec.Files().empty());
    // Pumping for 100 ms gives any posted list update time to arrive.
    fDispatcher.PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(fListed, listed); // the check's list is no listing of investigations
}

TEST_F(ReaderTest, WithHeaderReadingTheCopyCarriesTheListedPatientAndGetsItsEdfAndInfoSheet) {
    PlugRecorder();
    fRec.SetFiles({{"1.zar", Recording({.recordId = 9, .patient = "Shevchuk Anna"})}});
    fReader.SetReadFileInfo(true);
    fReader.SetSaveEdf(true);
    // Header reading fills each list entry with its record id and patient. EDF saving adds .edf
    // and .info files beside the copy, with a pmConvert report of 0 among the progress reports.
    List();
    ASSERT_EQ(fReader.InvCount(), 1);
    EXPECT_FALSE(fReader.GetInvList(0).HasError);
    EXPECT_EQ(fReader.GetInvList(0).RecordId, 9u);
    EXPECT_EQ(fReader.GetInvList(0).PatientName, "Shevchuk Anna");
    fReader.SetSelectedInvInd(0);
    std::string name;
    fReader.ProcessFile("9", false, name);
    ASSERT_TRUE(Copied());
    EXPECT_EQ(fReader.CopyResult(), TCopyResult::crComplete);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"9.edf", "9.info", "9.zar"}));
    EXPECT_NE(std::find(fReports.begin(), fReports.end(), std::make_pair(TReaderProgressMode::pmConvert, 0)),
              fReports.end());
    const Bytes info = FileBytes(Archived("9.info"));
    // 20 bytes: "Name\t" is 5, the name is 13 characters, then CR LF.
    EXPECT_EQ(std::string(info.begin(), info.begin() + 20), "Name\tShevchuk Anna\r\n");
}

// The EDF+ file of a copy holds every sample of the recording, the last one too; the
// rest of its last record is the zero level.
TEST_F(ReaderTest, TheEdfOfACopyHoldsEverySampleOfTheRecording) {
    PlugRecorder();
    // An odd count of 15,001 samples: the EDF must hold all of them and, as the ASSERT_GT below
    // requires, some padding after the last.
    fRec.SetFiles({{"1.zar", Recording({.recordId = 9, .samples = 15'001})}});
    fReader.SetReadFileInfo(true);
    fReader.SetSaveEdf(true);
    List();
    fReader.SetSelectedInvInd(0);
    std::string name;
    fReader.ProcessFile("9", false, name);
    ASSERT_TRUE(Copied());
    ASSERT_EQ(fReader.CopyResult(), TCopyResult::crComplete);

    TBsecRecordFile recording(Archived("9.zar"), rfmRead);
    const std::int64_t samples = EcgSampleCount(recording);
    ASSERT_EQ(samples, 15'001);
    TFileStream in(Archived("9.edf"), fmOpenRead);
    TEDFDoc doc;
    doc.ReadFromStream(in);
    for (std::int32_t c = 0; c < recording.GetEcgChannelCount(); ++c) {
        const TIntArray expected = recording.GetEcgChannelBuf(c, 0, static_cast<std::int32_t>(samples));
        std::vector<std::int32_t> stored;
        // For each channel, every data record is read again from the first, and that channel's raw
        // values are appended in order.
        for (std::int64_t r = 0; doc.ReadDataRecord(in, r); ++r)
            for (const std::int16_t v : doc.RawDataRecord()[static_cast<std::size_t>(c)])
                stored.push_back(v);
        ASSERT_GT(stored.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stored.begin())) << "channel " << c;
        EXPECT_TRUE(std::all_of(stored.begin() + static_cast<std::ptrdiff_t>(expected.size()), stored.end(),
                                [](std::int32_t v) { return v == 0; }))
            << "channel " << c;
    }
}

// A recording of whole seconds is converted whole: every frame of its last second, and
// its last second of electrode quality.
TEST_F(ReaderTest, AConvertedCopyKeepsTheLastSecond) {
    PlugRecorder();
    fRec.SetFiles({{"1.zar", Recording({.recordId = 9, .samples = 30'000})}});
    fReader.SetReadFileInfo(true);
    List();
    // 30,000 samples give 120 seconds, so the rate is 250 Hz.
    ASSERT_EQ(fReader.GetInvList(0).EcgLength, 120);
    fReader.SetSelectedInvInd(0);
    std::string name;
    // Passing a target path with the flag true makes the copy converted into 9.hds.
    fReader.ProcessFile(Archived("9.hds").string(), true, name);
    ASSERT_TRUE(Copied());
    ASSERT_EQ(fReader.CopyResult(), TCopyResult::crComplete);
    const Bytes hds = FileBytes(Archived("9.hds"));
    ASSERT_GT(hds.size(), 16U);
    // Offset 12 is read as 8 + 4; all 30,000 frames must be counted, the last second's included.
    EXPECT_EQ(get_u32le(hds, 8 + 4), 30'000U); // the card's frames written
    const Bytes hde = FileBytes(Archived("9.hde"));
    ASSERT_GT(hde.size(), 32U);
    // Offset 20 holds where the trailing map starts; the file ends 13 bytes after it, and its
    // seconds count sits at map + 9.
    const std::uint32_t map = get_u32le(hde, 20);
    ASSERT_EQ(hde.size(), map + 13U);
    EXPECT_EQ(get_u32le(hde, map + 9), 120U); // seconds of electrode quality
}

TEST_F(ReaderTest, AConvertedCopyGivesTheHolterDataFileAndKeepsTheRecording) {
    PlugRecorder();
    const Bytes file = Recording({.recordId = 9, .samples = 30'000});
    fRec.SetFiles({{"1.zar", file}});
    fReader.SetReadFileInfo(true);
    List();
    fReader.SetSelectedInvInd(0);
    std::string name;
    fReader.ProcessFile(Archived("9.hds").string(), true, name);
    ASSERT_TRUE(Copied());
    EXPECT_EQ(fReader.CopyResult(), TCopyResult::crComplete);
    EXPECT_TRUE(std::filesystem::exists(Archived("9.hds")));
    // The recording itself is stored beside the converted file, byte for byte as it was on the
    // recorder.
    EXPECT_TRUE(FileBytes(Archived("9.zar")) == file);
}

TEST_F(ReaderTest, AFolderListsItsRecordingsInNumericOrder) {
    // Settings go to a folder under fSource, so the archive list this test changes is its own; the
    // root is reset at the end.
    SetSettingsRootFolder(TRootKey::rkCurrentUser, fSource / "hkcu");
    for (const char* name : {"10.zar", "9.zar", "a.zar"})
        WriteFile(Archived(name), Recording({.recordId = 4}));
    fReader.SetUseArchives(true);
    // ArchNew adds the folder as the only device, with archive index 0, read in file mode.
    fReader.ArchNew(fArchive.Path().string());
    ASSERT_EQ(fReader.DeviceCount(), 1);
    EXPECT_EQ(fReader.GetDeviceList(0).archIndex, 0);
    fReader.SetSelectedDevice(0);
    EXPECT_TRUE(fReader.FileMode());
    ASSERT_EQ(fReader.InvCount(), 3);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(std::filesystem::path(fReader.GetInvList(i).FileName).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"9.zar", "10.zar", "a.zar"}));
    // Archive entries carry the record id and patient from the file header even with header
    // reading off.
    EXPECT_EQ(fReader.GetInvList(0).RecordId, 4u);
    EXPECT_EQ(fReader.GetInvList(0).PatientName, "Kovalenko Iryna");
    // ArchDel removes the folder's definition from the stored archive list.
    fReader.ArchDel(0);
    EXPECT_EQ(ZuSeriesArchiveDefList().GetCount(), 0);
    SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
}

} // namespace
} // namespace kestrova::test
