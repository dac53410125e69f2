/*
 * Exercises TFileRecorder against a fake data processor and a fixed clock. A recording is started,
 * the fake pushes sample blocks through the processor's ECG-data callback, and the recording is
 * stopped. The written file is then reopened with TBsecRecordFile to check the header, patient
 * tag, samples and beats. The fixture points the recorder at a temporary folder and replaces its
 * millisecond tick with a field the test controls. Further cases cover a taken file name, a folder
 * that cannot be made, a file size limit that makes writes fail, and the PhaseGraph fixture, a
 * recorder built with true that gathers a pending .mrx capture instead of writing a .zar file.
 */
#include "app/FileRecorder.h"

#include "FileSizeLimit.h"
#include "FixedClock.h"
#include "app/AppServices.h"
#include "convert/MrxRecordFile.h"
#include "signal/BsecRecordFile.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrova {
namespace {

using namespace kestrova::test;

// A processor whose data the test hands out block by block.
class TFakeProcessor : public TDataProcessor {
public:
    std::int32_t Channels = 3;
    std::int32_t Rate = 250;
    TEcgLeadSystem Leads = esBipolar;
    // Block sets this to the end of the last raised block, s + n.
    std::int32_t Length = 0;
    TBeatArray Beats; // times in ms of the processor
    // Each (time, length) window the recorder asks beats for, in order, so tests can check which
    // span it requested.
    std::vector<std::pair<std::int32_t, std::int32_t>> BeatAsks;

