/*
 * Checks TMrxRecordFile, which takes ECG samples at a given rate, resamples them to 512 per
 * second, stores them as 16-bit little-endian values after a CRLF text header, and writes the file
 * on Save. TCapture sets the rate, scale and start time, adds one channel, and reads back what
 * Save writes. In every test here, the header's final count and the stored sample count are ten
 * below the resampled output count, and GetEcgLength reports two below it.
 */
#include "convert/MrxRecordFile.h"
#include "base/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrova;
using namespace kestrova::test;

namespace {

const TDateTime cStart = EncodeDateTime({2024, 3, 5, 14, 7, 9, 0});

// Builds the expected 20-line header, each line ending in CRLF; only the scale line and the final
// sample count vary between tests.
std::string Header(std::int64_t aSamples, const std::string& aScale) {
    const std::string lines[] = {"Miradex File v1",
                                 "NULL",
                                 "",
                                 "",
                                 "",
                                 "NULL",
                                 "NULL",
                                 "NULL",
                                 "",
                                 "0",
                                 "3",
                                 "0",
                                 "",
                                 "05.03.24 14:07:09",
                                 "0.001953125",
                                 "smallint",
                                 aScale,
                                 "0.000000000",
                                 "-----",
                                 std::to_string(aSamples)};
    std::string r;
    for (const auto& l : lines)
        r += l + "\r\n";
    return r;
}

struct TCapture {
    TempDir dir;
    TMrxRecordFile file{dir / "F_1.mrx", true};
    TCapture(std::int32_t aRate, const TIntArray& aValues) {
        file.SetEcgMeasFreq(aRate);
        // With 10,000 per millivolt, the expected samples are the inputs divided by 50, which is
        // 200 per millivolt and matches the 0.005 scale the tests put in the header.
        file.SetOneMillivoltValue(10'000);
        file.SetStartRecordTime(cStart);
        file.AddEcgChannelData({aValues}, 0, static_cast<std::int32_t>(aValues.size()));
    }
    Bytes Saved() {
        file.Save();
        std::ifstream in(dir / "F_1.mrx", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

// Ten seconds at 250 Hz: 5,120 - 10 samples, each the source at or before its time.
TEST(MrxRecordFile, Golden250Hz) {
    TIntArray ramp;
    for (std::int32_t k = 0; k < 2'500; ++k)
        ramp.push_back(50 * k);
    TCapture c(250, ramp);
    // 2,500 samples at 250 Hz give 5,120 outputs; GetEcgLength is two fewer and the header counts
    // ten fewer.
    EXPECT_EQ(c.file.GetEcgLength(), 5'118);
    std::string text = Header(5'110, "0.005000000000");
    Bytes expected(text.begin(), text.end());
    for (std::int64_t j = 0; j < 5'110; ++j) {
        // Ramp value 50 k over 50 is k, so v is a source index that restarts each second: j = 700
        // gives 250 + 188 * 250 / 512 = 250 + 91 = 341, the same as 700 * 250 / 512.
        const std::int64_t v = (j / 512) * 250 + (j % 512) * 250 / 512;
        expected.push_back(static_cast<std::uint8_t>(v & 0xFF));
        expected.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    EXPECT_EQ(c.Saved(), expected);
}

TEST(MrxRecordFile, FirstOutputOfEachSecondIsItsFirstSample) {
    TIntArray values;
    for (std::int32_t k = 0; k < 1'000; ++k)
        values.push_back((k * 7919) % 20'000 - 10'000);
    TCapture c(500, values);
    const Bytes b = c.Saved();
    const std::size_t header = Header(1'014, "0.005000000000").size();
    ASSERT_EQ(b.size(), header + 2 * 1'014);
    EXPECT_EQ(get_i16le(b, header), values[0] / 50);
    // Output 512 opens the second second, whose first source sample at 500 Hz is index 500.
    EXPECT_EQ(get_i16le(b, header + 2 * 512), values[500] / 50);
}

TEST(MrxRecordFile, SameRateAndClamping) {
    TIntArray values;
    for (std::int32_t k = 0; k < 1'024; ++k)
        values.push_back(k % 3 == 0 ? 1'638'450 : k % 3 == 1 ? -1'638'450 : -75);
    TCapture c(512, values);
    const Bytes b = c.Saved();
    const std::size_t header = Header(1'014, "0.005000000000").size();
    ASSERT_EQ(b.size(), header + 2 * 1'014);
    for (std::size_t k = 0; k < 1'014; ++k)
        ASSERT_EQ(get_i16le(b, header + 2 * k), k % 3 == 0 ? 32'767 : k % 3 == 1 ? -32'768 : -1) << k;
}

TEST(MrxRecordFile, ShortCaptureWritesNothing) {
    TCapture c(250, TIntArray(5, 1)); // 5 x 512 / 250 = 10 outputs
    c.file.Save();
    EXPECT_FALSE(std::filesystem::exists(c.dir / "F_1.mrx"));
    // Ten outputs less ten leaves nothing to store, so no file is created, while the length still
    // reads 8.
    EXPECT_EQ(c.file.GetEcgLength(), 8);
}

TEST(MrxRecordFile, SecondSaveReplacesTheFirst) {
    TCapture c(512, TIntArray(600, 100));
    const Bytes first = c.Saved();
    c.file.AddEcgChannelData({TIntArray(600, 200)}, 0, 600);
    const Bytes second = c.Saved();
    EXPECT_GT(second.size(), first.size());
    // The header count covers both captures: 1,200 outputs less ten is 1,190.
    EXPECT_NE(std::string(second.begin(), second.end()).find("\r\n1190\r\n"), std::string::npos);
}

TEST(MrxRecordFile, EmptyDataRaises) {
    TempDir dir;
    TMrxRecordFile f(dir / "F_1.mrx", true);
    EXPECT_THROW(f.AddEcgChannelData({}, 0, 0), EKestrovaError);
    // Both no channels and one channel with no samples are refused.
    EXPECT_THROW(f.AddEcgChannelData({TIntArray{}}, 0, 0), EKestrovaError);
}

TEST(MrxRecordFile, ResampleStep) {
    const std::vector<std::int32_t> src{0, 5'000, 10'000};
    std::vector<std::int16_t> out(8);
    // Two samples at 2 Hz to 4 Hz: four outputs, half-way ones interpolated.
    EXPECT_EQ(TMrxRecordFile::Resample(src, 2, 4, out), 4);
    EXPECT_EQ(out[0], 0);
    // Output 1 falls halfway between 0 and 5,000; 2,500 divided by 50 gives 50.
    EXPECT_EQ(out[1], 50);
    EXPECT_EQ(out[2], 100);
    EXPECT_EQ(out[3], 150);
}

} // namespace
