#include "signal/BsecRecordFile.h"
#include "ContainerGolden.h"
#include "base/Debug.h"
#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <limits>

using namespace kestrova;
using kestrova::test::TempDir;

namespace {

using Shape = kestrova::test::TRecordingShape;
using Recording = kestrova::test::TTestRecording;
using kestrova::test::StripCueIndex;

Recording Write(const std::filesystem::path& path, const Shape& shape, std::int64_t samples,
                bool close = true, std::function<void(TBsecRecordFile&, std::int64_t)> afterChunk = {}) {
    return kestrova::test::WriteTestRecording(path, shape, samples, close, std::move(afterChunk));
}

void ExpectSamples(TBsecRecordFile& f, const Shape& shape, std::int64_t samples, std::int64_t from = 0) {
    ASSERT_EQ(f.EcgChannelCount(), shape.Channels);
    for (std::int32_t ch = 0; ch < shape.Channels; ++ch) {
        const TIntArray got = f.GetEcgChannelBuf(ch, static_cast<std::int32_t>(from),
                                                 static_cast<std::int32_t>(samples - from));
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), samples - from) << "channel " << ch;
        for (std::int64_t i = from; i < samples; ++i)
            ASSERT_EQ(got[static_cast<std::size_t>(i - from)],
                      kestrova::test::ExpectedTestSample(shape, ch, i))
                << "channel " << ch << " sample " << i;
    }
}

std::filesystem::path StripIndex(const std::filesystem::path& path, const TempDir& dir) {
    return StripCueIndex(path, dir);
}

class RoundTrip : public testing::TestWithParam<Shape> {};

// A new recording of bipolar channels with its header written, as the live recorder starts one.
std::unique_ptr<TBsecRecordFile> NewBipolarRecording(const std::filesystem::path& path,
                                                     std::int32_t channels) {
    auto f = std::make_unique<TBsecRecordFile>(path, rfmWrite);
    f->SetEcgLeadSystem(esBipolar);
    f->SetEcgChannelCount(channels);
    f->UpdateHeader();
    return f;
}

} // namespace