    std::int32_t GetEcgChannelCount() override { return Channels; }
    std::int32_t GetEcgStartTime() override { return 0; }
    std::int32_t GetEcgLength() override { return Length; }
    float GetOneMillivoltValue() override { return 204'800; }
    std::int32_t GetEcgMeasFreq() override { return Rate; }
    TEcgLeadSystem GetEcgLeadSystem() override { return Leads; }
    bool GetRespEnable() override { return false; }
    bool GetFlip() override { return false; }
    std::string GetRecorderModel() override { return "Kestrel 90"; }
    std::string GetRecorderSerialNo() override { return "900123"; }
    std::int64_t GetRecorderFwVersionCode() override { return 0x0002'0005'0000'0000LL; }
    // Returns the beats whose time lies in [aTime, aTime + aLength). The end is summed in 64 bits,
    // so a window near the int32 limit cannot overflow.
    TBeatArray GetBeatChannelBuf(std::int32_t aTime, std::int32_t aLength) override {
        BeatAsks.emplace_back(aTime, aLength);
        TBeatArray out;
        for (const TBeat& b : Beats)
            if (b.Time >= aTime && b.Time < std::int64_t{aTime} + aLength) out.push_back(b);
        return out;
    }
    // Raises one block of n samples from s: channel c holds (c + 1) * 50 * (s + i).
    void Block(std::int32_t s, std::int32_t n) {
        std::vector<TIntArray> data(static_cast<std::size_t>(Channels));
        for (std::int32_t c = 0; c < Channels; ++c)
            for (std::int32_t i = 0; i < n; ++i)
                data[static_cast<std::size_t>(c)].push_back((c + 1) * 50 * ((s + i) % 600));
        // The length is advanced before the callback, so the processor already covers this block
        // when the recorder receives it.
        Length = s + n;
        // With no handler attached the block goes nowhere. Tests read GetOnEcgData() afterwards to
        // see whether the recorder has detached.
        if (GetOnEcgData()) GetOnEcgData()(*this, data, s, n);
    }
};

class FileRecorder : public ::testing::Test {
protected:
    FileRecorder() {
        fRecorder.SetRecPath(QString::fromStdString((fDir / "recs").string()));
        fRecorder.SetEcgProcessor(&fProc);
        // The recorder takes its start time from this lambda, so tests move time by changing fTick
        // instead of waiting.
        fRecorder.fTickMs = [this] { return fTick; };
        fDoctor.DoctorName = "Dr Fox";
        fDoctor.Organization = "Clinic";
        fDoctor.Address = "1 Road";
        fDoctor.Telephone = "555";
        fDoctor.Email = "fox@example.org";
        fPatient.Name = "Ann Lee";
        fPatient.Gender = 1;
        fPatient.Height = 170;
        fPatient.Weight = 60;
        fPatient.IdCode = "ID7";
        fPatient.Note = "note";
        fPatient.Address = "2 Lane";
        fPatient.Telephone = "777";
        fPatient.Email = "ann@example.org";
        fPatient.Extra = "extra";
    }
    std::filesystem::path Written() const { return fRecorder.RecFileName().toStdString(); }

    TempDir fDir;
    TFixedClock fClock;
    TFakeProcessor fProc;
    // false builds the plain .zar recorder. PhaseGraph builds the other kind with true.
    TFileRecorder fRecorder{false};
    std::int64_t fTick = 1'000'000;
    TDoctor fDoctor;
    TPatient fPatient;
};

TEST_F(FileRecorder, NameAndRecordIdComeFromTheLocalMillisecondsSince1970) {
    fRecorder.StartRecording(fDoctor, fPatient);
    const std::int64_t t = LocalMsSince1970(fClock.Time);
    // The name is the local milliseconds since 1970 in upper-case hex plus .zar, which is 11 hex
    // digits at the fixed clock's time. RecordingFileName pads short values to eight digits, so
    // 0x1A becomes 0000001A.
    EXPECT_EQ(QFileInfo(fRecorder.RecFileName()).fileName(), QString::number(t, 16).toUpper() + ".zar");
    EXPECT_EQ(QString::number(t, 16).size(), 11);
    EXPECT_EQ(RecordingFileName(0x1A), "0000001A.zar");
    EXPECT_TRUE(fRecorder.Recording());
    EXPECT_EQ(fRecorder.RecStartTime(), fTick);
    fRecorder.StopRecording();
    EXPECT_FALSE(fRecorder.Recording());
    TBsecRecordFile file(Written(), rfmRead);
    // The record id is that same time cut to 32 bits.
    EXPECT_EQ(file.RecordId(), static_cast<std::uint32_t>(t));
    EXPECT_EQ(file.RecorderModel(), "Kestrel 90");
    EXPECT_EQ(file.RecorderSerialNo(), "900123");
    EXPECT_EQ(file.RecorderFwVersionCode(), 0x0002'0005'0000'0000LL);
    // Stopped before any data: a header and no data blocks.
    EXPECT_EQ(file.GetEcgLength(), 0);
    // Even with no data, the header carries the processor's channel count and rate.
    EXPECT_EQ(file.GetEcgChannelCount(), 3);
    EXPECT_EQ(file.GetEcgMeasFreq(), 250);
}

TEST_F(FileRecorder, RecordIdWrapsEvery2To32Milliseconds) {
    // 2026-03-02 09:00:01.234 is past several wraps: the id is the low half only.
    fRecorder.StartRecording(fDoctor, fPatient);
    fRecorder.StopRecording();
    TBsecRecordFile file(Written(), rfmRead);
    const std::int64_t t = LocalMsSince1970(fClock.Time);
    // Confirms the time really exceeds 2^32 ms, so the comparison below exercises the truncation
    // rather than comparing equal values.
    EXPECT_GT(t, std::int64_t{1} << 32);
    EXPECT_EQ(file.RecordId(), static_cast<std::uint64_t>(t & 0xFFFFFFFF));
}

TEST_F(FileRecorder, ATakenNameGivesTheNextMillisecondAndIsNeverTruncated) {
    const std::int64_t t = LocalMsSince1970(fClock.Time);
    QDir().mkpath(fRecorder.RecPath());
    const QString taken = fRecorder.RecPath() + RecordingFileName(t);
    {
        QFile f(taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    fRecorder.StartRecording(fDoctor, fPatient);
    // An existing file at the computed name makes the recorder step one millisecond on, to t + 1,
    // instead of opening that file.
    EXPECT_EQ(fRecorder.RecFileName(), fRecorder.RecPath() + RecordingFileName(t + 1));
    fRecorder.StopRecording();
    QFile f(taken);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The earlier file's content survives, so it was never opened for writing.
    EXPECT_EQ(f.readAll(), "keep me");
    TBsecRecordFile file(Written(), rfmRead);
    // The record id follows the stepped name, t + 1.
    EXPECT_EQ(file.RecordId(), static_cast<std::uint32_t>(t + 1));
}

TEST_F(FileRecorder, AFileThatCannotBeCreatedLeavesNothingAndIsNotRecording) {
    // The records folder is a file.
    QFile blocker(QString::fromStdString((fDir / "blocked").string()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder would sit below a plain file, so it cannot be created and StartRecording throws.
    fRecorder.SetRecPath(blocker.fileName() + "/sub");
    EXPECT_THROW(fRecorder.StartRecording(fDoctor, fPatient), std::exception);
    EXPECT_FALSE(fRecorder.Recording());
    EXPECT_EQ(fRecorder.RecFileName(), "");
    // After the failure no file name is kept and no ECG callback is left on the processor.
    EXPECT_FALSE(fProc.GetOnEcgData());
}

TEST_F(FileRecorder, PatientTagTakesTheDoctorAndThePatient) {
    fRecorder.StartRecording(fDoctor, fPatient);
    fRecorder.StopRecording();
    TBsecRecordFile file(Written(), rfmRead);
    TPatientInfo& info = file.PatientInfo();
    EXPECT_EQ(info.Doctor(), "Dr Fox");
    EXPECT_EQ(info.Organization(), "Clinic");
    EXPECT_EQ(info.OrganizationAddress(), "1 Road");
    EXPECT_EQ(info.OrganizationPhone(), "555");
    EXPECT_EQ(info.OrganizationEmail(), "fox@example.org");
    EXPECT_EQ(info.Name(), "Ann Lee");
    EXPECT_FALSE(info.Gender()); // database 1: female
    EXPECT_EQ(info.Height(), 170);
    EXPECT_EQ(info.Weight(), 60);
    EXPECT_EQ(info.IdCode(), "ID7");
    EXPECT_EQ(info.Note(), "note");
    EXPECT_EQ(info.Address(), "2 Lane");
    EXPECT_EQ(info.Phone(), "777");
    EXPECT_EQ(info.Email(), "ann@example.org");
    EXPECT_EQ(info.Extra(), "extra");
}

TEST_F(FileRecorder, SamplesAndBeatsCountFromTheRecordingsFirstSample) {
    // The stream ran 4 s before the recording started: beats at 4.25 s, 5.25 s, ...
    for (int s = 0; s < 10; ++s)
        fProc.Beats.push_back({s * 1000 + 250, 60});
    fRecorder.StartRecording(fDoctor, fPatient);
    fProc.Block(1000, 125); // samples 1000..1124 = 4000..4496 ms: one beat at 4250
    // The first beat request spans the block in processor milliseconds. Sample 1000 at 250 Hz is
    // 4000 ms, and 125 samples are 500 ms.
    EXPECT_EQ(fProc.BeatAsks.front(), std::make_pair(4000, 500));
    fProc.Block(1125, 50); // 4500..4696 ms: no beat, only samples
    // The next request starts just past the beat already taken, 4250 + 1 = 4251. It runs to the
    // block's end, 4251 + 449 = 4700 ms (sample 1175), so no beat is fetched twice.
    EXPECT_EQ(fProc.BeatAsks.back(), std::make_pair(4251, 449));
    fProc.Block(1175, 325); // up to 5996 ms: the 5250 beat
    fRecorder.StopRecording();
    EXPECT_FALSE(fProc.GetOnEcgData());

    TBsecRecordFile file(Written(), rfmRead);
    ASSERT_EQ(file.GetEcgLength(), 499); // the reader's right edge is the last sample
    for (std::int32_t c = 0; c < 3; ++c) {
        // The file's sample 0 is processor sample 1000, hence the 1000 + i in the expected value.
        const TIntArray got = file.GetEcgChannelBuf(c, 0, 500);
        ASSERT_EQ(got.size(), 500u);
        for (std::int32_t i = 0; i < 500; ++i)
            ASSERT_EQ(got[static_cast<std::size_t>(i)], (c + 1) * ((1000 + i) % 600))
                << c << " " << i; // stored / 50
    }
    // Beat times are rebased to the recording's first sample: 4250 and 5250 ms in the processor
    // become 250 and 1250.
    const TBeatArray beats = file.GetBeatChannelBuf(0, 2000);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[0].Time, 250);
    EXPECT_EQ(beats[1].Time, 1250);
}

TEST_F(FileRecorder, MonopolarRecordingsLeaveTheRebuiltLeadsOut) {
    fProc.Channels = 12;
    fProc.Leads = esMonopolar;
    fRecorder.StartRecording(fDoctor, fPatient);
    fProc.Block(0, 100);
    fRecorder.StopRecording();
    TBsecRecordFile file(Written(), rfmRead);
    // Twelve monopolar channels are stored as eight, with a reconstruction method recorded, while
    // the reader still reports all twelve.
    EXPECT_EQ(file.ReconstructionMethod(), rmIiiAvDrop);
    EXPECT_EQ(file.StoredChannelCount(), 8);
    EXPECT_EQ(file.GetEcgChannelCount(), 12);
    // 100 samples give a length of 99, the index of the last sample.
    EXPECT_EQ(file.GetEcgLength(), 99);
}

TEST_F(FileRecorder, BipolarRecordingsKeepEveryChannel) {
    fProc.Channels = 3;
    fRecorder.StartRecording(fDoctor, fPatient);
    fProc.Block(0, 10);
    fRecorder.StopRecording();
    TBsecRecordFile file(Written(), rfmRead);
    EXPECT_EQ(file.StoredChannelCount(), 3);
}

TEST_F(FileRecorder, AFailedStoreNeverReachesTheProcessorAndAFailedCloseIsRaised) {
    fRecorder.StartRecording(fDoctor, fPatient);
    {
        // The cap equals the file's size right after start, so every data write after the header
        // fails.
        const TFileSizeLimit limit(static_cast<rlim_t>(std::filesystem::file_size(Written())));
        for (int s = 0; s < 40; ++s)
            EXPECT_NO_THROW(fProc.Block(s * 250, 250));
        // The failure surfaces only when the recording is closed.
        EXPECT_THROW(fRecorder.StopRecording(), std::exception);
    }
    // Even after the failed close, the recorder is stopped, detached and holds no file.
    EXPECT_FALSE(fRecorder.Recording());
    EXPECT_FALSE(fProc.GetOnEcgData());
    EXPECT_EQ(fRecorder.RecordFile(), nullptr);
}

TEST_F(FileRecorder, WithoutAProcessorNothingStarts) {
    fRecorder.SetEcgProcessor(nullptr);
    // With no processor, StartRecording returns without throwing and sets no file name.
    fRecorder.StartRecording(fDoctor, fPatient);
    EXPECT_FALSE(fRecorder.Recording());
    EXPECT_EQ(fRecorder.RecFileName(), "");
}

class PhaseGraph : public FileRecorder {
protected:
    PhaseGraph() {
        fMrx.SetRecPath(QString::fromStdString((fDir / "recs").string()));
        fMrx.SetEcgProcessor(&fProc);
        // Shares the fixture's tick, so Run advances both recorders' clocks together.
        fMrx.fTickMs = [this] { return fTick; };
    }
    // Seconds of data, one block a second, the clock following.
    void Run(int aSeconds) {
        for (int s = 0; s < aSeconds; ++s) {
            // 250 samples at 250 Hz make one second, matching the 1000 ms tick step.
            fProc.Block(s * 250, 250);
            fTick += 1000;
        }
    }
    TFileRecorder fMrx{true};
};

TEST_F(PhaseGraph, UnderSixSecondsLeavesNoCapture) {
    fMrx.StartRecording(fDoctor, fPatient);
    // This recorder writes no .zar, so no recording file name is set.
    EXPECT_EQ(fMrx.RecFileName(), "");
    Run(6);
    // Six seconds of data are not enough for a capture.
    EXPECT_FALSE(fMrx.HasMrxFile());
}

TEST_F(PhaseGraph, TheFirstSixSecondsAreLeftOutAndSaveWritesTheFile) {
    fMrx.StartRecording(fDoctor, fPatient);
    Run(9);
    ASSERT_TRUE(fMrx.HasMrxFile());
    fMrx.SaveMrx();
    // Saving consumes the pending capture.
    EXPECT_FALSE(fMrx.HasMrxFile());
    EXPECT_EQ(fMrx.MrxFileName(), fMrx.RecPath() + "F_1.mrx");
    EXPECT_TRUE(QFileInfo::exists(fMrx.MrxFileName()));
    // The records folder holds no .zar file from this recorder.
    EXPECT_FALSE(QDir(fMrx.RecPath()).entryList({"*.zar"}).size());
}

TEST_F(PhaseGraph, ClearDiscardsAndANewStartReplacesThePendingCapture) {
    fMrx.StartRecording(fDoctor, fPatient);
    Run(8);
    ASSERT_TRUE(fMrx.HasMrxFile());
    fMrx.ClearMrx();
    EXPECT_FALSE(fMrx.HasMrxFile());
    Run(8);
    // Starting again drops the capture gathered since ClearMrx.
    fMrx.StartRecording(fDoctor, fPatient);
    EXPECT_FALSE(fMrx.HasMrxFile());
}

TEST_F(PhaseGraph, DetachKeepsThePendingCapture) {
    fMrx.StartRecording(fDoctor, fPatient);
    Run(8);
    fMrx.Detach();
    // Detach unhooks the processor's callback but leaves the capture pending.
    EXPECT_FALSE(fProc.GetOnEcgData());
    EXPECT_TRUE(fMrx.HasMrxFile());
}

} // namespace
} // namespace kestrova
