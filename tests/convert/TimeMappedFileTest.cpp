/*
 * Checks TkvElectrodesQualityDataFile, a time-mapped file of 9-byte frames laid out as a 256-byte
 * header, then the frames, then a map of items at the offset the header gives, each item holding a
 * start time, a data offset and a frame count. Writing needs AddTime to open an item before
 * WriteData, and UpdateHeader to write the map. Loading reads the header and map back, and
 * ReadFileData, channel extraction and slicing all work through the items. Corrupted headers must
 * be refused with EStreamError, and the data file factory must register each type id once.
 */
#include "HdsFixture.h"

#include "base/Errors.h"
#include "base/FileStream.h"
#include "convert/KV2Factory.h"
#include "convert/KV2HDSElectrodesQualityFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

using namespace kestrova;
using namespace kestrova::test;

namespace {

void WriteBytes(const std::filesystem::path& aPath, const Bytes& aBytes) {
    std::ofstream(aPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

// Frame f of a test file: byte e is (f * 9 + e) mod 200.
Bytes QualityFrames(std::int64_t aFirst, std::int64_t aCount) {
    Bytes r;
    for (std::int64_t f = aFirst; f < aFirst + aCount; ++f)
        for (std::int64_t e = 0; e < 9; ++e)
            r.push_back(static_cast<std::uint8_t>((f * 9 + e) % 200));
    return r;
}

class TTimeMappedFile : public ::testing::Test {
protected:
    TempDir fDir;
};

TEST_F(TTimeMappedFile, ElectrodeQualityLayout) {
    {
        // A name without an extension gets .hde added.
        TkvElectrodesQualityDataFile f(fDir / "q", mfmCreate);
        EXPECT_EQ(f.FileName(), fDir / "q.hde");
        f.SetMeasFreq(1);
        f.AddTime(0);
        f.SetIsBipolar(true);
        const Bytes data = QualityFrames(0, 3'600);
        f.WriteData(data.data(), 1'000 * 9);
        // Two writes, the first ending on frame 1,000, append to the same item: the map below
        // shows one item of 3,600 frames.
        f.WriteData(data.data() + 9'000, static_cast<std::int64_t>(data.size()) - 9'000);
        f.UpdateHeader();
    }
    const Bytes file = ReadFileBytes(fDir / "q.hde");
    // 256 header bytes plus 3,600 x 9 = 32,400 frame bytes end at 32,656, where the map starts;
    // one 13-byte item ('i' plus three 32-bit fields) makes 32,669.
    ASSERT_EQ(file.size(), 32'669U);
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(file[1], 'D');
    EXPECT_EQ(file[2], 0);                   // data type
    EXPECT_EQ(file[3], 1);                   // version
    EXPECT_EQ(get_u32le(file, 4), 1U);       // type version
    EXPECT_EQ(get_u32le(file, 8), 256U);     // data offset
    EXPECT_EQ(file[12], 0);                  // channel count
    EXPECT_EQ(file[13], 1);                  // sample size
    EXPECT_EQ(get_u16le(file, 14), 1);       // rate
    EXPECT_EQ(get_u32le(file, 16), 0U);      // digits
    EXPECT_EQ(get_u32le(file, 20), 32'656U); // map offset
    EXPECT_EQ(get_u32le(file, 24), 1U);      // items
    EXPECT_EQ(get_u32le(file, 28), 0U);      // item data size
    EXPECT_EQ(file[80], 1);                  // bipolar
    // Apart from the bipolar flag at byte 80, the header from byte 32 on must be zero.
    for (std::size_t i = 32; i < 256; ++i) {
        if (i == 80) continue;
        ASSERT_EQ(file[i], 0) << i;
    }
    EXPECT_EQ(Bytes(file.begin() + 256, file.begin() + 32'656), QualityFrames(0, 3'600));
    EXPECT_EQ(file[32'656], 'i');
    EXPECT_EQ(get_u32le(file, 32'657), 0U);     // start time
    EXPECT_EQ(get_u32le(file, 32'661), 256U);   // data offset
    EXPECT_EQ(get_u32le(file, 32'665), 3'600U); // frames
}

TEST_F(TTimeMappedFile, NameWithExtensionIsKept) {
    TkvElectrodesQualityDataFile f(fDir / "q.dat", mfmCreate);
    EXPECT_EQ(f.FileName(), fDir / "q.dat");
    const std::uint8_t b = 0;
    EXPECT_THROW(f.WriteData(&b, 1), EListError); // no item yet
}

TEST_F(TTimeMappedFile, ReadsBackWithGapsAndSlices) {
    {
        TkvElectrodesQualityDataFile f(fDir / "r", mfmCreate);
        // Two items leave a gap: frames for times 10 to 14 and 20 to 23.
        f.AddTime(10);
        Bytes a = QualityFrames(10, 5);
        f.WriteData(a.data(), static_cast<std::int64_t>(a.size()));
        f.AddTime(20);
        Bytes b = QualityFrames(20, 4);
        f.WriteData(b.data(), static_cast<std::int64_t>(b.size()));
        f.UpdateHeader();
    }
    TkvElectrodesQualityDataFile f(fDir / "r.hde", mfmLoad);
    ASSERT_EQ(f.ItemCount(), 2);
    // The range ends after the last frame of the last item: 20 + 4 = 24.
    EXPECT_EQ(f.GetRangeTimeCount(), 24);
    Bytes buf(9 * 16);
    EXPECT_EQ(f.ReadFileData(buf, 0, 5), 0); // no item overlaps
    // For times 12 to 27, frames 12 to 14 land at positions 0 to 2 and frames 20 to 23 at
    // positions 8 to 11; times 15 to 19 and 24 to 27 hold no data and read as 255.
    ASSERT_EQ(f.ReadFileData(buf, 12, 16), 16);
    Bytes expected(9 * 16, 255);
    const Bytes first = QualityFrames(12, 3);
    const Bytes second = QualityFrames(20, 4);
    std::copy(first.begin(), first.end(), expected.begin());
    std::copy(second.begin(), second.end(), expected.begin() + 9 * 8);
    EXPECT_EQ(buf, expected);
    // A buffer sized for 16 frames cannot take 17.
    EXPECT_THROW(f.ReadFileData(buf, 0, 17), ERangeError);

    // Byte 3 of frames 13 and 14.
    const Bytes ch3 = f.GetChannelBuf(3, 13, 2);
    EXPECT_EQ(ch3, (Bytes{static_cast<std::uint8_t>((13 * 9 + 3) % 200),
                          static_cast<std::uint8_t>((14 * 9 + 3) % 200)}));

    // The slice covers times 12 to 21 and is read back from slice.hde, so the .bin extension is
    // replaced. Its times restart at 0, which puts the second item at 20 - 12 = 8 with frames 20
    // and 21 only.
    f.SaveSignalSlice(fDir / "slice.bin", 12, 10);
    TkvElectrodesQualityDataFile s(fDir / "slice.hde", mfmLoad);
    ASSERT_EQ(s.ItemCount(), 2);
    EXPECT_EQ(s.Item(0).fTimeCount, 0U);
    EXPECT_EQ(s.Item(1).fTimeCount, 8U);
    EXPECT_EQ(s.Item(1).fTimeMapItemRec.rSampleCount, 2U);
    EXPECT_EQ(s.GetChannelsBuf(8, 2), QualityFrames(20, 2));
}

TEST_F(TTimeMappedFile, LeadsTakeTheirElectrodes) {
    // Bipolar lead l reads frame byte 2l + 1, and leads above 2 throw. Otherwise lead 0 takes byte
    // 1, leads 1 to 5 take byte 2, and leads 6 to 11 take bytes 3 to 8 in turn.
    for (const bool bipolar : {true, false}) {
        {
            TkvElectrodesQualityDataFile f(fDir / "l", mfmCreate);
            f.AddTime(0);
            f.SetIsBipolar(bipolar);
            const Bytes frame{1, 2, 3, 4, 5, 6, 70, 8, 90};
            f.WriteData(frame.data(), 9);
            f.UpdateHeader();
        }
        TkvElectrodesQualityDataFile f(fDir / "l.hde", mfmLoad);
        EXPECT_EQ(f.IsBipolar(), bipolar);
        if (bipolar) {
            EXPECT_EQ(f.GetECGChannelBuf(0, 0, 1), Bytes{2});
            EXPECT_EQ(f.GetECGChannelBuf(2, 0, 1), Bytes{6});
            EXPECT_THROW(f.GetECGChannelBuf(3, 0, 1), ERangeError);
        } else {
            const std::uint8_t leads[] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 70, 8, 90};
            for (std::int32_t l = 0; l < 12; ++l)
                EXPECT_EQ(f.GetECGChannelBuf(l, 0, 1), Bytes{leads[l]}) << l;
        }
        EXPECT_TRUE(f.CheckECGChannel(0, 0));
    }
}

// One corruption case: Value is written little-endian over Width bytes at Offset of a valid file.
struct TBadFile {
    const char* What;
    std::size_t Offset;
    std::uint32_t Value;
    std::size_t Width;
};

TEST_F(TTimeMappedFile, HostileHeadersAreRefused) {
    {
        TkvElectrodesQualityDataFile f(fDir / "h", mfmCreate);
        f.AddTime(0);
        const Bytes d = QualityFrames(0, 10);
        f.WriteData(d.data(), static_cast<std::int64_t>(d.size()));
        f.UpdateHeader();
    }
    const Bytes good = ReadFileBytes(fDir / "h.hde");
    // The map follows the header and ten 9-byte frames: 256 + 90.
    const std::size_t map = 256 + 90;
    for (const TBadFile& c :
         {TBadFile{"sign", 0, 0x4D44, 2}, TBadFile{"version", 3, 2, 1}, TBadFile{"type version", 4, 2, 4},
          TBadFile{"coefficients", 12, 200, 1}, TBadFile{"sample size", 13, 0, 1},
          TBadFile{"map offset", 20, 1'000'000, 4}, TBadFile{"map sign", map, 'j', 1},
          TBadFile{"item count", 24, 0xFFFFFFFF, 4}, TBadFile{"item data", 28, 0x7FFFFFFF, 4},
          TBadFile{"data offset", map + 5, 0xFFFFFF00, 4}, TBadFile{"frame count", map + 9, 0x10000000, 4}}) {
        Bytes bad = good;
        for (std::size_t i = 0; i < c.Width; ++i)
            bad[c.Offset + i] = static_cast<std::uint8_t>(c.Value >> (8 * i));
        WriteBytes(fDir / "bad.hde", bad);
        if (std::string(c.What) == "item count") {
            // More items than the map holds: reading stops at the end of the file.
            TkvElectrodesQualityDataFile f(fDir / "bad.hde", mfmLoad);
            EXPECT_EQ(f.ItemCount(), 1);
            continue;
        }
        EXPECT_THROW(TkvElectrodesQualityDataFile(fDir / "bad.hde", mfmLoad), EStreamError) << c.What;
    }
    // A file cut inside the header is refused too.
    WriteBytes(fDir / "short.hde", Bytes(good.begin(), good.begin() + 20));
    EXPECT_THROW(TkvElectrodesQualityDataFile(fDir / "short.hde", mfmLoad), EStreamError);
}

TEST(DataFileFactory, RegistersEachDataIdOnce) {
    TkvDataFactory& f = DataFileFactory();
    EXPECT_EQ(f.SearchByType(39), &TkvElectrodesQualityDataFile::ClassInfo);
    EXPECT_EQ(f.TitleByType(39), "Файл данных Качества электродов");
    EXPECT_EQ(f.TitleByType(40), "??");
    try {
        RegisterDataFile(&TkvElectrodesQualityDataFile::ClassInfo, "again");
        FAIL() << "registered twice";
    } catch (const EKestrovaError& e) {
        EXPECT_STREQ(e.what(), "Файл типа \"again\" не зарегистрирован: такой уже есть (27)");
    }
    TkvDataFactory own;
    own.Add(&TkvElectrodesQualityDataFile::ClassInfo, "q");
    own.Remove(&TSignedDataFile::ClassInfo);
    EXPECT_EQ(own.Count(), 0);
    EXPECT_EQ(own.SearchByType(39), nullptr);
}

} // namespace