TEST_P(RoundTrip, SamplesBeatsAndHeaderComeBackWithAndWithoutIndex) {
    const Shape shape = GetParam();
    TempDir dir;
    const auto path = dir / "rec.zar";
    const std::int64_t samples = 6'000;
    const Recording rec = Write(path, shape, samples);

    for (const bool stripped : {false, true}) {
        SCOPED_TRACE(stripped ? "without index" : "with index");
        TBsecRecordFile f(stripped ? StripIndex(path, dir) : path, rfmRead);
        EXPECT_EQ(f.HasCueIndex(), !stripped);
        EXPECT_EQ(f.EcgMeasFreq(), shape.Rate);
        EXPECT_EQ(f.EcgLeadSystem(), shape.Leads);
        EXPECT_EQ(f.CableCode(), 5);
        EXPECT_FLOAT_EQ(f.OneMillivoltValue(), 200.0F);
        EXPECT_TRUE(f.RespEnable());
        EXPECT_EQ(f.PatientInfo().Name(), "Петренко Ольга");
        EXPECT_EQ(f.EcgStartTime(), 0);
        EXPECT_EQ(f.EcgLength(), samples - 1);
        EXPECT_EQ(f.StoredChannelCount(), shape.Leads == esMonopolar && shape.Method == rmIiiAvDrop
                                              ? shape.Channels - 4
                                              : shape.Channels);
        ExpectSamples(f, shape, samples);
        EXPECT_EQ(f.GetBeatChannelBuf(0, 1'000'000), rec.Beats);
        const TIntArray resp = f.GetRespChannelBuf(1'500, 10);
        EXPECT_EQ(resp, (TIntArray{500, 501, 502, 503, 504, 505, 506, 507, 508, 509}));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip, testing::ValuesIn(kestrova::test::TestRecordingShapes()));

TEST(BsecRecordFile, StoredValuesAreClampedNotWrappedAndGapsStayGaps) {
    TempDir dir;
    const auto path = dir / "clamp.zar";
    {
        TBsecRecordFile f(path, rfmWrite);
        f.SetEcgLeadSystem(esBipolar);
        f.SetEcgChannelCount(1);
        f.UpdateHeader();
        f.AddEcgChannelData({{100, 32767, 2'000'000, -2'000'000, 1'638'299, 1'638'350, 32'766 * 50}}, 0, 7);
        f.AddRespChannelData({40'000, -40'000, 32'766, 32'767}, 0, 4);
    }
    TBsecRecordFile f(path, rfmRead);
    // The no-signal value stays a gap; real values stay clear of the two codes read apart.
    EXPECT_EQ(f.GetEcgChannelBuf(0, 0, 7), (TIntArray{2, NoSignalValue, 32765, -32768, 32765, 32765, 32765}));
    EXPECT_EQ(f.GetRespChannelBuf(0, 4), (TIntArray{32765, -32768, 32765, NoSignalValue}));
}

TEST(BsecRecordFile, CloseStoresEverythingStagedWithoutAnEmptyBlock) {
    TempDir dir;
    const auto path = dir / "staged.zar";
    {
        TBsecRecordFile f(path, rfmWrite);
        f.SetEcgLeadSystem(esBipolar);
        f.SetEcgChannelCount(8);
        f.UpdateHeader();
        // Two blocks' worth staged in one go, as a file recorder may hand over at stop.
        std::vector<TIntArray> data(8, TIntArray(1'200, 500));
        f.AddEcgChannelData(data, 0, 1'200);
        f.StoreData();
    } // the destructor completes the file
    TBsecRecordFile f(path, rfmRead);
    EXPECT_EQ(f.EcgLength(), 1'199);
    EXPECT_EQ(f.GetEcgChannelBuf(7, 1'190, 20), TIntArray(10, 10));
    // 9 bytes + items per block: 1,200 frames of 16 bytes need exactly two blocks.
    EXPECT_EQ(std::filesystem::file_size(path) / 10'240, 3u);
    EXPECT_EQ(f.DataAreaSize(), 10'145 + 2 * 10'240);
}

TEST(BsecRecordFile, LayoutOfANewFile) {
    TempDir dir;
    const auto path = dir / "layout.zar";
    Write(path, Shape{3, 250, esBipolar, rmDirect}, 500);
    TFileStream s(path, fmOpenRead);
    const Bytes head = s.ReadBytes(10'240 + 16);
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), (Bytes{'B', 'S', 'E', 'C'}));
    EXPECT_EQ(get_u8(head, 95), 38); // ECG parameters after the 80-byte meta-seek
    EXPECT_EQ(get_u8(head, 96), 5);
    EXPECT_EQ(get_u8(head, 4958 + 1), 0x20); // the data-area tag last
    EXPECT_EQ(get_u8(head, 10'240), 38);     // block 0
    EXPECT_EQ(get_u8(head, 10'241), 0x21);
    EXPECT_EQ(get_u32le(head, 10'243), 10'240u);
}

TEST(BsecRecordFile, ARecordingCutShortOpensWithEverythingStored) {
    TempDir dir;
    const auto path = dir / "live.zar";
    const Shape shape{12, 500, esMonopolar, rmIiiAvDrop};
    std::vector<std::pair<std::int64_t, std::filesystem::path>> snapshots;
    int taken = 0;
    Write(path, shape, 8'000, true, [&](TBsecRecordFile&, std::int64_t written) {
        // A copy of the file at this moment is what a power loss would leave.
        if (written % 2'000 != 0) return;
        const auto copy = dir / ("cut" + std::to_string(taken++) + ".zar");
        std::filesystem::copy_file(path, copy);
        snapshots.emplace_back(written, copy);
    });
    ASSERT_EQ(snapshots.size(), 4u);
    for (const auto& [written, copy] : snapshots) {
        SCOPED_TRACE(copy.filename().string());
        TBsecRecordFile f(copy, rfmRead);
        EXPECT_FALSE(f.HasCueIndex());
        EXPECT_EQ(f.EcgChannelCount(), 12);
        EXPECT_EQ(f.PatientInfo().Name(), "Петренко Ольга");
        const std::int64_t stored = f.EcgLength() + 1;
        EXPECT_GT(stored, written - 1'300); // at most the staging that had not filled a block
        EXPECT_LE(stored, written);
        ExpectSamples(f, shape, stored);
    }
    // A partial last block (power loss in the middle of a write) is left alone.
    const auto partial = dir / "partial.zar";
    std::filesystem::copy_file(snapshots[1].second, partial);
    std::filesystem::resize_file(partial, std::filesystem::file_size(partial) + 5'000);
    TBsecRecordFile f(partial, rfmRead);
    EXPECT_EQ(f.EcgLength(), TBsecRecordFile(snapshots[1].second, rfmRead).EcgLength());
}

TEST(BsecRecordFile, AFileIsReadWhileItIsBeingWritten) {
    TempDir dir;
    const auto path = dir / "growing.zar";
    const Shape shape{3, 250, esBipolar, rmDirect};
    std::unique_ptr<TBsecRecordFile> reader;
    std::int64_t checks = 0;
    Write(path, shape, 12'000, true, [&](TBsecRecordFile&, std::int64_t) {
        if (!reader) reader = std::make_unique<TBsecRecordFile>(path, rfmRead);
        reader->StreamUpdated();
        const std::int64_t available = reader->EcgLength() + 1;
        if (available > 1) {
            ExpectSamples(*reader, shape, available, std::max<std::int64_t>(0, available - 300));
            ++checks;
        }
    });
    EXPECT_GT(checks, 10);
    reader->StreamUpdated();
    EXPECT_GE(reader->EcgLength(), 11'000);
}

TEST(BsecRecordFile, TinyAndHeaderOnlyFilesServeNoData) {
    TempDir dir;
    for (const std::uintmax_t size : {0u, 100u, 4'095u}) {
        const auto path = dir / ("tiny" + std::to_string(size) + ".zar");
        { TFileStream(path, fmCreate).SetSize(static_cast<std::int64_t>(size)); }
        TBsecRecordFile f(path, rfmRead);
        EXPECT_EQ(f.EcgLength(), 0);
        EXPECT_EQ(f.EcgChannelCount(), 0);
        EXPECT_TRUE(f.GetBeatChannelBuf(0, 1000).empty());
        EXPECT_EQ(f.GetEcgChannelBuf(0, 0, 10), TIntArray(10, 32767));
    }
    // Just the header of a new file, then 4,096 to 10,240 bytes: no blocks to scan.
    const auto header = dir / "header.zar";
    { TBsecRecordFile f(header, rfmWrite); }
    for (const std::uintmax_t size : {4'969u, 8'000u, 10'240u, 15'000u}) {
        const auto path = dir / ("h" + std::to_string(size) + ".zar");
        std::filesystem::copy_file(header, path);
        std::filesystem::resize_file(path, size);
        TBsecRecordFile f(path, rfmRead);
        EXPECT_EQ(f.BlockCount(), 0);
        EXPECT_EQ(f.EcgLength(), 0);
        EXPECT_TRUE(f.GetEcgChannelBuf(0, 0, 10).size() <= 10u);
    }
}

TEST(BsecRecordFile, AHeaderUpdateOfAReadFileKeepsItsCalibrationAndIndex) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const Shape shape{3, 500, esBipolar, rmDirect};
    Write(path, shape, 3'000);
    // A recorder's calibration that our writer would not produce.
    {
        TFileStream s(path, fmOpenReadWrite);
        Bytes num(4);
        put_u32le(num, 0, 123'457);
        s.SetPosition(95 + 7 + 4);
        s.WriteBuffer(num);
        s.SetPosition(95 + 7 + 12);
        Bytes amp(4);
        put_f32le(amp, 0, 2.5F);
        s.WriteBuffer(amp);
    }
    const auto stripped = StripIndex(path, dir);
    for (const auto& file : {path, stripped}) {
        {
            TBsecRecordFile f(file, rfmRead);
            EXPECT_NEAR(f.OneMillivoltValue(), 12.3457F, 1e-4);
            f.SetFlip(true);
            f.SetConclusion("Синусовий ритм");
            f.UpdateHeader();
            ExpectSamples(f, shape, 3'000); // the tables read through the reopened stream
        }
        TBsecRecordFile f(file, rfmRead);
        EXPECT_TRUE(f.HasCueIndex()); // a file read without one gets a whole index
        EXPECT_TRUE(f.Flip());
        EXPECT_EQ(f.Conclusion(), "Синусовий ритм");
        EXPECT_NEAR(f.OneMillivoltValue(), 12.3457F, 1e-4);
        ExpectSamples(f, shape, 3'000);
        TFileStream s(file, fmOpenRead);
        s.SetPosition(95 + 7 + 12);
        EXPECT_FLOAT_EQ(get_f32le(s.ReadBytes(4), 0), 2.5F);
    }
}

TEST(BsecRecordFile, AFailedHeaderUpdateKeepsTheFileReadable) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const Shape shape{1, 250, esBipolar, rmDirect};
    Write(path, shape, 1'000);
    TBsecRecordFile f(path, rfmRead);
    std::filesystem::remove(path); // the open stream still reads; reopening for writing fails
    EXPECT_THROW(f.UpdateHeader(), EFOpenError);
    ExpectSamples(f, shape, 1'000);
}

TEST(BsecRecordFile, BeatPagesReturnEveryBeatOnce) {
    TempDir dir;
    const auto path = dir / "beats.zar";
    const TBeatArray beats = kestrova::test::WriteBeatPageRecording(path);
    TBsecRecordFile f(path, rfmRead);
    const TBeatArray first = f.GetBeatChannelBuf(0, 59'000);
    ASSERT_EQ(first.size(), 25'000u);
    EXPECT_EQ(first, TBeatArray(beats.begin(), beats.begin() + 25'000));
    // 10,300 beats in one millisecond: the reading ends, with every page moving on.
    const TBeatArray same = f.GetBeatChannelBuf(60'000, 10);
    EXPECT_GE(same.size(), 10'241u);
    EXPECT_LE(same.size(), 10'300u);
}

TEST(BsecRecordFile, AFileOpenedByNameForReadingOpensAgainForAnotherThread) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const Recording rec = Write(path, {3, 250, esBipolar, rmDirect}, 5'000);
    TEcgSignalOpener open;
    {
        TBsecRecordFile f(path, rfmRead);
        open = f.ReaderOpener();
        ASSERT_TRUE(open);
    }
    // The reader stands on its own, after the source is gone.
    const std::unique_ptr<TEcgSignal> reader = open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetBeatChannelBuf(0, 20'000), rec.Beats);

    // A file being written, or one read from a stream, has no name to open again by.
    TBsecRecordFile writing(dir / "new.zar", rfmWrite);
    EXPECT_FALSE(writing.ReaderOpener());
    auto stream = std::make_unique<TMemoryStream>();
    stream->LoadFromFile(path);
    TBsecRecordFile fromStream(std::move(stream), rfmRead);
    EXPECT_EQ(fromStream.GetBeatChannelBuf(0, 20'000), rec.Beats);
    EXPECT_FALSE(fromStream.ReaderOpener());
}

TEST(BsecRecordFile, UpdateModeAppendsBlocksAfterEverything) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const Shape shape{3, 250, esBipolar, rmDirect};
    Write(path, shape, 2'000);
    const auto before = std::filesystem::file_size(path);
    {
        TBsecRecordFile f(path, rfmUpdate);
        f.AddBeatsData({TBeat::Create(99'000, 61)}, 1);
        f.StoreData();
    }
    EXPECT_GT(std::filesystem::file_size(path), before);
    TBsecRecordFile f(path, rfmRead);
    ExpectSamples(f, shape, 2'000);
    const TBeatArray beats = f.GetBeatChannelBuf(98'000, 2'000);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0], TBeat::Create(99'000, 61));
}

TEST(BsecRecordFile, CorruptedFilesFailCleanly) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    Write(path, Shape{3, 250, esBipolar, rmDirect}, 3'000);
    TMemoryStream original;
    original.LoadFromFile(path);
    const Bytes good = original.Data();
    const TDebugSink old = SetDebugSink([](std::string_view) {});

    struct Damage {
        const char* Name;
        std::function<void(Bytes&)> Apply;
    };
    const Damage cases[] = {
        {"wrong magic", [](Bytes& b) { b[0] = 'X'; }},
        {"meta-seek points past the end", [](Bytes& b) { put_i64le(b, 15 + 8 + 1, 1LL << 40); }},
        {"channel count 0", [](Bytes& b) { put_u8(b, 95 + 7 + 2, 0); }},
        {"channel count 200", [](Bytes& b) { put_u8(b, 95 + 7 + 2, 200); }},
        {"block tag damaged", [](Bytes& b) { put_u8(b, 10'240 * 2 + 1, 0x22); }},
        {"item size past the block", [](Bytes& b) { put_u16le(b, 10'240 + 9 + 5, 65'535); }},
        {"index truncated", [](Bytes& b) { b.resize(b.size() - 20); }},
        {"cut inside a block", [](Bytes& b) { b.resize(10'240 * 2 + 100); }},
        {"cue positions wild",
         [](Bytes& b) {
             for (std::size_t i = 10'240 * (b.size() / 10'240); i + 8 <= b.size(); i += 16)
                 put_u32le(b, i, 0xFFFFFFF0u);
         }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.Name);
        Bytes bad = good;
        d.Apply(bad);
        try {
            TBsecRecordFile f(std::make_unique<TMemoryStream>(bad), rfmRead);
            for (std::int32_t ch = 0; ch < std::max(f.EcgChannelCount(), 1); ++ch) {
                const TIntArray v = f.GetEcgChannelBuf(ch, 0, 3'000);
                EXPECT_LE(v.size(), 3'000u);
            }
            f.GetBeatChannelBuf(0, 100'000);
            f.GetRespChannelBuf(0, 3'000);
        } catch (const EKestrovaError&) {
            // a clean, reported failure
        }
    }
    SetDebugSink(old);
}

TEST(BsecRecordFile, ABeatBeforeTheFirstSampleCostsNoSignal) {
    TempDir dir;
    const auto path = dir / "early_beat.zar";
    {
        const auto f = NewBipolarRecording(path, 1);
        f->AddBeatsData({TBeat::Create(-5, 60), TBeat::Create(400, 61)}, 2);
        f->AddEcgChannelData({TIntArray(1'000, 500)}, 0, 1'000);
        EXPECT_NO_THROW(f->Close());
    }
    TBsecRecordFile f(path, rfmRead);
    EXPECT_EQ(f.EcgLength(), 999);
    EXPECT_EQ(f.GetEcgChannelBuf(0, 0, 1'000), TIntArray(1'000, 10));
    EXPECT_EQ(f.GetBeatChannelBuf(0, 1'000), TBeatArray{TBeat::Create(400, 61)});
}

TEST(BsecRecordFile, ALastBlockWithoutEcgLeavesTheEcgReadable) {
    TempDir dir;
    const auto path = dir / "beats_last.zar";
    {
        // The last block holds only a beat, as recorders may end a file with their own items.
        const auto f = NewBipolarRecording(path, 3);
        f->AddEcgChannelData(std::vector<TIntArray>(3, TIntArray(2'000, 500)), 0, 2'000);
        f->StoreData();
        f->AddBeatsData({TBeat::Create(7'900, 60)}, 1);
        f->StoreData();
    }
    const auto stripped = StripIndex(path, dir);
    TBsecRecordFile f(stripped, rfmRead);
    ASSERT_FALSE(f.HasCueIndex());
    EXPECT_EQ(f.BlockCount(), 3);
    EXPECT_EQ(f.EcgLength(), 1'999);
    EXPECT_EQ(f.GetEcgChannelBuf(2, 1'990, 10), TIntArray(10, 10));
}

TEST(BsecRecordFile, AFileWithoutARecordingHeaderIsNeverRewritten) {
    TempDir dir;
    for (const TRecordFileMode mode : {rfmUpdate, rfmRead}) {
        SCOPED_TRACE(mode);
        const auto path = dir / ("short" + std::to_string(mode) + ".zar");
        const Bytes original(1'000, 'x');
        { TFileStream(path, fmCreate).WriteBuffer(original); }
        {
            TBsecRecordFile f(path, mode);
            EXPECT_THROW(f.UpdateHeader(), EKestrovaError);
        }
        TFileStream s(path, fmOpenRead);
        EXPECT_EQ(s.ReadBytes(s.GetSize()), original);
    }
}

TEST(BsecRecordFile, ClosingEndsWhateverTheChannelsWereChangedTo) {
    TempDir dir;
    const auto path = dir / "changed.zar";
    TBsecRecordFile f(path, rfmWrite);
    f.SetEcgChannelCount(4);
    f.UpdateHeader();
    f.AddEcgChannelData(std::vector<TIntArray>(4, TIntArray(2'000, 500)), 0, 2'000);
    // Four monopolar channels with the limb leads rebuilt leave none stored: the ECG
    // still staged can no longer be framed, and must not keep blocks coming.
    f.SetReconstructionMethod(rmIiiAvDrop);
    EXPECT_EQ(f.StoredChannelCount(), 0);
    f.AddRespChannelData(TIntArray(100, 7), 0, 100);
    f.Close();
    EXPECT_LT(std::filesystem::file_size(path), 4u * 10'240u);
}

TEST(BsecRecordFile, ADamagedItemInTheLastBlockLeavesTheRestReadable) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const Shape shape{3, 250, esBipolar, rmDirect};
    Write(path, shape, 6'000);
    const auto stripped = StripIndex(path, dir);
    TMemoryStream s;
    s.LoadFromFile(stripped);
    Bytes bad = s.Data();
    const std::size_t lastBlock = bad.size() - 10'240;
    struct Damage {
        const char* Name;
        std::function<void(Bytes&)> Apply;
    };
    const Damage cases[] = {
        {"item time past Int32", [&](Bytes& b) { put_u32le(b, lastBlock + 9 + 1, 0xFFFF'FFF0u); }},
        {"beat offset past Int32",
         [&](Bytes& b) {
             // The first item of the last block, relabelled as beats whose last offset is huge.
             put_u8(b, lastBlock + 9, 41);
             const std::size_t size = get_u16le(b, lastBlock + 9 + 5);
             put_u32le(b, lastBlock + 9 + 7 + (size / 6 - 1) * 6, 0xFFFF'FFFFu);
         }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.Name);
        Bytes copy = bad;
        d.Apply(copy);
        std::unique_ptr<TBsecRecordFile> f;
        ASSERT_NO_THROW(
            f = std::make_unique<TBsecRecordFile>(std::make_unique<TMemoryStream>(copy), rfmRead));
        ASSERT_GT(f->EcgLength(), 0);
        ExpectSamples(*f, shape, 2'000);
    }
}

TEST(BsecRecordFile, AHeaderUpdateKeepsChangesWhenTheFileNamesNoDataAreaTag) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const Shape shape{1, 250, esBipolar, rmDirect};
    Write(path, shape, 1'000);
    const auto file = StripIndex(path, dir);
    {
        // Rename the data-area entry of the meta-seek to an id nobody knows.
        TFileStream s(file, fmOpenReadWrite);
        const Bytes head = s.ReadBytes(95);
        const std::size_t count = get_u8(head, 22);
        for (std::size_t i = 0; i < count; ++i) {
            if (get_u8(head, 23 + 9 * i) != 0x20) continue;
            s.SetPosition(static_cast<std::int64_t>(23 + 9 * i));
            s.WriteBuffer(Bytes{0x7F});
        }
    }
    {
        TBsecRecordFile f(file, rfmRead);
        f.SetFlip(true);
        f.SetConclusion("Висновок");
        f.UpdateHeader();
    }
    TBsecRecordFile f(file, rfmRead);
    EXPECT_TRUE(f.Flip());
    EXPECT_EQ(f.Conclusion(), "Висновок");
    ExpectSamples(f, shape, 1'000);
}

// --- Writes that fail ---------------------------------------------------------------

namespace {

// What a recording was written to: a disk that lets the file grow only to fRoom bytes,
// as a disk that fills up, or a network folder that stops taking writes for a while.
struct TFlakyDisk {
    static constexpr std::int64_t cUnlimited = std::numeric_limits<std::int64_t>::max();

    TMemoryStream fData;
    std::int64_t fRoom = cUnlimited;
    std::int32_t fFailedWrites = 0;

    // A reader over everything written so far (without the appended index when cut).
    std::unique_ptr<TBsecRecordFile> Open(bool aCutToBlocks = false) const {
        Bytes b = fData.Data();
        if (aCutToBlocks) b.resize(10'240 * (b.size() / 10'240));
        return std::make_unique<TBsecRecordFile>(std::make_unique<TMemoryStream>(std::move(b)), rfmRead);
    }
};

// A stream over a flaky disk: a write stores what fits and says how much that was.
class TFlakyStream : public TStream {
public:
    explicit TFlakyStream(TFlakyDisk& aDisk) : fDisk(aDisk) {}

    std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
        return fDisk.fData.Read(aBuffer, aCount);
    }
    std::int64_t Write(const void* aBuffer, std::int64_t aCount) override {
        const std::int64_t fits =
            std::clamp<std::int64_t>(fDisk.fRoom - fDisk.fData.GetPosition(), 0, aCount);
        if (fits < aCount) ++fDisk.fFailedWrites;
        return fDisk.fData.Write(aBuffer, fits);
    }
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override {
        return fDisk.fData.Seek(aOffset, aOrigin);
    }
    std::int64_t GetSize() override { return fDisk.fData.GetSize(); }

private:
    TFlakyDisk& fDisk;
};

struct TFailureSpan {
    std::int64_t fFrom;     // once this many samples are handed over, the file may grow
    std::int64_t fRoomLeft; // only by this many bytes...
    std::int64_t fTo;       // ...until this many are
};

// A recording handed over in chunks of 250 samples through a disk that fails for a
// span; every hand-over that raises is counted, and the recording goes on.
struct TFlakyRecording {
    TFlakyDisk fDisk;
    std::unique_ptr<TBsecRecordFile> fFile;
    Recording fRecording;
    std::int32_t fRaised = 0;

    TFlakyRecording(const Shape& aShape, std::int64_t aSamples, TFailureSpan aSpan) {
        fFile = std::make_unique<TBsecRecordFile>(std::make_unique<TFlakyStream>(fDisk), rfmWrite);
        kestrova::test::StartTestRecording(*fFile, aShape);
        fRecording = kestrova::test::FeedTestRecording(
            *fFile, aShape, aSamples,
            [&](TBsecRecordFile&, std::int64_t aWritten) {
                if (aWritten == aSpan.fFrom) fDisk.fRoom = fDisk.fData.GetSize() + aSpan.fRoomLeft;
                if (aWritten == aSpan.fTo) fDisk.fRoom = TFlakyDisk::cUnlimited;
            },
            [&](const std::function<void()>& aCall) {
                try {
                    aCall();
                } catch (const EStreamError&) {
                    ++fRaised;
                }
            });
    }
};

class PassingWriteFailure : public testing::TestWithParam<TFailureSpan> {};

} // namespace

TEST_P(PassingWriteFailure, KeepsEverySampleAndBeat) {
    const Shape shape{3, 250, esBipolar, rmDirect};
    const std::int64_t samples = 9'000;
    TFlakyRecording rec(shape, samples, GetParam());
    EXPECT_GT(rec.fDisk.fFailedWrites, 0);
    EXPECT_GT(rec.fRaised, 0); // the failures reached the caller
    ASSERT_NO_THROW(rec.fFile->Close());

    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "without index" : "with index");
        const auto f = rec.fDisk.Open(cut);
        EXPECT_EQ(f->HasCueIndex(), !cut);
        EXPECT_EQ(f->EcgLength(), samples - 1);
        ExpectSamples(*f, shape, samples);
        EXPECT_EQ(f->GetBeatChannelBuf(0, 1'000'000), rec.fRecording.Beats);
        const TIntArray resp = f->GetRespChannelBuf(0, static_cast<std::int32_t>(samples));
        ASSERT_EQ(static_cast<std::int64_t>(resp.size()), samples);
        for (std::int64_t i = 0; i < samples; ++i)
            ASSERT_EQ(resp[static_cast<std::size_t>(i)], i % 1'000) << "respiration " << i;
        // The padding in front of block 0 is counted once, whatever write failed.
        if (cut) {
            EXPECT_EQ(f->DataAreaSize(), 10'145 + 10'240 * std::int64_t{f->BlockCount()});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spans, PassingWriteFailure,
                         testing::Values(TFailureSpan{250, 10'000, 2'000},  // full in block 0
                                         TFailureSpan{3'750, 0, 4'000},     // one hand-over
                                         TFailureSpan{4'000, 3'000, 6'500}, // several blocks
                                         TFailureSpan{4'000, 0, 6'500}),
                         [](const testing::TestParamInfo<TFailureSpan>& aInfo) {
                             return "From" + std::to_string(aInfo.param.fFrom) + "Room" +
                                    std::to_string(aInfo.param.fRoomLeft) + "To" +
                                    std::to_string(aInfo.param.fTo);
                         });

TEST(BsecRecordFileWriteFailure, AFailureLastingPastCloseIsReportedAndLeavesNoZeros) {
    const Shape shape{3, 250, esBipolar, rmDirect};
    const std::int64_t samples = 6'000;
    TFlakyRecording rec(shape, samples, {3'000, 0, samples + 1});
    EXPECT_THROW(rec.fFile->Close(), EStreamError);
    {
        const TDebugSink old = SetDebugSink([](std::string_view) {});
        rec.fFile.reset(); // the destructor tries once more, and logs its failure
        SetDebugSink(old);
    }

    // What did reach the disk reads back whole; the rest is simply not there.
    const auto f = rec.fDisk.Open();
    EXPECT_FALSE(f->HasCueIndex());
    const std::int64_t stored = f->EcgLength() + 1;
    EXPECT_GT(stored, 1'000);
    EXPECT_LE(stored, 3'000);
    ExpectSamples(*f, shape, stored);
    for (std::int32_t ch = 0; ch < shape.Channels; ++ch)
        EXPECT_EQ(static_cast<std::int64_t>(f->GetEcgChannelBuf(ch, 0, samples).size()), stored);
    const TBeatArray beats = f->GetBeatChannelBuf(0, 1'000'000);
    ASSERT_LE(beats.size(), rec.fRecording.Beats.size());
    EXPECT_TRUE(std::equal(beats.begin(), beats.end(), rec.fRecording.Beats.begin()));
}

TEST(BsecRecordFileWriteFailure, ACloseThatFailedCompletesTheRecordingWhenCalledAgain) {
    const Shape shape{3, 250, esBipolar, rmDirect};
    const std::int64_t samples = 6'000;
    TFlakyRecording rec(shape, samples, {5'000, 0, samples + 1});
    EXPECT_THROW(rec.fFile->Close(), EStreamError);
    rec.fDisk.fRoom = TFlakyDisk::cUnlimited;
    ASSERT_NO_THROW(rec.fFile->Close());

    const auto f = rec.fDisk.Open();
    EXPECT_TRUE(f->HasCueIndex());
    ASSERT_EQ(f->EcgLength(), samples - 1);
    ExpectSamples(*f, shape, samples);
    EXPECT_EQ(f->GetBeatChannelBuf(0, 1'000'000), rec.fRecording.Beats);
}

class StagingOverflow : public testing::TestWithParam<Shape> {};

// Stored channels and the leads rebuilt from I and II alike.
INSTANTIATE_TEST_SUITE_P(Shapes, StagingOverflow,
                         testing::Values(Shape{3, 250, esBipolar, rmDirect},
                                         Shape{12, 250, esMonopolar, rmIiiAvDrop}));

TEST_P(StagingOverflow, WhatTheStagingCannotHoldReadsAsNoSignal) {
    // 70,000 samples of failure: more ECG than the staging holds and more beats than it
    // holds; the respiration still fits.
    const Shape shape = GetParam();
    const std::int64_t samples = 80'000;
    const TFailureSpan span{2'000, 0, 72'000};
    TFlakyRecording rec(shape, samples, span);
    ASSERT_NO_THROW(rec.fFile->Close());

    const auto f = rec.fDisk.Open();
    ASSERT_EQ(f->EcgLength(), samples - 1);
    for (std::int32_t ch = 0; ch < shape.Channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const TIntArray got = f->GetEcgChannelBuf(ch, 0, static_cast<std::int32_t>(samples));
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), samples);
        std::vector<std::int64_t> lost;
        for (std::int64_t i = 0; i < samples; ++i) {
            if (got[static_cast<std::size_t>(i)] == kestrova::test::ExpectedTestSample(shape, ch, i))
                continue;
            ASSERT_EQ(got[static_cast<std::size_t>(i)], NoSignalValue) << "sample " << i;
            lost.push_back(i);
        }
        // One stretch, inside the failure and what was staged when it began.
        ASSERT_GT(lost.size(), 40'000u);
        EXPECT_EQ(lost.back() - lost.front() + 1, static_cast<std::int64_t>(lost.size()));
        EXPECT_GT(lost.front(), span.fFrom - 2'000);
        EXPECT_LT(lost.back(), span.fTo);
    }
    const TIntArray resp = f->GetRespChannelBuf(0, static_cast<std::int32_t>(samples));
    ASSERT_EQ(static_cast<std::int64_t>(resp.size()), samples);
    for (std::int64_t i = 0; i < samples; ++i)
        ASSERT_EQ(resp[static_cast<std::size_t>(i)], i % 1'000) << "respiration " << i;

    // The beats that gave way are the oldest staged ones: one run, before the failure ended.
    const TBeatArray& all = rec.fRecording.Beats;
    const TBeatArray beats = f->GetBeatChannelBuf(0, 1'000'000);
    ASSERT_LT(beats.size(), all.size());
    const auto first = std::mismatch(beats.begin(), beats.end(), all.begin()).second;
    const std::size_t missing = all.size() - beats.size();
    const auto resumed = first + static_cast<std::ptrdiff_t>(missing);
    EXPECT_TRUE(std::equal(resumed, all.end(), beats.begin() + (first - all.begin())));
    EXPECT_LT((resumed - 1)->Time, span.fTo * 1'000 / shape.Rate);
}

TEST(BsecRecordFile, ABeatTooFarFromTheFirstOfItsItemStartsTheNext) {
    // An item's time length must fit 32 bits: the two beats cannot share one, and
    // neither may hold up the blocks after it.
    TempDir dir;
    const auto path = dir / "far_beat.zar";
    const TBeatArray beats{TBeat::Create(0, 60), TBeat::Create(INT32_MAX, 61)};
    {
        const auto f = NewBipolarRecording(path, 1);
        f->AddBeatsData(beats, 2);
        f->AddEcgChannelData({TIntArray(1'000, 500)}, 0, 1'000);
        EXPECT_NO_THROW(f->Close());
    }
    TBsecRecordFile f(path, rfmRead);
    EXPECT_EQ(f.GetEcgChannelBuf(0, 0, 1'000), TIntArray(1'000, 10));
    EXPECT_EQ(f.GetBeatChannelBuf(0, INT32_MAX), beats);
}

// --- Button presses ------------------------------------------------------------------

namespace {

// A recording laid out by hand: one data block with an ECG item, a button item at 0 ms
// holding presses at offsets 0, 120 and 900, and a button item at 500 ms with one press;
// the cue index states the length 1 for both button items, as recorders write it.
Bytes ButtonRecording(bool aWithIndex) {
    using kestrova::test::GoldenHeader;
    constexpr std::int64_t cIndexPos = 20'480, cConclusionPos = 20'562, cSize = 20'573;
    kestrova::test::TGoldenBytes g =
        aWithIndex ? GoldenHeader(cIndexPos, cConclusionPos, cSize) : GoldenHeader(0, 0, 20'480);
    g.tag(10'240, 0x21, 10'240);
    g.u16(10'247, 0x1234);
    // ECG at 10,249: 2 channels x 3 frames.
    g.u8(10'249, 32);
    g.u32(10'250, 0);
    g.u16(10'254, 12);
    // Buttons at 10,268: three presses from 0 ms.
    g.u8(10'268, 38);
    g.u32(10'269, 0);
    g.u16(10'273, 6);
    g.u16(10'275, 0);
    g.u16(10'277, 120);
    g.u16(10'279, 900);
    // Buttons at 10,281: one press at 500 ms.
    g.u8(10'281, 38);
    g.u32(10'282, 500);
    g.u16(10'286, 2);
    g.u16(10'288, 0);
    if (!aWithIndex) return g.b;

    // The index: an ECG list of one cue and a button list of two, then the conclusion.
    struct TCue {
        std::uint32_t fTime, fLength;
        std::int64_t fPos;
    };
    const auto cueList = [&g](std::size_t aAt, std::uint8_t aKind, std::initializer_list<TCue> aCues) {
        g.tag(aAt, 0x26, static_cast<std::uint32_t>(13 + 16 * aCues.size()));
        g.u8(aAt + 7, 13);
        g.u8(aAt + 8, aKind);
        g.u32(aAt + 9, static_cast<std::uint32_t>(aCues.size()));
        std::size_t at = aAt + 13;
        for (const TCue& c : aCues) {
            g.u32(at, c.fTime);
            g.u32(at + 4, c.fLength);
            g.i64(at + 8, c.fPos);
            at += 16;
        }
        return at;
    };
    g.tag(cIndexPos, 0x25, 0);
    g.u8(cIndexPos + 7, 2);
    const std::size_t buttons = cueList(cIndexPos + 8, 32, {{0, 3, 10'249}});
    cueList(buttons, 38, {{0, 1, 10'268}, {500, 1, 10'281}});
    g.tag(cConclusionPos, 0x30, 11);
    return g.b;
}

} // namespace

TEST(BsecRecordFile, EveryPressOfAButtonItemInsideTheWindowIsServed) {
    struct TCase {
        std::int32_t fStart;
        std::int32_t fLength;
        TIntArray fPresses;
    };
    const TCase cases[] = {
        {0, 1'000, {0, 120, 500, 900}}, // in time order, whatever item holds them
        {100, 50, {120}},
        {120, 0, {120}},
        {121, 378, {}},
        {501, 399, {900}}, // both ends included
        {-5'000, 5'120, {0, 120}},
        {901, 100'000, {}},
    };
    for (const bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "with index" : "without index");
        TBsecRecordFile f(std::make_unique<TMemoryStream>(ButtonRecording(withIndex)), rfmRead);
        ASSERT_EQ(f.HasCueIndex(), withIndex);
        ASSERT_EQ(f.EcgLength(), 2);
        for (const TCase& c : cases)
            EXPECT_EQ(f.GetButtonChannelBuf(c.fStart, c.fLength), c.fPresses)
                << "window " << c.fStart << "+" << c.fLength;
        // A short buffer keeps the earliest presses of the window.
        std::int32_t buf[2] = {};
        ASSERT_EQ(f.GetButtonBuf(0, 1'000, buf, 2), 2);
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(buf[1], 120);
    }
}
