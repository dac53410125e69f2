/*
 * Runs TEcgHdsConverter, which writes an HDS file and a matching .hde electrode-quality file from
 * a recording that may still be growing. Some tests read real zar files through TBsecRecordFile;
 * others give the converter a scripted TGrowingSignal through TScriptedHdsConverter and change its
 * size, holes, battery or quality as it runs. Waits go through the callback set with SetSleep, so
 * tests count them or feed more data inside them, and the progress callback can cancel a run.
 * Results are checked against whole file bytes, the frame count at offset 12, the file size and
 * the .hde contents.
 */
#include "ConvertFixture.h"
#include "HdsFixture.h"

#include "base/Errors.h"
#include "convert/KV2ZarStreamConverter.h"
#include "signal/BsecRecordFile.h"
#include "support/FakeEcgSignal.h"
#include "support/RecorderBlock.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// A recording being downloaded: Samples held so far, samples from Hole on not served
// although counted, a battery value every 10 s.
class TGrowingSignal : public TFakeEcgSignal {
public:
    std::int32_t Samples = 0;
    std::int32_t Hole = INT32_MAX;
    // The length is reported as the last sample index, so 1,000 samples report 999, and
    // EcgSampleCount adds the one back. An empty signal reports 0.
    std::int32_t GetEcgLength() override { return Samples > 0 ? Samples - 1 : 0; }
    TIntArray GetEcgChannelBuf(std::int32_t aChannel, std::int32_t aTimeCount,
                               std::int32_t aTimeLength) override {
        TIntArray r;
        // A read stops at Samples or Hole, whichever comes first, so a hole makes reads come back
        // short while the length still counts those samples. Each value is a fixed function of
        // time and channel, from -500 to 499.
        for (std::int32_t t = aTimeCount; t < aTimeCount + aTimeLength && t < Samples && t < Hole; ++t)
            r.push_back((t * 7 + aChannel * 100) % 1'000 - 500);
        return r;
    }
};

// The converter over a scripted signal, with its battery block in view.
class TScriptedHdsConverter : public TEcgHdsConverter {
public:
    TGrowingSignal Signal;
    const std::vector<std::uint8_t>& Power() const { return fPowerArray; }

protected:
    // The converter reads Signal directly and SourceUpdated refreshes nothing, so tests change its
    // fields themselves, mostly inside the sleep callback.
    TEcgSignal* Source() override { return &Signal; }
    void SourceUpdated() override {}
    std::int64_t SourceFwVersionCode() override { return 0; }
};

TInvInfo ScriptedInfo(std::int32_t aSeconds, std::int32_t aRate, std::int32_t aChannels) {
    TInvInfo inv;
    inv.EcgMeasFreq = aRate;
    inv.EcgChannelCount = aChannels;
    inv.EcgLeadSystem = esBipolar;
    inv.EcgLength = aSeconds;
    inv.RecorderModel = "KR04100.05";
    // ModelCodes expects this serial back as registrator device number 77.
    inv.RecorderSerialNo = "77";
    return inv;
}

// The description the investigation reader gives of a recording file.
TInvInfo InfoOf(TBsecRecordFile& aFile, std::int32_t aSeconds) {
    TInvInfo inv;
    inv.EcgMeasFreq = aFile.EcgMeasFreq();
    inv.EcgChannelCount = aFile.EcgChannelCount();
    inv.EcgLeadSystem = aFile.EcgLeadSystem();
    inv.EcgLength = aSeconds;
    inv.StartRecordTime = aFile.StartRecordTime();
    inv.RecorderModel = aFile.RecorderModel();
    inv.RecorderSerialNo = aFile.RecorderSerialNo();
    inv.PatientName = aFile.PatientInfo().Name();
    inv.PatientBirthDate = aFile.PatientInfo().BirthDate();
    inv.PatientGender = aFile.PatientInfo().Gender() ? gMale : gFemale;
    inv.Doctor = "Dr. Koval";
    inv.Organization = "Clinic";
    inv.PatientNote = "note";
    inv.PatientAddress = "Київ";
    inv.PatientHeight = 180;
    inv.PatientWeight = 80;
    // 200 appears in the file as 0xC8. A specified duration of 7,200 s is longer than each
    // recording converted with this info, so it never cuts them short.
    inv.StopStatus = 200;
    inv.SpecifiedDuration = 7'200;
    return inv;
}

class THdsStreamConvert : public ::testing::Test {
protected:
    TempDir fDir;
};

struct TQuality {
    std::vector<TIntArray> Values; // per electrode, per second
};

TQuality AddItems(const std::filesystem::path& aPath, std::int32_t aSeconds) {
    TQuality q;
    q.Values.assign(9, {});
    for (std::int32_t s = 0; s < aSeconds; ++s)
        for (std::int32_t e = 0; e < 9; ++e)
            q.Values[static_cast<std::size_t>(e)].push_back((s * 7 + e * 3) % 5 + e * 10);
    // Adds presses at 4,999 and 5,000 ms, six battery values 10 s apart with one gap, and quality
    // bytes stored second by second, 9 electrodes each.
    AppendRecorderBlock(aPath, [&](TMultiDataBlockHeader& block) {
        block.AddData(diButton, 4'999, 1, Bytes{0, 0});
        block.AddData(diButton, 5'000, 1, Bytes{0, 0});
        block.AddData(diBattery, 0, 6, Int16Bytes({4'500, 0, 2'000, NoSignalValue, 1'000, 0}));
        Bytes quality;
        for (std::size_t s = 0; s < q.Values[0].size(); ++s)
            for (std::size_t e = 0; e < 9; ++e)
                quality.push_back(static_cast<std::uint8_t>(q.Values[e][s]));
        block.AddData(diElQuality, 0, aSeconds, quality);
    });
    return q;
}

TEST_F(THdsStreamConvert, FinishedRecordingConvertsWithoutWaiting) {
    const auto zar = fDir / "done.zar";
    TZarSpec spec;
    spec.Samples = 15'000; // 60 s at 250 Hz
    spec.Model = "KR04100.05";
    spec.Serial = "A12"; // unreadable: 0
    spec.Start = EncodeDateTime({2024, 1, 2, 3, 4, 5, 60});
    spec.BirthDate = EncodeDate(1970, 6, 7);
    WriteZar(zar, spec);
    const TQuality quality = AddItems(zar, 60);

    TBsecRecordFile file(zar, rfmRead);
    TEcgHdsConverter conv;
    conv.SetEcgSignal(&file);
    conv.SetInvInfo(InfoOf(file, 60));
    std::int32_t sleeps = 0;
    // A finished file should need no wait.
    conv.SetSleep([&](std::chrono::milliseconds) { ++sleeps; });
    std::vector<std::int32_t> progress;
    conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t aValue, bool&) {
        if (aMode == pmProgress) progress.push_back(aValue);
    });
    const auto dest = fDir / "done.hds";
    ASSERT_TRUE(conv.Convert2HDS(zar, dest));
    EXPECT_EQ(sleeps, 0);
    // 15,000 samples go in portions of 4,096: 4,096, 8,192 and 12,288 are 27.3, 54.6 and 81.9 per
    // cent, truncated to 27, 54 and 81.
    EXPECT_EQ(progress, (std::vector<std::int32_t>{27, 54, 81, 100})); // 4,096 a portion but the last

    THdsExpect e;
    // 15,000 is a multiple of 8, so no frame is dropped and both lengths agree.
    e.TimeUsed = 15'000;
    e.LengthForVersion = 15'000;
    e.StopStatus = 0xC8; // status 200 is -56 as a signed byte
    e.MeasOc = 2;
    e.Name = spec.Name;
    e.BirthDay = 7;
    e.BirthMonth = 6;
    e.BirthYear = 1970;
    e.Day = 2;
    e.Month = 1;
    e.Year = 2024;
    e.Hour = 3;
    e.Minute = 4;
    e.Second = 5;
    // The start's 60 ms are 6 hundredths.
    e.Sec100 = 6;
    e.Weight = 80;
    e.Height = 180;
    e.Address = "Київ";
    e.Sex = "f";
    e.Doctor = "Dr. Koval";
    e.Hospital = "Clinic";
    e.Notes = "note";
    e.LeadType = 1;
    e.DeviceName = "LUMETRA ";
    e.Rate = 250;
    e.Precision = 16;
    e.PowerAndTestMode = 0x30;
    e.Model = 0x6904; // 4,100 and the suffix 5
    e.DeviceMode = 0x51;
    e.Buttons = {0x03};
    e.Battery = {56}; // minute 0 ends with 1,000 (gaps and zeros leave it)
    // The expected frames come from a second reader on the same file, so they do not depend on the
    // converter's own reads.
    TBsecRecordFile reader(zar, rfmRead);
    for (std::int32_t f = 0; f < 15'000; ++f) {
        TIntArray frame;
        for (std::int32_t c = 0; c < 3; ++c)
            frame.push_back(reader.GetEcgChannelBuf(c, f, 1).at(0));
        e.Frames.push_back(frame);
    }
    EXPECT_EQ(FirstDifference(ReadFileBytes(dest), ExpectedHds(e)), "");

    // One quality frame per second, electrodes 1 and 0 swapped into the first two bytes.
    TkvElectrodesQualityDataFile hde(fDir / "done.hde", mfmLoad);
    ASSERT_EQ(hde.ItemCount(), 1);
    EXPECT_FALSE(hde.IsBipolar());
    Bytes expected;
    for (std::size_t s = 0; s < 60; ++s)
        for (std::size_t b = 0; b < 9; ++b)
            expected.push_back(static_cast<std::uint8_t>(quality.Values[b == 0 ? 1 : b == 1 ? 0 : b][s]));
    // One 9-byte frame per second, 60 in all.
    EXPECT_EQ(hde.GetChannelsBuf(0, 60), expected);
    EXPECT_EQ(hde.Item(0).fTimeMapItemRec.rSampleCount, 60U);
}

TEST_F(THdsStreamConvert, BipolarQualityFlags) {
    const auto zar = fDir / "bi.zar";
    TZarSpec spec;
    spec.Samples = 5'000;
    spec.Leads = esBipolar;
    WriteZar(zar, spec);
    AddItems(zar, 20);
    TBsecRecordFile file(zar, rfmRead);
    TEcgHdsConverter conv;
    conv.SetEcgSignal(&file);
    conv.SetInvInfo(InfoOf(file, 20));
    ASSERT_TRUE(conv.Convert2HDS(zar, fDir / "bi.hds"));
    TkvElectrodesQualityDataFile hde(fDir / "bi.hde", mfmLoad);
    EXPECT_TRUE(hde.IsBipolar());
    const Bytes frames = hde.GetChannelsBuf(0, 20);
    ASSERT_EQ(frames.size(), 180U);
    for (std::int32_t i = 0; i < 3; ++i) {
        const TBoolArray flags = file.GetElQualityChannelBufByEcgChannel(i, 0, 20);
        for (std::size_t s = 0; s < 20; ++s) {
            // ECG channel i takes the byte pair 2i, 2i + 1: 255 or 0 for its quality flag, then 0.
            // 180 bytes are 20 seconds of 9 bytes.
            EXPECT_EQ(frames[s * 9 + 2 * static_cast<std::size_t>(i)], flags[s] ? 255 : 0);
            EXPECT_EQ(frames[s * 9 + 2 * static_cast<std::size_t>(i) + 1], 0);
        }
    }
    for (std::size_t s = 0; s < 20; ++s)
        EXPECT_EQ(frames[s * 9 + 6] + frames[s * 9 + 7] + frames[s * 9 + 8], 0);
}

TEST_F(THdsStreamConvert, RecordingWrittenWhileConvertingGivesTheFinishedBytes) {
    const auto growing = fDir / "growing.zar";
    const TRecordingShape shape{3, 250, esMonopolar, 0};
    constexpr std::int64_t cSamples = 30'000; // 120 s
    constexpr std::int64_t cChunk = 2'500;
    std::int64_t fed = 0;
    {
        auto writer = std::make_unique<TBsecRecordFile>(growing, rfmWrite);
        writer->SetStartRecordTime(EncodeDateTime({2025, 3, 4, 10, 0, 0, 0}));
        writer->SetRecorderModel("KR73100");
        StartTestRecording(*writer, shape);
        // Each call appends 2,500 samples, 10 s at 250 Hz, and closes the writer once fed reaches
        // 30,000 after the 12th chunk; later calls do nothing.
        auto feed = [&] {
            if (!writer) return;
            std::vector<TIntArray> data(3);
            for (std::int64_t i = fed; i < fed + cChunk; ++i)
                for (std::size_t c = 0; c < 3; ++c)
                    data[c].push_back(TestLiveValue(c, i));
            writer->AddEcgChannelData(data, static_cast<std::int32_t>(fed),
                                      static_cast<std::int32_t>(cChunk));
            fed += cChunk;
            if (fed >= cSamples) {
                writer->Close();
                writer.reset();
            }
        };
        // The first chunk is written before the reader opens, so the converter starts with 10 s
        // and must wait for the rest.
        feed();
        TBsecRecordFile reader(growing, rfmRead);
        TEcgHdsConverter conv;
        conv.SetEcgSignal(&reader);
        conv.SetInvInfo(InfoOf(reader, static_cast<std::int32_t>(cSamples / 250)));
        std::int32_t sleeps = 0;
        conv.SetSleep([&](std::chrono::milliseconds aTime) {
            EXPECT_EQ(aTime.count(), 100);
            ++sleeps;
            feed();
        });
        ASSERT_TRUE(conv.Convert2HDS(growing, fDir / "growing.hds"));
        EXPECT_GT(sleeps, 0);
    }
    TBsecRecordFile finished(growing, rfmRead);
    TEcgHdsConverter conv;
    conv.SetEcgSignal(&finished);
    conv.SetInvInfo(InfoOf(finished, static_cast<std::int32_t>(cSamples / 250)));
    conv.SetSleep([](std::chrono::milliseconds) { FAIL() << "waited for a finished recording"; });
    ASSERT_TRUE(conv.Convert2HDS(growing, fDir / "finished.hds"));
    // Converting while the file grows must give the same bytes as converting it once finished.
    EXPECT_EQ(FirstDifference(ReadFileBytes(fDir / "growing.hds"), ReadFileBytes(fDir / "finished.hds")), "");
    // The u32 at offset 12 is the frame count; 30,000 is already a multiple of 8.
    EXPECT_EQ(get_u32le(ReadFileBytes(fDir / "finished.hds"), 12), static_cast<std::uint32_t>(cSamples));
}

TEST_F(THdsStreamConvert, StalledSourceWaitsUntilCancelled) {
    TScriptedHdsConverter conv;
    conv.Signal.Samples = 1'000;
    conv.Signal.ChannelCount = 2;
    conv.SetInvInfo(ScriptedInfo(100, 250, 2)); // 25,000 samples expected
    std::int32_t sleeps = 0;
    conv.SetSleep([&](std::chrono::milliseconds) { ++sleeps; });
    conv.SetOnProgress([&](TProgressEventMode, std::int32_t, bool& aCanceled) { aCanceled = sleeps >= 250; });
    // Only 1,000 of the 25,000 expected samples ever exist, so the converter keeps waiting until
    // the progress callback cancels, and a cancel returns false.
    EXPECT_FALSE(conv.Convert2HDS(fDir / "s.zar", fDir / "s.hds"));
    EXPECT_EQ(sleeps, 250); // portions of 101 waits, then the cancel
    EXPECT_FALSE(std::filesystem::exists(fDir / "s.hds"));
    EXPECT_FALSE(std::filesystem::exists(fDir / "s.hde"));
}

// A conversion that fails leaves nothing under a final name: neither the Holter data
// file nor its electrode-quality file.
TEST_F(THdsStreamConvert, AFailedConversionLeavesNoFinalName) {
    TScriptedHdsConverter conv;
    conv.Signal.Samples = 10 * 250;
    conv.Signal.ChannelCount = 14; // more than a data block holds
    conv.SetInvInfo(ScriptedInfo(10, 250, 14));
    // The throw leaves the temporary file in place but neither final name.
    EXPECT_THROW(conv.Convert2HDS(fDir / "f.zar", fDir / "f.hds"), ERangeError);
    EXPECT_FALSE(std::filesystem::exists(fDir / "f.hds"));
    EXPECT_FALSE(std::filesystem::exists(fDir / "f.hde"));
    EXPECT_TRUE(std::filesystem::exists(TkvBaseConverter::TempFileName(fDir / "f.hds")));

    // The same converter then succeeds, and both files get their names.
    conv.Signal.ChannelCount = 3;
    conv.SetInvInfo(ScriptedInfo(10, 250, 3));
    ASSERT_TRUE(conv.Convert2HDS(fDir / "f.zar", fDir / "f.hds"));
    EXPECT_TRUE(std::filesystem::exists(fDir / "f.hds"));
    EXPECT_TRUE(std::filesystem::exists(fDir / "f.hde"));
}

TEST_F(THdsStreamConvert, GrowingSourceIsFollowedToTheEnd) {
    TScriptedHdsConverter conv;
    conv.Signal.Samples = 1'000;
    conv.Signal.ChannelCount = 2;
    conv.SetInvInfo(ScriptedInfo(100, 250, 2));
    conv.SetSleep([&](std::chrono::milliseconds) {
        // Each wait adds 700 samples, up to the 25,000 the info expects.
        conv.Signal.Samples = std::min(conv.Signal.Samples + 700, 25'000);
    });
    ASSERT_TRUE(conv.Convert2HDS(fDir / "g.zar", fDir / "g.hds"));
    const Bytes file = ReadFileBytes(fDir / "g.hds");
    EXPECT_EQ(get_u32le(file, 12), 25'000U);
    // The headers come first, then one block per 8 frames: 2 channels × 16 bits × 8 frames are 32
    // bytes, plus a checksum byte, 33.
    EXPECT_EQ(file.size(), 8U + 512 + 36 + 6'480 + 4'320 + 25'000 / 8 * 33);
}

TEST_F(THdsStreamConvert, ReadsThatGiveNothing) {
    struct TCase {
        std::int32_t Hole;
        std::int32_t OpenAfterSleeps; // 0: never
        std::uint32_t Frames;
        std::int32_t Sleeps;
    };
    // 20,000 samples expected: a hole at 12,000 leaves 8,000 (skipped), at 8,000 leaves
    // 12,000 (read again after a wait until the reader gives them).
    for (const TCase& c : {TCase{12'000, 0, 12'000, 0}, TCase{8'000, 3, 20'000, 3}}) {
        TScriptedHdsConverter conv;
        conv.Signal.Samples = 20'000;
        conv.Signal.Hole = c.Hole;
        conv.SetInvInfo(ScriptedInfo(80, 250, 1));
        std::int32_t sleeps = 0;
        conv.SetSleep([&](std::chrono::milliseconds aTime) {
            EXPECT_EQ(aTime.count(), 100);
            // An OpenAfterSleeps of 0 never matches, since the count starts at 1.
            if (++sleeps == c.OpenAfterSleeps) conv.Signal.Hole = INT32_MAX;
        });
        ASSERT_TRUE(conv.Convert2HDS(fDir / "h.zar", fDir / "h.hds")) << c.Hole;
        EXPECT_EQ(get_u32le(ReadFileBytes(fDir / "h.hds"), 12), c.Frames) << c.Hole;
        EXPECT_EQ(sleeps, c.Sleeps) << c.Hole;
    }
}

TEST_F(THdsStreamConvert, BatteryLagsTwentyMinutesUntilTheEnd) {
    TScriptedHdsConverter conv;
    conv.Signal.Samples = 108'000; // 3 hours at 10 Hz
    // One battery value per 10 s gives 1,080 values for 3 hours, six to a minute.
    conv.Signal.Battery.assign(1'080, 2'250);
    conv.SetInvInfo(ScriptedInfo(10'800, 10, 1));
    std::vector<std::int32_t> filled;
    auto minutes = [&] {
        return static_cast<std::int32_t>(
            std::count(conv.Power().begin(), conv.Power().end(), std::uint8_t{128}));
    };
    conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t, bool&) {
        if (aMode == pmProgress) filled.push_back(minutes());
    });
    ASSERT_TRUE(conv.Convert2HDS(fDir / "p.zar", fDir / "p.hds"));
    ASSERT_GE(filled.size(), 3U);
    // A portion's battery goes up to where the ECG stood before it.
    for (std::size_t k = 0; k + 1 < filled.size(); ++k) {
        const std::int64_t values =
            std::max<std::int64_t>(0, 4'096 * static_cast<std::int64_t>(k) / 100 - 120);
        EXPECT_EQ(filled[k], (values + 5) / 6) << k;
    }
    // At the end the lag is dropped and all 180 minutes are written.
    EXPECT_EQ(minutes(), 180);
    // The last minute, 179, is read at this offset past the header bytes.
    EXPECT_EQ(ReadFileBytes(fDir / "p.hds")[8 + 512 + 36 + 6'480 + 179], 128);
}

TEST_F(THdsStreamConvert, QualitySecondsEveryElectrodeGave) {
    TScriptedHdsConverter conv;
    conv.Signal.Samples = 8'000; // 20 s at 400 Hz
    conv.Signal.LeadSystem = esMonopolar;
    conv.Signal.Quality.assign(9, TIntArray(20, 3));
    // Quality frames stop at the fewest seconds any electrode has, here 5.
    conv.Signal.Quality[4].resize(5); // electrode 4 has 5 seconds so far
    conv.Signal.Quality[2][1] = NoSignalValue;
    conv.Signal.Quality[3][2] = 0x1FF; // the low byte goes in
    TInvInfo inv = ScriptedInfo(20, 400, 1);
    inv.EcgLeadSystem = esMonopolar;
    conv.SetInvInfo(inv);
    ASSERT_TRUE(conv.Convert2HDS(fDir / "q.zar", fDir / "q.hds"));
    TkvElectrodesQualityDataFile hde(fDir / "q.hde", mfmLoad);
    ASSERT_EQ(hde.Item(0).fTimeMapItemRec.rSampleCount, 5U);
    Bytes expected(5 * 9, 3);
    // NoSignalValue becomes 0 for second 1, electrode 2 (9 + 2). 0x1FF keeps its low byte 0xFF for
    // second 2, electrode 3 (18 + 3).
    expected[9 + 2] = 0;
    expected[18 + 3] = 0xFF;
    EXPECT_EQ(hde.GetChannelsBuf(0, 5), expected);
}

TEST_F(THdsStreamConvert, SpecifiedDurationLimitsTheConversion) {
    TScriptedHdsConverter conv;
    conv.Signal.Samples = 8'000; // 20 s at 400 Hz
    TInvInfo inv = ScriptedInfo(20, 400, 1);
    inv.SpecifiedDuration = 10;
    conv.SetInvInfo(inv);
    ASSERT_TRUE(conv.Convert2HDS(fDir / "d.zar", fDir / "d.hds"));
    const Bytes file = ReadFileBytes(fDir / "d.hds");
    // 10 s at 400 Hz is 4,000 frames, half of the 8,000 the signal holds.
    EXPECT_EQ(get_u32le(file, 12), 4'000U);                                 // frames written
    EXPECT_EQ(file.size(), 8U + 512 + 36 + 6'480 + 4'320 + 4'000 / 8 * 17); // one channel at 16 bits
}

struct TModelCase {
    const char* Model;
    std::uint16_t Code;
};

TEST_F(THdsStreamConvert, ModelCodes) {
    for (const TModelCase& c :
         {TModelCase{"KR73100", 0x6449}, TModelCase{"KR04100.05", 0x6904}, TModelCase{"KR04100", 0x6404},
          TModelCase{"KR04100.x5", 0x6404}, TModelCase{"KRabc", 0x6404}, TModelCase{"", 0x6404}}) {
        TScriptedHdsConverter conv;
        conv.Signal.Samples = 800;
        TInvInfo inv = ScriptedInfo(2, 400, 1);
        inv.RecorderModel = c.Model;
        conv.SetInvInfo(inv);
        ASSERT_TRUE(conv.Convert2HDS(fDir / "m.zar", fDir / "m.hds"));
        EXPECT_EQ(conv.RegistratorInfo().rModel, c.Code) << c.Model;
        EXPECT_EQ(conv.RegistratorInfo().rManufDeviceNumber, 77);
    }
}

TEST_F(THdsStreamConvert, RangeErrorsComeBeforeAnyFile) {
    struct TCase {
        const char* What;
        std::function<void(TInvInfo&)> Change;
    };
    // 70,000 does not fit the 16-bit rate, 256 does not fit the 8-bit channel count, and the
    // length must not be negative. Each case must throw before the .hde or temporary file exists.
    const TCase cases[] = {{"rate", [](TInvInfo& i) { i.EcgMeasFreq = 70'000; }},
                           {"channels", [](TInvInfo& i) { i.EcgChannelCount = 256; }},
                           {"length", [](TInvInfo& i) { i.EcgLength = -1; }}};
    for (const TCase& c : cases) {
        TScriptedHdsConverter conv;
        conv.Signal.Samples = 800;
        TInvInfo inv = ScriptedInfo(2, 400, 1);
        c.Change(inv);
        conv.SetInvInfo(inv);
        EXPECT_THROW(conv.Convert2HDS(fDir / "r.zar", fDir / "r.hds"), ERangeError) << c.What;
        EXPECT_FALSE(std::filesystem::exists(fDir / "r.hde")) << c.What;
        EXPECT_FALSE(std::filesystem::exists(TkvBaseConverter::TempFileName(fDir / "r.hds"))) << c.What;
    }
    TEcgHdsConverter none; // no recording set
    EXPECT_THROW(none.Convert2HDS(fDir / "r.zar", fDir / "r.hds"), EKestrovaError);
}

TEST_F(THdsStreamConvert, FailedCreationFreesTheQualityFile) {
    TScriptedHdsConverter conv;
    conv.Signal.Samples = 800;
    conv.SetInvInfo(ScriptedInfo(2, 400, 1));
    std::filesystem::create_directory(fDir / "r.hds.tmp"); // the temporary name is taken by a folder
    // The .hde file is already open when creating the temporary file fails.
    EXPECT_THROW(conv.Convert2HDS(fDir / "r.zar", fDir / "r.hds"), EFCreateError);
    // The quality file was closed: it can be removed and made again.
    std::filesystem::remove(fDir / "r.hde");
    std::filesystem::remove(fDir / "r.hds.tmp");
    EXPECT_TRUE(conv.Convert2HDS(fDir / "r.zar", fDir / "r.hds"));
}

} // namespace
