/*
 * Checks that TVadAzoSignal serves the same header values, conclusion and channel data as
 * TBsecRecordFile, for every recording shape and both with and without a cue index. Each test
 * writes a fresh recording into a TempDir with WriteTestRecording, then opens it through one or
 * both readers. ExpectSameSignal is the shared comparison: it probes every stream with in-range,
 * overlapping, out-of-range, negative and empty windows. The other tests pin behaviour of the
 * library reader alone: the per-call cap on ECG reads, beat paging, a second handle for another
 * thread, rewriting the conclusion and flip, and the errors it raises.
 */
#include "RecorderItems.h"

#include "base/Debug.h"
#include "platform/vadazo/VadAzoSignal.h"
#include "signal/BsecRecordFile.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// A read request, passed unchanged to the Get...ChannelBuf call of both readers so that their
// clipping of it can be compared.
struct TWindow {
    std::int32_t Start;
    std::int32_t Length;
};

// Everything a reader serves, compared between the recording file and the library.
void ExpectSameSignal(TBsecRecordFile& file, TVadAzoSignal& lib, std::int64_t samples) {
    EXPECT_EQ(lib.EcgChannelCount(), file.EcgChannelCount());
    EXPECT_EQ(lib.EcgMeasFreq(), file.EcgMeasFreq());
    EXPECT_EQ(lib.EcgLeadSystem(), file.EcgLeadSystem());
    EXPECT_EQ(lib.OneMillivoltValue(), file.OneMillivoltValue());
    EXPECT_EQ(lib.EcgLength(), file.EcgLength());
    EXPECT_EQ(lib.CableCode(), file.CableCode());
    EXPECT_EQ(lib.Flip(), file.Flip());
    EXPECT_EQ(lib.GetConclusion(), file.Conclusion());
    EXPECT_EQ(lib.Info().Name(), file.PatientInfo().Name());
    // Where the library differs: no respiration, the ECG starts at 0.
    EXPECT_TRUE(file.RespEnable());
    EXPECT_FALSE(lib.RespEnable());
    EXPECT_TRUE(lib.GetRespChannelBuf(0, 100).empty());
    EXPECT_EQ(lib.EcgStartTime(), 0);
    EXPECT_EQ(file.EcgStartTime(), 0);

    // The readers take 32-bit positions; the sample counts used here (7,000 and 110,000) fit.
    const auto n = static_cast<std::int32_t>(samples);
    // Whole signal, an interior span, one running 900 past the end, one starting after the end,
    // one starting before 0, and a zero length.
    const TWindow sampleWindows[] = {{0, n},        {1'234, 500}, {n - 100, 1'000},
                                     {n + 100, 20}, {-10, 50},    {7, 0}};
    // ASSERT stops at the first mismatching channel or window, and the streamed text names it.
    for (std::int32_t ch = 0; ch < file.EcgChannelCount(); ++ch)
        for (const TWindow& w : sampleWindows)
            ASSERT_EQ(lib.GetEcgChannelBuf(ch, w.Start, w.Length),
                      file.GetEcgChannelBuf(ch, w.Start, w.Length))
                << "channel " << ch << " window " << w.Start << "+" << w.Length;

    // Beat windows include one far longer than any recording, an empty one, and one that starts at
    // -500.
    for (const TWindow& w :
         {TWindow{0, 1'000'000}, TWindow{1'200, 800}, TWindow{400, 0}, TWindow{-500, 1'000}})
        EXPECT_EQ(lib.GetBeatChannelBuf(w.Start, w.Length), file.GetBeatChannelBuf(w.Start, w.Length))
            << "beats " << w.Start << "+" << w.Length;
    // Starts and ends sit at 32,767 and 65,535, the 16-bit signed and unsigned limits; 1,001 +
    // 31,766 ends exactly at 32,767.
    for (const TWindow& w :
         {TWindow{0, 200'000}, TWindow{32'767, 1}, TWindow{40'000, 0}, TWindow{-5'000, 40'000},
          TWindow{65'535, 40'000}, TWindow{1'001, 31'766}, TWindow{110'100, 50'000}, TWindow{150'000, 0}})
        EXPECT_EQ(lib.GetButtonChannelBuf(w.Start, w.Length), file.GetButtonChannelBuf(w.Start, w.Length))
            << "buttons " << w.Start << "+" << w.Length;
    for (const TWindow& w : {TWindow{0, 12}, TWindow{3, 100}, TWindow{20, 5}})
        EXPECT_EQ(lib.GetBatteryChannelBuf(w.Start, w.Length), file.GetBatteryChannelBuf(w.Start, w.Length))
            << "battery " << w.Start << "+" << w.Length;
    // Electrode quality is compared for electrode indices 0 to 8.
    for (std::int32_t e = 0; e < 9; ++e)
        for (const TWindow& w : {TWindow{0, 40}, TWindow{5, 100}, TWindow{50, 3}})
            EXPECT_EQ(lib.GetElQualityChannelBuf(e, w.Start, w.Length),
                      file.GetElQualityChannelBuf(e, w.Start, w.Length))
                << "electrode " << e << " window " << w.Start << "+" << w.Length;
    // The lookup by ECG channel is compared over the first 40 values of each channel.
    for (std::int32_t ch = 0; ch < file.EcgChannelCount(); ++ch)
        EXPECT_EQ(lib.GetElQualityChannelBufByEcgChannel(ch, 0, 40),
                  file.GetElQualityChannelBufByEcgChannel(ch, 0, 40))
            << "quality of channel " << ch;
}

// One instance per entry of TestRecordingShapes; see INSTANTIATE_TEST_SUITE_P below.
class Differential : public testing::TestWithParam<TRecordingShape> {};

} // namespace

TEST_P(Differential, TheLibraryServesWhatTheRecordingFileServes) {
    const TRecordingShape shape = GetParam();
    TempDir dir;
    const auto path = dir / "rec.zar";
    const std::int64_t samples = 7'000;
    // rec keeps the beats that were written, so the readers are checked against the source, not
    // only against each other.
    const TTestRecording rec = WriteTestRecording(path, shape, samples);
    // Bipolar recordings take the cable whose leads follow the monopolar wiring.
    const std::int32_t cable = shape.Leads == esBipolar ? cCableCode7AMonopolar : 5;
    // items keeps the button presses, battery and electrode quality values that were written,
    // checked further down.
    const TRecorderItems items = AddRecorderItems(path, cable, "Ритм синусовий");

    // The same checks run on the original file and on a copy written into dir by StripCueIndex.
    for (const bool stripped : {false, true}) {
        SCOPED_TRACE(stripped ? "without index" : "with index");
        const auto p = stripped ? StripCueIndex(path, dir) : path;
        TBsecRecordFile file(p, rfmRead);
        // Confirms the strip worked, so that the second pass really reads a file without an index.
        ASSERT_EQ(file.HasCueIndex(), !stripped);
        TVadAzoSignal lib(p);
        // Without an index the last block holds no ECG; the ECG end is still found.
        EXPECT_EQ(lib.EcgLength(), samples - 1);
        ExpectSameSignal(file, lib, samples);

        // And both serve what was written.
        EXPECT_EQ(lib.CableCode(), cable);
        // Without the cue index the conclusion reads as empty, and ExpectSameSignal has already
        // required the file reader to agree.
        EXPECT_EQ(lib.GetConclusion(), stripped ? "" : "Ритм синусовий");
        EXPECT_EQ(lib.GetBeatChannelBuf(0, 1'000'000), rec.Beats);
        EXPECT_EQ(lib.GetButtonChannelBuf(0, 200'000), items.Presses);
        EXPECT_EQ(lib.GetBatteryChannelBuf(0, 12), items.Battery);
        EXPECT_EQ(lib.GetElQualityChannelBuf(4, 0, 40), items.Quality[4]);
        const TIntArray last =
            lib.GetEcgChannelBuf(shape.Channels - 1, 0, static_cast<std::int32_t>(samples));
        ASSERT_EQ(static_cast<std::int64_t>(last.size()), samples);
        // Every 97th sample of the last channel is checked against the generator: for 7,000
        // samples that is 73 checks, from 0 to 6,984.
        for (std::int64_t i = 0; i < samples; i += 97)
            ASSERT_EQ(last[static_cast<std::size_t>(i)], ExpectedTestSample(shape, shape.Channels - 1, i));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Differential, testing::ValuesIn(kestrova::test::TestRecordingShapes()));

// A single-channel recording of 110,000 samples: a full-length request yields only the first
// 102,401 values, and a second read at 102,401 for 7,599 (110,000 − 102,401) yields the rest, so a
// caller must read in several steps.
TEST(VadAzoSignal, OneSampleReadReturnsAtMost102401Values) {
    TempDir dir;
    const auto path = dir / "long.zar";
    WriteTestRecording(path, {1, 250, esBipolar, rmDirect}, 110'000);
    TBsecRecordFile file(path, rfmRead);
    TVadAzoSignal lib(path);
    const TIntArray all = file.GetEcgChannelBuf(0, 0, 110'000);
    ASSERT_EQ(all.size(), 110'000u);
    EXPECT_EQ(lib.GetEcgChannelBuf(0, 0, 110'000), TIntArray(all.begin(), all.begin() + 102'401));
    EXPECT_EQ(lib.GetEcgChannelBuf(0, 102'401, 7'599), TIntArray(all.begin() + 102'401, all.end()));
}

// A missing file, 20,000 bytes of 'x' and a directory all raise EFOpenError with the same message;
// an empty path raises ERangeError instead.
TEST(VadAzoSignal, ARecordingTheLibraryCannotOpenRaisesAFixedError) {
    TempDir dir;
    const auto garbage = dir / "garbage.zar";
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(20'000, 'x');
    }
    for (const auto& path : {dir / "missing.zar", garbage, dir.Path()}) {
        try {
            TVadAzoSignal lib(path);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "opened " << path;
        } catch (const EFOpenError& e) {
            EXPECT_STREQ(e.what(), "The recording cannot be opened");
        }
    }
    EXPECT_THROW(TVadAzoSignal{std::filesystem::path()}, ERangeError);
}

TEST(VadAzoSignal, BeatPagesReturnEveryBeatOnce) {
    TempDir dir;
    const auto path = dir / "beats.zar";
    // The returned beats are the ones written; the first 25,000 of them are expected within the
    // request from 0 for 59,000.
    const TBeatArray beats = kestrova::test::WriteBeatPageRecording(path);
    TVadAzoSignal lib(path);
    TBsecRecordFile file(path, rfmRead);
    // Pages of 10,241 end on beats that the next page starts with: none comes twice.
    EXPECT_EQ(lib.GetBeatChannelBuf(0, 59'000), TBeatArray(beats.begin(), beats.begin() + 25'000));
    // A full page at one millisecond moves on rather than asking for it again.
    const TBeatArray same = lib.GetBeatChannelBuf(60'000, 10);
    EXPECT_EQ(same, file.GetBeatChannelBuf(60'000, 10));
    EXPECT_GE(same.size(), 10'241u);
}

// The reader made by ReaderOpener is used after lib has gone out of scope at the end of the inner
// block.
TEST(VadAzoSignal, OpensAnotherHandleForAnotherThread) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const TTestRecording rec = WriteTestRecording(path, {3, 250, esBipolar, rmDirect}, 5'000);
    std::unique_ptr<TEcgSignal> reader;
    std::int32_t length = 0;
    {
        TVadAzoSignal lib(path);
        length = lib.EcgLength();
        const TEcgSignalOpener open = lib.ReaderOpener();
        ASSERT_TRUE(open);
        reader = open();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(lib.GetBeatChannelBuf(0, 20'000), rec.Beats);
    }
    // Its own handle: it reads on after the first one is closed.
    EXPECT_EQ(reader->GetBeatChannelBuf(0, 20'000), rec.Beats);
    EXPECT_EQ(reader->EcgLength(), length);
}

// Three conclusions: 600 ASCII characters, 1,990 characters in which every third one (664 in all)
// is the two-byte "ж", for 2,654 bytes, and the empty string.
TEST(VadAzoSignal, ConclusionsAreStoredWhole) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    WriteTestRecording(path, {3, 250, esBipolar, rmDirect}, 1'000);
    std::string longest;
    for (int i = 0; i < 1'990; ++i)
        longest += (i % 3 == 0) ? "ж" : "a";
    for (const std::string& text : {std::string(600, 'z'), longest, std::string()}) {
        {
            TVadAzoSignal lib(path);
            lib.SetConclusion(text);
            EXPECT_EQ(lib.GetConclusion(), text);
        }
        EXPECT_EQ(TVadAzoSignal(path).GetConclusion(), text);
        EXPECT_EQ(TBsecRecordFile(path, rfmRead).Conclusion(), text);
    }
    // The recording still reads as before.
    TVadAzoSignal lib(path);
    EXPECT_EQ(lib.GetEcgChannelBuf(2, 0, 1'000).size(), 1'000u);
}

TEST(VadAzoSignal, FlipIsStoredInTheRecording) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    WriteTestRecording(path, {3, 250, esBipolar, rmDirect}, 1'000);
    {
        TVadAzoSignal lib(path);
        EXPECT_FALSE(lib.Flip());
        lib.SetFlip(true);
        EXPECT_TRUE(lib.Flip());
        // After SetFlip(true), every byte of the header's rFlip array holds 1.
        for (std::uint8_t b : lib.Info().FileInfoRec().rFlip)
            EXPECT_EQ(b, 1);
    }
    EXPECT_TRUE(TVadAzoSignal(path).Flip());
    EXPECT_TRUE(TBsecRecordFile(path, rfmRead).Flip());
    // A temporary writes false and is destroyed; the next line reopens the file to read it.
    TVadAzoSignal(path).SetFlip(false);
    EXPECT_FALSE(TVadAzoSignal(path).Flip());
}

TEST(VadAzoSignal, AWriteThatFailsRaises) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    WriteTestRecording(path, {3, 250, esBipolar, rmDirect}, 1'000);
    TVadAzoSignal lib(path);
    std::filesystem::remove(path); // the open recording stays readable, but cannot be rewritten
    EXPECT_THROW(lib.SetConclusion("text"), EStreamError);
    // The failed write still leaves the new text in the object's memory.
    EXPECT_EQ(lib.GetConclusion(), "text");
    EXPECT_THROW(lib.SetFlip(true), EStreamError);
    EXPECT_EQ(lib.GetEcgChannelBuf(0, 0, 1'000).size(), 1'000u);
}
